#include "commands/develop/transferGate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "lib/git/errors.h"
#include "lib/git/transport/ssh/sshConfig.h"
#include "lib/git/transport/url.h"

namespace {

int defaultPort(const std::string& scheme) {
  if (scheme == "git") return 9418;
  if (scheme == "ssh") return 22;
  if (scheme == "https") return 443;
  return 80;
}

}  // namespace

std::optional<std::string> ServerOf(const std::string& url, const std::string& home) {
  git::Url parsed;
  try {
    parsed = git::ParseUrl(url);
  } catch (const git::Error&) {
    return std::nullopt;
  }
  if (parsed.scheme == "file") return "file://";
  if (parsed.scheme == "ssh") {
    // Host aliases of ~/.ssh/config that lead to one server count as that server; a config that
    // can't be read leaves the URL's own host, and the clone fails on its own.
    try {
      git::SshTarget target = git::ResolveSshTarget(home, parsed.host, parsed.port, parsed.user);
      parsed.host = target.host;
      parsed.port = target.port;
    } catch (const git::Error&) {
    }
  }
  std::string host = parsed.host;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return parsed.scheme + "://" + host + ":" + std::to_string(parsed.port.value_or(defaultPort(parsed.scheme)));
}

TransferGate::TransferGate(int perServer, int perSshServer) : perServer_(perServer), perSshServer_(perSshServer) {}

TransferGate::Slot TransferGate::Enter(const std::string& url) {
  const char* home = std::getenv("HOME");
  std::optional<std::string> server = ServerOf(url, home != nullptr ? home : "");
  if (!server) return Slot(nullptr, "");
  const int limit = server->starts_with("ssh://") ? perSshServer_ : perServer_;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return inUse_[*server] < limit; });
  ++inUse_[*server];
  return Slot(this, *server);
}

void TransferGate::leave(const std::string& server) {
  {
    std::lock_guard lock(mutex_);
    if (--inUse_[server] == 0) inUse_.erase(server);
  }
  changed_.notify_all();
}

TransferGate::Slot::~Slot() {
  if (gate_ != nullptr) gate_->leave(server_);
}
