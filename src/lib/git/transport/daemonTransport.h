#pragma once

#include <memory>
#include <string>

#include "lib/git/transport/transport.h"

namespace git {

/// git://: a TCP connection to git daemon (port 9418 unless the URL names one) that opens with
/// the "git-upload-pack <path>\0host=<host>\0" request, with "\0version=2\0" after it when version 2
/// is asked for.
std::unique_ptr<Transport> OpenDaemonTransport(const Url& url, ProtocolVersion version);

/// The pkt-line that opens a git:// session for url. The host parameter carries the port only
/// when the URL names one, as git sends it.
std::string DaemonRequest(const Url& url, ProtocolVersion version);

}  // namespace git
