#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/git/transport/ssh/sshConfig.h"
#include "lib/uniqueFd.h"

// One authenticated SSH session, the part that the git transport and a jump host share: the way to
// the server (a direct TCP connection, a ProxyCommand or a jump host), the handshake, the host key
// check against known_hosts and public-key authentication with the agent's keys. Every step is
// bounded in time and ends at once when the server hangs up.
namespace git {

class AgentFilter;
class ProxyCommand;
class JumpTunnel;

/// The connection to the agent at socketPath (SshTarget::agentSocket). Throws git::Error
/// "SSH_AUTH_SOCK env variable is required" when there is none (no SSH_AUTH_SOCK, or IdentityAgent
/// none) or "error connecting to SSH agent: ...".
UniqueFd ConnectAgent(const std::string& socketPath);

/// The longest one step of a session may take: a minute, or the idle bound when that is shorter.
std::chrono::milliseconds SshStepBound();

class SshSession {
 public:
  /// Connects to target and authenticates as target.user; home holds .ssh. Throws git::Error with
  /// the dial, handshake, host key and authentication texts.
  SshSession(const SshTarget& target, const std::string& home);
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  ssh_session Get() const { return session_.get(); }

  /// Runs step, a libssh call in non-blocking mode, until it answers something other than again,
  /// waiting for the server in between. Returns that answer; throws git::Error
  /// "<prefix>Connection timed out" when the step bound passes first. closed() is called, and
  /// must throw, when the server hangs up meanwhile.
  int Drive(const std::function<int()>& step, int again, const std::string& prefix,
            const std::function<void()>& closed);

  /// The tail of a failing proxy's standard error, for error texts; empty when there is none.
  std::string ProxyFailure();

 private:
  struct SessionFree {
    void operator()(ssh_session session) const;
  };

  UniqueFd openWay();
  void readKnownHosts();
  void checkHostKey();
  void authenticate();
  [[noreturn]] void failHandshake(const std::string& reason);

  SshTarget target_;
  std::string home_;
  std::string knownHostsText_;
  std::string knownHostsError_;
  // Dropped in reverse order: the session first (it closes its descriptors), then what served it.
  std::unique_ptr<JumpTunnel> tunnel_;
  std::unique_ptr<ProxyCommand> proxy_;
  std::unique_ptr<AgentFilter> agent_;
  std::unique_ptr<ssh_session_struct, SessionFree> session_;
};

}  // namespace git
