#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "lib/git/transport/statefulTransport.h"
#include "lib/uniqueFd.h"

namespace git {

/// An owned stream socket (a TCP connection, or our end of a socket pair with a local program):
/// reads for the protocol layers, writes that never raise SIGPIPE. A read or write that waits longer
/// than the idle bound (IdleTimeout) fails with the system's text for a timed-out connection.
class SocketStream : public Connection {
 public:
  /// Takes ownership of fd; peer names the other end in error texts ("127.0.0.1:9418").
  SocketStream(int fd, std::string peer);
  SocketStream(SocketStream&&) noexcept = default;
  SocketStream& operator=(SocketStream&&) = delete;

  size_t Read(std::span<std::byte> buffer) override;
  void Write(std::span<const std::byte> bytes) override;

 private:
  UniqueFd fd_;
  std::string peer_;
  std::chrono::milliseconds idle_;
};

}  // namespace git
