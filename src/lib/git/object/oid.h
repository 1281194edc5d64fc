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

  bool operator==(const ObjectId&) const = default;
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
