#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user's OpenSSH client configuration, ~/.ssh/config, as far as a clone needs it: which host,
// port and login a name stands for, which agent keys to offer, where the host's key is listed and
// how the connection is reached. Only the keywords below are read; every other one is ignored, so
// nothing in the file can loosen the host-key check or replace the agent.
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
  /// ProxyCommand or ProxyJump, whichever the file names first ("none" counts and means neither).
  std::optional<std::string> proxyCommand;
  std::optional<std::string> proxyJump;
};

/// Reads HOME/.ssh/config (and what it includes) for the host as the URL names it. A missing or
/// unreadable file gives no settings; a line that can't be read throws git::Error
/// "PATH line N: reason".
SshHostConfig ReadSshConfig(const std::string& home, std::string_view host);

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
  /// UserKnownHostsFile's files, then ~/.ssh/known_hosts unless already among them.
  std::vector<std::string> knownHostsFiles;
  std::string proxyCommand;  ///< empty when none; tokens expanded
  std::string proxyJump;     ///< empty when none; "[user@]host[:port]" entries, comma-separated
  int jumpDepth = 0;         ///< how many jump hosts lead to this one
};

/// The target for host, with the URL's port and user when it has them (urlUser empty for none).
SshTarget ResolveSshTarget(const std::string& home, const std::string& host, std::optional<int> urlPort,
                           const std::string& urlUser);

}  // namespace git
