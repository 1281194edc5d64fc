#include "lib/git/object/parse.h"

#include <algorithm>

#include "lib/git/errors.h"

namespace git {

namespace {

[[noreturn]] void badEntry(std::string_view name, std::string_view why) {
  throw Error("invalid tree entry \"" + std::string(name) + "\": " + std::string(why));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// ".git" in any letter case, also as Windows sees it: with trailing dots and spaces, or by its
// short name "git~1". Git refuses these on checkout so that no tree can plant a repository.
bool namesGitDir(std::string_view name) {
  if (equalsIgnoringCase(name, "git~1")) return true;
  if (name.size() < 4 || !equalsIgnoringCase(name.substr(0, 4), ".git")) return false;
  return name.find_first_not_of(". ", 4) == std::string_view::npos;
}

EntryKind kindOf(std::string_view mode, std::string_view name) {
  if (mode == "100644" || mode == "100664") return EntryKind::kFile;
  if (mode == "100755") return EntryKind::kExecutable;
  if (mode == "120000") return EntryKind::kSymlink;
  if (mode == "40000" || mode == "040000") return EntryKind::kTree;
  if (mode == "160000") return EntryKind::kGitlink;
  badEntry(name, "unknown mode " + std::string(mode));
}

}  // namespace

ObjectId CommitTree(const Object& object) {
  std::string_view data = object.data;
  if (object.type != ObjectType::kCommit || data.size() < 46 || data.substr(0, 5) != "tree " ||
      data[45] != '\n')
    throw Error("invalid commit: no tree line");
  auto id = ObjectId::FromHex(data.substr(5, 40));
  if (!id) throw Error("invalid commit: no tree line");
  return *id;
}

std::vector<TreeEntry> ParseTree(std::string_view data) {
  std::vector<TreeEntry> entries;
  while (!data.empty()) {
    size_t space = data.find(' ');
    size_t nul = data.find('\0');
    if (space == std::string_view::npos || nul == std::string_view::npos || nul < space ||
        data.size() - nul - 1 < 20)
      throw Error("invalid tree: truncated entry");
    std::string_view mode = data.substr(0, space);
    std::string_view name = data.substr(space + 1, nul - space - 1);
    EntryKind kind = kindOf(mode, name);
    if (name.empty()) badEntry(name, "empty name");
    if (name == "." || name == "..") badEntry(name, "not a file name");
    if (name.find('/') != std::string_view::npos) badEntry(name, "name contains \"/\"");
    if (namesGitDir(name)) badEntry(name, "names the repository directory");
    entries.push_back(TreeEntry{kind, std::string(name),
                                ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(data.data() + nul + 1))});
    data.remove_prefix(nul + 21);
  }
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const TreeEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  auto dup = std::adjacent_find(names.begin(), names.end());
  if (dup != names.end()) badEntry(*dup, "name appears twice");
  return entries;
}

uint32_t IndexMode(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile:
      return 0100644;
    case EntryKind::kExecutable:
      return 0100755;
    case EntryKind::kSymlink:
      return 0120000;
    case EntryKind::kTree:
      return 040000;
    case EntryKind::kGitlink:
      return 0160000;
  }
  return 0;
}

}  // namespace git
