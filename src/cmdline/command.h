#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmdline/context.h"

namespace cmdline {

/// What an action does with the values of its subcommand's flags.
using Action = std::function<void(const Context&)>;

/// Whether a flag takes a text value or is a switch.
enum class FlagKind { Text, Switch };

/// One flag: its names (long name first), its kind, its default and its usage text. The usage text
/// may mark a placeholder word between two back-quotes ("load manifest from `FILE.yml`").
struct Flag {
  std::vector<std::string> Names;
  FlagKind Kind = FlagKind::Text;
  std::string Default;  ///< text flags only; a switch is false unless given
  std::string Usage;
};

/// A text flag with its names, default and usage text.
inline Flag TextFlag(std::vector<std::string> names, std::string defaultValue, std::string usage) {
  return Flag{std::move(names), FlagKind::Text, std::move(defaultValue), std::move(usage)};
}

/// A switch with its names and usage text.
inline Flag SwitchFlag(std::vector<std::string> names, std::string usage) {
  return Flag{std::move(names), FlagKind::Switch, {}, std::move(usage)};
}

/// One command of the tree. A command with subcommands is a group: naming it without a subcommand
/// shows its help unless it has an action of its own.
struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Usage;        ///< the one-line summary
  std::string Description;  ///< a longer text, possibly empty
  std::string ArgsUsage;    ///< shown in place of the positional arguments; empty means "[arguments...]"
  cmdline::Action Action;   ///< may be empty
  std::vector<Command> Subcommands;
  std::vector<Flag> Flags;
  bool Hidden = false;  ///< left out of command lists, still found by name

  /// Whether word is the command's name or one of its aliases (exact, case-sensitive).
  bool HasName(const std::string& word) const {
    if (word == Name) return true;
    for (const std::string& alias : Aliases)
      if (word == alias) return true;
    return false;
  }
};

}  // namespace cmdline
