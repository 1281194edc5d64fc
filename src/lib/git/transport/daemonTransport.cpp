#include "lib/git/transport/daemonTransport.h"

#include <cerrno>
#include <optional>
#include <string>
#include <variant>

#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/socketStream.h"
#include "lib/git/wire/pktLine.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

class DaemonTransport : public Transport {
 public:
  DaemonTransport(const Url& url, ProtocolVersion version) : url_(url), version_(version) {}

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
    int port = url_.EffectivePort();
    std::string address = JoinHostPort(url_.host, port);
    auto dialed = Dial(url_.host, port);
    if (auto* failure = std::get_if<DialFailure>(&dialed)) {
      if (failure->stage == DialFailure::Stage::kLookup)
        throw Error("lookup " + url_.host + ": " + failure->reason);
      throw Error("connect " + address + ": " + failure->reason);
    }
    stream_.emplace(std::get<UniqueFd>(dialed).Release(), address);

    // A path "/~user/..." names a user's directory, which the daemon expects without the slash.
    std::string path = url_.path;
    if (path.starts_with("/~")) path.erase(0, 1);
    std::string host = BracketHost(url_.host);
    if (url_.port) host += ":" + std::to_string(*url_.port);
    std::string line = "git-upload-pack " + path;
    line += '\0';
    line += "host=" + host;
    line += '\0';
    // Extra parameters follow a second NUL; a daemon that knows none of them ignores them.
    if (version_ == ProtocolVersion::kV2) {
      line += '\0';
      line += "version=2";
      line += '\0';
    }
    std::string request;
    AppendPktLine(request, line);
    stream_->Write(std::as_bytes(std::span(request)));
  }

  Url url_;
  ProtocolVersion version_;
  std::optional<SocketStream> stream_;
};

}  // namespace

std::unique_ptr<Transport> OpenDaemonTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<DaemonTransport>(url, version);
}

}  // namespace git
