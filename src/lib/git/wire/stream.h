#pragma once

#include <cstddef>
#include <span>

// The wire layer: the byte stream a server sends, how git frames it (pkt-lines) and what the side
// band multiplexes into it. Everything here works on a Reader, so it runs the same over every
// transport and over bytes held in memory.
namespace git {

/// Bytes coming from a server.
class Reader {
 public:
  virtual ~Reader() = default;
  /// Reads up to buffer.size() bytes; returns 0 only at the end of the stream. Throws git::Error.
  virtual size_t Read(std::span<std::byte> buffer) = 0;
};

}  // namespace git
