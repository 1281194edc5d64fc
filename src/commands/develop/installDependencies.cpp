#include "commands/develop/installDependencies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "commands/develop/dependencyNames.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/manifest/getProductConfig.h"
#include "lib/path.h"
#include "lib/process.h"
#include "lib/stop.h"
#include "lib/tasks.h"

namespace {

// Runs one step of starting or waiting for a child and raises its failure as the fatal error, with
// the failure's own text; hands back the step's result otherwise.
template <class Step>
auto check(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const process::Error& e) {
    // A child that the user's stop ended (or that failed to start meanwhile) is part of the stop.
    if (stop::Requested()) throw stop::Stopped();
    Fatal(e);
  }
}

// One dependency: when its directory holds a package.json (a directory or a link to one counts;
// any failure to query it means there is none), run "yarn install" there and wait for it. The
// children take turns through gate: yarn 1 keeps one cache per user and does not lock it, so two
// installs at once corrupt it, sometimes without either failing; with yarn's own lock they take
// no less time than one after another.
void installTask(const std::string& target, const std::string& name, std::mutex& gate) {
  const std::string dir = JoinPath({target, name});
  struct stat st;
  if (stat(JoinPath({dir, "package.json"}).c_str(), &st) != 0) return;

  std::lock_guard turn(gate);
  stop::ThrowIfRequested();  // no child starts once the user has stopped the run
  Notice("|-- Found package.json for %s - running 'yarn'\n", name.c_str());
  process::Child child = check([&] {
    // The lookup happens now, per task, against our own working directory.
    std::string program = process::LookPath("yarn");
    UniqueFd in = process::OpenFile("/dev/null", O_RDONLY);
    UniqueFd err = process::OpenFile("/dev/null", O_WRONLY);
    process::Command command{std::move(program), {"yarn", "install"}, dir,
                             in.Get(),           STDOUT_FILENO,       err.Get()};
    return process::Child::Start(command);
  });
  stop::ForwardTo forward(child.Pid());
  check([&] { child.Wait(); });
}

}  // namespace

void InstallDependencies(const cmdline::Context& context) {
  const ProductConfig product = GetProductConfig(context.String("config"));
  const std::string target = context.String("target");
  if (auto error = UnsafeDependencyNames(target, product)) Fatal(*error);

  Catchy("Installing dependencies for \"%s\" v%s...\n", product.Name.c_str(), product.Version.c_str());

  std::mutex gate;  // one yarn child at a time, in the order the tasks reach it
  WaitGroup group;
  for (const auto& dependency : product.Dependencies) {
    group.Add();
    StartTask(group, [&group, &gate, target, name = dependency.first] {
      installTask(target, name, gate);
      group.Done();
    });
  }
  group.Wait();
}
