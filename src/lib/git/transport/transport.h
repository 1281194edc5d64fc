#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "lib/git/transport/url.h"
#include "lib/git/wire/stream.h"

// The transport layer: how the bytes of an upload-pack session reach a server (a local program,
// git daemon, smart HTTP or SSH) and come back. Transports only move bytes; what the bytes mean is
// the protocol layer's business.
namespace git {

/// The protocol version asked for as the session starts, each transport its own way (git://: the
/// extra parameter "version=2"; file:// and ssh: GIT_PROTOCOL in git-upload-pack's environment;
/// HTTP: the Git-Protocol header on every request). A server that does not speak version 2, or is
/// not told, answers in version 0; the answer's first line says which.
enum class ProtocolVersion { kV0, kV2 };

/// One upload-pack session with a server. The byte movers (local program, git daemon, smart HTTP,
/// SSH) fit behind it whether they keep one connection (stateful) or make one request per step
/// (stateless HTTP).
class Transport {
 public:
  virtual ~Transport() = default;

  /// Connects and returns the stream that starts with the server's reference advertisement
  /// (for smart HTTP, what follows the "# service=git-upload-pack" section).
  virtual Reader& Advertisement() = 0;

  /// Sends one whole request (v0: wants, deepen, flush, done; v2: one command) and returns the
  /// stream with the server's answer. On a stateful connection it is the advertisement's stream
  /// going on; over HTTP each request is a POST of its own. The answer to an earlier request must
  /// have been read to its end.
  virtual Reader& Request(std::span<const std::byte> request) = 0;
};

/// Opens the transport that url's scheme names, to ask for version; connecting happens in
/// Advertisement().
std::unique_ptr<Transport> OpenTransport(const Url& url, ProtocolVersion version);

}  // namespace git
