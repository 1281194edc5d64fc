#pragma once

#include <optional>
#include <string>

#include "lib/process.h"
#include "lib/uniqueFd.h"

namespace git {

/// A ProxyCommand: the command run by the shell in a session of its own (no terminal to prompt
/// on), its standard input and output our connection to the server, its standard error kept in an
/// unlinked file so that it can never stall it. Stopped, with whatever it started, when dropped.
class ProxyCommand {
 public:
  /// Starts command; throws git::Error when it can't be started.
  explicit ProxyCommand(const std::string& command);
  ~ProxyCommand();
  ProxyCommand(const ProxyCommand&) = delete;
  ProxyCommand& operator=(const ProxyCommand&) = delete;

  /// Our end of the connection, handed over once.
  UniqueFd TakeConnection() { return std::move(connection_); }

  /// The last line the command wrote to standard error, after giving it a moment to end; empty
  /// when it wrote none.
  std::string LastErrorLine();

 private:
  UniqueFd connection_;
  UniqueFd stderr_;
  std::optional<process::Child> child_;
};

}  // namespace git
