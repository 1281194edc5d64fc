/*
 * Relays SSH agent messages between a session and the user's agent, one length-prefixed message at
 * a time, and rewrites the key list on its way back. The constructor makes a socket pair and
 * starts a thread in serve(), which reads a request from server_, passes it to agent_, and writes
 * the answer or a failure back before it takes the next request. Key lists go through
 * ReorderIdentities, which matches keys by the blobs PublicKeyBlob extracts. The thread uses
 * agent_, server_, preferred_ and only_ without a lock, so they must stay untouched until the
 * destructor has joined it.
 */
#include "lib/git/transport/ssh/agentFilter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "lib/git/transport/ssh/knownHosts.h"
#include "lib/git/transport/ssh/sshSession.h"
#include "lib/platform.h"

namespace git {
namespace {

// The agent protocol's messages (draft-miller-ssh-agent): a 32-bit length, then the type.
constexpr unsigned char kFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr uint32_t kMaxMessage = 256 * 1024;  // the limit OpenSSH's agent sets itself

// Big-endian, and the caller must have checked that four bytes are there. The casts to unsigned
// char keep a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t readUint32(std::string_view bytes) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
}

void appendUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// One length-prefixed string at the front of bytes, consumed; none when it runs past the end.
std::optional<std::string_view> takeString(std::string_view& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  uint32_t length = readUint32(bytes);
  // Compared by subtraction because 4 + length is 32-bit arithmetic and would wrap for a length
  // such as 0xfffffffe; the check above keeps the subtraction from going below zero.
  if (bytes.size() - 4 < length) return std::nullopt;
  std::string_view value = bytes.substr(4, length);
  bytes.remove_prefix(4 + length);
  return value;
}

// Reads size bytes; with a bound, waits no longer than that for each piece.
bool readExactly(int fd, char* data, size_t size, std::optional<std::chrono::milliseconds> bound) {
  while (size > 0) {
    if (bound) {
      pollfd waiting{fd, POLLIN, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(bound->count()));
      if (ready < 0 && errno == EINTR) continue;
      // Zero from poll means the bound ran out, which fails the read just as an error does.
      if (ready <= 0) return false;
    }
    ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = platform::Send(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// One message without its length; none at the end of the stream or on a message too long.
std::optional<std::string> readMessage(int fd,
                                       std::optional<std::chrono::milliseconds> bound = std::nullopt) {
  char header[4];
  if (!readExactly(fd, header, sizeof header, bound)) return std::nullopt;
  uint32_t length = readUint32(std::string_view(header, 4));
  // Checked before the body is allocated, so a bad length can't ask for gigabytes. Refusing zero
  // also guarantees a first byte, which serve() reads as the message type.
  if (length == 0 || length > kMaxMessage) return std::nullopt;
  std::string body(length, '\0');
  if (!readExactly(fd, body.data(), length, bound)) return std::nullopt;
  return body;
}

bool writeMessage(int fd, std::string_view body) {
  std::string framed;
  appendUint32(framed, static_cast<uint32_t>(body.size()));
  framed += body;
  return writeAll(fd, framed);
}

}  // namespace

std::string PublicKeyBlob(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return {};
  text.remove_prefix(space);
  // With nothing but blanks left the search gives npos, and remove_prefix past the end is
  // undefined, so the result is clamped to the size. The base64 text is then empty.
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  std::string_view base64 = text.substr(0, std::min(text.find_first_of(" \t\r\n"), text.size()));
  return DecodeBase64(base64).value_or("");
}

std::string ReorderIdentities(std::string_view answer, const std::vector<std::string>& preferred, bool only) {
  // Five bytes are the least an answer can have: the type and the 32-bit count. A failure message
  // from the agent leaves here too.
  if (answer.size() < 5 || static_cast<unsigned char>(answer[0]) != kIdentitiesAnswer)
    return std::string(answer);
  std::string_view rest = answer.substr(5);
  uint32_t count = readUint32(answer.substr(1));
  struct Identity {
    std::string_view blob, comment;
  };
  std::vector<Identity> identities;
  // The count comes from the agent and is used for nothing but this loop: a count larger than the
  // entries present ends at the first takeString that fails, and the whole answer goes back as it
  // came.
  for (uint32_t i = 0; i < count; ++i) {
    auto blob = takeString(rest);
    auto comment = blob ? takeString(rest) : std::nullopt;
    if (!comment) return std::string(answer);
    identities.push_back({*blob, *comment});
  }
  // The outer loop runs over preferred, so its order decides. With k1 to k4 from the agent and k4,
  // k2 preferred, the result is k4, k2, k1, k3, or just k4, k2 with only set. A blob preferred
  // twice is taken once, and one the agent lacks is skipped.
  std::vector<Identity> chosen;
  for (const std::string& wanted : preferred)
    for (const Identity& identity : identities)
      if (identity.blob == wanted && std::none_of(chosen.begin(), chosen.end(), [&](const Identity& taken) {
            return taken.blob == wanted;
          }))
        chosen.push_back(identity);
  if (!only)
    for (const Identity& identity : identities)
      if (std::find(preferred.begin(), preferred.end(), identity.blob) == preferred.end())
        chosen.push_back(identity);
  std::string out(1, static_cast<char>(kIdentitiesAnswer));
  appendUint32(out, static_cast<uint32_t>(chosen.size()));
  for (const Identity& identity : chosen) {
    appendUint32(out, static_cast<uint32_t>(identity.blob.size()));
    out += identity.blob;
    appendUint32(out, static_cast<uint32_t>(identity.comment.size()));
    out += identity.comment;
  }
  return out;
}

AgentFilter::AgentFilter(UniqueFd agent, std::vector<std::string> preferred, bool only)
    : agent_(std::move(agent)), preferred_(std::move(preferred)), only_(only) {
  if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, server_, client_))
    return;  // the session then finds no agent
  // Started last, once the members and both socket ends that serve() may need are in place.
  thread_ = std::thread([this] { serve(); });
}

AgentFilter::~AgentFilter() {
  // Wakes the serving thread if the session still holds its end open.
  if (server_.Valid()) ::shutdown(server_.Get(), SHUT_RDWR);
  // There is no thread to join when the socket pair could not be made. Otherwise the join has to
  // finish before the members are destroyed, as serve() still uses them.
  if (thread_.joinable()) thread_.join();
}

void AgentFilter::serve() {
  const std::string failure(1, static_cast<char>(kFailure));
  // Read without a bound, since a session may go a long time between requests; the loop ends when
  // the session closes its end or sends a length readMessage refuses.
  while (std::optional<std::string> request = readMessage(server_.Get())) {
    std::optional<std::string> answer;
    // An agent that does not answer (one waiting for a confirmation nobody gives) fails the
    // request after the step bound rather than holding the session.
    if (writeMessage(agent_.Get(), *request)) answer = readMessage(agent_.Get(), SshStepBound());
    // The request's type decides here, while ReorderIdentities checks the answer's own type, so a
    // refusal to list keys passes through unchanged.
    if (answer && static_cast<unsigned char>((*request)[0]) == kRequestIdentities)
      answer = ReorderIdentities(*answer, preferred_, only_);
    if (!writeMessage(server_.Get(), answer ? *answer : failure)) return;
  }
}

}  // namespace git
