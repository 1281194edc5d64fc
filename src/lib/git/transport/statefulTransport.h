#pragma once

#include <cstddef>
#include <span>

#include "lib/git/transport/transport.h"

namespace git {

/// A byte stream both ways with one server: what a stateful session runs over.
class Connection : public Reader {
 public:
  /// Sends every byte. Throws git::Error with the system's text.
  virtual void Write(std::span<const std::byte> bytes) = 0;
};

/// The transports that keep one connection for the whole session (a local program, git daemon,
/// SSH). The connection is made on first use, by Advertisement() or by a Request() that comes
/// first, and only once. Every request goes out on it and its answer follows on the same stream,
/// behind whatever the reader has not taken yet: nothing is skipped, so the protocol must read
/// each answer to its end before it sends the next request.
class StatefulTransport : public Transport {
 public:
  Reader& Advertisement() final;
  Reader& Request(std::span<const std::byte> request) final;

 protected:
  /// Makes the connection and sends what opens the session, so that the server's advertisement
  /// is what the stream gives first. A throw leaves the transport unconnected.
  virtual Connection& Connect() = 0;

 private:
  Connection& connection();

  Connection* connection_ = nullptr;
};

}  // namespace git
