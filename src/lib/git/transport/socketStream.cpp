#include "lib/git/transport/socketStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/git/errors.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {

SocketStream::SocketStream(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

size_t SocketStream::Read(std::span<std::byte> buffer) {
  while (true) {
    ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    throw Error("read " + peer_ + ": " + StrError(errno));
  }
}

void SocketStream::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = platform::Send(fd_.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("write " + peer_ + ": " + StrError(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

}  // namespace git
