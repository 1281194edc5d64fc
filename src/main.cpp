#include "commands/develop/main.h"

#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "buildInfo.h"
#include "cmdline/app.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/git/transport/globalInit.h"
#include "lib/platform.h"

int main(int argc, char** argv) {
  // Process-wide set-up comes first, while this is the only thread. A peer that hangs up must show
  // as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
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
  } catch (const std::bad_alloc&) {
    Fatal("out of memory");
  } catch (const std::exception& e) {
    Fatal(e.what());
  }
}
