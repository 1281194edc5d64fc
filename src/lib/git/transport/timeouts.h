#pragma once

#include <chrono>

// How long a connection may stay silent. A server that prepares a large pack sends keep-alive
// packets every few seconds, so minutes of silence mean a peer that is gone (a laptop that slept,
// a VPN that dropped) or a server that hangs; either way the clone must end rather than wait.
namespace git {

/// Keepalive timings of every TCP connection the client opens (curl's connections included): the
/// first probe after a minute of silence, then one every kKeepAliveInterval.
inline constexpr std::chrono::seconds kKeepAliveIdle{60};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};

/// The longest a transfer waits for its next byte: VELMORA_IDLE_TIMEOUT seconds (a positive whole
/// number; anything else is ignored), 300 by default.
std::chrono::milliseconds IdleTimeout();

/// The longest a TCP connect may take (a SYN that no host answers): a minute, or the idle bound
/// when that is shorter.
std::chrono::milliseconds ConnectTimeout();

/// Keepalive on a TCP connection the client opened: probes after a minute of silence, so that a
/// peer that vanished without closing is found even while we only wait.
void EnableKeepAlive(int fd);

/// What AwaitReady waits for on a descriptor.
enum class Readiness { kRead, kWrite };

/// Waits until fd can be read (or written) without blocking, for at most bound, a signal's
/// interruption not restarting the clock. 0 when it can (an error or hang-up counts: the next call
/// on fd tells it), ETIMEDOUT when bound passed first, ECANCELED once the user stops the run, or
/// poll's errno.
int AwaitReady(int fd, Readiness readiness, std::chrono::milliseconds bound);

}  // namespace git
