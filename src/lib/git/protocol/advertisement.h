#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/transport/transport.h"
#include "lib/git/wire/pktLine.h"

namespace git {

/// One advertised reference: its full name, the object it names, for an annotated tag the object
/// the tag peels to, and for a symbolic reference (HEAD) the reference it points at.
struct AdvertisedRef {
  std::string name;
  ObjectId id;
  std::optional<ObjectId> peeled;
  std::optional<std::string> symrefTarget;
};

/// A reference resolved to the name it stands for and its object. For HEAD that names no branch,
/// the name stays "HEAD" (a detached head).
struct ResolvedRef {
  std::string name;
  ObjectId id;
};

/// What an upload-pack server announced at the start of a session. In version 0 that is every
/// reference with the capabilities; in version 2 only the capabilities, the references coming from
/// ls-refs afterwards (ListReferences fills them in).
struct Advertisement {
  ProtocolVersion version = ProtocolVersion::kV0;
  std::vector<AdvertisedRef> refs;        ///< in the server's order, HEAD first when sent
  std::vector<std::string> capabilities;  ///< as sent: "ofs-delta", "symref=HEAD:refs/heads/main",
                                          ///< in version 2 "fetch=shallow wait-for-done", ...
  std::vector<ObjectId> shallow;          ///< the server's own shallow commits (version 0)

  /// Whether the server offered the capability name, bare or as "name=value".
  bool HasCapability(std::string_view name) const;
  /// The value of the first "name=value" capability, if any.
  std::optional<std::string_view> CapabilityValue(std::string_view name) const;
  /// Whether the version-2 command offers feature among the words of its value ("fetch=shallow").
  bool CommandHasFeature(std::string_view command, std::string_view feature) const;
  /// The advertised reference of that full name, if any.
  const AdvertisedRef* Find(std::string_view name) const;
};

/// Reads the advertisement up to its flush-pkt: the references and capabilities of version 0, or
/// the capability list of version 2 (its first line "version 2"). An advertisement of the
/// empty-repository form gives no refs. Throws git::Error: "repository not found" when the server
/// closes without a word or says so in an ERR line, "unexpected error: ..." for any other ERR
/// line, "protocol error: ..." for malformed lines.
Advertisement ParseAdvertisement(PktLineReader& reader);

/// Resolves a full reference name among the advertised ones: "HEAD" through its symbolic target
/// (symref=HEAD:... in version 0, symref-target in version 2; from a server that names none, the
/// branch with HEAD's object, refs/heads/master first). A short name such as "develop" is not
/// resolved. None when absent.
std::optional<ResolvedRef> ResolveReference(const Advertisement& advertisement, std::string_view name);

/// Whether the server's HEAD names branch (a full name), as git's clone judges it before it
/// records the remote's HEAD: by HEAD's symbolic target where the server gives one (symref=HEAD:...
/// in version 0, symref-target in version 2); from a server that gives none, by HEAD holding the
/// branch's object. False when HEAD was not advertised.
bool HeadNamesBranch(const Advertisement& advertisement, std::string_view branch);

}  // namespace git
