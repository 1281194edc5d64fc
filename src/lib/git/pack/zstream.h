#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace git {

/// A zlib inflate stream held to an exact inflated size: producing more than the declared size (a
/// zlib bomb) or ending before it (a short stream) is a git::Error. Reusable for stream after stream.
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
  /// more input. Throws git::Error on corrupt data and on a size mismatch.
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

/// Inflates the zlib stream at the start of in, which must inflate to exactly size bytes; the
/// input may go on past the stream's end. Sets *consumed to the stream's compressed length.
std::string InflateExact(std::span<const std::byte> in, uint64_t size, size_t* consumed = nullptr);

}  // namespace git
