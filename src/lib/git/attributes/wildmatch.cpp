#include "lib/git/attributes/wildmatch.h"

#include <cctype>
#include <optional>
#include <unordered_map>

namespace git {

namespace {

enum class Outcome { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar };

unsigned char lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

bool inClass(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view text, WildFlags flags)
      : pattern_(pattern),
        text_(text),
        pathname_(HasFlag(flags, WildFlags::kPathname)),
        fold_(HasFlag(flags, WildFlags::kCaseFold)) {}

  Outcome Match(size_t p, size_t t) const {
    for (; p < pattern_.size(); ++p, ++t) {
      unsigned char pc = at(pattern_, p);
      if (t >= text_.size() && pc != '*') return Outcome::kAbortAll;
      unsigned char tc = t < text_.size() ? at(text_, t) : 0;
      switch (pc) {
        case '\\':
          // A backslash quotes the next character; one at the very end stands for nothing.
          if (++p >= pattern_.size()) return Outcome::kAbortAll;
          if (!same(at(pattern_, p), tc)) return Outcome::kNoMatch;
          break;
        case '?':
          if (pathname_ && tc == '/') return Outcome::kNoMatch;
          break;
        case '*':
          return star(p, t);
        case '[': {
          std::optional<size_t> next = bracket(p, tc);
          if (!next) return Outcome::kNoMatch;
          if (*next == std::string_view::npos) return Outcome::kAbortAll;  // unclosed bracket
          p = *next;
          break;
        }
        default:
          if (!same(pc, tc)) return Outcome::kNoMatch;
      }
    }
    return t < text_.size() ? Outcome::kNoMatch : Outcome::kMatch;
  }

 private:
  static unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
  bool same(unsigned char a, unsigned char b) const { return a == b || (fold_ && lower(a) == lower(b)); }

  // p is at the first "*" of a run; t is where the text stands. Each pair is worked out once: a
  // "**/" tries both no directory and every directory, and a run of them would otherwise cost
  // 2^n (what stands after a star only depends on where pattern and text stand).
  Outcome star(size_t p, size_t t) const {
    // The last run of stars is reached once per place anyway ("*.txt"): no table for it.
    if (pattern_.find('*', pattern_.find_first_not_of('*', p)) == std::string_view::npos)
      return starOnce(p, t);
    const size_t key = p * (text_.size() + 1) + t;
    if (auto known = stars_.find(key); known != stars_.end()) return known->second;
    Outcome outcome = starOnce(p, t);
    stars_.emplace(key, outcome);
    return outcome;
  }

  Outcome starOnce(size_t p, size_t t) const {
    const size_t first = p;
    while (p < pattern_.size() && pattern_[p] == '*') ++p;
    bool crossesSlash = !pathname_;
    if (pathname_ && p - first >= 2) {
      // "**" spans directories only as a whole path element: after "/" or at the start, and
      // before "/" or at the end. Elsewhere it is a plain "*".
      const bool startsElement = first == 0 || pattern_[first - 1] == '/';
      const bool endsElement = p == pattern_.size() || pattern_[p] == '/' ||
                               (pattern_[p] == '\\' && p + 1 < pattern_.size() && pattern_[p + 1] == '/');
      if (startsElement && endsElement) {
        // "**/" matches no directory at all as well.
        if (p < pattern_.size() && pattern_[p] == '/' && Match(p + 1, t) == Outcome::kMatch)
          return Outcome::kMatch;
        crossesSlash = true;
      }
    }
    if (p == pattern_.size()) {
      // A trailing star takes the rest, unless that rest crosses a directory it may not.
      if (!crossesSlash && text_.find('/', t) != std::string_view::npos) return Outcome::kNoMatch;
      return Outcome::kMatch;
    }
    if (!crossesSlash && pattern_[p] == '/') {
      // "*/": the star takes the rest of this path element.
      size_t slash = text_.find('/', t);
      if (slash == std::string_view::npos) return Outcome::kNoMatch;
      return Match(p, slash);
    }
    for (; t < text_.size(); ++t) {
      Outcome outcome = Match(p, t);
      if (outcome != Outcome::kNoMatch) {
        if (!crossesSlash || outcome != Outcome::kAbortToDoubleStar) return outcome;
      } else if (!crossesSlash && text_[t] == '/') {
        return Outcome::kAbortToDoubleStar;
      }
    }
    return Outcome::kAbortAll;
  }

  // p is at "["; returns the position of the closing "]" when c is in the set, none when it is
  // not, npos when the bracket never closes.
  std::optional<size_t> bracket(size_t p, unsigned char c) const {
    ++p;
    bool negated = false;
    if (p < pattern_.size() && (pattern_[p] == '!' || pattern_[p] == '^')) {
      negated = true;
      ++p;
    }
    bool matched = false;
    unsigned char previous = 0;
    bool first = true;
    for (;; ++p, first = false) {
      if (p >= pattern_.size()) return std::string_view::npos;
      unsigned char pc = at(pattern_, p);
      if (pc == ']' && !first) break;
      if (pc == '\\') {
        if (++p >= pattern_.size()) return std::string_view::npos;
        pc = at(pattern_, p);
        if (same(pc, c)) matched = true;
      } else if (pc == '-' && previous && p + 1 < pattern_.size() && pattern_[p + 1] != ']') {
        unsigned char high = at(pattern_, ++p);
        if (high == '\\') {
          if (++p >= pattern_.size()) return std::string_view::npos;
          high = at(pattern_, p);
        }
        if (previous <= c && c <= high) matched = true;
        if (fold_ && std::islower(c)) {
          unsigned char upper = static_cast<unsigned char>(std::toupper(c));
          if (previous <= upper && upper <= high) matched = true;
        } else if (fold_ && std::isupper(c)) {
          unsigned char low = lower(c);
          if (previous <= low && low <= high) matched = true;
        }
        pc = 0;  // a range does not start another
      } else if (pc == '[' && p + 1 < pattern_.size() && pattern_[p + 1] == ':') {
        size_t close = pattern_.find(":]", p + 2);
        if (close == std::string_view::npos) return std::string_view::npos;
        std::string_view name = pattern_.substr(p + 2, close - p - 2);
        if (inClass(name, c) || (fold_ && name == "upper" && std::islower(c))) matched = true;
        p = close + 1;
        pc = 0;
      } else if (same(pc, c)) {
        matched = true;
      }
      previous = pc;
    }
    if (pathname_ && c == '/') return std::nullopt;
    if (matched == negated) return std::nullopt;
    return p;
  }

  std::string_view pattern_;
  std::string_view text_;
  bool pathname_;
  bool fold_;
  mutable std::unordered_map<size_t, Outcome> stars_;
};

}  // namespace

bool WildMatch(std::string_view pattern, std::string_view text, WildFlags flags) {
  return Matcher(pattern, text, flags).Match(0, 0) == Outcome::kMatch;
}

}  // namespace git
