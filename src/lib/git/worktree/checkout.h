#pragma once

#include <string>
#include <vector>

#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/pathCollisions.h"
#include "lib/git/worktree/treeAttributes.h"
#include "lib/git/object/object.h"
#include "lib/git/object/parse.h"

// The work-tree layer: the repository's files under .git (repoFiles, lockFile), writing a tree
// into the work tree (this unit) and the index that describes it (indexFile).
namespace git {

/// One path of a tree walked to its leaves (files, symbolic links, gitlinks), in index order.
struct CheckoutItem {
  std::string path;
  EntryKind kind;
  ObjectId id;
};

/// Throws git::Error("worktree is not clean") when workDir holds anything but directories outside
/// its top-level ".git", at any depth. Nothing is changed.
void CheckWorktreeClean(const std::string& workDir);
/// Whether CheckWorktreeClean would pass now; false too when workDir can't be read.
bool IsWorktreeClean(const std::string& workDir);

/// Reads and validates every tree under tree (ParseTree's rules) and lists its leaves sorted by
/// path; nothing is written. Throws git::Error.
std::vector<CheckoutItem> PlanCheckout(ObjectReader& reader, const ObjectId& tree);

/// The .gitattributes files among the planned leaves, read from reader. Throws git::Error.
TreeAttributes ReadTreeAttributes(ObjectReader& reader, const std::vector<CheckoutItem>& plan,
                                  AttributeCase matching);

/// Writes the planned leaves under workDir and returns their index entries. Files go through the
/// checkout filter attributes give them, when given. Files are created
/// exclusively and every path is opened relative to its directory without following symbolic
/// links, so nothing lands outside workDir. Gitlinks become empty directories. workers threads
/// (0: one per core, at most 8) share the work; reader must be safe for that. A path the file
/// system takes for one already written is left out of the work tree and, when collided is given,
/// reported there. Throws git::Error.
std::vector<IndexEntry> WriteCheckout(ObjectReader& reader, const std::vector<CheckoutItem>& plan,
                                      const std::string& workDir, unsigned workers = 0,
                                      std::vector<PathCollision>* collided = nullptr,
                                      const TreeAttributes* attributes = nullptr);

}  // namespace git
