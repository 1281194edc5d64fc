#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/uniqueFd.h"

namespace process {

/// A failure to find, start or wait for a child; the text is the one the user sees.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
  /// The errno value behind the failure (ENOENT for a program not found along PATH), or 0 when
  /// there is none (a child that exited with a failure status).
  int Code() const { return code_; }

 private:
  int code_;
};

/// Opens path with flags and close-on-exec; throws Error "open PATH: reason".
UniqueFd OpenFile(const std::string& path, int flags);

/// Finds program the way exec.LookPath does: a name with "/" is taken as it stands, otherwise each
/// PATH entry in order ("" meaning ".") joined with the name, the first that stats as a non-directory
/// with an execute bit. Relative results are relative to our own working directory. Throws Error
/// "exec: \"NAME\": executable file not found in $PATH".
std::string LookPath(std::string_view program);

/// How to start a child. The three descriptors are ours and become the child's 0, 1 and 2; every
/// other descriptor is closed in the child.
struct Command {
  std::string path;               ///< the program as found by LookPath; shown in "fork/exec" errors
  std::vector<std::string> args;  ///< the argument vector, the bare program name first
  std::string dir;                ///< working directory of the child; empty keeps ours
  int stdinFd = 0;                ///< becomes the child's standard input
  int stdoutFd = 1;               ///< becomes the child's standard output; 1 shares ours as it is
  int stderrFd = 2;               ///< becomes the child's standard error
  std::vector<std::string> environment = {};  ///< "NAME=value" entries set on top of our environment
  /// kNew starts the child in a session of its own, with no controlling terminal to prompt on.
  enum class Session { kOurs, kNew } session = Session::kOurs;
};

/// A started child process. Wait reaps it; a child that was never waited for is reaped when dropped.
class Child {
 public:
  /// Starts command with our environment (plus command.environment), no shell, SIGPIPE at its default and no signal blocked.
  /// Throws Error "chdir DIR: reason" when the directory can't be queried and "fork/exec PATH:
  /// reason" when the child can't be started.
  static Child Start(const Command& command);

  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Waits for the child to end; throws Error with StatusText when it did not exit with status 0,
  /// and "wait: reason" when the wait itself fails.
  void Wait();

  /// Ends a child that is still running (SIGKILL: one whose output nobody reads any more, such
  /// as a server that went silent) and reaps it; a child that has exited is only reaped.
  void Stop() noexcept;

  /// The child's process id while it has not been reaped, else -1.
  pid_t Pid() const { return pid_; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

/// The text of a wait status: "exit status N", or "signal: NAME" followed by " (core dumped)" when
/// the child left a core image.
std::string StatusText(int waitStatus);

/// The lower-case name of a signal as status texts show it ("killed", "terminated"), or "signal N".
std::string SignalName(int signal);

}  // namespace process
