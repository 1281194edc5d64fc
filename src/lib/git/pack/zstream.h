#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/git/errors.h"

namespace git {

/// A zlib inflate stream held to an exact inflated size: producing more than the declared size (a
/// zlib bomb) or ending before it (a short stream) is a git::Error. Reusable for stream after stream.
/// Decoded with ISA-L's igzip (the zlib header and its adler32 checked); the input it reports as
/// consumed is exact, so the next pack entry starts right after it.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// What one Inflate call did.
  struct Step {
    size_t consumed;  ///< input bytes used
    size_t produced;  ///< output bytes written
    bool finished;    ///< the zlib stream ended, with exactly the declared size
  };

  /// Starts a new zlib stream that must inflate to exactly size bytes.
  void Start(uint64_t size);
  /// Inflates from in into out (never past the declared size). Returns {0, 0, false} when it needs
  /// more input. Throws git::Error on a size mismatch and InflateError when the decoder rejects
  /// the data.
  Step Inflate(std::span<const std::byte> in, std::span<std::byte> out);
  /// Output bytes still expected before the stream may end.
  uint64_t Remaining() const { return size_ - produced_; }
  bool Finished() const { return finished_; }

 private:
  struct State;
  State* state_;
  uint64_t size_ = 0;
  uint64_t produced_ = 0;
  bool finished_ = true;
};

/// The decoder rejected a stream. what() is a generic text; a caller that still has the stream's
/// bytes from its start asks ZlibVerdict for the words zlib gives that fault.
class InflateError : public Error {
 public:
  InflateError() : Error("corrupt zlib stream") {}
};

/// The error zlib's inflate, held to the declared size the same way, raises on stream (the bytes
/// of one zlib stream from its start, possibly cut short or followed by more): "corrupt zlib
/// stream: <zlib's message>", "zlib stream inflates past its declared size" or "zlib stream ends
/// before its declared size". None when zlib finds no fault in what is there.
std::optional<std::string> ZlibVerdict(std::span<const std::byte> stream, uint64_t size);

/// Throws the fault of a rejected stream in zlib's words, or failure itself when zlib finds none.
[[noreturn]] void ThrowZlibVerdict(std::span<const std::byte> stream, uint64_t size,
                                   const InflateError& failure);

/// The room to make for an object of the declared size whose zlib stream takes at most compressed
/// bytes: all of it at once when so many bytes could inflate to that size (deflate gives at most
/// 1032 bytes for one), so a large object is inflated into one buffer of its own size, never grown
/// and copied; else a first piece, grown only as output arrives, since the size is a lie.
size_t InitialInflateRoom(uint64_t size, uint64_t compressed);

/// Inflates the zlib stream at the start of in, which must inflate to exactly size bytes; the
/// input may go on past the stream's end. Sets *consumed to the stream's compressed length.
std::string InflateExact(std::span<const std::byte> in, uint64_t size, size_t* consumed = nullptr);

/// The CRC-32 (as zlib and the pack index compute it) of bytes, continuing from crc.
uint32_t Crc32(uint32_t crc, std::span<const std::byte> bytes);

}  // namespace git
