#include "lib/git/pack/delta.h"

#include <algorithm>

#include "lib/git/errors.h"

namespace git {

namespace {

// Results are reserved up front only up to this size; a larger declared size must be earned by
// the instructions, so a lying header cannot make us allocate.
constexpr uint64_t kMaxUpfrontReserve = uint64_t{64} << 20;

uint64_t readSize(std::span<const std::byte> delta, size_t& pos) {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (pos >= delta.size()) throw Error("delta header is truncated");
    if (shift > 63) throw Error("delta header size overflows");
    auto byte = static_cast<uint8_t>(delta[pos++]);
    value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

}  // namespace

DeltaSizes ReadDeltaSizes(std::span<const std::byte> delta) {
  size_t pos = 0;
  uint64_t base = readSize(delta, pos);
  uint64_t result = readSize(delta, pos);
  return {base, result, pos};
}

std::string ApplyDelta(std::string_view base, std::span<const std::byte> delta) {
  DeltaSizes sizes = ReadDeltaSizes(delta);
  if (sizes.baseSize != base.size()) throw Error("delta base size does not match its base");
  std::string result;
  result.reserve(static_cast<size_t>(std::min(sizes.resultSize, kMaxUpfrontReserve)));
  const auto* p = reinterpret_cast<const uint8_t*>(delta.data()) + sizes.headerLength;
  const auto* end = reinterpret_cast<const uint8_t*>(delta.data()) + delta.size();
  uint64_t room = sizes.resultSize;
  while (p < end) {
    uint8_t op = *p++;
    if (op & 0x80) {
      uint64_t offset = 0;
      uint64_t length = 0;
      for (unsigned i = 0; i < 4; ++i) {
        if (op & (1u << i)) {
          if (p == end) throw Error("delta copy instruction is truncated");
          offset |= uint64_t{*p++} << (8 * i);
        }
      }
      for (unsigned i = 0; i < 3; ++i) {
        if (op & (0x10u << i)) {
          if (p == end) throw Error("delta copy instruction is truncated");
          length |= uint64_t{*p++} << (8 * i);
        }
      }
      if (length == 0) length = 0x10000;
      if (offset > base.size() || length > base.size() - offset)
        throw Error("delta copies from outside its base");
      if (length > room) throw Error("delta result exceeds its declared size");
      result.append(base.substr(offset, length));
      room -= length;
    } else if (op != 0) {
      if (op > end - p) throw Error("delta inserts past its own end");
      if (op > room) throw Error("delta result exceeds its declared size");
      result.append(reinterpret_cast<const char*>(p), op);
      p += op;
      room -= op;
    } else {
      throw Error("delta uses the reserved instruction 0");
    }
  }
  if (room != 0) throw Error("delta result is shorter than its declared size");
  return result;
}

}  // namespace git
