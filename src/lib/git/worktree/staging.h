#pragma once

#include <string>
#include <vector>

#include "lib/git/worktree/indexFile.h"
#include "lib/leftovers.h"
#include "lib/uniqueFd.h"

namespace git {

/// A directory inside .git where the work tree is written before it is moved into place, so that a
/// checkout that fails leaves nothing outside .git. Removed, with whatever it still holds, when
/// dropped.
class Staging {
 public:
  /// Makes gitDir/checkout-staging-XXXXXX with "tree" (the work tree as written) and "held" (blobs
  /// kept by id until a tree names them). Throws git::Error.
  explicit Staging(const std::string& gitDir);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  /// The open "tree" directory.
  int Tree() const { return tree_.Get(); }
  /// The open "held" directory.
  int Held() const { return held_.Get(); }

  /// Moves every staged top-level entry into workDir, merging into directories already there (empty,
  /// or holding only directories), and takes the stat data of the written top-level entries
  /// (those with stat data) from their final place. Throws git::Error when an entry can't be moved,
  /// with the text writing that leaf in workDir would have given.
  void Publish(const std::string& workDir, std::vector<IndexEntry>& entries);

 private:
  void moveChildren(int from, int to, const std::string& workDir, const std::string& rel);
  void moveEntry(int from, int to, const std::string& name, const std::string& workDir,
                 const std::string& rel);

  std::string path_;
  LeftoverPath leftover_;  // removed by an early end of the run too
  UniqueFd tree_;
  UniqueFd held_;
};

}  // namespace git
