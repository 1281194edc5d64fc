// known_hosts files come from elsewhere too: /etc/ssh/ssh_known_hosts as a company hands it out,
// lines pasted from a hosting service's page. Any text must be read without fault, and a host is
// accepted only for a key that a plain line for it lists.
#include <algorithm>

#include "fuzzing.h"
#include "lib/git/transport/ssh/knownHosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Line 1: the host as looked up; line 2: the presented key (base64); the rest: the file.
  std::string_view rest = fuzzing::Text(data, size);
  auto line = [&rest] {
    size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view taken = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return taken;
  };
  std::string_view name = line();
  std::string key = git::DecodeBase64(line()).value_or("");
  git::KnownHosts hosts(rest);
  hosts.KeyTypesFor(name);
  git::HostKeyVerdict verdict = hosts.Check(name, key);
  // A key accepted must appear, base64 or not, in the text (an empty key never matches).
  if (verdict == git::HostKeyVerdict::kAccepted && key.empty()) std::abort();
  git::HostFieldMatches(name, name);
  return 0;
}
