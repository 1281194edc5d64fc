#include "lib/git/worktree/stagingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "lib/git/errors.h"
#include "lib/platform.h"
#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Blob bytes waiting for the writer: enough to keep it busy while the pack goes on arriving (some
// fifty files of a typical size), little enough for many clones at once.
constexpr size_t kQueueBudget = size_t{1} << 20;
// A caller held at the budget goes on once half of it is free, so that it does not wake for every
// file written; an idle writer is woken for a batch, not for every file queued.
constexpr size_t kRoomMark = kQueueBudget / 2;
constexpr size_t kBatchBytes = kQueueBudget / 4;
constexpr size_t kBatchJobs = 64;

// Reads back the size bytes of the file at path below dir, without following a link; none on
// failure, no memory for them included. The size is the blob's, known from when it was written,
// so no stat is needed.
std::shared_ptr<const std::string> readBack(int dir, const std::string& path, size_t size) {
  UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return nullptr;
  try {
    std::string data(size, '\0');
    if (!ReadAt(fd.Get(), 0, std::as_writable_bytes(std::span<char>(data)), path)) return nullptr;
    return std::make_shared<const std::string>(std::move(data));
  } catch (const SystemError&) {
    return nullptr;  // a directory in its place, say
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

StagingWriter::StagingWriter(int root, int held) : root_(root), held_(held) {
  thread_ = Thread([this] { run(); }, kHelperStack);
}

StagingWriter::~StagingWriter() {
  if (thread_.Joinable()) Finish();
}

void StagingWriter::queue(Job job) {
  {
    std::unique_lock lock(mutex_);
    takeDone();
    // One job larger than the budget still goes, alone.
    if (queuedBytes_ > 0 && queuedBytes_ + job.bytes > kQueueBudget) {
      if (writerIdle_) ready_.notify_one();
      callerWaiting_ = true;
      room_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + job.bytes <= kQueueBudget; });
      callerWaiting_ = false;
      takeDone();
    }
    queuedBytes_ += job.bytes;
    if (job.data) remember(job.id, job.data);
    queue_.push_back(std::move(job));
    if (writerIdle_ && (queue_.size() >= kBatchJobs || queuedBytes_ >= kBatchBytes)) ready_.notify_one();
  }
  released_.clear();  // after the lock, on the thread that made what they hold
}

void StagingWriter::takeDone() {
  for (Job& job : done_) {
    if (!job.data) continue;
    // Only this job's entry: a blob is handed over with its data once.
    auto queued = pending_.find(job.id);
    if (queued == pending_.end() || queued->second != job.data) continue;
    // Its node serves the next blob queued; the data goes with the job.
    Pending::node_type node = pending_.extract(queued);
    node.mapped() = nullptr;
    if (spareNodes_.size() < kBatchJobs) spareNodes_.push_back(std::move(node));
  }
  moveJobs(done_, released_);
}

void StagingWriter::remember(const ObjectId& id, const std::shared_ptr<const std::string>& data) {
  if (spareNodes_.empty()) {
    pending_.emplace(id, data);
    return;
  }
  Pending::node_type node = std::move(spareNodes_.back());
  spareNodes_.pop_back();
  node.key() = id;
  node.mapped() = data;
  pending_.insert(std::move(node));
}

void StagingWriter::moveJobs(std::vector<Job>& from, std::vector<Job>& to) {
  // The buffers pass back and forth, so that they keep their room.
  if (to.empty())
    to.swap(from);
  else
    std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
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
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (auto queued = pending_.find(id); queued != pending_.end()) return queued->second;
    const Location* found = locations_.Find(id);
    if (!found) return nullptr;
    location = *found;
    path = pathOf(id, location);
  }
  // Should the writer move the file meanwhile, the read fails and the caller does without.
  return readBack(location.held ? held_ : root_, path, location.size);
}

std::vector<IndexEntry> StagingWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    ready_.notify_one();
  }
  thread_.Join();
  std::lock_guard lock(mutex_);
  locations_.Clear();  // they name entries of written_: nothing is recalled once it is handed back
  pending_.clear();
  spareNodes_.clear();
  done_.clear();
  released_.clear();
  return std::move(written_);
}

size_t StagingWriter::Written() const {
  std::lock_guard lock(mutex_);
  return written_.size();
}

void StagingWriter::Reserve(size_t leaves) {
  std::lock_guard lock(mutex_);
  written_.reserve(leaves);
  locations_.Reserve(leaves);
}

void StagingWriter::run() {
  platform::MarkBatchThread();
  LeafDirectories dirs(root_, "");
  std::vector<Job> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      writerIdle_ = true;
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      writerIdle_ = false;
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    for (Job& job : batch) {
      if (!failed_) {
        switch (job.kind) {
          case JobKind::kWrite:
            for (StagedLeaf& leaf : job.leaves)
              if (!failed_) failed_ = !writeLeaf(dirs, job.id, job.data.get(), leaf);
            break;
          case JobKind::kHold: {
            std::string name = job.id.Hex();
            UniqueFd fd(
                ::openat(held_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.Valid() && WriteAll(fd.Get(), *job.data) && ::close(fd.Release()) == 0) {
              std::lock_guard lock(mutex_);
              locations_.Assign(job.id, Location{true, 0, job.data->size()});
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
      finishJob(job);
    }
    // The finished jobs go back to the caller's thread, which made what they hold: freed there,
    // the memory is at hand for its next objects instead of crossing between the allocator's
    // per-thread caches on every file.
    std::lock_guard lock(mutex_);
    moveJobs(batch, done_);
  }
}

void StagingWriter::finishJob(const Job& job) {
  std::lock_guard lock(mutex_);
  queuedBytes_ -= job.bytes;
  if (callerWaiting_ && queuedBytes_ <= kRoomMark) room_.notify_one();
}

void StagingWriter::place(LeafDirectories& dirs, Job& job) {
  Location from;
  std::string fromPath;
  {
    std::lock_guard lock(mutex_);
    const Location* found = locations_.Find(job.id);
    if (!found) return;  // never written: the later pass writes these leaves
    from = *found;
    fromPath = pathOf(job.id, from);
  }
  std::shared_ptr<const std::string> data;
  for (StagedLeaf& leaf : job.leaves) {
    if (failed_) return;
    if (from.held && leaf.kind == EntryKind::kFile && !leaf.filter.Converts()) {
      // The held file itself goes into place.
      size_t entry = 0;
      std::string path = leaf.path;
      try {
        entry = record(job.id, leaf, AdoptLeaf(dirs, path, held_, fromPath));
      } catch (const Error&) {
        failed_ = true;
        return;
      }
      from = Location{false, entry, from.size};
      fromPath = std::move(path);
      std::lock_guard lock(mutex_);
      locations_.Assign(job.id, from);
      continue;
    }
    if (!data && !(data = readBack(from.held ? held_ : root_, fromPath, from.size))) {
      failed_ = true;
      return;
    }
    failed_ = !writeLeaf(dirs, job.id, data.get(), leaf);
  }
}

size_t StagingWriter::record(const ObjectId& id, StagedLeaf& leaf, const struct stat& st) {
  IndexEntry entry = MakeIndexEntry(std::move(leaf.path), IndexMode(leaf.kind), id, st);
  std::lock_guard lock(mutex_);
  written_.push_back(std::move(entry));
  return written_.size() - 1;
}

std::string StagingWriter::pathOf(const ObjectId& id, const Location& location) const {
  return location.held ? id.Hex() : written_[location.entry].path;
}

bool StagingWriter::writeLeaf(LeafDirectories& dirs, const ObjectId& id, const std::string* data,
                              StagedLeaf& leaf) {
  if (leaf.kind == EntryKind::kTree) return true;
  struct stat st {};
  try {
    st = WriteLeaf(dirs, leaf.path, leaf.kind, data ? std::string_view(*data) : std::string_view(),
                   leaf.filter, id);
  } catch (const Error&) {
    return false;  // the later pass writes it, or meets the same fault in its own words
  } catch (const std::bad_alloc&) {
    return false;  // a conversion's copy: the later pass, once this memory is free
  }
  size_t entry = record(id, leaf, st);
  // Only a file that holds the blob's own bytes serves to recall it or to place it elsewhere.
  if (leaf.kind != EntryKind::kSymlink && leaf.kind != EntryKind::kGitlink && !leaf.filter.Converts()) {
    std::lock_guard lock(mutex_);
    locations_.TryEmplace(id, Location{false, entry, data ? data->size() : 0});
  }
  return true;
}

}  // namespace git
