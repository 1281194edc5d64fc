#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// SSH: agent authentication, known_hosts check, git-upload-pack on an exec channel; for version 2,
/// the GIT_PROTOCOL environment request on that channel first.
std::unique_ptr<Transport> OpenSshTransport(const Url& url, ProtocolVersion version);

}  // namespace git
