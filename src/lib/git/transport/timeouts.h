#pragma once

#include <chrono>

// How long a connection may stay silent. A server that prepares a large pack sends keep-alive
// packets every few seconds, so minutes of silence mean a peer that is gone (a laptop that slept,
// a VPN that dropped) or a server that hangs; either way the clone must end rather than wait.
namespace git {

/// The longest a transfer waits for its next byte: VELMORA_IDLE_TIMEOUT seconds (a positive whole
/// number; anything else is ignored), 300 by default.
std::chrono::milliseconds IdleTimeout();

/// Keepalive on a TCP connection the client opened: probes after a minute of silence, so that a
/// peer that vanished without closing is found even while we only wait.
void EnableKeepAlive(int fd);

}  // namespace git
