#include "lib/git/transport/sshTransport.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/globalInit.h"
#include "lib/git/transport/knownHosts.h"
#include "lib/platform.h"
#include "lib/quote.h"
#include "lib/systemError.h"
#include "lib/uniqueFd.h"

namespace git {
namespace {

constexpr int kDefaultPort = 22;
constexpr const char* kDefaultUser = "git";
constexpr int kPollMillis = 200;
constexpr size_t kStderrKept = 4096;
constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";

struct SessionDeleter {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct ChannelDeleter {
  void operator()(ssh_channel channel) const {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;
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

// The agent must answer before anything goes to the server.
std::string checkAgent() {
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  if (socketPath == nullptr || *socketPath == '\0') throw Error("SSH_AUTH_SOCK env variable is required");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socketPath) >= sizeof(address.sun_path))
    throw Error("error connecting to SSH agent: " + Quote(StrError(ENAMETOOLONG)));
  std::strcpy(address.sun_path, socketPath);
  UniqueFd agent = platform::Socket(AF_UNIX, SOCK_STREAM, 0);
  if (agent.Get() < 0 || ::connect(agent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    throw Error("error connecting to SSH agent: " + Quote(StrError(errno)));
  return socketPath;
}

// Reads known_hosts; an error text (the system's) when it can't be read.
std::string readKnownHosts(const std::string& path, std::string& text) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return StrError(errno);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.Get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return StrError(errno);
    if (got == 0) return "";
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Host key algorithms with those of the key types known_hosts lists first, so that a server with
// several keys shows one that can be checked, as OpenSSH orders them.
std::string hostKeyAlgorithms(const std::vector<std::string>& types) {
  static constexpr std::string_view kDefaults[] = {"ssh-ed25519",         "ecdsa-sha2-nistp521",
                                                   "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                                                   "rsa-sha2-512",        "rsa-sha2-256"};
  std::vector<std::string_view> order;
  for (const std::string& type : types) {
    for (std::string_view algorithm : kDefaults) {
      bool same = type == "ssh-rsa" ? algorithm.substr(0, 4) == "rsa-" : algorithm == type;
      if (same && std::find(order.begin(), order.end(), algorithm) == order.end()) order.push_back(algorithm);
    }
  }
  for (std::string_view algorithm : kDefaults)
    if (std::find(order.begin(), order.end(), algorithm) == order.end()) order.push_back(algorithm);
  std::string list;
  for (std::string_view algorithm : order) (list += list.empty() ? "" : ",") += algorithm;
  return list;
}

UniqueFd dial(const std::string& host, int port) {
  auto dialed = Dial(host, port);
  if (auto* failure = std::get_if<DialFailure>(&dialed)) {
    if (failure->stage == DialFailure::Stage::kLookup) throw Error("dial tcp: lookup " + host + ": " + failure->reason);
    throw Error("dial tcp " + JoinHostPort(host, port) + ": connect: " + failure->reason);
  }
  return std::move(std::get<UniqueFd>(dialed));
}

class SshTransport : public Transport, public Reader {
 public:
  SshTransport(const Url& url, ProtocolVersion version) : url_(url), version_(version) { GlobalInit(); }

  Reader& Advertisement() override {
    connect();
    return *this;
  }

  Reader& Request(std::span<const std::byte> request) override {
    size_t sent = 0;
    while (sent < request.size()) {
      int wrote = ssh_channel_write(channel_.get(), request.data() + sent,
                                    static_cast<uint32_t>(request.size() - sent));
      if (wrote == SSH_ERROR) throw Error(failure("sending the request"));
      sent += static_cast<size_t>(wrote);
    }
    return *this;
  }

  size_t Read(std::span<std::byte> buffer) override;

 private:
  void connect();
  void checkHostKey(const KnownHosts& knownHosts, const std::string& knownHostsError);
  void authenticate();
  void drainStderr();
  [[noreturn]] void failAtEnd();
  std::string failure(std::string_view what) const {
    return "ssh: " + std::string(what) + ": " + ssh_get_error(session_.get());
  }

  Url url_;
  ProtocolVersion version_;
  int port_ = kDefaultPort;
  SessionPtr session_;
  ChannelPtr channel_;
  bool received_ = false;
  std::string stderr_;
};

void SshTransport::connect() {
  std::string agent = checkAgent();
  port_ = url_.port.value_or(kDefaultPort);
  const char* home = std::getenv("HOME");
  std::string sshDir = std::string(home != nullptr ? home : "") + "/.ssh";
  std::string knownHostsText;
  std::string knownHostsError = readKnownHosts(sshDir + "/known_hosts", knownHostsText);
  KnownHosts knownHosts(knownHostsText);
  std::string name = KnownHostsName(url_.host, port_);
  std::string algorithms = hostKeyAlgorithms(knownHosts.KeyTypesFor(name));

  UniqueFd socket = dial(url_.host, port_);
  session_.reset(ssh_new());
  if (!session_) throw Error("cannot start an SSH session");
  ssh_session session = session_.get();
  std::string user = url_.user.empty() ? kDefaultUser : url_.user;
  bool no = false;
  unsigned int port = static_cast<unsigned int>(port_);
  int fd = socket.Get();
  // Nothing but these options: no ssh_config, no key files, no known hosts of libssh's choosing.
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, url_.host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_SSH_DIR, sshDir.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, agent.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK)
    throw Error(failure("setting up the session"));
  socket.Release();  // libssh closes it from here on
  if (ssh_connect(session) != SSH_OK) throw Error(std::string(kHandshakeFailed) + ssh_get_error(session));
  checkHostKey(knownHosts, knownHostsError);
  authenticate();

  channel_.reset(ssh_channel_new(session));
  if (!channel_ || ssh_channel_open_session(channel_.get()) != SSH_OK)
    throw Error(failure("opening a channel"));
  // An sshd that does not accept the variable (no AcceptEnv GIT_PROTOCOL) refuses the request; the
  // session goes on and upload-pack answers in version 0.
  if (version_ == ProtocolVersion::kV2)
    ssh_channel_request_env(channel_.get(), "GIT_PROTOCOL", "version=2");
  if (ssh_channel_request_exec(channel_.get(), remoteCommand(url_.path).c_str()) != SSH_OK)
    throw Error(failure("starting git-upload-pack"));
}

void SshTransport::checkHostKey(const KnownHosts& knownHosts, const std::string& knownHostsError) {
  std::string prefix = std::string(kHandshakeFailed) + "Host key verification: ";
  if (!knownHostsError.empty()) throw Error(prefix + knownHostsError);
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_.get(), &key) != SSH_OK)
    throw Error(std::string(kHandshakeFailed) + ssh_get_error(session_.get()));
  std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> keyOwner(key, ssh_key_free);
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) throw Error(prefix + "unreadable server key");
  std::optional<std::string> wire = DecodeBase64(base64);
  ssh_string_free_char(base64);
  if (!wire) throw Error(prefix + "unreadable server key");
  std::string address = JoinHostPort(url_.host, port_);
  std::string type = ssh_key_type_to_char(ssh_key_type(key));
  switch (knownHosts.Check(KnownHostsName(url_.host, port_), *wire)) {
    case HostKeyVerdict::kAccepted:
      return;
    case HostKeyVerdict::kNoEntry:
      throw Error(prefix + "no hostkey for " + address);
    case HostKeyVerdict::kMismatch:
      throw Error(prefix + "key mismatch for " + address + ": the " + type +
                  " key the server presents is not listed in known_hosts");
    case HostKeyVerdict::kRevoked:
      throw Error(prefix + "the " + type + " key of " + address + " is revoked in known_hosts");
  }
}

void SshTransport::authenticate() {
  ssh_session session = session_.get();
  int result = ssh_userauth_none(session, nullptr);
  if (result == SSH_AUTH_SUCCESS) return;
  std::string attempted = "none";
  if (result != SSH_AUTH_ERROR && (ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
    attempted += " publickey";
    result = ssh_userauth_agent(session, nullptr);
    if (result == SSH_AUTH_SUCCESS) return;
  }
  if (result == SSH_AUTH_ERROR) throw Error(std::string(kHandshakeFailed) + ssh_get_error(session));
  throw Error(std::string(kHandshakeFailed) + "ssh: unable to authenticate, attempted methods [" + attempted +
              "], no supported methods remain");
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
  for (;;) {
    drainStderr();
    int got = ssh_channel_read_timeout(channel_.get(), buffer.data(), want, 0, kPollMillis);
    if (got > 0) {
      received_ = true;
      return static_cast<size_t>(got);
    }
    if (got == SSH_ERROR) throw Error(failure("reading from the server"));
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
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
