#include "lib/git/transport/socketStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/git/errors.h"
#include "lib/git/transport/timeouts.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {

SocketStream::SocketStream(int fd, std::string peer)
    : fd_(fd), peer_(std::move(peer)), idle_(IdleTimeout()) {}

// Each call waits at most the idle bound for its first byte, so the bound restarts with every
// piece that arrives: a slow link passes, a silent one ends the transfer. While a pack streams in
// there is nearly always something waiting already: it is taken without asking poll first.
size_t SocketStream::Read(std::span<std::byte> buffer) {
  bool waited = false;
  while (true) {
    ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), waited ? 0 : MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (!waited && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int error = AwaitReady(fd_.Get(), Readiness::kRead, idle_); error != 0)
        throw Error("read " + peer_ + ": " + StrError(error));
      waited = true;
      continue;
    }
    throw Error("read " + peer_ + ": " + StrError(errno));
  }
}

void SocketStream::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    if (int error = AwaitReady(fd_.Get(), Readiness::kWrite, idle_); error != 0)
      throw Error("write " + peer_ + ": " + StrError(error));
    ssize_t n = platform::Send(fd_.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("write " + peer_ + ": " + StrError(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

}  // namespace git
