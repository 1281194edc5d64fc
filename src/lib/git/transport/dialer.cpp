#include "lib/git/transport/dialer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "lib/git/transport/timeouts.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {

namespace {

// connect(2) that an interrupting signal does not abandon: the connection goes on in the
// background, so wait for it instead of calling connect again (which would fail with EALREADY).
int connectFully(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd waiting{fd, POLLOUT, 0};
  while (::poll(&waiting, 1, -1) < 0)
    if (errno != EINTR) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

std::string BracketHost(const std::string& host) {
  if (host.find(':') == std::string::npos || host.front() == '[') return host;
  return "[" + host + "]";
}

std::string JoinHostPort(const std::string& host, int port) { return BracketHost(host) + ":" + std::to_string(port); }

std::variant<UniqueFd, DialFailure> Dial(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
    return DialFailure{DialFailure::Stage::kLookup, gai_strerror(code)};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  int lastError = ECONNREFUSED;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    UniqueFd socket = platform::Socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (!socket.Valid()) {
      lastError = errno;
      continue;
    }
    lastError = connectFully(socket.Get(), at->ai_addr, at->ai_addrlen);
    if (lastError != 0) continue;
    int on = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    EnableKeepAlive(socket.Get());
    return socket;
  }
  return DialFailure{DialFailure::Stage::kConnect, StrError(lastError)};
}

}  // namespace git
