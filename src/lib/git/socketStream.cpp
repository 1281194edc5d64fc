#include "lib/git/socketStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"

namespace git {

namespace {

// strerror_r is the XSI one (returns int) or the GNU one (returns the text) depending on the C
// library; these pick the text from either.
[[maybe_unused]] const char* textOf(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* textOf(const char* text, const char*) { return text; }

}  // namespace

std::string SystemText(int error) {
  char buffer[256] = "";
  return textOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

SocketStream::SocketStream(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

SocketStream::~SocketStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t SocketStream::Read(std::span<std::byte> buffer) {
  while (true) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    throw Error("read " + peer_ + ": " + SystemText(errno));
  }
}

void SocketStream::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("write " + peer_ + ": " + SystemText(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

}  // namespace git
