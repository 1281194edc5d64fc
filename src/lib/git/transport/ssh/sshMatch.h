#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/git/transport/ssh/sshTokens.h"

// The criteria of an ssh_config "Match" line, as OpenSSH evaluates them with CanonicalizeHostname
// off: all, host, originalhost, user, localuser, exec, canonical and final, each negatable with
// "!", every one on the line required.
namespace git {

/// Runs a Match exec command line; true when it exits with status 0.
using SshMatchExec = std::function<bool(const std::string& command)>;

/// What the criteria are compared with at the point of the file where the line stands.
struct SshMatchState {
  std::string host;          ///< HostName so far (its %h expanded), else the host as named
  std::string originalHost;  ///< the host as the URL names it
  std::string user;          ///< the remote login so far
  bool finalPass = false;    ///< the second reading that "Match final" asks for
  SshTokens tokens;          ///< for the exec command's "%" tokens
};

/// The outcome of one Match line.
struct SshMatchResult {
  bool matches = false;
  bool wantsFinalPass = false;  ///< the line names "final" without "!"
};

/// Evaluates the words after "Match". An exec command runs only while the criteria before it
/// hold. Throws the reason text as a std::string for a criterion it does not know, one without
/// its argument, or "all" beside other criteria.
SshMatchResult EvaluateMatch(const std::vector<std::string>& words, const SshMatchState& state,
                             const SshMatchExec& exec);

/// Runs command as OpenSSH runs a Match exec: "/bin/sh -c" in a session of its own (no terminal),
/// standard input and output on /dev/null, standard error ours. Throws the reason text as a
/// std::string when it can't be started or has not ended within the bound (it is then killed).
bool RunMatchExec(const std::string& command);

}  // namespace git
