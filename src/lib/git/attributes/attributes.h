#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

/// The .gitattributes files of one tree, read as git reads them from the index at checkout. Each
/// pattern is matched against paths below its file's directory (gitignore's pattern rules,
/// without negation and never matching a file by a directory-only pattern); a deeper file
/// overrides a shallower one, and a later line an earlier one, attribute by attribute. Macros:
/// the built-in "binary" (-diff -merge -text) and those the top-level file defines with "[attr]",
/// each expanded at most once per path. A file ends at its first NUL byte, and a byte-order mark
/// is part of its first line; lines git refuses (an invalid attribute name, a negated pattern, a
/// macro outside the top level, 2048 bytes or longer with a CR before the LF counted) are left
/// out, as git leaves them. A file's rules are kept once, however many directories share its blob.
class AttributeRules {
 public:
  explicit AttributeRules(AttributeCase matching = AttributeCase::kExact);

  /// Reads the .gitattributes file of the directory dir ("" for the top of the tree, otherwise
  /// "a/b") from its content; a second file for the same directory replaces the first.
  void AddFile(const std::string& dir, std::string_view content);
  /// AddFile for each directory in dirs, all with one content, whose rules are then kept once.
  void AddFile(std::span<const std::string> dirs, std::string_view content);
  /// Whether no file was added.
  bool Empty() const { return files_.empty(); }

  /// The state of each attribute in names for the file at path ("a/b/c"), in that order.
  std::vector<AttributeValue> Lookup(std::string_view path, std::span<const std::string_view> names) const;

 private:
  using Attr = uint32_t;  // an attribute's name, interned
  struct Assignment {
    Attr attr;
    AttributeValue value;
  };
  struct Line {
    std::string pattern;  // without the leading "/" of an anchored one
    bool basenameOnly;    // no "/" in it: matched against the last path element at any depth
    std::vector<Assignment> assignments;
  };
  struct File {
    std::vector<Line> lines;
    std::vector<std::pair<Attr, std::vector<Assignment>>> macros;  // top level only
  };

  static const std::vector<Assignment>& binary();
  std::shared_ptr<const File> parse(std::string_view content, bool topLevel);
  Attr intern(std::string_view name);
  bool matches(const Line& line, std::string_view dir, std::string_view path) const;
  void fill(const std::vector<Assignment>& assignments, std::vector<const AttributeValue*>& decided) const;

  AttributeCase matching_;
  std::unordered_map<std::string, Attr> attrs_;
  // By attribute: the assignments its macro stands for, or none: the top-level file's
  // definitions, the last of a name winning, over the built-in "binary".
  std::vector<const std::vector<Assignment>*> macros_;
  std::map<std::string, std::shared_ptr<const File>, std::less<>> files_;
};

}  // namespace git
