#include "cmdline/flagSet.h"

#include <map>
#include <optional>

#include "cmdline/errors.h"
#include "lib/quote.h"

namespace cmdline {

namespace {

// The words a switch accepts after "=", as Go's strconv.ParseBool reads them.
std::optional<bool> switchValue(std::string_view word) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (word == yes) return true;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (word == no) return false;
  return std::nullopt;
}

}  // namespace

Context ParseFlags(std::span<const Flag> flags, std::span<const std::string> args) {
  std::map<std::string, const Flag*, std::less<>> byName;
  for (const Flag& flag : flags)
    for (const std::string& name : flag.Names) byName.emplace(name, &flag);

  // The value last given under each name, as typed; a switch's value is "true" or "false".
  std::map<std::string, std::string, std::less<>> given;
  std::optional<std::string> rejected;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++next;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rejected = "bad flag syntax: " + arg;
      break;
    }
    ++next;
    std::optional<std::string> value;
    if (size_t equals = name.find('=', 1); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    auto found = byName.find(name);
    if (found == byName.end()) {
      rejected = "flag provided but not defined: -" + name;
      break;
    }
    if (found->second->Kind == FlagKind::Switch) {
      bool on = true;
      if (value) {
        std::optional<bool> word = switchValue(*value);
        if (!word) {
          rejected = "invalid boolean value " + Quote(*value) + " for -" + name + ": parse error";
          break;
        }
        on = *word;
      }
      given[name] = on ? "true" : "false";
    } else {
      if (!value && next < args.size()) value = args[next++];
      if (!value) {
        rejected = "flag needs an argument: -" + name;
        break;
      }
      given[name] = *value;
    }
  }

  // Two names of one flag outrank whatever stopped the parse: the names are checked in the flag's
  // order, so the message names the later one in that order first.
  for (const Flag& flag : flags) {
    const std::string* first = nullptr;
    for (const std::string& name : flag.Names) {
      if (!given.contains(name)) continue;
      if (first != nullptr)
        throw TwoFormsError("Cannot use two forms of the same flag: " + name + " " + *first);
      first = &name;
    }
  }
  if (rejected) throw FlagError(*rejected);

  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> switches;
  for (const Flag& flag : flags) {
    std::string value = flag.Kind == FlagKind::Switch ? "false" : flag.Default;
    for (const std::string& name : flag.Names) {
      if (auto it = given.find(name); it != given.end()) {
        value = it->second;
        break;
      }
    }
    for (const std::string& name : flag.Names) {
      if (flag.Kind == FlagKind::Switch)
        switches.emplace(name, value == "true");
      else
        texts.emplace(name, value);
    }
  }
  return Context(std::move(texts), std::move(switches),
                 std::vector<std::string>(args.begin() + next, args.end()));
}

std::vector<std::string> FlagsFirst(std::span<const std::string> args) {
  std::optional<size_t> firstFlag;
  size_t terminator = args.size();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      terminator = i;
      break;
    }
    if (args[i] == "-") continue;
    if (!firstFlag && args[i].starts_with('-')) firstFlag = i;
  }
  if (!firstFlag) return {args.begin(), args.end()};
  std::vector<std::string> ordered(args.begin() + *firstFlag, args.begin() + terminator);
  ordered.insert(ordered.end(), args.begin(), args.begin() + *firstFlag);
  ordered.insert(ordered.end(), args.begin() + terminator, args.end());
  return ordered;
}

}  // namespace cmdline
