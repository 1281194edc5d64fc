#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "lib/git/transport/url.h"

/// Lets at most a bounded number of clones talk to one server at a time; the others wait their
/// turn. A git daemon drops connections beyond its limit (32 by default), an sshd drops handshakes
/// beyond MaxStartups (10), and hundreds of transfers at once would exhaust our own descriptors.
class TransferGate {
 public:
  /// At most perServer transfers at once to one server; at most perSshServer to an SSH server,
  /// where every connection starts with a handshake that sshd counts until it is done.
  TransferGate(int perServer, int perSshServer);
  TransferGate(const TransferGate&) = delete;
  TransferGate& operator=(const TransferGate&) = delete;

  /// A place taken in the gate, given back when dropped.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : gate_(other.gate_), server_(std::move(other.server_)) {
      other.gate_ = nullptr;
    }
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class TransferGate;
    Slot(TransferGate* gate, std::string server) : gate_(gate), server_(std::move(server)) {}
    TransferGate* gate_;
    std::string server_;
  };

  /// Waits until the server that url names has a free place and takes it.
  Slot Enter(const git::Url& url);

 private:
  void leave(const std::string& server);

  int perServer_;
  int perSshServer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> inUse_;
};

/// The server a repository URL reaches, as the gate counts it: "scheme://host:port" with the
/// scheme's default port filled in, "file://" for every local path. An SSH URL counts as the host
/// and port that home's ~/.ssh/config resolves it to.
std::string ServerOf(const git::Url& url, const std::string& home);
