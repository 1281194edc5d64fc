#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "lib/git/transport/ssh/sshConfig.h"
#include "lib/uniqueFd.h"

namespace git {

class SshSession;

/// A ProxyJump: an SSH session with the jump host, under the same rules as any (its host key
/// checked, the agent's keys, no prompt), whose forwarded channel to the target is carried onto a
/// socket pair by a thread of its own, so that the target's session runs over it like over TCP.
class JumpTunnel {
 public:
  /// Connects through the last jump host that target.proxyJump names (the ones before it reached
  /// the same way) and opens the channel to target.host and target.port. Throws git::Error.
  JumpTunnel(const SshTarget& target, const std::string& home);
  ~JumpTunnel();
  JumpTunnel(const JumpTunnel&) = delete;
  JumpTunnel& operator=(const JumpTunnel&) = delete;

  /// Our end of the tunnel, handed over once.
  UniqueFd TakeConnection() { return std::move(client_); }

 private:
  void pump();
  void carry();

  SshTarget jump_;
  std::unique_ptr<SshSession> session_;
  ssh_channel channel_ = nullptr;
  UniqueFd server_;
  UniqueFd client_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

/// The jump host that the last entry of a ProxyJump list names ("[user@]host[:port]" or
/// "ssh://[user@]host[:port]"), resolved through the configuration, reached through the entries
/// before it. Throws git::Error on an entry that can't be read.
SshTarget JumpTarget(const std::string& proxyJump, const std::string& home);

}  // namespace git
