#include "commands/develop/transferGate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "lib/asciiText.h"
#include "lib/git/errors.h"
#include "lib/git/transport/ssh/sshConfig.h"
#include "lib/git/transport/url.h"
#include "lib/stop.h"

std::string ServerOf(const git::Url& url, const std::string& home) {
  if (url.scheme == "file") return "file://";
  std::string host = url.host;
  int port = url.EffectivePort();
  if (url.scheme == "ssh") {
    // Host aliases of ~/.ssh/config that lead to one server count as that server; a config that
    // can't be read leaves the URL's own host, and the clone fails on its own.
    try {
      git::SshTarget target = git::ResolveSshTarget(home, url.host, url.port, url.user);
      host = target.host;
      port = target.port;
    } catch (const git::Error&) {
    }
  }
  host = AsciiLower(host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return url.scheme + "://" + host + ":" + std::to_string(port);
}

TransferGate::TransferGate(int perServer, int perSshServer)
    : perServer_(perServer), perSshServer_(perSshServer) {}

TransferGate::Slot TransferGate::Enter(const git::Url& url) {
  const char* home = std::getenv("HOME");
  std::string server = ServerOf(url, home != nullptr ? home : "");
  const int limit = url.scheme == "ssh" ? perSshServer_ : perServer_;
  std::unique_lock lock(mutex_);
  // A transfer that has not begun when the user stops the run never begins.
  while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return inUse_[server] < limit; }))
    stop::ThrowIfRequested();
  stop::ThrowIfRequested();
  ++inUse_[server];
  return Slot(this, server);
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
