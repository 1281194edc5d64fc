// ~/.ssh/config is the user's, but Include pulls in files that others hand out (a company's
// snippets, a tool's generated hosts). Every text must read or fail with git::Error, within the
// bounds on files, sizes and nesting. Match exec commands are never run here and Include stays in
// the scratch home.
#include <algorithm>
#include <fstream>

#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/transport/ssh/sshConfig.h"

namespace {

const char* const kHosts[] = {"work-gh", "127.0.0.1", "git.example.com", "h", "*", "[::1]", "ALIAS", ""};
const char* const kUsers[] = {"", "git", "root", "me"};
const char* const kFiles[] = {"config", "a.conf", "conf.d/b.conf", "included"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::ScratchDir scratch;
  fuzzing::Input input(data, size);
  uint8_t choice = input.Byte();
  const std::string home = scratch.Path() + "/home";
  std::filesystem::create_directories(home + "/.ssh/conf.d");
  // The rest is up to four files, separated by NUL bytes: config first, then what it may include.
  std::string_view rest = input.Rest();
  for (const char* name : kFiles) {
    size_t end = std::min(rest.find('\0'), rest.size());
    std::ofstream(home + "/.ssh/" + name, std::ios::binary | std::ios::trunc) << rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  git::SshConfigSandbox sandbox;
  sandbox.includeRoot = home;
  sandbox.exec = [](const std::string& command) { return command.size() % 2 == 0; };
  std::optional<int> port;
  if (choice & 0x80) port = 2222;
  try {
    git::SshTarget target =
        git::ResolveSshTarget(home, kHosts[choice & 7], port, kUsers[(choice >> 3) & 3], sandbox);
    if (target.port < 1 || target.port > 65535 || target.knownHostsFiles.empty()) std::abort();
  } catch (const git::Error&) {
  }
  return 0;
}
