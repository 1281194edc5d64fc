#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/uniqueFd.h"

// Choosing among the agent's keys. libssh offers every key the agent lists, in the agent's order,
// and has no way to pick; so the session talks to a small agent of ours on a socket pair, which
// answers the key list with the chosen keys first (or only them) and passes every other request,
// signing among them, to the user's agent unchanged. No private key is ever read.
namespace git {

/// The key blob of an OpenSSH public key file's text ("type base64 comment"); empty when the text
/// is not one.
std::string PublicKeyBlob(std::string_view pubFileText);

/// An agent's identities answer (message type 12, without its length) rebuilt with the keys whose
/// blobs are in preferred first, in preferred's order, then, unless only, the others in the
/// agent's order. An answer that can't be read comes back unchanged.
std::string ReorderIdentities(std::string_view answer, const std::vector<std::string>& preferred, bool only);

/// The agent a session talks to: serves the socket pair on a thread of its own for as long as it
/// lives.
class AgentFilter {
 public:
  /// agent: a connection to the user's agent. preferred: key blobs as PublicKeyBlob gives them.
  AgentFilter(UniqueFd agent, std::vector<std::string> preferred, bool only);
  ~AgentFilter();
  AgentFilter(const AgentFilter&) = delete;
  AgentFilter& operator=(const AgentFilter&) = delete;

  /// The session's end of the socket pair, handed over once (ssh_set_agent_socket).
  UniqueFd TakeClientEnd() { return std::move(client_); }

 private:
  void serve();

  UniqueFd agent_;
  UniqueFd server_;
  UniqueFd client_;
  std::vector<std::string> preferred_;
  bool only_;
  std::thread thread_;
};

}  // namespace git
