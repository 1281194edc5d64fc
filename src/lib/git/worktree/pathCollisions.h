#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/git/worktree/indexFile.h"

// Paths of one tree that a file system takes for one name: README and readme where case is
// ignored (macOS's default, Windows), or two Unicode forms of one name where those are equated.
// As git does, the checkout goes on with one path of each such group in the work tree, every path
// in the index, and a report of the groups for the user.
namespace git {

/// A group of the tree's paths that named one file (or directory) in the work tree.
struct PathCollision {
  std::string kept;               ///< the path whose entry is in the work tree; "dir/" for a directory
  std::vector<std::string> left;  ///< the paths not written, in index order
};

/// Whether the file system at gitDir ignores case: its config file answers to "CoNfIg", the probe
/// git makes for core.ignorecase.
bool IgnoresCase(const std::string& gitDir);

/// The collisions of one checkout, gathered from its workers as they meet them.
class PathCollisions {
 public:
  /// Called when writing path (relative to the work tree open at rootFd) failed: whether the failure
  /// was a collision, that is whether path's leaf, or a directory on its way, resolves to an entry
  /// that is there under another name. Then the path is noted as left out. Safe from any thread.
  bool Collided(int rootFd, const std::string& path);

  /// The groups, sorted by kept path, each kept path found among the written entries by its file.
  std::vector<PathCollision> Groups(const std::vector<IndexEntry>& written) const;

 private:
  struct Left {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::string spelled;  ///< path's directories with the entry's own name, "/"-ended for a directory
  };
  mutable std::mutex mutex_;
  std::vector<Left> left_;
};

}  // namespace git
