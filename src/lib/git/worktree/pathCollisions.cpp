#include "lib/git/worktree/pathCollisions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/uniqueFd.h"

namespace git {

namespace {

struct TakenFor {
  struct stat st;
  std::string name;  ///< the entry's name as the directory lists it
};

// What name resolves to in the directory open at dirFd when the directory holds no entry of exactly
// that name: the entry the file system took it for. None when the name is there as it stands, or
// resolves to nothing at all.
std::optional<TakenFor> takenFor(int dirFd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // A descriptor of its own for the listing: one shared with dirFd would share its position.
  int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return std::nullopt;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  const auto sameEntry = [&](const char* other) {
    struct stat otherSt;
    return ::fstatat(dirFd, other, &otherSt, AT_SYMLINK_NOFOLLOW) == 0 && otherSt.st_dev == st.st_dev &&
           otherSt.st_ino == st.st_ino;
  };
  // The listing's inode numbers pick the candidates; a file system whose listing numbers differ from
  // its stat data's gets a second pass that asks every entry.
  std::optional<std::string> found;
  for (bool everyEntry : {false, true}) {
    ::rewinddir(dir);
    while (struct dirent* d = ::readdir(dir)) {
      std::string_view entry = d->d_name;
      if (entry == name) return std::nullopt;
      if (found || entry == "." || entry == "..") continue;
      if ((everyEntry || d->d_ino == st.st_ino) && sameEntry(d->d_name)) found = std::string(entry);
    }
    if (found) return TakenFor{st, std::move(*found)};
  }
  return std::nullopt;
}

}  // namespace

bool IgnoresCase(const std::string& gitDir) { return ::access((gitDir + "/CoNfIg").c_str(), F_OK) == 0; }

bool PathCollisions::Collided(int rootFd, const std::string& path) {
  UniqueFd held;
  int dirFd = rootFd;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (slash != std::string::npos) {
      UniqueFd next(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.Valid()) {
        held = std::move(next);
        dirFd = held.Get();
        start = slash + 1;
        continue;
      }
    }
    // The leaf, or a directory of the path that can't be entered: taken for another entry?
    std::optional<TakenFor> taken = takenFor(dirFd, name);
    if (!taken) return false;
    std::string spelled = path.substr(0, start) + taken->name + (S_ISDIR(taken->st.st_mode) ? "/" : "");
    std::lock_guard lock(mutex_);
    left_.push_back(Left{path, taken->st.st_dev, taken->st.st_ino, std::move(spelled)});
    return true;
  }
}

std::vector<PathCollision> PathCollisions::Groups(const std::vector<IndexEntry>& written) const {
  std::lock_guard lock(mutex_);
  if (left_.empty()) return {};
  // The index keeps device and inode to 32 bits; a path left out has no stat data at all.
  std::unordered_map<uint64_t, const std::string*> byFile;
  for (const IndexEntry& entry : written)
    if (entry.ino != 0 || entry.dev != 0) byFile.emplace(uint64_t{entry.dev} << 32 | entry.ino, &entry.path);
  std::map<std::string, std::vector<std::string>> byKept;
  for (const Left& left : left_) {
    auto it = byFile.find(uint64_t{static_cast<uint32_t>(left.dev)} << 32 | static_cast<uint32_t>(left.ino));
    byKept[it != byFile.end() ? *it->second : left.spelled].push_back(left.path);
  }
  std::vector<PathCollision> groups;
  for (auto& [kept, paths] : byKept) {
    std::sort(paths.begin(), paths.end());
    groups.push_back(PathCollision{kept, std::move(paths)});
  }
  return groups;
}

}  // namespace git
