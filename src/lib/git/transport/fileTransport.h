#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// file://: runs git-upload-pack, found along PATH, with the URL's path as its one argument and, for
/// version 2, GIT_PROTOCOL=version=2 in its environment.
std::unique_ptr<Transport> OpenFileTransport(const Url& url, ProtocolVersion version);

}  // namespace git
