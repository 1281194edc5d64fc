#include "lib/git/worktree/stagingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "lib/git/errors.h"
#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Blob bytes waiting for the writer: enough to keep it busy while the pack goes on arriving (some
// fifty files of a typical size), little enough for many clones at once.
constexpr size_t kQueueBudget = size_t{1} << 20;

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
  LeafDirectories dirs(root_, "");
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

void StagingWriter::place(LeafDirectories& dirs, const Job& job) {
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
    if (from.held && leaf.kind == EntryKind::kFile && !leaf.filter.Converts()) {
      // The held file itself goes into place.
      try {
        record(job.id, leaf, AdoptLeaf(dirs, leaf.path, held_, from.path));
      } catch (const Error&) {
        failed_ = true;
        return;
      }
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

bool StagingWriter::writeLeaf(LeafDirectories& dirs, const ObjectId& id, const std::string* data,
                              const StagedLeaf& leaf) {
  if (leaf.kind == EntryKind::kTree) return true;
  struct stat st {};
  try {
    st = WriteLeaf(dirs, leaf.path, leaf.kind, data ? std::string_view(*data) : std::string_view(),
                   leaf.filter, id);
  } catch (const Error&) {
    return false;  // the later pass writes it, or meets the same fault in its own words
  }
  // Only a file that holds the blob's own bytes serves to recall it or to place it elsewhere.
  if (leaf.kind != EntryKind::kSymlink && leaf.kind != EntryKind::kGitlink && !leaf.filter.Converts()) {
    std::lock_guard lock(mutex_);
    locations_.try_emplace(id, Location{false, leaf.path});
  }
  record(id, leaf, st);
  return true;
}

}  // namespace git
