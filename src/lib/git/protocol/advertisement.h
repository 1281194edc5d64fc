#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/wire/pktLine.h"

namespace git {

/// One advertised reference: its full name, the object it names and, for an annotated tag, the
/// object the tag peels to.
struct AdvertisedRef {
  std::string name;
  ObjectId id;
  std::optional<ObjectId> peeled;
};

/// A reference resolved to the name it stands for and its object. For HEAD that names no branch,
/// the name stays "HEAD" (a detached head).
struct ResolvedRef {
  std::string name;
  ObjectId id;
};

/// What an upload-pack server announced at the start of a session (protocol version 0).
struct Advertisement {
  std::vector<AdvertisedRef> refs;        ///< in the server's order, HEAD first when sent
  std::vector<std::string> capabilities;  ///< as sent: "ofs-delta", "symref=HEAD:refs/heads/main", ...
  std::vector<ObjectId> shallow;          ///< the server's own shallow commits

  /// Whether the server offered the capability name, bare or as "name=value".
  bool HasCapability(std::string_view name) const;
  /// The value of the first "name=value" capability, if any.
  std::optional<std::string_view> CapabilityValue(std::string_view name) const;
  /// The advertised reference of that full name, if any.
  const AdvertisedRef* Find(std::string_view name) const;
};

/// Reads the advertisement up to its flush-pkt. An advertisement of the empty-repository form
/// gives no refs. Throws git::Error: "repository not found" when the server closes without a word
/// or says so in an ERR line, "unexpected error: ..." for any other ERR line, "protocol error: ..."
/// for malformed lines.
Advertisement ParseAdvertisement(PktLineReader& reader);

/// Resolves a full reference name among the advertised ones: "HEAD" through the server's
/// symref=HEAD:... (or, from a server that does not send it, the branch with HEAD's object,
/// refs/heads/master first). A short name such as "develop" is not resolved. None when absent.
std::optional<ResolvedRef> ResolveReference(const Advertisement& advertisement, std::string_view name);

}  // namespace git
