#include "lib/git/worktree/leafWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "lib/git/errors.h"
#include "lib/systemIo.h"

namespace git {

namespace {

// Open directories kept at hand: a pack names the files of one directory close together, and a
// plan sorted by path visits each directory once.
constexpr size_t kOpenDirectories = 16;

// The directory part of path ("" at the top) and its last element.
std::pair<std::string_view, const char*> split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string_view(), path.c_str()};
  return {std::string_view(path).substr(0, slash), path.c_str() + slash + 1};
}

}  // namespace

std::string LeafDirectories::Display(std::string_view path) const {
  std::string full = displayRoot_;
  full += '/';
  full += path;
  return full;
}

int LeafDirectories::Open(std::string_view dir) {
  if (dir.empty()) return root_;
  for (Slot& slot : slots_)
    if (slot.path == dir) {
      slot.used = ++clock_;
      return slot.fd.Get();
    }
  size_t slash = dir.rfind('/');
  int parent = Open(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
  std::string name(slash == std::string_view::npos ? dir : dir.substr(slash + 1));
  // Two writers may make the same directory: EEXIST is expected, and the open refuses a link either way.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
    ThrowSystem("mkdir", Display(dir), errno);
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystem("open", Display(dir), errno);
  Slot* slot = nullptr;
  if (slots_.size() < kOpenDirectories) {
    slot = &slots_.emplace_back();
  } else {
    slot = &slots_.front();
    for (Slot& s : slots_)
      if (s.used < slot->used) slot = &s;
  }
  slot->path = dir;
  slot->fd = std::move(fd);
  slot->used = ++clock_;
  return slot->fd.Get();
}

struct stat WriteLeaf(LeafDirectories& dirs, const std::string& path, EntryKind kind,
                      std::string_view content, const CheckoutFilter& filter, const ObjectId& id) {
  auto [dirPath, name] = split(path);
  int dir = dirs.Open(dirPath);
  struct stat st {};
  switch (kind) {
    case EntryKind::kFile:
    case EntryKind::kExecutable: {
      mode_t mode = kind == EntryKind::kExecutable ? 0777 : 0666;
      UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd.Valid()) ThrowSystem("open", dirs.Display(path), errno);
      // Converted in pieces, each written as it comes: never a whole converted copy of the blob.
      int writeError = 0;
      auto write = [&](std::string_view piece) {
        if (writeError == 0 && !WriteAll(fd.Get(), piece)) writeError = errno;
      };
      if (filter.Converts())
        FilterBlob(filter, content, id, write);
      else
        write(content);
      if (writeError != 0) errno = writeError;
      const char* failed = writeError != 0               ? "write"
                           : ::fstat(fd.Get(), &st) != 0 ? "stat"
                           : ::close(fd.Release()) != 0  ? "close"
                                                         : nullptr;
      if (failed) {
        int error = errno;
        ::unlinkat(dir, name, 0);
        ThrowSystem(failed, dirs.Display(path), error);
      }
      return st;
    }
    case EntryKind::kSymlink:
      if (content.empty() || content.find('\0') != std::string_view::npos)
        throw Error("invalid tree entry \"" + path + "\": bad symbolic link target");
      if (::symlinkat(std::string(content).c_str(), dir, name) != 0)
        ThrowSystem("symlink", dirs.Display(path), errno);
      break;
    case EntryKind::kGitlink:
      if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) ThrowSystem("mkdir", dirs.Display(path), errno);
      break;
    case EntryKind::kTree:
      throw Error("invalid checkout plan: tree at " + path);
  }
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    ::unlinkat(dir, name, kind == EntryKind::kGitlink ? AT_REMOVEDIR : 0);
    ThrowSystem("stat", dirs.Display(path), error);
  }
  return st;
}

struct stat AdoptLeaf(LeafDirectories& dirs, const std::string& path, int fromDir,
                      const std::string& fromName) {
  auto [dirPath, name] = split(path);
  int dir = dirs.Open(dirPath);
  // Below a private root (the staging directory) the name is free: a valid tree names no path twice.
  if (::renameat(fromDir, fromName.c_str(), dir, name) != 0) ThrowSystem("rename", dirs.Display(path), errno);
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowSystem("stat", dirs.Display(path), errno);
  return st;
}

std::vector<DirectoryEntry> ReadDirectory(int dirFd, const std::string& path) {
  int copy = ::dup(dirFd);  // closedir closes the descriptor it was opened on
  if (copy < 0) ThrowSystem("dup", path, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int error = errno;
    ::close(copy);
    ThrowSystem("open", path, error);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<DirectoryEntry> entries;
  while (true) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ThrowSystem("read", path, errno);
      return entries;
    }
    std::string_view name = d->d_name;
    if (name != "." && name != "..") entries.push_back(DirectoryEntry{std::string(name), d->d_type});
  }
}

}  // namespace git
