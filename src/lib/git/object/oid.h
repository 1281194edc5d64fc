#pragma once

#include <array>
#include <compare>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace git {

/// A SHA-1 object name.
struct ObjectId {
  std::array<uint8_t, 20> bytes{};

  /// Compared in three loads, not a call to memcmp: ids are compared on every hash-table probe.
  bool operator==(const ObjectId& other) const {
    uint64_t a[2], b[2];
    uint32_t c, d;
    __builtin_memcpy(a, bytes.data(), 16);
    __builtin_memcpy(b, other.bytes.data(), 16);
    __builtin_memcpy(&c, bytes.data() + 16, 4);
    __builtin_memcpy(&d, other.bytes.data() + 16, 4);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (c ^ d)) == 0;
  }
  /// Byte order, as git sorts object names.
  std::strong_ordering operator<=>(const ObjectId& other) const {
    return std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) <=> 0;
  }

  /// 40 lowercase hexadecimal digits.
  std::string Hex() const;
  /// Parses 40 hexadecimal digits (either case); none for anything else.
  static std::optional<ObjectId> FromHex(std::string_view hex);
  /// Takes 20 raw bytes.
  static ObjectId FromRaw(const uint8_t* raw);
  bool IsZero() const;
};

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    size_t h;
    static_assert(sizeof(h) <= sizeof(id.bytes));
    __builtin_memcpy(&h, id.bytes.data(), sizeof(h));
    return h;
  }
};

}  // namespace git
