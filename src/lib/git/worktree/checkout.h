#pragma once

#include <string>
#include <vector>

#include "lib/git/attributes/treeAttributes.h"
#include "lib/git/object/object.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/pathCollisions.h"

// The work-tree layer: the repository's files under .git (repoFiles, lockFile), the whole checkout
// of a commit (worktreeCheckout) with its parts: planning and writing a tree (this unit), writing
// while the pack arrives (streamedCheckout), the one leaf writer (leafWriter), the staging
// directory (staging), and the index that describes the result (indexFile).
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

/// Writes the planned leaves with WriteLeaf below the directory open at root, their errors naming
/// paths under displayRoot, and returns their index entries. Files go through the checkout filter
/// attributes give them, when given. workers threads (0: one per core, at
/// most 8) share the work; reader must be safe for that. A path the file system takes for one
/// already written is left out and, when collided is given, reported there. Throws git::Error.
std::vector<IndexEntry> WriteCheckout(ObjectReader& reader, const std::vector<CheckoutItem>& plan, int root,
                                      const std::string& displayRoot, unsigned workers = 0,
                                      std::vector<PathCollision>* collided = nullptr,
                                      const TreeAttributes* attributes = nullptr);

}  // namespace git
