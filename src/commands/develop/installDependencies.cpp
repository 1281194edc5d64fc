#include "commands/develop/installDependencies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "commands/develop/dependencyNames.h"
#include "lib/console.h"
#include "lib/manifest/getProductConfig.h"
#include "lib/fatal.h"
#include "lib/path.h"
#include "lib/process.h"
#include "lib/tasks.h"

namespace {

// Runs one step of starting or waiting for a child and raises its failure as the fatal error, with
// the failure's own text; hands back the step's result otherwise.
template <class Step>
auto check(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const process::Error& e) {
    Fatal(e.what());
  }
}

// One dependency: when its directory holds a package.json (a directory or a link to one counts;
// any failure to query it means there is none), run "yarn install" there and wait for it.
void installTask(const std::string& target, const std::string& name) {
  const std::string dir = JoinPath({target, name});
  struct stat st;
  if (stat(JoinPath({dir, "package.json"}).c_str(), &st) != 0) return;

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
  check([&] { child.Wait(); });
}

}  // namespace

void InstallDependencies(const cmdline::Context& context) {
  const ProductConfig product = GetProductConfig(context.String("config"));
  const std::string target = context.String("target");
  if (auto error = UnsafeDependencyNames(target, product)) Fatal(*error);

  Catchy("Installing dependencies for \"%s\" v%s...\n", product.Name.c_str(), product.Version.c_str());

  WaitGroup group;
  for (const auto& dependency : product.Dependencies) {
    group.Add();
    StartTask(group, [&group, target, name = dependency.first] {
      installTask(target, name);
      group.Done();
    });
  }
  group.Wait();
}
