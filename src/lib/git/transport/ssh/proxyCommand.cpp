#include "lib/git/transport/ssh/proxyCommand.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/git/errors.h"
#include "lib/platform.h"
#include "lib/systemError.h"

namespace git {
namespace {

constexpr auto kEndingWait = std::chrono::seconds(2);
constexpr size_t kTailKept = 4096;

UniqueFd unlinkedFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-proxy-XXXXXX";
  UniqueFd file(::mkstemp(path.data()));
  if (!file.Valid()) throw Error("ssh: proxy command: " + StrError(errno));
  ::unlink(path.c_str());
  return file;
}

}  // namespace

ProxyCommand::ProxyCommand(const std::string& command) {
  UniqueFd theirs;
  if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, connection_, theirs))
    throw Error("ssh: proxy command: " + StrError(errno));
  stderr_ = unlinkedFile();
  process::Command spawn;
  // As OpenSSH runs it: the user's command line through the shell, exec'd so that the proxy
  // itself is the child.
  spawn.path = "/bin/sh";
  spawn.args = {"sh", "-c", "exec " + command};
  spawn.stdinFd = theirs.Get();
  spawn.stdoutFd = theirs.Get();
  spawn.stderrFd = stderr_.Get();
  spawn.session = process::Command::Session::kNew;
  try {
    child_.emplace(process::Child::Start(spawn));
  } catch (const process::Error& error) {
    throw Error(std::string("ssh: proxy command: ") + error.what());
  }
}

ProxyCommand::~ProxyCommand() {
  // The proxy leads a process group of its own: end it with whatever it started; the child is
  // reaped as it is dropped.
  if (child_ && child_->Pid() > 0) ::kill(-child_->Pid(), SIGKILL);
}

std::string ProxyCommand::LastErrorLine() {
  connection_.Reset();
  if (child_ && child_->Pid() > 0) {
    // Waits for the proxy to end without reaping it, so that its pid stays ours until dropped.
    auto deadline = std::chrono::steady_clock::now() + kEndingWait;
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < deadline) {
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(child_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  off_t size = ::lseek(stderr_.Get(), 0, SEEK_END);
  if (size <= 0) return "";
  off_t from = size > static_cast<off_t>(kTailKept) ? size - static_cast<off_t>(kTailKept) : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  ssize_t got = ::pread(stderr_.Get(), tail.data(), tail.size(), from);
  tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  size_t newline = tail.find_last_of('\n');
  if (newline != std::string::npos) tail.erase(0, newline + 1);
  return tail;
}

}  // namespace git
