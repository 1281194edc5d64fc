#include "lib/git/worktree/stagingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Blob bytes waiting for the writer: enough to keep it busy while the pack goes on arriving (some
// fifty files of a typical size), little enough for many clones at once.
constexpr size_t kQueueBudget = size_t{1} << 20;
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

namespace {

// Reads the whole regular file at path below dir, without following a link; none on failure.
std::shared_ptr<const std::string> readBack(int dir, const std::string& path) {
  UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::string data(static_cast<size_t>(st.st_size), '\0');
  try {
    if (!ReadAt(fd.Get(), 0, std::as_writable_bytes(std::span<char>(data)), path)) return nullptr;
  } catch (const SystemError&) {
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(data));
}

}  // namespace

StagingWriter::StagingWriter(int root, int held) : root_(root), held_(held) {
  // What open() makes of mode 0777 under the process's umask, read without changing the umask.
  UniqueFd probe(::openat(held_, ".mode", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777));
  struct stat st {};
  if (probe.Valid() && ::fstat(probe.Get(), &st) == 0) executable_ = st.st_mode & 0777;
  if (probe.Valid()) ::unlinkat(held_, ".mode", 0);
  thread_ = std::thread([this] { run(); });
}

StagingWriter::~StagingWriter() {
  if (thread_.joinable()) Finish();
}

void StagingWriter::queue(Job job) {
  std::unique_lock lock(mutex_);
  // One job larger than the budget still goes, alone.
  room_.wait(lock, [&] { return queue_.empty() || queuedBytes_ + job.bytes <= kQueueBudget; });
  queuedBytes_ += job.bytes;
  queue_.push_back(std::move(job));
  ready_.notify_one();
}

void StagingWriter::Write(const ObjectId& id, std::shared_ptr<const std::string> data,
                          std::vector<StagedLeaf> leaves) {
  size_t bytes = data ? data->size() : 0;
  queue(Job{JobKind::kWrite, id, std::move(data), std::move(leaves), bytes});
}

void StagingWriter::Hold(const ObjectId& id, std::shared_ptr<const std::string> data) {
  size_t bytes = data->size();
  queue(Job{JobKind::kHold, id, std::move(data), {}, bytes});
}

void StagingWriter::Place(const ObjectId& id, std::vector<StagedLeaf> leaves) {
  queue(Job{JobKind::kPlace, id, nullptr, std::move(leaves), 0});
}

std::shared_ptr<const std::string> StagingWriter::Recall(const ObjectId& id) {
  Location location;
  {
    std::lock_guard lock(mutex_);
    if (current_ && currentId_ == id) return current_;
    for (const Job& job : queue_)
      if (job.id == id && job.data) return job.data;
    auto found = locations_.find(id);
    if (found == locations_.end()) return nullptr;
    location = found->second;
  }
  // Should the writer move the file meanwhile, the read fails and the caller does without.
  return readBack(location.held ? held_ : root_, location.path);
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
      current_ = job.data;
      currentId_ = job.id;
    }
    if (!failed_) {
      switch (job.kind) {
        case JobKind::kWrite:
          for (const StagedLeaf& leaf : job.leaves)
            if (!failed_) failed_ = !writeLeaf(dirs, job.id, job.data.get(), leaf);
          break;
        case JobKind::kHold: {
          std::string name = job.id.Hex();
          UniqueFd fd(
              ::openat(held_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
          if (fd.Valid() && WriteAll(fd.Get(), *job.data) && ::close(fd.Release()) == 0) {
            std::lock_guard lock(mutex_);
            locations_[job.id] = Location{true, name};
          } else {
            ::unlinkat(held_, name.c_str(), 0);
            failed_ = true;
          }
          break;
        }
        case JobKind::kPlace:
          place(dirs, job);
          break;
      }
    }
    std::lock_guard lock(mutex_);
    queuedBytes_ -= job.bytes;
    current_.reset();
    job.data.reset();
    room_.notify_one();
  }
}

void StagingWriter::place(Dirs& dirs, const Job& job) {
  Location from;
  {
    std::lock_guard lock(mutex_);
    auto found = locations_.find(job.id);
    if (found == locations_.end()) return;  // never written: the later pass writes these leaves
    from = found->second;
  }
  std::shared_ptr<const std::string> data;
  for (const StagedLeaf& leaf : job.leaves) {
    if (failed_) return;
    bool file = leaf.kind == EntryKind::kFile || leaf.kind == EntryKind::kExecutable;
    if (from.held && file && !leaf.filter.Converts()) {
      // The held file itself goes into place: a rename, and the mode an executable is made with.
      size_t slash = leaf.path.rfind('/');
      int dir = dirs.Open(slash == std::string::npos ? std::string() : leaf.path.substr(0, slash));
      const char* name = leaf.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
      struct stat st {};
      if (dir < 0 || ::renameat(held_, from.path.c_str(), dir, name) != 0 ||
          (leaf.kind == EntryKind::kExecutable && ::fchmodat(dir, name, executable_, 0) != 0) ||
          ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed_ = true;
        return;
      }
      record(job.id, leaf, st);
      from = Location{false, leaf.path};
      std::lock_guard lock(mutex_);
      locations_[job.id] = from;
      continue;
    }
    if (!data && !(data = readBack(from.held ? held_ : root_, from.path))) {
      failed_ = true;
      return;
    }
    failed_ = !writeLeaf(dirs, job.id, data.get(), leaf);
  }
}

void StagingWriter::record(const ObjectId& id, const StagedLeaf& leaf, const struct stat& st) {
  IndexEntry entry = MakeIndexEntry(leaf.path, IndexMode(leaf.kind), id, st);
  std::lock_guard lock(mutex_);
  written_.push_back(std::move(entry));
}

bool StagingWriter::writeLeaf(Dirs& dirs, const ObjectId& id, const std::string* data,
                              const StagedLeaf& leaf) {
  size_t slash = leaf.path.rfind('/');
  int dir = dirs.Open(slash == std::string::npos ? std::string() : leaf.path.substr(0, slash));
  if (dir < 0) return false;
  const char* name = leaf.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  struct stat st {};
  switch (leaf.kind) {
    case EntryKind::kFile:
    case EntryKind::kExecutable: {
      mode_t mode = leaf.kind == EntryKind::kExecutable ? 0777 : 0666;
      std::optional<std::string> converted;
      if (leaf.filter.Converts()) converted = ApplyCheckoutFilter(leaf.filter, *data, id);
      UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd.Valid()) return false;
      bool ok = WriteAll(fd.Get(), converted ? *converted : *data) && ::fstat(fd.Get(), &st) == 0 &&
                ::close(fd.Release()) == 0;
      if (!ok) {
        ::unlinkat(dir, name, 0);
        return false;
      }
      // Only a file that holds the blob's own bytes serves to recall it or to place it elsewhere.
      if (!converted) {
        std::lock_guard lock(mutex_);
        locations_.try_emplace(id, Location{false, leaf.path});
      }
      break;
    }
    case EntryKind::kSymlink:
      // A target git would refuse is left for the later pass to refuse in its words.
      if (data->empty() || data->find('\0') != std::string::npos) return true;
      if (::symlinkat(data->c_str(), dir, name) != 0) return false;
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
  record(id, leaf, st);
  return true;
}

}  // namespace git
