#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/git/wire/stream.h"

namespace git {

/// A server stream held in memory, handed out at most chunk bytes per read: for tests and fuzz
/// targets that feed the protocol layers without a connection.
class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::string data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}

  size_t Read(std::span<std::byte> buffer) override {
    size_t n = std::min({buffer.size(), chunk_, data_.size() - position_});
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
  }

  /// Bytes not read yet.
  size_t Remaining() const { return data_.size() - position_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t position_ = 0;
};

}  // namespace git
