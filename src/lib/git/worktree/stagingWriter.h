#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/checkoutFilter.h"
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
/// caller).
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
  void finishJob(Job& job);
  void place(LeafDirectories& dirs, const Job& job);
  bool writeLeaf(LeafDirectories& dirs, const ObjectId& id, const std::string* data, const StagedLeaf& leaf);
  size_t record(const ObjectId& id, const StagedLeaf& leaf, const struct stat& st);
  std::string pathOf(const ObjectId& id, const Location& location) const;  // under mutex_

  int root_;
  int held_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // work for the writer, or the end
  std::condition_variable room_;   // the queue shrank below the low mark
  std::deque<Job> queue_;
  // The data of every blob queued or being written, until its job is done: Recall's answer
  // without a search or a read.
  std::unordered_map<ObjectId, std::shared_ptr<const std::string>, ObjectIdHash> pending_;
  size_t queuedBytes_ = 0;  // the data of jobs queued or being written
  bool writerIdle_ = false;
  bool callerWaiting_ = false;
  bool closing_ = false;
  bool failed_ = false;  // only the writer thread touches it
  std::unordered_map<ObjectId, Location, ObjectIdHash> locations_;
  std::vector<IndexEntry> written_;
  std::thread thread_;
};

}  // namespace git
