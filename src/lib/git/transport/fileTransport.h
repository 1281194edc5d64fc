#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// file://: runs git-upload-pack, found along PATH, with the URL's path as its one argument.
std::unique_ptr<Transport> OpenFileTransport(const Url& url);

}  // namespace git
