#include "lib/git/transport/ssh/sshSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/globalInit.h"
#include "lib/git/transport/ssh/agentFilter.h"
#include "lib/git/transport/ssh/jumpTunnel.h"
#include "lib/git/transport/ssh/knownHosts.h"
#include "lib/git/transport/ssh/privateKeyFile.h"
#include "lib/git/transport/ssh/proxyCommand.h"
#include "lib/git/transport/timeouts.h"
#include "lib/platform.h"
#include "lib/quote.h"
#include "lib/stop.h"
#include "lib/systemError.h"

namespace git {
namespace {

constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";
constexpr auto kStepBound = std::chrono::minutes(1);
constexpr auto kTick = std::chrono::milliseconds(50);

// Reads a whole file; an error text (the system's) when it can't be read.
std::string readText(const std::string& path, std::string& text) {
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

// Whether nothing is at path (the file or a directory on the way to it absent).
bool missing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

UniqueFd dial(const std::string& host, int port) {
  auto dialed = Dial(host, port);
  if (auto* failure = std::get_if<DialFailure>(&dialed)) {
    if (failure->stage == DialFailure::Stage::kLookup)
      throw Error("dial tcp: lookup " + host + ": " + failure->reason);
    throw Error("dial tcp " + JoinHostPort(host, port) + ": connect: " + failure->reason);
  }
  return std::move(std::get<UniqueFd>(dialed));
}

// The key blobs of the IdentityFile keys, as OpenSSH names an agent key: from the ".pub" beside
// each path, else from the public section of the private key file itself (OpenSSH's own format
// keeps it unencrypted; the private part is never touched). A path with neither names no key.
std::vector<std::string> identityBlobs(const std::vector<std::string>& files) {
  std::vector<std::string> blobs;
  for (const std::string& file : files) {
    std::string text;
    std::string blob;
    if (readText(file + ".pub", text).empty()) blob = PublicKeyBlob(text);
    text.clear();
    if (blob.empty() && readText(file, text).empty()) blob = PrivateKeyFilePublicBlob(text);
    if (!blob.empty()) blobs.push_back(std::move(blob));
  }
  return blobs;
}

// Whether the connection is gone: the server's disconnect message, the end of the stream or an
// error on it, each of which libssh records its own way.
bool hungUp(ssh_session session) {
  return ssh_is_connected(session) == 0 || ssh_get_fd(session) == SSH_INVALID_SOCKET ||
         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

}  // namespace

UniqueFd ConnectAgent(const std::string& socketPath) {
  if (socketPath.empty()) throw Error("SSH_AUTH_SOCK env variable is required");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path))
    throw Error("error connecting to SSH agent: " + Quote(StrError(ENAMETOOLONG)));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  UniqueFd agent = platform::Socket(AF_UNIX, SOCK_STREAM, 0);
  if (agent.Get() < 0 || ::connect(agent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    throw Error("error connecting to SSH agent: " + Quote(StrError(errno)));
  return agent;
}

std::chrono::milliseconds SshStepBound() {
  return std::min<std::chrono::milliseconds>(kStepBound, IdleTimeout());
}

void SshSession::SessionFree::operator()(ssh_session session) const {
  ssh_disconnect(session);
  ssh_free(session);
}

SshSession::SshSession(const SshTarget& target, const std::string& home) : target_(target), home_(home) {
  GlobalInit();
  UniqueFd agent = ConnectAgent(target_.agentSocket);
  readKnownHosts();
  std::string algorithms = hostKeyAlgorithms(KnownHosts(knownHostsText_).KeyTypesFor(target_.knownHostsName));

  UniqueFd socket = openWay();
  agent_ = std::make_unique<AgentFilter>(std::move(agent), identityBlobs(target_.identityFiles),
                                         target_.identitiesOnly);
  session_.reset(ssh_new());
  if (!session_) throw Error("cannot start an SSH session");
  ssh_session session = session_.get();
  bool no = false;
  unsigned int port = static_cast<unsigned int>(target_.port);
  int fd = socket.Get();
  std::string sshDir = home_ + "/.ssh";
  // Nothing but these options: no ssh_config, no key files, no known hosts of libssh's choosing.
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, target_.host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, target_.user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_SSH_DIR, sshDir.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK)
    throw Error(std::string("ssh: setting up the session: ") + ssh_get_error(session));
  socket.Release();  // libssh closes it from here on
  UniqueFd agentEnd = agent_->TakeClientEnd();
  if (agentEnd.Valid() && ssh_set_agent_socket(session, agentEnd.Get()) == SSH_OK) agentEnd.Release();

  ssh_set_blocking(session, 0);
  int connected = Drive([&] { return ssh_connect(session); }, SSH_AGAIN, std::string(kHandshakeFailed),
                        [&] { failHandshake(ssh_get_error(session)); });
  if (connected != SSH_OK) failHandshake(ssh_get_error(session));
  checkHostKey();
  authenticate();
}

SshSession::~SshSession() = default;

// Every known-hosts file is read before anything goes to the server, the user's and then the
// system's, as OpenSSH has them. A missing file counts as empty; a file of the user's that exists
// but can't be read stops the connection when none of the user's could be read. The system's
// files are taken when readable and passed over otherwise.
void SshSession::readKnownHosts() {
  bool anyRead = false;
  std::string firstError;
  auto read = [&](const std::string& file, bool users) {
    std::string text;
    std::string error = readText(file, text);
    if (error.empty()) {
      anyRead = anyRead || users;
      (knownHostsText_ += text) += "\n";
    } else if (users && firstError.empty() && !missing(file)) {
      firstError = error;
    }
  };
  for (const std::string& file : target_.knownHostsFiles) read(file, true);
  for (const std::string& file : target_.globalKnownHostsFiles) read(file, false);
  if (!anyRead) knownHostsError_ = firstError;
}

UniqueFd SshSession::openWay() {
  if (!target_.proxyCommand.empty()) {
    proxy_ = std::make_unique<ProxyCommand>(target_.proxyCommand);
    return proxy_->TakeConnection();
  }
  if (!target_.proxyJump.empty()) {
    tunnel_ = std::make_unique<JumpTunnel>(target_, home_);
    return tunnel_->TakeConnection();
  }
  return dial(target_.host, target_.port);
}

std::string SshSession::ProxyFailure() {
  if (proxy_) {
    std::string line = proxy_->LastErrorLine();
    if (!line.empty()) return "proxy command: " + line;
  }
  return "";
}

void SshSession::failHandshake(const std::string& reason) {
  std::string proxy = ProxyFailure();
  throw Error(std::string(kHandshakeFailed) + (proxy.empty() ? reason : proxy));
}

int SshSession::Drive(const std::function<int()>& step, int again, const std::string& prefix,
                      const std::function<void()>& closed) {
  auto deadline = std::chrono::steady_clock::now() + SshStepBound();
  ssh_session session = session_.get();
  for (;;) {
    int result = step();
    if (result != again) return result;
    stop::ThrowIfRequested();
    if (hungUp(session)) {
      closed();
      throw Error(prefix + "connection closed");  // closed() is meant to throw its own text
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw Error(prefix + StrError(ETIMEDOUT));
    auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, kTick);
    pollfd waiting{ssh_get_fd(session), POLLIN, 0};
    ::poll(&waiting, 1,
           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
  }
}

void SshSession::checkHostKey() {
  std::string prefix = std::string(kHandshakeFailed) + "Host key verification: ";
  if (!knownHostsError_.empty()) throw Error(prefix + knownHostsError_);
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_.get(), &key) != SSH_OK)
    throw Error(std::string(kHandshakeFailed) + ssh_get_error(session_.get()));
  std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> keyOwner(key, ssh_key_free);
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) throw Error(prefix + "unreadable server key");
  std::optional<std::string> wire = DecodeBase64(base64);
  ssh_string_free_char(base64);
  if (!wire) throw Error(prefix + "unreadable server key");
  // The host as the messages name it: the alias the key is listed under, or the address dialled.
  bool aliased = target_.knownHostsName != KnownHostsName(target_.host, target_.port);
  std::string address = aliased ? target_.knownHostsName : JoinHostPort(target_.host, target_.port);
  std::string type = ssh_key_type_to_char(ssh_key_type(key));
  switch (KnownHosts(knownHostsText_).Check(target_.knownHostsName, *wire)) {
    case HostKeyVerdict::kAccepted:
      return;
    case HostKeyVerdict::kNoEntry:
      throw Error(prefix + "no hostkey for " + address);
    case HostKeyVerdict::kMismatch:
      throw Error(prefix + "key mismatch for " + address + ": the " + type +
                  " key the server presents is not listed in known_hosts");
    case HostKeyVerdict::kRevoked:
      throw Error(prefix + "the " + type + " key of " + address + " is revoked in known_hosts");
    case HostKeyVerdict::kCertAuthorityOnly:
      // libssh negotiates certificate host keys but offers no way to check the authority's
      // signature, so none is asked for and a certificate authority alone can't vouch.
      throw Error(prefix +
                  "host certificates are not supported: known_hosts names only a certificate authority "
                  "(@cert-authority) for " +
                  address);
  }
}

// Driven step by step rather than left to libssh's blocking calls: an sshd that has refused
// MaxAuthTries keys hangs up, and libssh 0.10 would go on waiting for its answer on the closed
// connection.
void SshSession::authenticate() {
  ssh_session session = session_.get();
  std::string attempted = "none";
  auto unable = [&] {
    throw Error(std::string(kHandshakeFailed) + "ssh: unable to authenticate, attempted methods [" +
                attempted + "], no supported methods remain");
  };
  std::string prefix(kHandshakeFailed);
  int result = Drive([&] { return ssh_userauth_none(session, nullptr); }, SSH_AUTH_AGAIN, prefix, unable);
  if (result == SSH_AUTH_SUCCESS) return;
  if (result != SSH_AUTH_ERROR && (ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
    attempted += " publickey";
    result = Drive([&] { return ssh_userauth_agent(session, nullptr); }, SSH_AUTH_AGAIN, prefix, unable);
    if (result == SSH_AUTH_SUCCESS) return;
  }
  if (hungUp(session)) unable();
  if (result == SSH_AUTH_ERROR) throw Error(prefix + ssh_get_error(session));
  unable();
}

}  // namespace git
