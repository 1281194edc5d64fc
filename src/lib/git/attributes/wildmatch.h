#pragma once

#include <string_view>

namespace git {

/// How WildMatch treats "/" and letter case.
enum class WildFlags : unsigned {
  kNone = 0,
  kPathname = 1,  ///< "*", "?" and brackets never match "/"; "**" between slashes spans directories
  kCaseFold = 2,  ///< letters match either case, as on a repository with core.ignorecase
};
constexpr WildFlags operator|(WildFlags a, WildFlags b) {
  return static_cast<WildFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasFlag(WildFlags set, WildFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

/// Whether text matches the shell glob pattern as git's gitignore and gitattributes rules match
/// one: "*", "?", bracket expressions with ranges, "!"/"^" negation and "[:class:]" names, "\"
/// quoting the next character, and with kPathname the "**" forms ("**/x", "x/**", "a/**/b").
bool WildMatch(std::string_view pattern, std::string_view text, WildFlags flags);

}  // namespace git
