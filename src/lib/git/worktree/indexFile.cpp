#include "lib/git/worktree/indexFile.h"

#include <algorithm>

#include "lib/git/errors.h"
#include "lib/git/object/hash.h"
#include "lib/git/worktree/lockFile.h"
#include "lib/platform.h"

namespace git {

namespace {

// Streams the index into its lock file in large writes while hashing every byte.
class HashingWriter {
 public:
  explicit HashingWriter(LockFile& lock) : lock_(lock) {}
  void Put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= (1u << 16)) Flush();
  }
  void Put32(uint32_t v) {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    Put(std::string_view(b, 4));
  }
  void Finish() {
    Flush();
    ObjectId digest = sha_.Final();
    lock_.Write(std::string_view(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size()));
  }

 private:
  void Flush() {
    sha_.Update(buffer_);
    lock_.Write(buffer_);
    buffer_.clear();
  }
  LockFile& lock_;
  Sha1 sha_;
  std::string buffer_;
};

}  // namespace

IndexEntry MakeIndexEntry(std::string path, uint32_t mode, const ObjectId& id, const struct stat& st) {
  IndexEntry e;
  const timespec changed = platform::StatusChangeTime(st);
  const timespec modified = platform::ModificationTime(st);
  e.ctimeSec = static_cast<uint32_t>(changed.tv_sec);
  e.ctimeNsec = static_cast<uint32_t>(changed.tv_nsec);
  e.mtimeSec = static_cast<uint32_t>(modified.tv_sec);
  e.mtimeNsec = static_cast<uint32_t>(modified.tv_nsec);
  e.dev = static_cast<uint32_t>(st.st_dev);
  e.ino = static_cast<uint32_t>(st.st_ino);
  e.mode = mode;
  e.uid = static_cast<uint32_t>(st.st_uid);
  e.gid = static_cast<uint32_t>(st.st_gid);
  e.size = static_cast<uint32_t>(st.st_size);
  e.id = id;
  e.path = std::move(path);
  return e;
}

void WriteIndex(const std::string& gitDir, std::vector<IndexEntry> entries) {
  auto byPath = [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; };
  // A checkout hands them over sorted, as a rule.
  if (!std::is_sorted(entries.begin(), entries.end(), byPath)) std::sort(entries.begin(), entries.end(), byPath);
  LockFile lock(gitDir + "/index");
  HashingWriter out(lock);
  out.Put("DIRC");
  out.Put32(2);
  out.Put32(static_cast<uint32_t>(entries.size()));
  static constexpr char kPadding[8] = {};
  for (const IndexEntry& e : entries) {
    for (uint32_t v :
         {e.ctimeSec, e.ctimeNsec, e.mtimeSec, e.mtimeNsec, e.dev, e.ino, e.mode, e.uid, e.gid, e.size})
      out.Put32(v);
    out.Put(std::string_view(reinterpret_cast<const char*>(e.id.bytes.data()), e.id.bytes.size()));
    uint16_t flags = static_cast<uint16_t>(std::min<size_t>(e.path.size(), 0xfff));
    char f[2] = {static_cast<char>(flags >> 8), static_cast<char>(flags)};
    out.Put(std::string_view(f, 2));
    out.Put(e.path);
    // 62 fixed bytes, the path and 1 to 8 NULs, to a multiple of 8.
    size_t length = 62 + e.path.size();
    out.Put(std::string_view(kPadding, 8 - length % 8));
  }
  out.Finish();
  lock.Commit();
}

}  // namespace git
