#include "commands/develop/main.h"

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "buildInfo.h"
#include "cmdline/app.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/git/transport/globalInit.h"

namespace {

// Every clone holds a few descriptors (sockets, pack files, checkout files) and a product may have
// hundreds of dependencies: take the whole hard limit on open files, as many language runtimes do
// at start. macOS reports an unlimited hard limit but refuses a soft one above OPEN_MAX.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef OPEN_MAX
  if (wanted == RLIM_INFINITY || wanted > static_cast<rlim_t>(OPEN_MAX)) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur >= wanted) return;  // RLIM_INFINITY is the largest value
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was, which still works
}

}  // namespace

int main(int argc, char** argv) {
  // Process-wide set-up comes first, while this is the only thread. A peer that hangs up must show
  // as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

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
    Fatal(e.what());
  }
}
