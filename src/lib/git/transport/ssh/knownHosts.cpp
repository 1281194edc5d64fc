#include "lib/git/transport/ssh/knownHosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/asciiText.h"
#include "lib/git/transport/url.h"

namespace git {
namespace {

constexpr std::string_view kHashMagic = "|1|";
constexpr std::string_view kWhitespace = " \t\r";

// OpenSSH's glob: "*" any run of characters, "?" any one character.
bool globMatches(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool hashedMatches(std::string_view field, std::string_view name) {
  field.remove_prefix(kHashMagic.size());
  size_t bar = field.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = DecodeBase64(field.substr(0, bar));
  auto hash = DecodeBase64(field.substr(bar + 1));
  if (!salt || !hash || hash->size() != 20) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data(),
           &length) == nullptr)
    return false;
  return length == hash->size() &&
         std::equal(hash->begin(), hash->end(), digest.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::string_view nextField(std::string_view& line) {
  size_t start = line.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = std::min(line.find_first_of(kWhitespace), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

}  // namespace

std::string KnownHostsName(std::string_view host, int port) {
  if (port == DefaultPort("ssh")) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool PatternListMatches(std::string_view list, std::string_view name, PatternCase letterCase) {
  std::string folded = letterCase == PatternCase::kFold ? AsciiLower(name) : std::string(name);
  bool matched = false;
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view pattern = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (pattern.empty()) continue;
    std::string wanted = letterCase == PatternCase::kFold ? AsciiLower(pattern) : std::string(pattern);
    if (!globMatches(folded, wanted)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

bool HostFieldMatches(std::string_view field, std::string_view name) {
  // OpenSSH lowers the host name before it looks it up or hashes it.
  if (field.substr(0, kHashMagic.size()) == kHashMagic) return hashedMatches(field, AsciiLower(name));
  return PatternListMatches(field, name, PatternCase::kFold);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned int>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  if (count >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

KnownHosts::KnownHosts(std::string_view text) {
  while (!text.empty()) {
    size_t newline = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(std::min(newline + 1, text.size()));
    std::string_view first = nextField(line);
    if (first.empty() || first.front() == '#') continue;
    Marker marker = Marker::kNone;
    if (first == "@revoked" || first == "@cert-authority") {
      marker = first == "@revoked" ? Marker::kRevoked : Marker::kCertAuthority;
      first = nextField(line);
    } else if (first.front() == '@') {
      continue;
    }
    std::string_view type = nextField(line);
    auto blob = DecodeBase64(nextField(line));
    if (first.empty() || type.empty() || !blob || blob->empty()) continue;
    entries_.push_back({marker, std::string(first), std::string(type), std::move(*blob)});
  }
}

std::vector<std::string> KnownHosts::KeyTypesFor(std::string_view name) const {
  std::vector<std::string> types;
  for (const Entry& entry : entries_) {
    if (entry.marker != Marker::kNone || !HostFieldMatches(entry.hosts, name)) continue;
    if (std::find(types.begin(), types.end(), entry.type) == types.end()) types.push_back(entry.type);
  }
  return types;
}

HostKeyVerdict KnownHosts::Check(std::string_view name, std::string_view keyBlob) const {
  bool listed = false, accepted = false, authority = false;
  for (const Entry& entry : entries_) {
    if (!HostFieldMatches(entry.hosts, name)) continue;
    if (entry.marker == Marker::kCertAuthority) {
      authority = true;
      continue;
    }
    bool same = entry.blob == keyBlob;
    if (entry.marker == Marker::kRevoked) {
      if (same) return HostKeyVerdict::kRevoked;
      continue;
    }
    listed = true;
    accepted = accepted || same;
  }
  if (accepted) return HostKeyVerdict::kAccepted;
  if (listed) return HostKeyVerdict::kMismatch;
  return authority ? HostKeyVerdict::kCertAuthorityOnly : HostKeyVerdict::kNoEntry;
}

}  // namespace git
