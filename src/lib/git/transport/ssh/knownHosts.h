#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git {

/// The host as a known_hosts line names it: the bare host for port 22, "[host]:port" otherwise.
std::string KnownHostsName(std::string_view host, int port);

/// Whether letters of a different case count as the same in PatternListMatches.
enum class PatternCase { kFold, kExact };

/// Whether a comma-separated OpenSSH pattern list ("*" and "?" wildcards, "!" negation, which wins)
/// names name.
bool PatternListMatches(std::string_view list, std::string_view name, PatternCase letterCase);

/// Whether a known_hosts host field (comma-separated patterns with "*", "?" and "!" negation, or a
/// hashed "|1|salt|hash" entry) names the host written as name (KnownHostsName). Case-insensitive.
bool HostFieldMatches(std::string_view field, std::string_view name);

/// Decodes standard base64 (padding optional); none when the text is not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

/// What a known_hosts file says about the key a server presents.
/// kCertAuthorityOnly: no key is listed for the host, only a certificate authority for it.
enum class HostKeyVerdict { kAccepted, kNoEntry, kMismatch, kRevoked, kCertAuthorityOnly };

/// The entries of one OpenSSH known_hosts file.
class KnownHosts {
 public:
  /// Takes the file's text apart; lines that can't be read are skipped, as OpenSSH does.
  explicit KnownHosts(std::string_view text);

  /// The key types listed for name, in file order, each once; none for revoked entries.
  std::vector<std::string> KeyTypesFor(std::string_view name) const;

  /// Checks a presented key, given as its wire-format blob, against the entries for name.
  HostKeyVerdict Check(std::string_view name, std::string_view keyBlob) const;

 private:
  enum class Marker { kNone, kRevoked, kCertAuthority };
  struct Entry {
    Marker marker;
    std::string hosts;
    std::string type;
    std::string blob;
  };
  std::vector<Entry> entries_;
};

}  // namespace git
