#include "lib/git/worktree/checkout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/git/errors.h"
#include "lib/git/worktree/leafWriter.h"
#include "lib/git/worktree/pathCollisions.h"
#include "lib/parallelFor.h"
#include "lib/stop.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// Whether the directory open at fd holds anything but directories, at any depth; skip names the
// entry to pass over at this level (".git" at the top).
bool holdsFiles(int fd, const std::string& path, const char* skip) {
  for (const DirectoryEntry& entry : ReadDirectory(fd, path)) {
    if (skip && entry.name == skip) continue;
    bool isDir = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowSystem("stat", path, errno);
      isDir = S_ISDIR(st.st_mode);
    }
    if (!isDir) return true;
    std::string sub = path + "/" + entry.name;
    UniqueFd subFd(::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (subFd.Get() < 0) ThrowSystem("open", sub, errno);
    if (holdsFiles(subFd.Get(), sub, nullptr)) return true;
  }
  return false;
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
  if (item.kind == EntryKind::kGitlink) return {};  // the submodule's commit is not fetched
  Object object = reader.Read(item.id);
  if (object.type != ObjectType::kBlob) throw Error("invalid tree entry \"" + item.path + "\": not a blob");
  return std::move(object.data);
}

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
    std::string_view name = std::string_view(item.path).substr(slash == std::string::npos ? 0 : slash + 1);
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

std::vector<IndexEntry> WriteCheckout(ObjectReader& reader, const std::vector<CheckoutItem>& plan, int root,
                                      const std::string& displayRoot, unsigned workers,
                                      std::vector<PathCollision>* collided,
                                      const TreeAttributes* attributes) {
  std::vector<IndexEntry> entries(plan.size());
  PathCollisions collisions;
  // Workers take blocks of neighbouring paths, so each mostly stays in one directory.
  ParallelFor(plan.size(), {.block = 16, .threads = workers}, [&] {
    return [&, dirs = std::make_shared<LeafDirectories>(root, displayRoot)](size_t i) {
      stop::ThrowIfRequested();  // a checkout the user stopped writes nothing more
      const CheckoutItem& item = plan[i];
      try {
        std::optional<CheckoutFilter> filter;
        if (attributes && (item.kind == EntryKind::kFile || item.kind == EntryKind::kExecutable))
          filter = attributes->FilterFor(item.path);
        struct stat st = WriteLeaf(*dirs, item.path, item.kind, blobData(reader, item),
                                   filter.value_or(CheckoutFilter{}), item.id);
        entries[i] = MakeIndexEntry(item.path, IndexMode(item.kind), item.id, st);
      } catch (const Error&) {
        // Taken for a path already written (README and readme where case is ignored): the path
        // stays in the index, without stat data, and out of the work tree.
        if (!collisions.Collided(root, item.path)) throw;
        entries[i] = MakeIndexEntry(item.path, IndexMode(item.kind), item.id, {});
      }
    };
  });
  if (collided) *collided = collisions.Groups(entries);
  return entries;
}

}  // namespace git
