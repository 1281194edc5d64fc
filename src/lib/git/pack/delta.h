#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace git {

/// The two sizes a git delta starts with.
struct DeltaSizes {
  uint64_t baseSize;
  uint64_t resultSize;
  size_t headerLength;  ///< bytes the two sizes take
};

/// Reads the base and result sizes at the start of a delta; throws git::Error when they are cut off.
DeltaSizes ReadDeltaSizes(std::span<const std::byte> delta);

/// Applies a git delta to base. Every copy must lie inside the base, every insert inside the
/// delta, and the result must have exactly the declared size; anything else is a git::Error.
std::string ApplyDelta(std::string_view base, std::span<const std::byte> delta);

}  // namespace git
