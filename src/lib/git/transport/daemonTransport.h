#pragma once

#include <memory>

#include "lib/git/transport/transport.h"

namespace git {

/// git://: a TCP connection to git daemon (port 9418 unless the URL names one) that opens with
/// the "git-upload-pack <path>\0host=<host>\0" request, with "\0version=2\0" after it when version 2
/// is asked for.
std::unique_ptr<Transport> OpenDaemonTransport(const Url& url, ProtocolVersion version);

}  // namespace git
