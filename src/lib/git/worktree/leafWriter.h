#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/git/attributes/checkoutFilter.h"
#include "lib/git/object/parse.h"
#include "lib/uniqueFd.h"

// Every leaf of a checked-out tree (file, executable, symbolic link, the empty directory of a
// gitlink) comes into being here, below a root directory that is never left: each directory is
// opened relative to its parent without following a symbolic link, and nothing already there is
// followed or replaced.
namespace git {

/// The directories below a root, opened (and made) on demand, the recently used kept open. Error
/// texts name paths under displayRoot, the directory the leaves end up in (the work tree), whatever
/// root they are written below. One per thread.
class LeafDirectories {
 public:
  LeafDirectories(int root, std::string displayRoot) : root_(root), displayRoot_(std::move(displayRoot)) {}

  /// The open directory dir ("" for the root, else "a/b"), made if missing. Throws git::Error.
  int Open(std::string_view dir);
  /// path as the user knows it: below displayRoot.
  std::string Display(std::string_view path) const;
  int Root() const { return root_; }

 private:
  struct Slot {
    std::string path;
    UniqueFd fd;
    uint64_t used = 0;
  };
  int root_;
  std::string displayRoot_;
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
};

/// Writes the leaf at path (below dirs' root, its directories made as needed): a file with content,
/// created exclusively with the mode kind gives (under the umask), a symbolic link to content, or
/// for a gitlink an empty directory, as git leaves a submodule that was not fetched. A failed write
/// leaves nothing at path. A file's content (the blob id) goes through filter on its way, as git's
/// checkout converts it. Returns the stat data of what was made. Throws git::Error.
struct stat WriteLeaf(LeafDirectories& dirs, const std::string& path, EntryKind kind,
                      std::string_view content, const CheckoutFilter& filter = {}, const ObjectId& id = {});

/// Makes the regular file fromName in the directory open at fromDir, which holds a blob's bytes as
/// they are, the plain file (EntryKind::kFile) at path: the file is moved, not copied. Returns its
/// stat data. Throws git::Error.
struct stat AdoptLeaf(LeafDirectories& dirs, const std::string& path, int fromDir,
                      const std::string& fromName);

/// One entry of a directory: its name and its dirent type (DT_UNKNOWN where the file system
/// does not say).
struct DirectoryEntry {
  std::string name;
  unsigned char type;
};

/// The entries of the directory open at dirFd, without "." and ".."; path names it in errors.
std::vector<DirectoryEntry> ReadDirectory(int dirFd, const std::string& path);

}  // namespace git
