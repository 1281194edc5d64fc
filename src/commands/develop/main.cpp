#include "commands/develop/main.h"

#include "commands/develop/installDependencies.h"
#include "commands/develop/setup.h"

namespace {

using cmdline::Command;
using cmdline::Flag;
using cmdline::SwitchFlag;
using cmdline::TextFlag;

// The flags both subcommands share: the manifest and the target directory.
const std::vector<Flag> defaultFlags = {
    TextFlag({"config", "c"}, "./velmora.yml", "load manifest from `FILE.yml`"),
    TextFlag({"target", "t"}, "./", "setup project in `PATH`"),
};

std::vector<Flag> setupFlags() {
  std::vector<Flag> flags = {
      TextFlag({"branch", "b"}, "refs/heads/develop", "branch to checkout"),
      SwitchFlag({"progress", "p"}, "show clone progress"),
      SwitchFlag({"no-deps", "no-dep"}, "don't install dependencies (e.g. npm i)"),
  };
  flags.insert(flags.end(), defaultFlags.begin(), defaultFlags.end());
  return flags;
}

Command developCommand() {
  Command setup;
  setup.Name = "setup";
  setup.Usage = "velmora develop setup";
  setup.Description = "sets up a project for development";
  setup.Action = Setup;
  setup.Flags = setupFlags();

  Command installDependencies;
  installDependencies.Name = "install-dependencies";
  installDependencies.Aliases = {"install-deps", "id"};
  installDependencies.Usage = "velmora develop install-deps";
  installDependencies.Description = "installs dependencies for a project";
  installDependencies.Action = InstallDependencies;
  installDependencies.Flags = defaultFlags;

  Command develop;
  develop.Name = "develop";
  develop.Aliases = {"d"};
  develop.Usage = "run a task for develop environments";
  develop.ArgsUsage = " ";
  develop.Subcommands = {setup, installDependencies};
  return develop;
}

}  // namespace

const std::vector<Command> Commands = {developCommand()};
