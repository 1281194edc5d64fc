#include "lib/git/transport/ssh/privateKeyFile.h"

#include <cstdint>
#include <optional>

#include "lib/git/transport/ssh/knownHosts.h"

namespace git {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
// The format's magic, its terminating zero byte included.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

// One length-prefixed string at the front of bytes, consumed; none when it runs past the end.
std::optional<std::string_view> takeString(std::string_view& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
  if (bytes.size() - 4 < length) return std::nullopt;
  std::string_view value = bytes.substr(4, length);
  bytes.remove_prefix(4 + length);
  return value;
}

}  // namespace

std::string PrivateKeyFilePublicBlob(std::string_view text) {
  size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return {};
  text.remove_prefix(begin + kBegin.size());
  size_t end = text.find(kEnd);
  if (end == std::string_view::npos) return {};
  std::string base64;
  for (char c : text.substr(0, end))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
  std::optional<std::string> decoded = DecodeBase64(base64);
  if (!decoded || std::string_view(*decoded).substr(0, kMagic.size()) != kMagic) return {};
  std::string_view rest = std::string_view(*decoded).substr(kMagic.size());
  // Cipher name, key derivation name and its options, then the number of keys: OpenSSH writes one.
  for (int skipped = 0; skipped < 3; ++skipped)
    if (!takeString(rest)) return {};
  if (rest.size() < 4 || rest.substr(0, 4) != std::string_view("\0\0\0\1", 4)) return {};
  rest.remove_prefix(4);
  std::optional<std::string_view> blob = takeString(rest);
  // A key blob starts with its type name, itself a non-empty string.
  std::string_view inner = blob.value_or(std::string_view());
  std::optional<std::string_view> type = takeString(inner);
  if (!type || type->empty()) return {};
  return std::string(*blob);
}

}  // namespace git
