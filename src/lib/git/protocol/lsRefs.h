#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/git/protocol/advertisement.h"
#include "lib/git/wire/pktLine.h"

namespace git {

/// The version-2 "command=ls-refs" request: our agent and the object format when the server names
/// its own, then "peel", "symrefs" and one "ref-prefix" per prefix (none: every reference).
std::string BuildLsRefsRequest(const Advertisement& capabilities, const std::vector<std::string>& prefixes,
                               std::string_view agent);

/// Reads the ls-refs answer up to its flush-pkt: "<id> <name>" lines with "symref-target:<name>"
/// and "peeled:<id>" attributes. Throws git::Error for ERR lines ("unexpected error: ..."), a
/// server that hangs up, and malformed lines.
std::vector<AdvertisedRef> ParseLsRefs(PktLineReader& reader);

/// The opening lines every version-2 command shares: "command=<name>", then "agent=<agent>" and
/// "object-format=<format>" when the server announced its own, then the delimiter before the
/// command's arguments.
std::string CommandHeader(const Advertisement& capabilities, std::string_view command, std::string_view agent);

}  // namespace git
