#pragma once

#include <string>
#include <variant>

#include "lib/uniqueFd.h"

namespace git {

/// host with brackets around it when it is an IPv6 literal, as URLs and "host:port" texts write it.
std::string BracketHost(const std::string& host);

/// "host:port", the host bracketed when it is an IPv6 literal.
std::string JoinHostPort(const std::string& host, int port);

/// Why a dial failed: the name lookup (reason: the resolver's text) or the connection to every
/// address it gave (reason: the C library's words for the last one's errno).
struct DialFailure {
  enum class Stage { kLookup, kConnect } stage;
  std::string reason;
};

/// Opens a TCP connection to host:port, trying each address the lookup gives in turn, with Nagle's
/// algorithm off (the protocol's requests and answers are small pkt-lines) and keepalive on. Each
/// connect is bounded by ConnectTimeout (failing with ETIMEDOUT's text) and waited out across an
/// interrupting signal. Each transport words the failure its own way.
std::variant<UniqueFd, DialFailure> Dial(const std::string& host, int port);

}  // namespace git
