// The agent filter reads the user's agent's answers (1Password, Secretive, a hardware-key agent:
// not all of them OpenSSH's) and rebuilds the identities list. Any answer must be passed on or
// rebuilt without fault, through the filter's own framing; the rebuilt list holds only keys the
// agent listed. The private key files whose public half names a key are read here too.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "fuzzing.h"
#include "lib/git/transport/ssh/agentFilter.h"
#include "lib/git/transport/ssh/privateKeyFile.h"
#include "lib/platform.h"

namespace {

// The identities of an answer (type 12), or none when it can't be read.
std::optional<std::vector<std::string>> blobs(std::string_view answer) {
  auto number = [](std::string_view bytes) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
  };
  if (answer.size() < 5 || answer[0] != 12) return std::nullopt;
  uint32_t count = number(answer.substr(1));
  answer.remove_prefix(5);
  std::vector<std::string> found;
  for (uint32_t i = 0; i < count; ++i) {
    for (int part = 0; part < 2; ++part) {
      if (answer.size() < 4 || answer.size() - 4 < number(answer)) return std::nullopt;
      uint32_t length = number(answer);
      if (part == 0) found.emplace_back(answer.substr(4, length));
      answer.remove_prefix(4 + length);
    }
  }
  return found;
}

void throughTheFilter(std::string_view agentBytes, const std::vector<std::string>& preferred, bool only) {
  UniqueFd ours, theirs;
  if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, ours, theirs)) std::abort();
  if (::write(theirs.Get(), agentBytes.data(), agentBytes.size()) != static_cast<ssize_t>(agentBytes.size()))
    return;
  ::shutdown(theirs.Get(), SHUT_WR);
  git::AgentFilter filter(std::move(ours), preferred, only);
  UniqueFd client = filter.TakeClientEnd();
  const char request[] = {0, 0, 0, 1, 11};
  if (::write(client.Get(), request, sizeof request) != sizeof request) return;
  // One answer back, whatever the agent said: its length, then that many bytes.
  auto readExactly = [&](char* into, size_t wanted) {
    while (wanted > 0) {
      ssize_t got = ::read(client.Get(), into, wanted);
      if (got < 0 && errno == EINTR) continue;  // libFuzzer's timer
      if (got <= 0) std::abort();
      into += got;
      wanted -= static_cast<size_t>(got);
    }
  };
  unsigned char header[4];
  readExactly(reinterpret_cast<char*>(header), 4);
  size_t length = size_t{header[0]} << 24 | size_t{header[1]} << 16 | size_t{header[2]} << 8 | header[3];
  if (length == 0 || length > (256u << 10)) std::abort();
  std::string answer(length, '\0');
  readExactly(answer.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  uint8_t choice = input.Byte();
  std::string_view rest = input.Rest();
  if (choice & 0x80) {
    // A private key file, or a .pub.
    std::string blob = git::PrivateKeyFilePublicBlob(rest);
    if (!blob.empty() && rest.find("-----BEGIN OPENSSH PRIVATE KEY-----") == std::string_view::npos)
      std::abort();
    git::PublicKeyBlob(rest);
    return 0;
  }
  bool only = choice & 1;
  // The answer as the agent sends it: a 4-byte length, then the message.
  std::string_view message = rest.size() >= 4 ? rest.substr(4) : std::string_view();
  std::optional<std::vector<std::string>> listed = blobs(message);
  std::vector<std::string> preferred;
  // Prefer some of the agent's own keys (by position) and one it does not have.
  for (size_t i = 0; listed && i < listed->size() && i < 8; ++i)
    if (choice & (2 << (i % 6))) preferred.push_back((*listed)[i]);
  if (choice & 0x40) preferred.emplace_back("\0\0\0\x0bssh-ed25519", 15);
  std::string rebuilt = git::ReorderIdentities(message, preferred, only);
  std::optional<std::vector<std::string>> kept = blobs(rebuilt);
  if (listed.has_value() != kept.has_value()) std::abort();
  if (kept) {
    for (const std::string& blob : *kept)
      if (std::find(listed->begin(), listed->end(), blob) == listed->end()) std::abort();
    // Without "only" every key the agent listed is still there (a key listed twice may be once).
    if (!only)
      for (const std::string& blob : *listed)
        if (std::find(kept->begin(), kept->end(), blob) == kept->end()) std::abort();
  } else if (rebuilt != message) {
    std::abort();
  }
  if (choice & 0x20) throughTheFilter(rest, preferred, only);
  return 0;
}
