#include "lib/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include "lib/tempDir_test.h"

namespace fs = std::filesystem;

namespace {

using testdir::TempDir;

void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs a shell command line as a child with its standard output captured.
struct Captured {
  std::string out;
};
Captured runCaptured(const std::string& script, const std::string& dir = "",
                     std::vector<std::string> environment = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  process::Command command{"/bin/sh", {"sh", "-c", script}, dir, 0, writeEnd.Get(), 2, std::move(environment)};
  process::Child child = process::Child::Start(command);
  writeEnd.Reset();
  Captured captured;
  char buffer[4096];
  ssize_t n;
  while ((n = read(readEnd.Get(), buffer, sizeof buffer)) > 0) captured.out.append(buffer, n);
  child.Wait();
  return captured;
}

}  // namespace

TEST(Process, OpenFileErrors) {
  EXPECT_THROW(process::OpenFile("/no/such/dir/x", O_RDONLY), process::Error);
  try {
    process::OpenFile("/no/such/dir/x", O_RDONLY);
  } catch (const process::Error& e) {
    EXPECT_STREQ(e.what(), "open /no/such/dir/x: no such file or directory");
    EXPECT_EQ(e.Code(), ENOENT);
  }
}

TEST(Process, LookPathWalksEntriesInOrder) {
  TempDir tmp;
  const fs::path& root = tmp.Fs();
  for (const char* dir : {"dirOnly", "noExec", "groupExec", "second", "cwd"})
    fs::create_directory(root / dir);
  fs::create_directory(root / "dirOnly" / "tool");
  writeFile(root / "noExec" / "tool", "", fs::perms::owner_read | fs::perms::owner_write);
  writeFile(root / "groupExec" / "tool", "", fs::perms::owner_read | fs::perms::group_exec);
  writeFile(root / "second" / "tool", "", fs::perms::owner_all);
  writeFile(root / "cwd" / "tool", "", fs::perms::owner_all);
  const std::string r = root.string();

  struct Case {
    std::string path;
    std::string found;  // empty: not found
  } cases[] = {
      {r + "/dirOnly:" + r + "/noExec:" + r + "/second", r + "/second/tool"},
      {r + "/noExec:" + r + "/groupExec//:" + r + "/second", r + "/groupExec/tool"},
      {r + "/missing::" + r + "/second", "tool"},  // empty entry: our working directory
      {r + "/missing:" + r + "/second/", r + "/second/tool"},
      {r + "/dirOnly:" + r + "/noExec", ""},
      {"", ""},
  };
  const fs::path before = fs::current_path();
  fs::current_path(root / "cwd");
  for (const Case& c : cases) {
    ScopedEnv env("PATH", c.path.c_str());
    if (c.found.empty()) {
      try {
        process::LookPath("tool");
        ADD_FAILURE() << c.path;
      } catch (const process::Error& e) {
        EXPECT_STREQ(e.what(), "exec: \"tool\": executable file not found in $PATH");
        EXPECT_EQ(e.Code(), ENOENT);
      }
    } else {
      EXPECT_EQ(process::LookPath("tool"), c.found) << c.path;
    }
  }
  {
    ScopedEnv env("PATH", nullptr);
    EXPECT_THROW(process::LookPath("tool"), process::Error);
  }
  fs::current_path(before);
}

TEST(Process, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {0, "exit status 0"},
      {1 << 8, "exit status 1"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {SIGHUP, "signal: hangup"},
      {SIGPIPE, "signal: broken pipe"},
      {40, "signal: signal 40"},
  };
  for (const Case& c : cases) EXPECT_EQ(process::StatusText(c.status), c.text) << c.status;
}

TEST(Process, ChildSettings) {
  TempDir tmp;
  // Working directory, argument vector, our environment.
  ScopedEnv env("VELMORA_PROCESS_TEST", "seen");
  Captured run = runCaptured("pwd; printf '%s|' \"$0\" \"$VELMORA_PROCESS_TEST\"", tmp.Fs().string());
  EXPECT_EQ(run.out, fs::canonical(tmp.Fs()).string() + "\nsh|seen|");
  // The command's own entries on top of it, replacing one of the same name.
  run = runCaptured("printf '%s|' \"$VELMORA_PROCESS_TEST\" \"$VELMORA_PROCESS_EXTRA\"; env | grep -c VELMORA_PROCESS_TEST=", "",
                    {"VELMORA_PROCESS_TEST=own", "VELMORA_PROCESS_EXTRA=a=b"});
  EXPECT_EQ(run.out, "own|a=b|1\n");

  // Only the three standard descriptors reach the child, even ones left without close-on-exec.
  // A high-numbered one too, for systems where every open descriptor must be found.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  UniqueFd strayFd(stray);
  UniqueFd highStray(fcntl(stray, F_DUPFD, 1000));
  ASSERT_GE(highStray.Get(), 1000);
  EXPECT_EQ(runCaptured("ls /proc/$$/fd").out, "0\n1\n2\n");

  // SIGPIPE is back at its default in the child while we ignore it.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // Read by the child itself (exec): the shell blocks every signal for a moment around each fork, so
  // a grep child reading the shell's status could catch it then.
  std::string sigIgn = runCaptured("exec grep SigIgn /proc/self/status").out;
  sigaction(SIGPIPE, &old, nullptr);
  unsigned long long mask = std::stoull(sigIgn.substr(sigIgn.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << sigIgn;

  // A signal blocked on the spawning thread is not blocked in the child.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  std::string sigBlk = runCaptured("exec grep SigBlk /proc/self/status").out;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  mask = std::stoull(sigBlk.substr(sigBlk.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGUSR1 - 1)), 0u) << sigBlk;
}

TEST(Process, StartAndWaitFailures) {
  TempDir tmp;
  const std::string script = (tmp.Fs() / "noshebang").string();
  writeFile(script, "garbage\n", fs::perms::owner_all);
  const auto command = [](std::string path, std::vector<std::string> args, std::string dir = "") {
    return process::Command{std::move(path), std::move(args), std::move(dir), 0, 1, 2};
  };
  struct Case {
    process::Command command;
    std::string error;  // from starting or from waiting; empty: neither fails
  } cases[] = {
      {command("/bin/sh", {"sh"}, "/no/such/dir"), "chdir /no/such/dir: no such file or directory"},
      {command("/bin/sh", {"sh"}, "/etc/hostname"), "fork/exec /bin/sh: not a directory"},
      {command("/no/such/prog", {"prog"}), "fork/exec /no/such/prog: no such file or directory"},
      {command(script, {"noshebang"}), "fork/exec " + script + ": exec format error"},
      {command("/bin/sh", {"sh", "-c", "exit 3"}), "exit status 3"},
      {command("/bin/sh", {"sh", "-c", "kill -TERM $$"}), "signal: terminated"},
      {command("/bin/sh", {"sh", "-c", "kill -KILL $$"}), "signal: killed"},
      {command("/bin/sh", {"sh", "-c", "true"}), ""},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      process::Child child = process::Child::Start(c.command);
      child.Wait();
    } catch (const process::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.error) << c.command.path << " " << c.command.dir;
  }
}

TEST(Process, RelativeProgramIsTheOneInOurDirectory) {
  // A candidate found through an empty PATH entry is relative to our working directory; the child
  // must run that file even though it starts in another directory.
  TempDir ours, theirs;
  writeFile(ours.Fs() / "tool", "#!/bin/sh\nexit 4\n", fs::perms::owner_all);
  writeFile(theirs.Fs() / "tool", "#!/bin/sh\nexit 5\n", fs::perms::owner_all);
  const fs::path before = fs::current_path();
  fs::current_path(ours.Fs());
  std::string got;
  try {
    process::Child::Start({"tool", {"tool"}, theirs.Fs().string(), 0, 1, 2}).Wait();
  } catch (const process::Error& e) {
    got = e.what();
  }
  fs::current_path(before);
  EXPECT_EQ(got, "exit status 4");
}
