#pragma once

#include <memory>
#include <string>

#include "lib/git/transport/transport.h"

namespace git {

/// Smart HTTP(S): GET info/refs, then a POST to git-upload-pack for each request; for version 2 every
/// request carries "Git-Protocol: version=2".
std::unique_ptr<Transport> OpenHttpTransport(const Url& url, ProtocolVersion version);

/// The failure a response's final status means, empty for a success (2xx). shownUrl is the
/// request's URL as the user may see it (no password).
std::string HttpStatusFailure(long status, const std::string& shownUrl);

}  // namespace git
