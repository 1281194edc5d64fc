#include "lib/git/attributes/attributes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "lib/git/attributes/wildmatch.h"

namespace git {

namespace {

constexpr std::string_view kBlank = " \t\r\n";
constexpr std::string_view kMacroPrefix = "[attr]";
// git ignores lines this long or longer, so that a hostile file can't make it allocate at will.
constexpr size_t kMaxLineLength = 2048;

bool validName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name)
    if (!(c == '-' || c == '.' || c == '_' || std::isalnum(static_cast<unsigned char>(c)))) return false;
  return true;
}

// A pattern in double quotes, with C's escapes; none when the quoting is malformed (git then
// takes the token as it stands). rest is left after the closing quote.
std::optional<std::string> unquote(std::string_view& rest) {
  std::string out;
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= rest.size()) return std::nullopt;
    switch (char e = rest[i]) {
      case '\\':
      case '"':
        out += e;
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default: {
        auto octal = [&](size_t at, char high) {
          return at < rest.size() && rest[at] >= '0' && rest[at] <= high;
        };
        if (!octal(i, '3') || !octal(i + 1, '7') || !octal(i + 2, '7')) return std::nullopt;
        out += static_cast<char>(((rest[i] - '0') << 6) | ((rest[i + 1] - '0') << 3) | (rest[i + 2] - '0'));
        i += 2;
      }
    }
  }
  return std::nullopt;
}

std::string_view token(std::string_view& rest) {
  size_t end = std::min(rest.find_first_of(kBlank), rest.size());
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

void skipBlanks(std::string_view& rest) {
  rest.remove_prefix(std::min(rest.find_first_not_of(kBlank), rest.size()));
}

}  // namespace

namespace {
// The built-in macro "binary", whose names every set of rules interns first, in this order.
enum : uint32_t { kDiff, kMerge, kText, kBinary };
}  // namespace

const std::vector<AttributeRules::Assignment>& AttributeRules::binary() {
  static const std::vector<Assignment> expansion = {{kDiff, {AttributeValue::State::kUnset, {}}},
                                                    {kMerge, {AttributeValue::State::kUnset, {}}},
                                                    {kText, {AttributeValue::State::kUnset, {}}}};
  return expansion;
}

AttributeRules::AttributeRules(AttributeCase matching) : matching_(matching) {
  for (std::string_view name : {"diff", "merge", "text", "binary"}) intern(name);
  macros_[kBinary] = &binary();
}

AttributeRules::Attr AttributeRules::intern(std::string_view name) {
  auto [at, added] = attrs_.try_emplace(std::string(name), static_cast<Attr>(attrs_.size()));
  if (added) macros_.push_back(nullptr);
  return at->second;
}

void AttributeRules::AddFile(const std::string& dir, std::string_view content) {
  AddFile(std::span<const std::string>(&dir, 1), content);
}

void AttributeRules::AddFile(std::span<const std::string> dirs, std::string_view content) {
  std::shared_ptr<const File> nested;
  for (const std::string& dir : dirs) {
    if (!dir.empty()) {
      if (!nested) nested = parse(content, false);
      files_[dir] = nested;
      continue;
    }
    std::shared_ptr<const File> top = parse(content, true);
    // The macros are the top-level file's: a new one replaces the old definitions.
    std::fill(macros_.begin(), macros_.end(), nullptr);
    macros_[kBinary] = &binary();
    for (const auto& [name, assignments] : top->macros) macros_[name] = &assignments;
    files_[dir] = std::move(top);
  }
}

std::shared_ptr<const AttributeRules::File> AttributeRules::parse(std::string_view content, bool topLevel) {
  auto file = std::make_shared<File>();
  // git reads the blob as a C string: a NUL ends it.
  content = content.substr(0, content.find('\0'));
  while (!content.empty()) {
    size_t newline = content.find('\n');
    std::string_view line = content.substr(0, newline);
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
    if (line.size() >= kMaxLineLength) continue;

    skipBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    std::string pattern;
    std::optional<std::string> quoted;
    if (line.front() == '"') {
      std::string_view rest = line;
      if ((quoted = unquote(rest))) line = rest;
    }
    pattern = quoted ? std::move(*quoted) : std::string(token(line));

    std::vector<std::pair<std::string_view, AttributeValue>> words;
    bool valid = true;
    for (skipBlanks(line); valid && !line.empty(); skipBlanks(line)) {
      std::string_view word = token(line);
      AttributeValue value{AttributeValue::State::kSet, {}};
      if (word.front() == '-' || word.front() == '!') {
        value.state =
            word.front() == '-' ? AttributeValue::State::kUnset : AttributeValue::State::kUnspecified;
        word.remove_prefix(1);
      }
      size_t equals = word.find('=');
      std::string_view name = word.substr(0, equals);
      if (equals != std::string_view::npos && value.state == AttributeValue::State::kSet)
        value = {AttributeValue::State::kValue, std::string(word.substr(equals + 1))};
      valid = validName(name);
      words.emplace_back(name, std::move(value));
    }
    if (!valid) continue;

    bool macro = pattern.starts_with(kMacroPrefix) && pattern.size() > kMacroPrefix.size();
    std::string_view macroName = macro ? std::string_view(pattern).substr(kMacroPrefix.size()) : "";
    if (macro && (!topLevel || !validName(macroName))) continue;
    // Negated patterns are refused, and a pattern ending in "/" matches only directories, so
    // never a file the checkout writes.
    if (!macro && (pattern.empty() || pattern.front() == '!' || pattern.back() == '/')) continue;
    std::vector<Assignment> assignments;
    assignments.reserve(words.size());
    for (auto& [name, value] : words) assignments.push_back(Assignment{intern(name), std::move(value)});
    if (macro) {
      file->macros.emplace_back(intern(macroName), std::move(assignments));
      continue;
    }
    bool basenameOnly = pattern.find('/') == std::string::npos;
    if (pattern.front() == '/') pattern.erase(0, 1);
    file->lines.push_back(Line{std::move(pattern), basenameOnly, std::move(assignments)});
  }
  return file;
}

bool AttributeRules::matches(const Line& line, std::string_view dir, std::string_view path) const {
  const WildFlags fold = matching_ == AttributeCase::kFold ? WildFlags::kCaseFold : WildFlags::kNone;
  if (line.basenameOnly) {
    size_t slash = path.rfind('/');
    return WildMatch(line.pattern, slash == std::string_view::npos ? path : path.substr(slash + 1), fold);
  }
  // Relative to the file's directory, which path lies under.
  std::string_view relative = dir.empty() ? path : path.substr(dir.size() + 1);
  return WildMatch(line.pattern, relative, WildFlags::kPathname | fold);
}

// Gives each attribute of a matching line its state unless a line of higher precedence has; the
// line's later assignments come first. A macro set here expands in the same place, before the
// line's earlier assignments. An attribute is decided once, so a macro expands at most once per
// path however its definitions nest (git sets no other bound), and the walk keeps its own stack
// rather than recursing, so a long chain of macros costs no call depth.
void AttributeRules::fill(const std::vector<Assignment>& assignments,
                          std::vector<const AttributeValue*>& decided) const {
  struct Frame {
    const std::vector<Assignment>* list;
    size_t left;
  };
  std::vector<Frame> stack{{&assignments, assignments.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.left == 0) {
      stack.pop_back();
      continue;
    }
    const Assignment& it = (*top.list)[--top.left];
    if (decided[it.attr]) continue;
    decided[it.attr] = &it.value;
    if (const std::vector<Assignment>* expansion = it.value.IsSet() ? macros_[it.attr] : nullptr)
      stack.push_back(Frame{expansion, expansion->size()});
  }
}

std::vector<AttributeValue> AttributeRules::Lookup(std::string_view path,
                                                   std::span<const std::string_view> names) const {
  std::vector<const AttributeValue*> decided(attrs_.size(), nullptr);
  // From the file beside the path up to the top-level one.
  for (size_t end = path.size(); end != std::string_view::npos;) {
    end = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    std::string_view dir = end == std::string_view::npos ? std::string_view() : path.substr(0, end);
    auto file = files_.find(dir);
    if (file != files_.end())
      for (auto line = file->second->lines.rbegin(); line != file->second->lines.rend(); ++line)
        if (matches(*line, dir, path)) fill(line->assignments, decided);
  }
  std::vector<AttributeValue> values;
  values.reserve(names.size());
  for (std::string_view name : names) {
    auto found = attrs_.find(std::string(name));
    bool known = found != attrs_.end() && decided[found->second];
    values.push_back(known ? *decided[found->second] : AttributeValue{});
  }
  return values;
}

}  // namespace git
