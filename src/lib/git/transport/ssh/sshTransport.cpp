#include "lib/git/transport/ssh/sshTransport.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "lib/asciiText.h"
#include "lib/git/errors.h"
#include "lib/git/transport/ssh/sshConfig.h"
#include "lib/git/transport/ssh/sshSession.h"
#include "lib/git/transport/statefulTransport.h"
#include "lib/git/transport/timeouts.h"
#include "lib/stop.h"
#include "lib/systemError.h"

namespace git {
namespace {

constexpr int kPollMillis = 200;
constexpr size_t kStderrKept = 4096;

struct ChannelDeleter {
  void operator()(ssh_channel channel) const {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

// The remote shell sees the path as one word, whatever it holds: single quotes, with an
// embedded quote closed, escaped and reopened.
std::string remoteCommand(std::string path) {
  // ssh://host/~user/repo means ~user/repo, as git reads it.
  if (path.size() > 1 && path[0] == '/' && path[1] == '~') path.erase(0, 1);
  std::string command = "git-upload-pack '";
  for (char c : path) {
    if (c == '\'')
      command += "'\\''";
    else
      command += c;
  }
  return command + "'";
}

// The transport is its own connection: the exec channel, read with the idle bound.
class SshTransport : public StatefulTransport, public Connection {
 public:
  SshTransport(const Url& url, ProtocolVersion version) : url_(url), version_(version) {}

  size_t Read(std::span<std::byte> buffer) override;

  void Write(std::span<const std::byte> bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int wrote =
          ssh_channel_write(channel_.get(), bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
      if (wrote == SSH_ERROR) throw Error(failure("sending the request"));
      sent += static_cast<size_t>(wrote);
    }
  }

 private:
  Connection& Connect() override {
    connect();
    return *this;
  }
  void connect();
  void drainStderr();
  [[noreturn]] void failAtEnd();
  std::string failure(std::string_view what) const {
    return "ssh: " + std::string(what) + ": " + ssh_get_error(session_->Get());
  }

  Url url_;
  ProtocolVersion version_;
  std::unique_ptr<SshSession> session_;
  ChannelPtr channel_;
  bool received_ = false;
  std::string stderr_;
};

void SshTransport::connect() {
  // The session reaches the agent (the configuration's or SSH_AUTH_SOCK's) before the server.
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr ? home : "";
  SshTarget target = ResolveSshTarget(homeDir, url_.host, url_.port, url_.user);
  session_ = std::make_unique<SshSession>(target, homeDir);
  ssh_session session = session_->Get();

  std::string opening = "ssh: opening a channel: ";
  auto closed = [&] { throw Error(opening + ssh_get_error(session)); };
  channel_.reset(ssh_channel_new(session));
  if (!channel_) throw Error(failure("opening a channel"));
  ssh_channel channel = channel_.get();
  if (session_->Drive([&] { return ssh_channel_open_session(channel); }, SSH_AGAIN, opening, closed) !=
      SSH_OK)
    throw Error(failure("opening a channel"));
  // An sshd that does not accept the variable (no AcceptEnv GIT_PROTOCOL) refuses the request; the
  // session goes on and upload-pack answers in version 0.
  if (version_ == ProtocolVersion::kV2)
    session_->Drive([&] { return ssh_channel_request_env(channel, "GIT_PROTOCOL", "version=2"); }, SSH_AGAIN,
                    opening, closed);
  std::string command = remoteCommand(url_.path);
  if (session_->Drive([&] { return ssh_channel_request_exec(channel, command.c_str()); }, SSH_AGAIN,
                      "ssh: starting git-upload-pack: ", closed) != SSH_OK)
    throw Error(failure("starting git-upload-pack"));
  // From here on the channel is read with a bound of its own (Read).
  ssh_set_blocking(session, 1);
}

// Whatever the server writes to standard error is taken as it comes, so that a talkative server
// never stalls the channel; the tail is kept for the error text.
void SshTransport::drainStderr() {
  char buffer[4096];
  for (;;) {
    int got = ssh_channel_read_nonblocking(channel_.get(), buffer, sizeof(buffer), 1);
    if (got <= 0) return;
    stderr_.append(buffer, static_cast<size_t>(got));
    if (stderr_.size() > 2 * kStderrKept) stderr_.erase(0, stderr_.size() - kStderrKept);
  }
}

size_t SshTransport::Read(std::span<std::byte> buffer) {
  if (!channel_) return 0;
  uint32_t want = static_cast<uint32_t>(std::min<size_t>(buffer.size(), 1u << 30));
  auto deadline = std::chrono::steady_clock::now() + IdleTimeout();
  for (;;) {
    stop::ThrowIfRequested();
    drainStderr();
    int got = ssh_channel_read_timeout(channel_.get(), buffer.data(), want, 0, kPollMillis);
    if (got > 0) {
      received_ = true;
      return static_cast<size_t>(got);
    }
    if (got == SSH_ERROR) throw Error(failure("reading from the server"));
    if (std::chrono::steady_clock::now() >= deadline)
      throw Error("ssh: reading from the server: " + StrError(ETIMEDOUT));
    // A zero-length read may only be the poll's timeout: the end is the channel's EOF.
    if ((ssh_channel_is_eof(channel_.get()) || !ssh_channel_is_open(channel_.get())) &&
        ssh_channel_poll(channel_.get(), 0) <= 0) {
      drainStderr();
      int status = ssh_channel_get_exit_status(channel_.get());
      if (status > 0 || (!received_ && !stderr_.empty())) failAtEnd();
      return 0;
    }
  }
}

void SshTransport::failAtEnd() {
  std::string text = stderr_;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string lower = AsciiLower(text);
  bool noProgram = lower.find("command not found") != std::string::npos;
  for (const char* notFound :
       {"does not appear to be a git repository", "not found", "does not exist", "not exported"}) {
    if (!noProgram && lower.find(notFound) != std::string::npos) throw Error("repository not found");
  }
  if (text.empty())
    text = "git-upload-pack ended with status " + std::to_string(ssh_channel_get_exit_status(channel_.get()));
  throw Error("ssh: remote git-upload-pack failed: " + text);
}

}  // namespace

std::unique_ptr<Transport> OpenSshTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<SshTransport>(url, version);
}

}  // namespace git
