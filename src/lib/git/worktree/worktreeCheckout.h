#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"
#include "lib/git/worktree/pathCollisions.h"

namespace git {

class StreamedCheckout;

/// The checkout of one commit into a work tree, from the moment its pack is asked for to the
/// index. Where it can, it writes while the pack arrives (fed as an ObjectSink); either way every
/// leaf is written into a staging directory inside .git by the one leaf writer, and nothing reaches
/// the work tree until every tree has been found valid, every blob the tree names found in the pack
/// and every leaf written. A checkout that fails for what the pack holds or lacks leaves nothing
/// outside .git.
class WorktreeCheckout {
 public:
  /// For commit into workDir, the repository at gitDir. Writes on the way when the work tree is
  /// clean (else the checkout is bound to fail) and the file system tells case apart (else the pass
  /// from the pack, in path order, decides which path of each colliding group is written).
  WorktreeCheckout(const std::string& gitDir, const std::string& workDir, const ObjectId& commit);
  /// Removes the staging directory with whatever is still in it.
  ~WorktreeCheckout();
  WorktreeCheckout(const WorktreeCheckout&) = delete;
  WorktreeCheckout& operator=(const WorktreeCheckout&) = delete;

  /// What the pack's objects are to be handed to as they arrive; none when nothing is written on
  /// the way.
  ObjectSink* Sink();

  /// Once the pack is complete (pack reads its objects; safe for several threads) and tree is the
  /// commit's: throws "worktree is not clean" when workDir holds files, checks the whole tree and the
  /// blobs it names ("object not found" for one missing), writes what was not written on the way,
  /// moves everything into the work tree and writes the index. Returns the paths left out where the
  /// file system took them for another. Throws git::Error.
  std::vector<PathCollision> Complete(ObjectReader& pack, const ObjectId& tree);

 private:
  std::string gitDir_;
  std::string workDir_;
  std::unique_ptr<StreamedCheckout> streamed_;
};

}  // namespace git
