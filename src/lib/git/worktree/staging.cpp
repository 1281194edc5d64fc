/*
 * Builds a checkout in a scratch directory inside .git and then moves it into the work tree by
 * renaming. Publish starts a recursion between moveChildren and moveEntry: a whole subtree moves
 * in one rename where possible, and only directories that can't be replaced are opened and merged
 * child by child. Afterwards it refreshes the index entries whose stat data the move changed.
 */
#include "lib/git/worktree/staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/git/errors.h"
#include "lib/git/worktree/leafWriter.h"

namespace git {

namespace {

// Opens name relative to parent; path serves only the error text. A symbolic link as the last
// component is refused, so the descriptor can't lead elsewhere.
UniqueFd openDirectory(int parent, const std::string& name, const std::string& path) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystem("open", path, errno);
  return fd;
}

}  // namespace

Staging::Staging(const std::string& gitDir) {
  std::string pattern = gitDir + "/checkout-staging-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ThrowSystem("mkdir", pattern, errno);
  path_ = pattern;
  leftover_ = LeftoverPath(path_, Leftover::kScratch);
  auto subdirectory = [&](const char* name) {
    std::string path = path_ + "/" + name;
    if (::mkdir(path.c_str(), 0777) != 0) ThrowSystem("mkdir", path, errno);
    return openDirectory(AT_FDCWD, path, path);
  };
  // The destructor does not run when a constructor throws, so the directory already made has to be
  // removed here.
  try {
    tree_ = subdirectory("tree");
    held_ = subdirectory("held");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    throw;
  }
}

// Descriptors are closed first, since members would otherwise outlive this body. The error code
// keeps a failed removal from throwing.
Staging::~Staging() {
  tree_ = UniqueFd();
  held_ = UniqueFd();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void Staging::Publish(const std::string& workDir, std::vector<IndexEntry>& entries) {
  UniqueFd work(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!work.Valid()) ThrowSystem("open", workDir, errno);
  moveChildren(tree_.Get(), work.Get(), workDir, "");
  // A rename gives the top-level entries a new ctime; the index takes their stat data from here. A
  // path left out of the work tree (taken for another where case is ignored) keeps none.
  for (IndexEntry& entry : entries) {
    // For example, "README" is looked at again while "src/a.c" is skipped for its slash.
    if (entry.path.find('/') != std::string::npos || (entry.ino == 0 && entry.dev == 0)) continue;
    struct stat st {};
    if (::fstatat(work.Get(), entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      ThrowSystem("stat", workDir + "/" + entry.path, errno);
    entry = MakeIndexEntry(entry.path, entry.mode, entry.id, st);
  }
}

// rel is empty or ends in a slash, so appending a name gives "a" at the top and "a/b" below.
void Staging::moveChildren(int from, int to, const std::string& workDir, const std::string& rel) {
  for (const DirectoryEntry& entry : ReadDirectory(from, path_ + "/tree/" + rel))
    moveEntry(from, to, entry.name, workDir, rel + entry.name);
}

void Staging::moveEntry(int from, int to, const std::string& name, const std::string& workDir,
                        const std::string& rel) {
  if (::renameat(from, name.c_str(), to, name.c_str()) == 0) return;
  // Saved at once, because the fstatat calls below may overwrite errno.
  int error = errno;
  const std::string full = workDir + "/" + rel;
  struct stat source {
  }, target{};
  if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(to, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
    ThrowSystem("rename", full, error);
  if (S_ISDIR(source.st_mode) && S_ISDIR(target.st_mode)) {
    // A directory the work tree already had: merge into it.
    UniqueFd sub = openDirectory(from, name, path_ + "/tree/" + rel);
    // The target was examined without following links, so a link to a directory is never merged
    // into.
    UniqueFd into = openDirectory(to, name, full);
    moveChildren(sub.Get(), into.Get(), workDir, rel + "/");
    ::unlinkat(from, name.c_str(), AT_REMOVEDIR);
    return;
  }
  // What writing the leaf there meets when a directory is in its place.
  if (S_ISDIR(target.st_mode)) ThrowSystem(S_ISLNK(source.st_mode) ? "symlink" : "open", full, EEXIST);
  // A staged directory that meets a file ends here, with the rename's own error.
  ThrowSystem("rename", full, error);
}

}  // namespace git
