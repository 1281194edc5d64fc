#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// SSH: agent authentication, known_hosts check, git-upload-pack on an exec channel.
std::unique_ptr<Transport> OpenSshTransport(const Url& url);

}  // namespace git
