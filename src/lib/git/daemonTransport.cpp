#include "lib/git/daemonTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "lib/git/errors.h"
#include "lib/git/pktLine.h"
#include "lib/git/socketStream.h"
#include "lib/systemError.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

constexpr int kDefaultPort = 9418;

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

// connect(2) that an interrupting signal does not abandon: the connection goes on in the
// background, so wait for it instead of calling connect again.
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

// "host:port" as dialled, with brackets around an IPv6 literal.
std::string hostText(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

class DaemonTransport : public Transport {
 public:
  explicit DaemonTransport(const Url& url) : url_(url) {}

  Reader& Advertisement() override {
    if (!stream_) connect();
    return *stream_;
  }

  Reader& Request(std::span<const std::byte> request) override {
    if (!stream_) connect();
    stream_->Write(request);
    return *stream_;
  }

 private:
  void connect() {
    int port = url_.port.value_or(kDefaultPort);
    std::string address = hostText(url_.host) + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList addresses;
    int rc = ::getaddrinfo(url_.host.c_str(), std::to_string(port).c_str(), &hints, &addresses.head);
    if (rc != 0) throw Error("lookup " + url_.host + ": " + gai_strerror(rc));
    int lastError = ECONNREFUSED;
    for (addrinfo* a = addresses.head; a != nullptr; a = a->ai_next) {
      UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd.Valid()) {
        lastError = errno;
        continue;
      }
      lastError = connectFully(fd.Get(), a->ai_addr, a->ai_addrlen);
      if (lastError == 0) {
        // The request and the answers are small pkt-lines that must not wait for Nagle's timer.
        int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        stream_.emplace(fd.Release(), address);
        break;
      }
    }
    if (!stream_) throw Error("connect " + address + ": " + StrError(lastError));

    // A path "/~user/..." names a user's directory, which the daemon expects without the slash.
    std::string path = url_.path;
    if (path.starts_with("/~")) path.erase(0, 1);
    std::string host = hostText(url_.host);
    if (url_.port) host += ":" + std::to_string(*url_.port);
    std::string line = "git-upload-pack " + path;
    line += '\0';
    line += "host=" + host;
    line += '\0';
    std::string request;
    AppendPktLine(request, line);
    stream_->Write(std::as_bytes(std::span(request)));
  }

  Url url_;
  std::optional<SocketStream> stream_;
};

}  // namespace

std::unique_ptr<Transport> OpenDaemonTransport(const Url& url) {
  return std::make_unique<DaemonTransport>(url);
}

}  // namespace git
