// What a server's objects make of paths: tree entries with git's name checks, the tree line of a
// commit, and reference names before they become files under .git.
#include <cstdlib>

#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/repoFiles.h"

namespace {

// A name the checkout may join under a directory: one element, not "." or "..", not .git.
void checkEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    std::abort();
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == ".git") std::abort();
}

// A reference name we accept is a relative path that stays where it is put.
void checkRefName(std::string_view name) {
  if (name.front() == '/') std::abort();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  char kind = static_cast<char>(input.Byte());
  std::string_view rest = input.Rest();
  try {
    if (kind == 't') {
      for (const git::TreeEntry& entry : git::ParseTree(rest)) checkEntryName(entry.name);
    } else if (kind == 'c') {
      git::CommitTree(git::Object{git::ObjectType::kCommit, std::string(rest)});
    } else if (git::IsValidRefName(rest)) {
      checkRefName(rest);
      (void)git::ShortRefName(rest);
    }
  } catch (const git::Error&) {
  }
  return 0;
}
