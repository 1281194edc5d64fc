#include "commands/develop/main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "buildInfo.h"
#include "cmdline/app.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/git/transport/globalInit.h"
#include "lib/platform.h"
#include "lib/stop.h"

namespace {

// A standard descriptor that the caller closed (`>&-`) would be the next file opened: the ignore
// list would receive the program's output and the children's. Each closed one is taken by
// /dev/null before anything else is opened, as git does.
void openClosedStandardDescriptors() {
  // open takes the lowest free number: going up from 0, that is the closed one at hand.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) _exit(2);  // no /dev/null: nothing safe can be opened
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Process-wide set-up comes first, while this is the only thread.
  openClosedStandardDescriptors();
  // A peer that hangs up must show as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The user stopping the run (Ctrl-C, SIGTERM, SIGHUP) is handled from here on.
  stop::Install();
  // Every clone holds a few descriptors (sockets, pack files, checkout files) and a product may have
  // hundreds of dependencies.
  platform::RaiseOpenFileLimit();
  platform::TuneAllocator();

  git::GlobalInit();

  std::vector<std::string> args(argv, argv + argc);
  cmdline::App app;
  app.ExecutableName = cmdline::BaseName(args.empty() ? std::string() : args.front());
  app.Version = Version;
  app.Name = "velmora";
  app.Usage = "a tool which helps you manage projects which utilize a service oriented architecture.";
  Catchy("%s v%s (%s)\n", app.Name.c_str(), Version.c_str(), Build.c_str());
  app.Commands = Commands;
  try {
    return cmdline::ExitStatus(cmdline::Run(app, args));
  } catch (const std::exception& e) {
    Fatal(e);
  }
}
