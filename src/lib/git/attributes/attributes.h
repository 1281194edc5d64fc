#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A tree's gitattributes: the .gitattributes files it carries, read by git's rules (gitattributes(5)).
namespace git {

/// The state of one attribute for one path.
struct AttributeValue {
  enum class State { kUnspecified, kSet, kUnset, kValue };
  State state = State::kUnspecified;
  std::string value;  ///< the text after "=", for kValue

  bool IsSet() const { return state == State::kSet; }
  bool IsUnset() const { return state == State::kUnset; }
  bool Is(std::string_view text) const { return state == State::kValue && value == text; }
  bool operator==(const AttributeValue&) const = default;
};

/// Whether patterns tell letter case apart; not on a file system that ignores it, as git does
/// with core.ignorecase.
enum class AttributeCase { kExact, kFold };

/// The .gitattributes files of one tree. Each pattern is matched against paths below its file's
/// directory (gitignore's pattern rules, without negation and never matching a file by a
/// directory-only pattern); a deeper file overrides a shallower one, and a later line an earlier
/// one, attribute by attribute. Macros: the built-in "binary" (-diff -merge -text) and those the
/// top-level file defines with "[attr]". Lines git refuses (an invalid attribute name, a negated
/// pattern, a macro outside the top level, 2048 bytes or longer) are left out, as git leaves them.
class AttributeRules {
 public:
  explicit AttributeRules(AttributeCase matching = AttributeCase::kExact);

  /// Reads the .gitattributes file of the directory dir ("" for the top of the tree, otherwise
  /// "a/b") from its content; a second file for the same directory replaces the first.
  void AddFile(const std::string& dir, std::string_view content);
  /// Whether no file was added.
  bool Empty() const { return files_.empty(); }

  /// The state of each attribute in names for the file at path ("a/b/c"), in that order.
  std::vector<AttributeValue> Lookup(std::string_view path, std::span<const std::string_view> names) const;

 private:
  struct Assignment {
    std::string name;
    AttributeValue value;
  };
  struct Line {
    std::string pattern;  // without the leading "/" of an anchored one
    bool basenameOnly;    // no "/" in it: matched against the last path element at any depth
    std::vector<Assignment> assignments;
  };
  struct File {
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::vector<Assignment>>> macros;  // top level only
  };
  using Decided = std::unordered_map<std::string_view, const AttributeValue*>;

  static File parse(std::string_view content, bool topLevel);
  bool matches(const Line& line, std::string_view dir, std::string_view path) const;
  void fill(const std::vector<Assignment>& assignments, Decided& decided) const;
  const std::vector<Assignment>* macro(std::string_view name) const;

  AttributeCase matching_;
  std::map<std::string, File, std::less<>> files_;
};

}  // namespace git
