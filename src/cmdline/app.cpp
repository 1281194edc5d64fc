#include "cmdline/app.h"

#include <optional>

#include "cmdline/errors.h"
#include "cmdline/flagSet.h"
#include "cmdline/help.h"
#include "lib/systemIo.h"

namespace cmdline {

namespace {

const Flag kHelpSwitch = SwitchFlag({"help", "h"}, "show help");
const Flag kVersionSwitch = SwitchFlag({"version", "v"}, "print the version");

Command helpCommand(bool hidden) {
  Command help;
  help.Name = "help";
  help.Aliases = {"h"};
  help.Usage = "Shows a list of commands or help for one command";
  help.ArgsUsage = "[command]";
  help.Hidden = hidden;
  return help;
}

std::vector<Flag> withHelpSwitch(std::vector<Flag> flags) {
  flags.push_back(kHelpSwitch);
  return flags;
}

// One level that holds commands (the program or a group), with the place of its help command.
struct Scope {
  Level level;
  std::optional<size_t> help;  // index of the layer's own help command in level.Commands
};

void addHelpCommand(Scope& scope, bool hidden) {
  for (const Command& command : scope.level.Commands)
    if (command.Name == "help") return;
  scope.help = scope.level.Commands.size();
  scope.level.Commands.push_back(helpCommand(hidden));
}

class Runner {
 public:
  explicit Runner(const App& app) : app_(app) {}

  Outcome Program(std::span<const std::string> args) {
    Scope scope;
    scope.level = Level{.Name = app_.Name,
                        .Path = app_.ExecutableName,
                        .Usage = app_.Usage,
                        .Description = {},
                        .ArgsUsage = {},
                        .Version = app_.Version,
                        .Commands = app_.Commands,
                        .Flags = {kHelpSwitch, kVersionSwitch}};
    addHelpCommand(scope, false);
    Context context;
    try {
      context = ParseFlags(scope.level.Flags, args);
    } catch (const TwoFormsError& e) {
      app_.Out(std::string(e.what()) + "\n" + OverviewHelp(scope.level));
      return Outcome::UsageError;
    } catch (const FlagError& e) {
      app_.Out("Incorrect Usage. " + std::string(e.what()) + "\n\n" + OverviewHelp(scope.level));
      return Outcome::UsageError;
    }
    if (context.Bool("help")) return show(OverviewHelp(scope.level));
    if (context.Bool("version")) return show(VersionLine(app_.Name, app_.Version));
    const std::vector<std::string>& rest = context.Args();
    if (std::optional<Outcome> outcome = dispatch(scope, rest)) return *outcome;
    return rest.empty() ? show(OverviewHelp(scope.level)) : topic(scope, rest.front());
  }

 private:
  Outcome show(const std::string& text) {
    app_.Out(text);
    return Outcome::Shown;
  }

  // Runs the command that rest names in scope, if it names one.
  std::optional<Outcome> dispatch(const Scope& scope, std::span<const std::string> rest) {
    if (rest.empty()) return std::nullopt;
    const std::vector<Command>& commands = scope.level.Commands;
    for (size_t i = 0; i < commands.size(); ++i) {
      if (!commands[i].HasName(rest.front())) continue;
      if (!commands[i].Subcommands.empty()) return group(scope, commands[i], rest.subspan(1));
      return leaf(scope, i, rest.subspan(1));
    }
    return std::nullopt;
  }

  Outcome group(const Scope& parent, const Command& command, std::span<const std::string> args) {
    Scope scope;
    scope.level = Level{.Name = parent.level.Name + " " + command.Name,
                        .Path = parent.level.Path + " " + command.Name,
                        .Usage = command.Usage,
                        .Description = command.Description,
                        .ArgsUsage = command.ArgsUsage,
                        .Version = app_.Version,
                        .Commands = command.Subcommands,
                        .Flags = withHelpSwitch(command.Flags)};
    addHelpCommand(scope, true);
    Context context;
    try {
      context = ParseFlags(scope.level.Flags, args);
    } catch (const TwoFormsError& e) {
      app_.Out(std::string(e.what()) + "\n\n" + GroupHelp(scope.level));
      return Outcome::UsageError;
    } catch (const FlagError& e) {
      app_.Out("Incorrect Usage. " + std::string(e.what()) + "\n\n" + GroupHelp(scope.level));
      return Outcome::UsageError;
    }
    if (context.Bool("help")) return show(GroupHelp(scope.level));
    const std::vector<std::string>& rest = context.Args();
    if (std::optional<Outcome> outcome = dispatch(scope, rest)) return *outcome;
    if (command.Action) {
      command.Action(context);
      return Outcome::Completed;
    }
    return rest.empty() ? show(GroupHelp(scope.level)) : topic(scope, rest.front());
  }

  Outcome leaf(const Scope& scope, size_t index, std::span<const std::string> args) {
    const Command& command = scope.level.Commands[index];
    std::string path = scope.level.Path + " " + command.Name;
    std::vector<Flag> flags = withHelpSwitch(command.Flags);
    std::vector<std::string> ordered = FlagsFirst(args);
    Context context;
    try {
      context = ParseFlags(flags, ordered);
    } catch (const TwoFormsError& e) {
      app_.Out(std::string(e.what()) + "\n\n" + CommandHelp(command, path));
      return Outcome::UsageError;
    } catch (const FlagError& e) {
      app_.Out("Incorrect Usage: " + std::string(e.what()) + "\n\n" + CommandHelp(command, path));
      return Outcome::UsageError;
    }
    if (context.Bool("help")) return show(CommandHelp(command, path));
    if (scope.help == index) {
      const std::vector<std::string>& topics = context.Args();
      return topics.empty() ? show(OverviewHelp(scope.level)) : topic(scope, topics.front());
    }
    if (command.Action) command.Action(context);
    return Outcome::Completed;
  }

  // Help for one word of a level: an empty word shows the level as a group.
  Outcome topic(const Scope& scope, const std::string& word) {
    if (word.empty()) return show(GroupHelp(scope.level));
    for (const Command& command : scope.level.Commands)
      if (command.HasName(word)) return show(CommandHelp(command, scope.level.Path + " " + command.Name));
    app_.Err("No help topic for '" + word + "'\n");
    return Outcome::UnknownName;
  }

  const App& app_;
};

}  // namespace

Writer FdWriter(int fd) {
  return [fd](std::string_view text) { WriteAll(fd, text); };
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed:
    case Outcome::Shown:
      return 0;
    case Outcome::UsageError:
      return 1;
    case Outcome::UnknownName:
      return 3;
  }
  return 0;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Outcome Run(const App& app, std::span<const std::string> args) {
  return Runner(app).Program(args.empty() ? args : args.subspan(1));
}

}  // namespace cmdline
