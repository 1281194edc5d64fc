#include "lib/leftovers.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct Entry {
  std::string path;
  Leftover kind;
  std::vector<std::string> madeParents;
};

// The one list of the process. Constructed on first use and never destroyed, so that a fatal
// exit or a signal raised while other threads still hold entries finds it intact.
struct Registry {
  std::mutex mutex;
  std::map<uint64_t, Entry> entries;
  uint64_t next = 1;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

void removeEntry(const Entry& entry) noexcept {
  try {
    // A writer that adds a file between the listing and the final rmdir makes remove_all fail
    // with "directory not empty"; another pass takes what it added.
    for (int pass = 0; pass < 3; ++pass) {
      std::error_code error;
      std::filesystem::remove_all(entry.path, error);
      if (!error) break;
    }
    for (const std::string& parent : entry.madeParents) ::rmdir(parent.c_str());
  } catch (...) {
    // Out of memory on the way out: what is left stays.
  }
}

}  // namespace

LeftoverPath::LeftoverPath(std::string path, Leftover kind, std::vector<std::string> madeParents) {
  Registry& list = registry();
  std::lock_guard lock(list.mutex);
  id_ = list.next++;
  list.entries.emplace(id_, Entry{std::move(path), kind, std::move(madeParents)});
}

LeftoverPath& LeftoverPath::operator=(LeftoverPath&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void LeftoverPath::Release() noexcept {
  if (id_ == 0) return;
  Registry& list = registry();
  std::lock_guard lock(list.mutex);
  list.entries.erase(id_);
  id_ = 0;
}

void LeftoverPath::RemoveNow() noexcept {
  if (id_ == 0) return;
  Registry& list = registry();
  Entry entry;
  {
    std::lock_guard lock(list.mutex);
    auto found = list.entries.find(id_);
    if (found == list.entries.end()) {
      id_ = 0;
      return;
    }
    entry = std::move(found->second);
    list.entries.erase(found);
  }
  id_ = 0;
  removeEntry(entry);
}

void RemoveLeftovers(Leftover upTo) {
  Registry& list = registry();
  std::map<uint64_t, Entry> taken;
  {
    std::lock_guard lock(list.mutex);
    for (auto it = list.entries.begin(); it != list.entries.end();) {
      if (it->second.kind == Leftover::kScratch || upTo == Leftover::kUnfinished) {
        taken.insert(list.entries.extract(it++));
      } else {
        ++it;
      }
    }
  }
  // Scratch first: it lies inside the unfinished clones' directories, and a clone that is still
  // writing finds its scratch gone before its directory.
  for (const auto& [id, entry] : taken)
    if (entry.kind == Leftover::kScratch) removeEntry(entry);
  for (const auto& [id, entry] : taken)
    if (entry.kind == Leftover::kUnfinished) removeEntry(entry);
}
