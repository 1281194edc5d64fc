#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// Smart HTTP(S): GET info/refs, then a POST to git-upload-pack for each request; for version 2 every
/// request carries "Git-Protocol: version=2".
std::unique_ptr<Transport> OpenHttpTransport(const Url& url, ProtocolVersion version);

}  // namespace git
