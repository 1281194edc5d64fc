#include "lib/git/fileTransport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "lib/git/errors.h"
#include "lib/git/socketStream.h"
#include "lib/systemError.h"

extern char** environ;

namespace git {

namespace {

constexpr const char* kProgram = "git-upload-pack";

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The upload-pack child talks over one end of a socket pair bound to its standard input and
// output; a socket rather than pipes so that our writes can refuse SIGPIPE (MSG_NOSIGNAL) when
// the child has died. Its standard error goes to the null device.
class FileTransport : public Transport {
 public:
  explicit FileTransport(std::string path) : path_(std::move(path)) {}

  ~FileTransport() override {
    // Closing our end first: a child still writing gets EPIPE, one still reading gets EOF.
    stream_.reset();
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  Reader& Advertisement() override {
    if (!stream_) start();
    return *stream_;
  }

  Reader& Request(std::span<const std::byte> request) override {
    if (!stream_) start();
    stream_->Write(request);
    return *stream_;
  }

 private:
  void start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw Error("socketpair: " + StrError(errno));
    SocketStream ours(pair[0], kProgram);
    int childEnd = pair[1];

    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // dup2 onto 0 and 1 clears close-on-exec there. Every descriptor of ours is close-on-exec;
    // where the C library can, everything above 2 is closed too, for descriptors that other
    // code opened without the flag.
    int rc = posix_spawn_file_actions_adddup2(&setup.actions, childEnd, STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, childEnd, STDOUT_FILENO);
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &pipe);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string program = kProgram;
    char* argv[] = {program.data(), path_.data(), nullptr};
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, kProgram, &setup.actions, &setup.attributes, argv, environ);
    ::close(childEnd);
    if (rc != 0) throw Error(std::string("exec ") + kProgram + ": " + StrError(rc));
    pid_ = pid;
    stream_.emplace(std::move(ours));
  }

  std::string path_;
  pid_t pid_ = -1;
  std::optional<SocketStream> stream_;
};

}  // namespace

std::unique_ptr<Transport> OpenFileTransport(const Url& url) {
  return std::make_unique<FileTransport>(url.path);
}

}  // namespace git
