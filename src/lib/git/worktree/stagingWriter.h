#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/indexFile.h"

namespace git {

/// One leaf to write: its path below the root and what it is.
struct StagedLeaf {
  std::string path;
  EntryKind kind;
};

/// Writes leaves below a root directory on a thread of its own, in the order handed over: files
/// (created exclusively), symbolic links and the empty directories of gitlinks, every directory
/// opened relative to its parent without following a link. The bytes waiting in its queue are held
/// to a budget: Write waits while they are over it. After the first failed write it writes nothing
/// more (what was not written is left to a later pass); it never throws from its thread.
class StagingWriter {
 public:
  /// root: an open directory that outlives the writer.
  explicit StagingWriter(int root);
  /// Waits for the queue to drain.
  ~StagingWriter();
  StagingWriter(const StagingWriter&) = delete;
  StagingWriter& operator=(const StagingWriter&) = delete;

  /// Queues data (a blob's content; none for gitlinks) to be written at every leaf.
  void Write(const ObjectId& id, std::shared_ptr<const std::string> data, std::vector<StagedLeaf> leaves);
  /// Waits until everything queued is written and stops the thread; returns the index entries of
  /// the leaves written, in the order written.
  std::vector<IndexEntry> Finish();
  /// Leaves written so far.
  size_t Written() const;

 private:
  struct Job {
    ObjectId id;
    std::shared_ptr<const std::string> data;
    std::vector<StagedLeaf> leaves;
    size_t bytes;
  };
  class Dirs;

  void run();
  bool writeLeaf(Dirs& dirs, const Job& job, const StagedLeaf& leaf);

  int root_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // a job came, or the end
  std::condition_variable room_;   // the queue shrank
  std::deque<Job> queue_;
  size_t queuedBytes_ = 0;
  bool closing_ = false;
  bool failed_ = false;  // only the writer thread touches it
  std::vector<IndexEntry> written_;
  std::thread thread_;
};

}  // namespace git
