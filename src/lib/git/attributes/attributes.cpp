#include "lib/git/attributes/attributes.h"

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

AttributeRules::AttributeRules(AttributeCase matching) : matching_(matching) {}

void AttributeRules::AddFile(const std::string& dir, std::string_view content) {
  files_[dir] = parse(content, dir.empty());
}

AttributeRules::File AttributeRules::parse(std::string_view content, bool topLevel) {
  File file;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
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

    std::vector<Assignment> assignments;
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
      assignments.push_back(Assignment{std::string(name), std::move(value)});
    }
    if (!valid) continue;

    if (pattern.starts_with(kMacroPrefix) && pattern.size() > kMacroPrefix.size()) {
      std::string name = pattern.substr(kMacroPrefix.size());
      if (topLevel && validName(name)) file.macros.emplace_back(std::move(name), std::move(assignments));
      continue;
    }
    // Negated patterns are refused, and a pattern ending in "/" matches only directories, so
    // never a file the checkout writes.
    if (pattern.empty() || pattern.front() == '!' || pattern.back() == '/') continue;
    bool basenameOnly = pattern.find('/') == std::string::npos;
    if (pattern.front() == '/') pattern.erase(0, 1);
    file.lines.push_back(Line{std::move(pattern), basenameOnly, std::move(assignments)});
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

const std::vector<AttributeRules::Assignment>* AttributeRules::macro(std::string_view name) const {
  auto top = files_.find(std::string_view());
  if (top != files_.end())
    for (auto it = top->second.macros.rbegin(); it != top->second.macros.rend(); ++it)
      if (it->first == name) return &it->second;
  static const std::vector<Assignment> binary = {
      {"diff", {AttributeValue::State::kUnset, {}}},
      {"merge", {AttributeValue::State::kUnset, {}}},
      {"text", {AttributeValue::State::kUnset, {}}},
  };
  return name == "binary" ? &binary : nullptr;
}

// Gives each attribute of a matching line its state unless a line of higher precedence has; the
// line's later assignments come first. A macro set here expands in the same place.
void AttributeRules::fill(const std::vector<Assignment>& assignments, Decided& decided) const {
  for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
    if (!decided.try_emplace(it->name, &it->value).second || !it->value.IsSet()) continue;
    if (const std::vector<Assignment>* expansion = macro(it->name)) fill(*expansion, decided);
  }
}

std::vector<AttributeValue> AttributeRules::Lookup(std::string_view path,
                                                   std::span<const std::string_view> names) const {
  Decided decided;
  // From the file beside the path up to the top-level one.
  for (size_t end = path.size(); end != std::string_view::npos;) {
    end = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    std::string_view dir = end == std::string_view::npos ? std::string_view() : path.substr(0, end);
    auto file = files_.find(dir);
    if (file != files_.end())
      for (auto line = file->second.lines.rbegin(); line != file->second.lines.rend(); ++line)
        if (matches(*line, dir, path)) fill(line->assignments, decided);
  }
  std::vector<AttributeValue> values;
  values.reserve(names.size());
  for (std::string_view name : names) {
    auto found = decided.find(name);
    values.push_back(found == decided.end() ? AttributeValue{} : *found->second);
  }
  return values;
}

}  // namespace git
