#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/git/attributes/checkoutFilter.h"
#include "lib/git/object/oid.h"
#include "lib/git/object/oidMap.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/leafWriter.h"

namespace git {

/// One leaf to write: its path below the root, what it is, and for a file the conversion its
/// attributes ask for.
struct StagedLeaf {
  std::string path;
  EntryKind kind;
  CheckoutFilter filter = {};
};

/// Writes leaves below a root directory on a thread of its own, in the order handed over, each
/// with WriteLeaf (or AdoptLeaf). A blob whose paths are not known yet is held in a second
/// directory under its id, and moved (or copied) into place once they are. The
/// bytes waiting in its queue are held to a budget: the calls that queue wait while they are over
/// it. After the first failed write it writes nothing more (what was not written is left to a later
/// pass); it never throws from its thread.
///
/// A checkout of many small files hands over tens of thousands of jobs, so the two threads meet
/// rarely: the writer takes the whole queue at once, and each side wakes the other only when it
/// sleeps and there is enough to do (a batch of work for the writer, half the budget free for the
/// caller). Jobs done go back to the caller, which releases them the next time it queues: what a
/// job holds is freed by the thread that allocated it, and the queues keep their room.
///
/// The caller is the clone's critical path (it inflates and hashes the whole pack) while the writer
/// has its queue to catch up from, so the writer runs as a batch thread: woken, it waits for the
/// caller's turn on the processor to end rather than preempting it.
class StagingWriter {
 public:
  /// root and held: open directories that outlive the writer.
  StagingWriter(int root, int held);
  /// Waits for the queue to drain.
  ~StagingWriter();
  StagingWriter(const StagingWriter&) = delete;
  StagingWriter& operator=(const StagingWriter&) = delete;

  /// Queues data (a blob's content; none for gitlinks) to be written at every leaf.
  void Write(const ObjectId& id, std::shared_ptr<const std::string> data, std::vector<StagedLeaf> leaves);
  /// Queues a blob to be held until its paths are known.
  void Hold(const ObjectId& id, std::shared_ptr<const std::string> data);
  /// Queues the blob written or held before to be put at these leaves as well.
  void Place(const ObjectId& id, std::vector<StagedLeaf> leaves);
  /// The content of a blob handed over before, from the queue or read back from where it was
  /// written; none when it is not at hand (never written, or its write failed).
  std::shared_ptr<const std::string> Recall(const ObjectId& id);
  /// Waits until everything queued is written and stops the thread; returns the index entries of
  /// the leaves written, in the order written.
  std::vector<IndexEntry> Finish();
  /// Leaves written so far.
  size_t Written() const;
  /// Makes room for what is kept of this many leaves at once (index entries, where each blob
  /// is), rather than growing step by step with the copies and rehashing that costs.
  void Reserve(size_t leaves);

 private:
  enum class JobKind { kWrite, kHold, kPlace };
  struct Job {
    JobKind kind;
    ObjectId id;
    std::shared_ptr<const std::string> data;
    std::vector<StagedLeaf> leaves;
    size_t bytes;
  };
  // Where a blob's bytes are on disk: its file in the held directory (named by its id), or a leaf
  // below the root (the path of that index entry).
  struct Location {
    bool held;
    size_t entry;  // in written_, for a leaf
    size_t size;   // the blob's
  };
  void queue(Job job);
  void run();
  void finishJob(const Job& job);
  // Hands the jobs the writer has done to the caller's thread to release, their data forgotten;
  // under mutex_.
  void takeDone();
  static void moveJobs(std::vector<Job>& from, std::vector<Job>& to);
  // Adds the blob to pending_; under mutex_.
  void remember(const ObjectId& id, const std::shared_ptr<const std::string>& data);
  // These take the leaf's path for its index entry.
  void place(LeafDirectories& dirs, Job& job);
  bool writeLeaf(LeafDirectories& dirs, const ObjectId& id, const std::string* data, StagedLeaf& leaf);
  size_t record(const ObjectId& id, StagedLeaf& leaf, const struct stat& st);
  std::string pathOf(const ObjectId& id, const Location& location) const;  // under mutex_

  int root_;
  int held_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // work for the writer, or the end
  std::condition_variable room_;   // the queue shrank below the low mark
  std::vector<Job> queue_;
  std::vector<Job> done_;      // written, for the caller's thread to release
  std::vector<Job> released_;  // the caller's: released after queueing, outside the lock
  // The data of every blob queued, being written or written but not yet released: Recall's answer
  // without a search or a read.
  using Pending = std::unordered_map<ObjectId, std::shared_ptr<const std::string>, ObjectIdHash>;
  Pending pending_;
  std::vector<Pending::node_type> spareNodes_;  // of blobs done with, for the next ones queued
  size_t queuedBytes_ = 0;  // the data of jobs queued or being written
  bool writerIdle_ = false;
  bool callerWaiting_ = false;
  bool closing_ = false;
  bool failed_ = false;  // only the writer thread touches it
  ObjectIdMap<Location> locations_;
  std::vector<IndexEntry> written_;
  std::thread thread_;
};

}  // namespace git
