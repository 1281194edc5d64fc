#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user's OpenSSH client configuration, ~/.ssh/config, as far as a clone needs it: which host,
// port and login a name stands for, which agent and which of its keys to offer, where the host's
// key is listed and how the connection is reached. Only the keywords below are read; every other
// one is ignored, so nothing in the file can loosen the host-key check.
namespace git {

/// The settings of ~/.ssh/config for one host name, each the first value the file gives (an
/// IdentityFile adds to the list instead). Paths and commands are kept as written: their "~" and
/// "%" tokens are expanded by ResolveSshTarget, once the host, port and login are known.
struct SshHostConfig {
  std::optional<std::string> hostName;
  std::optional<int> port;
  std::optional<std::string> user;
  std::vector<std::string> identityFiles;
  std::optional<bool> identitiesOnly;
  std::optional<std::string> hostKeyAlias;
  std::optional<std::vector<std::string>> userKnownHostsFiles;
  std::optional<std::vector<std::string>> globalKnownHostsFiles;
  /// IdentityAgent as written, "~" expanded: a path, "SSH_AUTH_SOCK", "$NAME" or "none".
  std::optional<std::string> identityAgent;
  /// ProxyCommand or ProxyJump, whichever the file names first ("none" counts and means neither).
  std::optional<std::string> proxyCommand;
  std::optional<std::string> proxyJump;
};

/// The connection a configuration is read for, as the URL gives it.
struct SshConfigQuery {
  std::string host;
  std::optional<int> port;
  std::string user;  ///< empty when the URL names none
};

/// What a reading may reach outside the file: the fuzz target keeps both inside its own world.
struct SshConfigSandbox {
  /// Runs a Match exec command (true: it exited 0); empty runs it with the shell (RunMatchExec).
  std::function<bool(const std::string&)> exec;
  /// When set, Include reads only files under this directory.
  std::string includeRoot;
};

/// Reads HOME/.ssh/config (and what it includes) for the connection. A missing or unreadable file
/// gives no settings; a line that can't be read, or a file beyond the bounds, throws git::Error
/// "PATH line N: reason" or "PATH: reason".
SshHostConfig ReadSshConfig(const std::string& home, const SshConfigQuery& query,
                            const SshConfigSandbox& sandbox = {});

/// Where one SSH connection goes, with the URL first, then the configuration, then the defaults.
struct SshTarget {
  std::string alias;  ///< the host as the URL (or a ProxyJump entry) names it
  std::string host;   ///< the address dialled: HostName, else the alias
  int port = 0;
  std::string user;
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  /// The name the host key is looked up under: HostKeyAlias, else the known_hosts form of host and port.
  std::string knownHostsName;
  /// UserKnownHostsFile's files (by default ~/.ssh/known_hosts and ~/.ssh/known_hosts2), then
  /// ~/.ssh/known_hosts unless already among them.
  std::vector<std::string> knownHostsFiles;
  /// GlobalKnownHostsFile's files, by default /etc/ssh/ssh_known_hosts and ssh_known_hosts2.
  std::vector<std::string> globalKnownHostsFiles;
  /// The agent's socket: IdentityAgent's, else SSH_AUTH_SOCK's; empty for no agent.
  std::string agentSocket;
  std::string proxyCommand;  ///< empty when none; tokens expanded
  std::string proxyJump;     ///< empty when none; "[user@]host[:port]" entries, comma-separated
  int jumpDepth = 0;         ///< how many jump hosts lead to this one
};

/// The target for host, with the URL's port and user when it has them (urlUser empty for none).
SshTarget ResolveSshTarget(const std::string& home, const std::string& host, std::optional<int> urlPort,
                           const std::string& urlUser, const SshConfigSandbox& sandbox = {});

}  // namespace git
