#include "lib/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/path.h"
#include "lib/platform.h"
#include "lib/quote.h"
#include "lib/systemError.h"

extern char** environ;

namespace process {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The reason a path named with a slash can't be run, or 0 when it can.
int executableError(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if ((st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

// The spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSettings {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSettings() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

}  // namespace

UniqueFd OpenFile(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    throw Error("open " + path + ": " + SystemText(error), error);
  }
  return UniqueFd(fd);
}

std::string LookPath(std::string_view program) {
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    if (int error = executableError(path))
      throw Error("exec: " + Quote(program) + ": " + SystemText(error), error);
    return path;
  }
  const char* list = std::getenv("PATH");
  std::string_view entries = list ? list : "";
  // An unset or empty PATH has no entries at all; otherwise every ":"-separated piece is one.
  if (!entries.empty()) {
    size_t pos = 0;
    while (true) {
      size_t end = entries.find(':', pos);
      std::string_view dir = entries.substr(pos, end == std::string_view::npos ? end : end - pos);
      std::string candidate = JoinPath({dir.empty() ? std::string_view(".") : dir, program});
      if (isExecutableFile(candidate)) return candidate;
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }
  throw Error("exec: " + Quote(program) + ": executable file not found in $PATH", ENOENT);
}

Child Child::Start(const Command& command) {
  // The directory is queried here rather than only failing inside the spawn, so that a missing or
  // unreachable directory is reported as such and not as a failure of the program.
  if (!command.dir.empty()) {
    struct stat st;
    if (stat(command.dir.c_str(), &st) != 0) {
      int error = errno;
      throw Error("chdir " + command.dir + ": " + SystemText(error), error);
    }
  }

  // A relative program path came from the lookup against our own working directory; the child
  // resolves it after its chdir, so anchor it here.
  std::string execPath = command.path;
  if (!execPath.empty() && execPath[0] != '/' && !command.dir.empty()) {
    if (char* cwd = getcwd(nullptr, 0)) {
      execPath = JoinPath({cwd, execPath});
      free(cwd);
    }
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 1);
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Our environment with the command's own entries in place of any of the same name.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view existing = *entry;
    bool replaced = false;
    for (const std::string& own : command.environment) {
      size_t equals = own.find('=');
      if (existing.size() > equals && existing.compare(0, equals + 1, own, 0, equals + 1) == 0) replaced = true;
    }
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& own : command.environment) envp.push_back(const_cast<char*>(own.c_str()));
  envp.push_back(nullptr);

  // posix_spawn runs the child on a vfork-style clone that executes only the file actions below
  // before exec, so it is safe while other threads hold locks. The file actions: the three standard
  // descriptors with every other descriptor closed, even one another thread opened without
  // close-on-exec (a library's socket, a pack file), then the directory.
  SpawnSettings settings;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  int rc = platform::OnlyStandardDescriptors(settings.actions, flags,
                                             {command.stdinFd, command.stdoutFd, command.stderrFd});
#ifdef POSIX_SPAWN_SETSID
  if (command.session == Command::Session::kNew) flags |= POSIX_SPAWN_SETSID;
#endif
  if (rc == 0 && !command.dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&settings.actions, command.dir.c_str());

  // We ignore SIGPIPE for ourselves; the child gets the default back, as any program expects, and
  // starts with no signal blocked, whatever the spawning thread's mask. Other dispositions are
  // inherited as they stand.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&settings.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&settings.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&settings.attr, flags);

  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawn(&pid, execPath.c_str(), &settings.actions, &settings.attr, argv.data(), envp.data());
  if (rc != 0) throw Error("fork/exec " + command.path + ": " + SystemText(rc), rc);
  return Child(pid);
}

Child::~Child() {
  if (pid_ <= 0) return;
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Child::Stop() noexcept {
  if (pid_ <= 0) return;
  int status;
  pid_t got;
  while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) {
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void Child::Wait() {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int error = errno;
    throw Error("wait: " + SystemText(error), error);
  }
  pid_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error(StatusText(status));
}

std::string StatusText(int waitStatus) {
  std::string text;
  if (WIFEXITED(waitStatus)) {
    text = "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    text = "signal: " + SignalName(WTERMSIG(waitStatus));
    if (WCOREDUMP(waitStatus)) text += " (core dumped)";
  } else if (WIFSTOPPED(waitStatus)) {
    text = "stop signal: " + SignalName(WSTOPSIG(waitStatus));
  } else if (WIFCONTINUED(waitStatus)) {
    text = "continued";
  }
  return text;
}

std::string SignalName(int signal) {
  // The lower-case descriptions of Linux's C library, looked up by the signal's name rather than
  // by its number, which differs between systems.
  struct Named {
    int signal;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGSYS, "bad system call"},
  };
  for (const Named& named : kNames)
    if (named.signal == signal) return named.name;
  if (const char* name = platform::SystemSignalName(signal)) return name;
  return "signal " + std::to_string(signal);
}

}  // namespace process
