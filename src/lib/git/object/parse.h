#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"

namespace git {

/// What a tree entry's mode makes of it in the working tree.
enum class EntryKind : uint8_t { kFile, kExecutable, kSymlink, kTree, kGitlink };

/// One entry of a tree object, validated.
struct TreeEntry {
  EntryKind kind;
  std::string name;
  ObjectId id;
};

/// The tree a commit object names; throws git::Error when object is not a well-formed commit.
ObjectId CommitTree(const Object& object);

/// The entries of a tree object's data, in the tree's order. Throws git::Error for what git
/// refuses: a truncated entry, an unknown mode, an empty name, ".", "..", ".git" in any letter
/// case (also with trailing dots or spaces, or as "git~1"), a name with "/", or a name twice.
std::vector<TreeEntry> ParseTree(std::string_view data);

/// The index mode of a kind: 0100644, 0100755, 0120000, 040000 or 0160000.
uint32_t IndexMode(EntryKind kind);

}  // namespace git
