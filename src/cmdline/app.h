#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/command.h"

namespace cmdline {

/// Where the layer's texts go: each call hands over one whole piece.
using Writer = std::function<void(std::string_view)>;

/// A writer that hands every piece to fd at once, continuing short writes; errors are dropped.
Writer FdWriter(int fd);

/// How a run of the command-line layer ended.
enum class Outcome {
  Completed,    ///< an action ran to its end
  Shown,        ///< a help screen or the version line was shown
  UsageError,   ///< a flag was rejected; the message and a help screen were shown
  UnknownName,  ///< a word named no command or help topic; the message went to the error writer
};

/// The process exit status for an outcome: 0 after an action, help or the version; 1 after a usage
/// error; 3 for an unknown name.
int ExitStatus(Outcome outcome);

/// The program as the command-line layer sees it. The layer adds the help command and the help and
/// version switches itself.
struct App {
  std::string Name;            ///< the program's name, shown on the NAME line and the version line
  std::string Usage;           ///< the one-line summary of the program
  std::string Version;         ///< may be empty: then help has no VERSION section
  std::string ExecutableName;  ///< how usage lines name the program (see BaseName)
  std::vector<Command> Commands;
  Writer Out = FdWriter(1);  ///< help, the version line and usage errors
  Writer Err = FdWriter(2);  ///< the unknown-name message
};

/// The last element of a path: trailing slashes dropped, "/" for only slashes, "." for empty.
std::string BaseName(std::string_view path);

/// Runs the layer on a whole argument vector (the program path first): parses the program, group
/// and subcommand levels, then shows help, the version or a usage error, or calls the action.
Outcome Run(const App& app, std::span<const std::string> args);

}  // namespace cmdline
