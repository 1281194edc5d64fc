/*
 * Reaches a target through a jump host: it opens an SSH session to that host, a forwarding channel
 * from there to the target, and copies bytes between the channel and one end of a local socket
 * pair. JumpTarget works out which host to connect to from the ProxyJump text. The constructor
 * does the setup on the caller's thread and starts pump() last; from then on the session belongs
 * to that thread until the destructor sets stop_ and joins it.
 */
#include "lib/git/transport/ssh/jumpTunnel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/ssh/sshSession.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {
namespace {

// The longest single poll in this code, and so roughly how long an idle carry() takes to notice
// stop_.
constexpr int kTickMillis = 50;
// Jump hosts whose configurations name one another would otherwise lead on without end.
constexpr int kMaxJumpDepth = 8;
constexpr size_t kChunk = 32768;

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t wrote = platform::Send(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, kTickMillis);
      continue;
    }
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

SshTarget JumpTarget(const std::string& proxyJump, const std::string& home) {
  // The last entry is the hop next to the target. For "one,bob@two:2222" the result is host two,
  // port 2222 and user bob, with "one" left as its own proxyJump.
  size_t comma = proxyJump.rfind(',');
  std::string entry = comma == std::string::npos ? proxyJump : proxyJump.substr(comma + 1);
  std::string before = comma == std::string::npos ? "" : proxyJump.substr(0, comma);
  std::string rest = entry;
  if (rest.rfind("ssh://", 0) == 0) rest.erase(0, 6);
  std::string user;
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    user = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  std::optional<int> port;
  size_t colon = rest.rfind(':');
  // The colons inside a bracketed IPv6 address are not port separators. In "[::1]:22" the
  // separator is the one after the bracket, at index 5; "[::1]" has none, so the port stays unset.
  if (!rest.empty() && rest[0] == '[')
    colon = rest.find("]:") == std::string::npos ? std::string::npos : rest.find("]:") + 1;
  if (colon != std::string::npos) {
    int value = 0;
    std::string digits = rest.substr(colon + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports an error for empty digits but stops quietly at a stray character, so the
    // end check is what refuses "22x".
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535)
      throw Error("ssh: ProxyJump: bad port in " + entry);
    port = value;
    rest.erase(colon);
  }
  if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  if (rest.empty()) throw Error("ssh: ProxyJump: no host in \"" + entry + "\"");
  SshTarget jump = ResolveSshTarget(home, rest, port, user);
  // As OpenSSH's -J: the hops before this one lead to it, whatever its own configuration says.
  if (!before.empty()) {
    jump.proxyJump = before;
    jump.proxyCommand.clear();
  }
  return jump;
}

JumpTunnel::JumpTunnel(const SshTarget& target, const std::string& home)
    : jump_(JumpTarget(target.proxyJump, home)) {
  jump_.jumpDepth = target.jumpDepth + 1;
  // The comparison includes proxyJump because the same host with a different list of hops still
  // left is not a repeat. Longer rings are caught by the depth, where 8 passes and 9 throws. Both
  // checks come before the session is created.
  if ((jump_.host == target.host && jump_.port == target.port && jump_.proxyJump == target.proxyJump) ||
      jump_.jumpDepth > kMaxJumpDepth)
    throw Error("ssh: ProxyJump: " + JoinHostPort(target.host, target.port) + " leads back to itself");
  session_ = std::make_unique<SshSession>(jump_, home);
  ssh_session session = session_->Get();
  channel_ = ssh_channel_new(session);
  if (channel_ == nullptr) throw Error(std::string("ssh: ProxyJump: ") + ssh_get_error(session));
  std::string prefix = "ssh: ProxyJump " + JoinHostPort(jump_.host, jump_.port) + ": opening a channel to " +
                       JoinHostPort(target.host, target.port) + ": ";
  int opened = session_->Drive(
      [&] { return ssh_channel_open_forward(channel_, target.host.c_str(), target.port, "127.0.0.1", 0); },
      SSH_AGAIN, prefix, [&] { throw Error(prefix + "connection closed"); });
  if (opened != SSH_OK) throw Error(prefix + ssh_get_error(session));
  if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, server_, client_)) throw Error(prefix + StrError(errno));
  thread_ = std::thread([this] { pump(); });
}

JumpTunnel::~JumpTunnel() {
  // The order matters: the thread must be finished before the channel it uses is closed and freed,
  // and the channel is freed while session_, a member, still exists.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (channel_ != nullptr) {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
}

// Moves bytes both ways until either side ends; the session is non-blocking and used by this
// thread alone from here on.
void JumpTunnel::pump() {
  carry();
  // Either side's end, or a failure, ends the tunnel: the session over it sees the connection close.
  ::shutdown(server_.Get(), SHUT_RDWR);
}

void JumpTunnel::carry() {
  ssh_session session = session_->Get();
  int socket = server_.Get();
  // Each direction ends on its own, so one side can finish sending and still receive the rest of
  // the answer; the loop runs until both are done.
  bool fromServer = true, toServer = true;
  std::string buffer(kChunk, '\0');
  while (!stop_ && (fromServer || toServer)) {
    pollfd waiting[2] = {{socket, static_cast<short>(toServer ? POLLIN : 0), 0},
                         {ssh_get_fd(session), POLLIN, 0}};
    ::poll(waiting, 2, kTickMillis);
    // Tried on every round, whatever poll said, because libssh may already hold channel data that
    // its socket no longer shows as readable.
    if (fromServer) {
      int got = ssh_channel_read_nonblocking(channel_, buffer.data(), kChunk, 0);
      if (got > 0) {
        if (!sendAll(socket, buffer.data(), static_cast<size_t>(got))) return;
      } else if (got == SSH_ERROR || ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) {
        // Reached only when a read brought no data, so what was buffered has been delivered first.
        // Shutting down just the write half passes the end on and leaves the other direction open.
        fromServer = false;
        ::shutdown(socket, SHUT_WR);
      }
    }
    if (toServer && (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // Must not block, as this thread also carries the other direction.
      ssize_t got = ::recv(socket, buffer.data(), kChunk, MSG_DONTWAIT);
      if (got > 0) {
        for (ssize_t sent = 0; sent < got && !stop_;) {
          int wrote = ssh_channel_write(channel_, buffer.data() + sent, static_cast<uint32_t>(got - sent));
          if (wrote == SSH_ERROR) return;
          // The channel may take part of the data or, with its window full, none; then wait
          // briefly for traffic on the SSH socket and offer the remainder again.
          if (wrote == 0) ::poll(waiting + 1, 1, kTickMillis);
          sent += wrote;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The local side has finished or failed; the end-of-file tells the target so, while its
        // data can still come back.
        toServer = false;
        ssh_channel_send_eof(channel_);
      }
    }
  }
}

}  // namespace git
