#include "lib/git/transport/dialer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "lib/git/transport/timeouts.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {

namespace {

// connect(2) bounded in time: a SYN that no host answers would otherwise be retried for minutes by
// the system. The socket is non-blocking for the connect alone, so an interrupting signal does not
// abandon it either. Returns 0 or the errno value of the failure (ETIMEDOUT past the bound).
int connectWithin(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds bound) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int error = 0;
  if (::connect(fd, address, length) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      error = AwaitReady(fd, Readiness::kWrite, bound);
      socklen_t size = sizeof error;
      if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error == 0 && ::fcntl(fd, F_SETFL, flags) < 0) error = errno;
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
    lastError = connectWithin(socket.Get(), at->ai_addr, at->ai_addrlen, ConnectTimeout());
    if (lastError != 0) continue;
    int on = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    EnableKeepAlive(socket.Get());
    return socket;
  }
  return DialFailure{DialFailure::Stage::kConnect, StrError(lastError)};
}

}  // namespace git
