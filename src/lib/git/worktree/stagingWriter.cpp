#include "lib/git/worktree/stagingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Blob bytes waiting for the writer: enough to keep it busy while the pack goes on arriving, little
// enough for many clones at once.
constexpr size_t kQueueBudget = size_t{2} << 20;
// Open directories kept at hand; a pack names the files of one directory close together.
constexpr size_t kOpenDirectories = 16;

}  // namespace

/// The directories below the root, opened (and made) on demand, the recently used kept open.
class StagingWriter::Dirs {
 public:
  explicit Dirs(int root) : root_(root) {}

  /// The open directory dir ("" for the root, else "a/b"), made if missing; -1 when that fails.
  int Open(const std::string& dir) {
    if (dir.empty()) return root_;
    for (Slot& slot : slots_)
      if (slot.path == dir) {
        slot.used = ++clock_;
        return slot.fd.Get();
      }
    size_t slash = dir.rfind('/');
    int parent = Open(slash == std::string::npos ? std::string() : dir.substr(0, slash));
    if (parent < 0) return -1;
    std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return -1;
    Slot* slot = nullptr;
    if (slots_.size() < kOpenDirectories) {
      slot = &slots_.emplace_back();
    } else {
      slot = &slots_.front();
      for (Slot& s : slots_)
        if (s.used < slot->used) slot = &s;
    }
    slot->path = dir;
    slot->fd = std::move(fd);
    slot->used = ++clock_;
    return slot->fd.Get();
  }

 private:
  struct Slot {
    std::string path;
    UniqueFd fd;
    uint64_t used = 0;
  };
  int root_;
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
};

StagingWriter::StagingWriter(int root) : root_(root), thread_([this] { run(); }) {}

StagingWriter::~StagingWriter() {
  if (thread_.joinable()) Finish();
}

void StagingWriter::Write(const ObjectId& id, std::shared_ptr<const std::string> data,
                          std::vector<StagedLeaf> leaves) {
  size_t bytes = data ? data->size() : 0;
  std::unique_lock lock(mutex_);
  // One job larger than the budget still goes, alone.
  room_.wait(lock, [&] { return queue_.empty() || queuedBytes_ + bytes <= kQueueBudget; });
  queue_.push_back(Job{id, std::move(data), std::move(leaves), bytes});
  queuedBytes_ += bytes;
  ready_.notify_one();
}

std::vector<IndexEntry> StagingWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    ready_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return std::move(written_);
}

size_t StagingWriter::Written() const {
  std::lock_guard lock(mutex_);
  return written_.size();
}

void StagingWriter::run() {
  Dirs dirs(root_);
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    for (const StagedLeaf& leaf : job.leaves) {
      if (failed_) break;
      failed_ = !writeLeaf(dirs, job, leaf);
    }
    std::lock_guard lock(mutex_);
    queuedBytes_ -= job.bytes;
    job.data.reset();
    room_.notify_one();
  }
}

bool StagingWriter::writeLeaf(Dirs& dirs, const Job& job, const StagedLeaf& leaf) {
  size_t slash = leaf.path.rfind('/');
  int dir = dirs.Open(slash == std::string::npos ? std::string() : leaf.path.substr(0, slash));
  if (dir < 0) return false;
  const char* name = leaf.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  struct stat st {};
  switch (leaf.kind) {
    case EntryKind::kFile:
    case EntryKind::kExecutable: {
      mode_t mode = leaf.kind == EntryKind::kExecutable ? 0777 : 0666;
      UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd.Valid()) return false;
      bool ok = WriteAll(fd.Get(), *job.data) && ::fstat(fd.Get(), &st) == 0 && ::close(fd.Release()) == 0;
      if (!ok) {
        ::unlinkat(dir, name, 0);
        return false;
      }
      break;
    }
    case EntryKind::kSymlink:
      // A target git would refuse is left for the later pass to refuse in its words.
      if (job.data->empty() || job.data->find('\0') != std::string::npos) return true;
      if (::symlinkat(job.data->c_str(), dir, name) != 0) return false;
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::unlinkat(dir, name, 0);
        return false;
      }
      break;
    case EntryKind::kGitlink:
      // As git does: an empty directory where the submodule would go.
      if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return false;
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::unlinkat(dir, name, AT_REMOVEDIR);
        return false;
      }
      break;
    case EntryKind::kTree:
      return true;
  }
  IndexEntry entry = MakeIndexEntry(leaf.path, IndexMode(leaf.kind), job.id, st);
  std::lock_guard lock(mutex_);
  written_.push_back(std::move(entry));
  return true;
}

}  // namespace git
