// Patterns come from a repository's .gitattributes, paths from its trees: every pair must be
// matched in bounded time, and the matcher must agree with itself on patterns of known meaning.
#include <string>

#include "fuzzing.h"
#include "lib/git/attributes/wildmatch.h"

namespace {

// path with every character quoted: a pattern that matches path exactly.
std::string quoted(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += '\\';
    out += c;
  }
  return out;
}

bool hasSpecial(std::string_view pattern) { return pattern.find_first_of("*?[\\") != std::string_view::npos; }

}  // namespace

// Byte 0: bit 0 pathname rules, bit 1 case folding; then the pattern, a NUL, and the path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  uint8_t flagBits = input.Byte();
  git::WildFlags flags = git::WildFlags::kNone;
  if (flagBits & 1) flags = flags | git::WildFlags::kPathname;
  bool fold = flagBits & 2;
  if (fold) flags = flags | git::WildFlags::kCaseFold;
  std::string_view rest = input.Rest();
  size_t nul = rest.find('\0');
  std::string_view pattern = rest.substr(0, nul);
  std::string_view path = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  bool matched = git::WildMatch(pattern, path, flags);
  // A pattern without wildcards or quoting is the path itself.
  if (!hasSpecial(pattern) && !fold && matched != (pattern == path)) std::abort();
  // The path, every character quoted, matches the path.
  if (!git::WildMatch(quoted(path), path, flags)) std::abort();
  // "*" takes any text that holds no "/" under pathname rules, and any text otherwise.
  bool slash = path.find('/') != std::string_view::npos;
  if (git::WildMatch("*", path, flags) != (!slash || !(flagBits & 1))) std::abort();
  return 0;
}
