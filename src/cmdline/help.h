#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdline/command.h"

namespace cmdline {

/// What the help screens show of a level that holds commands: the program itself or a group.
struct Level {
  std::string Name;  ///< "velmora" for the program, "velmora develop" for a group
  std::string Path;  ///< the command path: the executable name, then the group's name
  std::string Usage;
  std::string Description;
  std::string ArgsUsage;
  std::string Version;  ///< the program's version; empty leaves the VERSION section out
  std::vector<Command> Commands;
  std::vector<Flag> Flags;
};

/// A flag as the option lists show it: names (with placeholder), a tab, usage and default.
std::string RenderFlag(const Flag& flag);

/// Pads the text before the tab of every line so that each run of lines holding a tab lines up its
/// second column two blanks after the longest first column of the run.
std::string AlignColumns(std::string_view text);

/// The overview of a level: NAME, USAGE with "[global options]", VERSION, COMMANDS, GLOBAL OPTIONS.
/// The application help for the program; the group overview for a group.
std::string OverviewHelp(const Level& level);

/// The help of a level as a command with subcommands: NAME, USAGE, COMMANDS, OPTIONS.
/// The group help for a group; what an empty help topic shows at the program level.
std::string GroupHelp(const Level& level);

/// The help of one command whose command path is path: NAME, USAGE, DESCRIPTION, OPTIONS.
std::string CommandHelp(const Command& command, std::string_view path);

/// The line the version switch prints: "<name> version <version>\n".
std::string VersionLine(std::string_view name, std::string_view version);

}  // namespace cmdline
