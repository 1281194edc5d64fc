#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// Smart HTTP(S): GET info/refs, then one POST to git-upload-pack.
std::unique_ptr<Transport> OpenHttpTransport(const Url& url);

}  // namespace git
