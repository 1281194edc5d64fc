/*
 * Gathers a tree's .gitattributes contents as they arrive and picks the checkout filter for a
 * path. Expect notes a directory and its blob id, Supply later hands the content to the rules, and
 * FilterFor gives no answer while a file governing the path is outstanding.
 */
#include "lib/git/attributes/treeAttributes.h"

namespace git {

namespace {

// git ignores a gitattributes file larger than this, so that a hostile one can't make it
// allocate at will.
constexpr size_t kMaxFileSize = 100 * 1024 * 1024;

}  // namespace

TreeAttributes::TreeAttributes(AttributeCase matching) : rules_(matching) {}

bool TreeAttributes::IsAttributesFile(std::string_view name, EntryKind kind) {
  return name == ".gitattributes" && (kind == EntryKind::kFile || kind == EntryKind::kExecutable);
}

void TreeAttributes::Expect(const std::string& dir, const ObjectId& id) {
  dirs_[dir] = Dir{id, false};
  awaited_.insert(id);
}

void TreeAttributes::Supply(const ObjectId& id, std::string_view content) {
  if (!awaited_.erase(id)) return;
  // Several directories may share one blob id; a single call serves them all.
  for (auto& [dir, entry] : dirs_) {
    if (entry.id != id || entry.supplied) continue;
    entry.supplied = true;
    // An oversized file is added as empty yet counts as supplied, so FilterFor stops waiting for
    // it.
    rules_.AddFile(dir, content.size() > kMaxFileSize ? std::string_view() : content);
  }
}

std::optional<CheckoutFilter> TreeAttributes::FilterFor(std::string_view path) const {
  if (dirs_.empty()) return CheckoutFilter{};
  bool applies = false;
  std::string dir;
  // For "a/b" dir is "a", then ""; npos ends the loop after the top.
  for (size_t end = path.size(); end != std::string_view::npos;) {
    end = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    dir.assign(end == std::string_view::npos ? std::string_view() : path.substr(0, end));
    auto found = dirs_.find(dir);
    if (found == dirs_.end()) continue;
    if (!found->second.supplied) return std::nullopt;
    applies = true;
  }
  if (!applies) return CheckoutFilter{};
  return CheckoutFilterFor(rules_, path);
}

}  // namespace git
