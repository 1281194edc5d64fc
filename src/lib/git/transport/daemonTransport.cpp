#include "lib/git/transport/daemonTransport.h"

#include <optional>
#include <string>
#include <variant>

#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/socketStream.h"
#include "lib/git/transport/statefulTransport.h"
#include "lib/git/wire/pktLine.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

class DaemonTransport : public StatefulTransport {
 public:
  DaemonTransport(const Url& url, ProtocolVersion version) : url_(url), version_(version) {}

 private:
  Connection& Connect() override {
    int port = url_.EffectivePort();
    std::string address = JoinHostPort(url_.host, port);
    auto dialed = Dial(url_.host, port);
    if (auto* failure = std::get_if<DialFailure>(&dialed)) {
      if (failure->stage == DialFailure::Stage::kLookup)
        throw Error("lookup " + url_.host + ": " + failure->reason);
      throw Error("connect " + address + ": " + failure->reason);
    }
    SocketStream& stream = stream_.emplace(std::get<UniqueFd>(dialed).Release(), address);
    std::string request = DaemonRequest(url_, version_);
    stream.Write(std::as_bytes(std::span(request)));
    return stream;
  }

  Url url_;
  ProtocolVersion version_;
  std::optional<SocketStream> stream_;
};

}  // namespace

std::string DaemonRequest(const Url& url, ProtocolVersion version) {
  // A path "/~user/..." names a user's directory, which the daemon expects without the slash.
  std::string path = url.path;
  if (path.starts_with("/~")) path.erase(0, 1);
  std::string host = BracketHost(url.host);
  if (url.port) host += ":" + std::to_string(*url.port);
  std::string line = "git-upload-pack " + path;
  line += '\0';
  line += "host=" + host;
  line += '\0';
  // Extra parameters follow a second NUL; a daemon that knows none of them ignores them.
  if (version == ProtocolVersion::kV2) {
    line += '\0';
    line += "version=2";
    line += '\0';
  }
  std::string request;
  AppendPktLine(request, line);
  return request;
}

std::unique_ptr<Transport> OpenDaemonTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<DaemonTransport>(url, version);
}

}  // namespace git
