#include "lib/git/worktree/checkout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/git/errors.h"
#include "lib/git/worktree/pathCollisions.h"
#include "lib/parallelFor.h"
#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Whether the directory open at fd holds anything but directories, at any depth; skip names the
// entry to pass over at this level (".git" at the top).
bool holdsFiles(int fd, const std::string& path, const char* skip) {
  int dupFd = ::dup(fd);
  if (dupFd < 0) ThrowSystem("dup", path, errno);
  DIR* dir = ::fdopendir(dupFd);
  if (!dir) {
    int error = errno;
    ::close(dupFd);
    ThrowSystem("open", path, error);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  while (true) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ThrowSystem("read", path, errno);
      return false;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || (skip && name == skip)) continue;
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowSystem("stat", path, errno);
      isDir = S_ISDIR(st.st_mode);
    }
    if (!isDir) return true;
    std::string sub = path + "/" + d->d_name;
    UniqueFd subFd(::openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (subFd.Get() < 0) ThrowSystem("open", sub, errno);
    if (holdsFiles(subFd.Get(), sub, nullptr)) return true;
  }
}

void plan(ObjectReader& reader, const ObjectId& tree, const std::string& prefix,
          std::vector<CheckoutItem>& out) {
  Object object = reader.Read(tree);
  if (object.type != ObjectType::kTree) throw Error("invalid tree " + tree.Hex() + ": not a tree");
  for (TreeEntry& entry : ParseTree(object.data)) {
    std::string path = prefix + entry.name;
    if (entry.kind == EntryKind::kTree)
      plan(reader, entry.id, path + "/", out);
    else
      out.push_back(CheckoutItem{std::move(path), entry.kind, entry.id});
  }
}

std::string blobData(ObjectReader& reader, const CheckoutItem& item) {
  Object object = reader.Read(item.id);
  if (object.type != ObjectType::kBlob) throw Error("invalid tree entry \"" + item.path + "\": not a blob");
  return std::move(object.data);
}

// Writes one leaf into the directory open at dirFd and returns the stat data of what was made.
struct stat writeLeaf(ObjectReader& reader, const CheckoutItem& item, int dirFd, const char* name,
                      const std::string& fullPath, const TreeAttributes* attributes) {
  struct stat st;
  switch (item.kind) {
    case EntryKind::kFile:
    case EntryKind::kExecutable: {
      std::string data = blobData(reader, item);
      if (attributes) {
        std::optional<CheckoutFilter> filter = attributes->FilterFor(item.path);
        if (filter && filter->Converts())
          if (std::optional<std::string> converted = ApplyCheckoutFilter(*filter, data, item.id))
            data = std::move(*converted);
      }
      mode_t mode = item.kind == EntryKind::kExecutable ? 0777 : 0666;
      UniqueFd fd(::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd.Get() < 0) ThrowSystem("open", fullPath, errno);
      if (!WriteAll(fd.Get(), data)) ThrowSystem("write", fullPath, errno);
      if (::fstat(fd.Get(), &st) != 0) ThrowSystem("stat", fullPath, errno);
      if (::close(fd.Release()) != 0) ThrowSystem("close", fullPath, errno);
      return st;
    }
    case EntryKind::kSymlink: {
      std::string target = blobData(reader, item);
      if (target.empty() || target.find('\0') != std::string::npos)
        throw Error("invalid tree entry \"" + item.path + "\": bad symbolic link target");
      if (::symlinkat(target.c_str(), dirFd, name) != 0) ThrowSystem("symlink", fullPath, errno);
      break;
    }
    case EntryKind::kGitlink:
      // As git does: an empty directory where the submodule would go, its content not fetched.
      if (::mkdirat(dirFd, name, 0777) != 0 && errno != EEXIST) ThrowSystem("mkdir", fullPath, errno);
      break;
    case EntryKind::kTree:
      throw Error("invalid checkout plan: tree at " + item.path);
  }
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowSystem("stat", fullPath, errno);
  return st;
}

// The directories open along the current path, each opened relative to its parent without
// following a symbolic link, so that nothing is ever written outside the root.
class DirStack {
 public:
  DirStack(int root, const std::string& rootPath) : root_(root), rootPath_(rootPath) {}

  // Opens (making them as needed) the directories of path's parent; returns the parent's fd and
  // the last element of path.
  std::pair<int, std::string> Enter(const std::string& path) {
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
      parts.push_back(rest.substr(0, slash));
    size_t common = 0;
    while (common < names_.size() && common < parts.size() && names_[common] == parts[common]) ++common;
    names_.resize(common);
    dirs_.resize(common);
    while (names_.size() < parts.size()) {
      std::string_view part = parts[names_.size()];
      std::string name(part);
      std::string full =
          rootPath_ + "/" + path.substr(0, static_cast<size_t>(part.data() + part.size() - path.data()));
      int parent = dirs_.empty() ? root_ : dirs_.back().Get();
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) ThrowSystem("mkdir", full, errno);
      UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir.Get() < 0) ThrowSystem("open", full, errno);
      names_.push_back(std::move(name));
      dirs_.push_back(std::move(dir));
    }
    return {dirs_.empty() ? root_ : dirs_.back().Get(), std::string(rest)};
  }

 private:
  int root_;
  const std::string& rootPath_;
  std::vector<std::string> names_;
  std::vector<UniqueFd> dirs_;
};

}  // namespace

void CheckWorktreeClean(const std::string& workDir) {
  UniqueFd root(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) ThrowSystem("open", workDir, errno);
  if (holdsFiles(root.Get(), workDir, ".git")) throw Error("worktree is not clean");
}

bool IsWorktreeClean(const std::string& workDir) {
  UniqueFd root(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return false;
  try {
    return !holdsFiles(root.Get(), workDir, ".git");
  } catch (const Error&) {
    return false;
  }
}

std::vector<CheckoutItem> PlanCheckout(ObjectReader& reader, const ObjectId& tree) {
  std::vector<CheckoutItem> items;
  plan(reader, tree, "", items);
  // Index order: plain byte order of the whole path.
  std::sort(items.begin(), items.end(),
            [](const CheckoutItem& a, const CheckoutItem& b) { return a.path < b.path; });
  return items;
}

TreeAttributes ReadTreeAttributes(ObjectReader& reader, const std::vector<CheckoutItem>& plan,
                                  AttributeCase matching) {
  TreeAttributes attributes(matching);
  for (const CheckoutItem& item : plan) {
    size_t slash = item.path.rfind('/');
    std::string_view name =
        slash == std::string::npos ? item.path : std::string_view(item.path).substr(slash + 1);
    if (TreeAttributes::IsAttributesFile(name, item.kind))
      attributes.Expect(slash == std::string::npos ? std::string() : item.path.substr(0, slash), item.id);
  }
  for (const CheckoutItem& item : plan) {
    if (!attributes.Awaits(item.id)) continue;
    // One that is not a blob is refused in the checkout's own words when its turn comes.
    Object object = reader.Read(item.id);
    attributes.Supply(item.id,
                      object.type == ObjectType::kBlob ? std::string_view(object.data) : std::string_view());
  }
  return attributes;
}

std::vector<IndexEntry> WriteCheckout(ObjectReader& reader, const std::vector<CheckoutItem>& plan,
                                      const std::string& workDir, unsigned workers,
                                      std::vector<PathCollision>* collided,
                                      const TreeAttributes* attributes) {
  UniqueFd root(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) ThrowSystem("open", workDir, errno);
  std::vector<IndexEntry> entries(plan.size());
  PathCollisions collisions;
  // Workers take blocks of neighbouring paths, so each mostly stays in one directory. Two workers
  // may make the same directory: mkdirat's EEXIST is expected, and the open refuses a link either way.
  ParallelFor(plan.size(), {.block = 16, .threads = workers}, [&] {
    return [&, dirs = std::make_shared<DirStack>(root.Get(), workDir)](size_t i) {
      const CheckoutItem& item = plan[i];
      try {
        auto [dirFd, leaf] = dirs->Enter(item.path);
        struct stat st = writeLeaf(reader, item, dirFd, leaf.c_str(), workDir + "/" + item.path, attributes);
        entries[i] = MakeIndexEntry(item.path, IndexMode(item.kind), item.id, st);
      } catch (const Error&) {
        // Taken for a path already written (README and readme where case is ignored): the path
        // stays in the index, without stat data, and out of the work tree.
        if (!collisions.Collided(root.Get(), item.path)) throw;
        entries[i] = MakeIndexEntry(item.path, IndexMode(item.kind), item.id, {});
      }
    };
  });
  if (collided) *collided = collisions.Groups(entries);
  return entries;
}

}  // namespace git
