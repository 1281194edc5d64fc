#include "commands/develop/unfinishedClone.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

UnfinishedClone::UnfinishedClone(const std::string& destination) {
  if (exists(destination)) {
    const std::string gitDir = destination + "/.git";
    if (!exists(gitDir)) path_ = LeftoverPath(gitDir, Leftover::kUnfinished);
    return;
  }
  // The directories the clone will create on the way, innermost first.
  std::vector<std::string> madeParents;
  std::filesystem::path parent = std::filesystem::path(destination).parent_path();
  while (!parent.empty() && parent != parent.root_path() && !exists(parent.string())) {
    madeParents.push_back(parent.string());
    parent = parent.parent_path();
  }
  path_ = LeftoverPath(destination, Leftover::kUnfinished, std::move(madeParents));
}

// Left with the path still registered only by an exception. A fatal error never gets here (it
// ends the process inside the handler), so this is the stop or a clone that threw past Clone's
// handler; the stop wants the clone taken away, and nothing else leaves the destination early.
UnfinishedClone::~UnfinishedClone() {
  if (stop::Requested()) path_.RemoveNow();
}
