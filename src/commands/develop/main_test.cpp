#include "cmdline/app.h"

#include <gtest/gtest.h>

#include <optional>

#include "commands/develop/installDependencies.h"
#include "commands/develop/main.h"
#include "commands/develop/setup.h"

namespace cmdline {
namespace {

constexpr const char* kUsage =
    "a tool which helps you manage projects which utilize a service oriented architecture.";

// What one run of the layer showed and which action it called with which context.
struct Ran {
  Outcome outcome{};
  std::string out;
  std::string err;
  std::string action;  // "setup", "install-dependencies" or empty
  Context context;
};

// Runs the layer on the program's real command tree, with the two actions swapped for recorders.
Ran run(std::vector<std::string> args, const std::string& version = "1a2b3c4",
        const std::string& exe = "velmora") {
  Ran ran;
  App app;
  app.Name = "velmora";
  app.Usage = kUsage;
  app.Version = version;
  app.ExecutableName = exe;
  app.Commands = Commands;
  for (Command& sub : app.Commands.at(0).Subcommands) {
    sub.Action = [&ran, name = sub.Name](const Context& context) {
      ran.action = name;
      ran.context = context;
    };
  }
  app.Out = [&ran](std::string_view text) { ran.out += text; };
  app.Err = [&ran](std::string_view text) { ran.err += text; };
  args.insert(args.begin(), "/usr/local/bin/" + exe);
  ran.outcome = Run(app, args);
  return ran;
}

// The expected screens keep one line of output per source line.
// clang-format off
std::string appHelp(const std::string& exe = "velmora", const std::string& version = "1a2b3c4") {
  std::string text =
      "NAME:\n"
      "   velmora - a tool which helps you manage projects which utilize a service oriented architecture.\n"
      "\n"
      "USAGE:\n"
      "   " + exe + " [global options] command [command options] [arguments...]\n";
  if (!version.empty()) text += "\nVERSION:\n   " + version + "\n";
  return text +
         "\n"
         "COMMANDS:\n"
         "     develop, d  run a task for develop environments\n"
         "     help, h     Shows a list of commands or help for one command\n"
         "\n"
         "GLOBAL OPTIONS:\n"
         "   --help, -h     show help\n"
         "   --version, -v  print the version\n";
}

// The program shown in the group-help layout, for an empty word in place of a command name.
std::string programAsGroup(const std::string& exe = "velmora") {
  return "NAME:\n"
         "   " + exe + " - a tool which helps you manage projects which utilize a service oriented architecture.\n"
         "\n"
         "USAGE:\n"
         "   " + exe + " command [command options] [arguments...]\n"
         "\n"
         "COMMANDS:\n"
         "     develop, d  run a task for develop environments\n"
         "     help, h     Shows a list of commands or help for one command\n"
         "\n"
         "OPTIONS:\n"
         "   --help, -h     show help\n"
         "   --version, -v  print the version\n"
         "   \n";
}

const std::string kSubcommandLines =
    "COMMANDS:\n"
    "     setup                                   velmora develop setup\n"
    "     install-dependencies, install-deps, id  velmora develop install-deps\n";

std::string groupHelp(const std::string& exe = "velmora") {
  return "NAME:\n"
         "   " + exe + " develop - run a task for develop environments\n"
         "\n"
         "USAGE:\n"
         "   " + exe + " develop command [command options]  \n"
         "\n" + kSubcommandLines +
         "\n"
         "OPTIONS:\n"
         "   --help, -h  show help\n"
         "   \n";
}

std::string groupOverview(const std::string& exe = "velmora", const std::string& version = "1a2b3c4") {
  std::string text =
      "NAME:\n"
      "   velmora develop - run a task for develop environments\n"
      "\n"
      "USAGE:\n"
      "   " + exe + " develop [global options] command [command options]  \n";
  if (!version.empty()) text += "\nVERSION:\n   " + version + "\n";
  return text + "\n" + kSubcommandLines +
         "\n"
         "GLOBAL OPTIONS:\n"
         "   --help, -h  show help\n";
}

std::string setupHelp(const std::string& exe = "velmora") {
  return "NAME:\n"
         "   " + exe + " develop setup - velmora develop setup\n"
         "\n"
         "USAGE:\n"
         "   " + exe + " develop setup [command options] [arguments...]\n"
         "\n"
         "DESCRIPTION:\n"
         "   sets up a project for development\n"
         "\n"
         "OPTIONS:\n"
         "   --branch value, -b value        branch to checkout (default: \"refs/heads/develop\")\n"
         "   --progress, -p                  show clone progress\n"
         "   --no-deps, --no-dep             don't install dependencies (e.g. npm i)\n"
         "   --config FILE.yml, -c FILE.yml  load manifest from FILE.yml (default: \"./velmora.yml\")\n"
         "   --target PATH, -t PATH          setup project in PATH (default: \"./\")\n"
         "   \n";
}

std::string installHelp(const std::string& exe = "velmora") {
  return "NAME:\n"
         "   " + exe + " develop install-dependencies - velmora develop install-deps\n"
         "\n"
         "USAGE:\n"
         "   " + exe + " develop install-dependencies [command options] [arguments...]\n"
         "\n"
         "DESCRIPTION:\n"
         "   installs dependencies for a project\n"
         "\n"
         "OPTIONS:\n"
         "   --config FILE.yml, -c FILE.yml  load manifest from FILE.yml (default: \"./velmora.yml\")\n"
         "   --target PATH, -t PATH          setup project in PATH (default: \"./\")\n"
         "   \n";
}

std::string developHelp(const std::string& exe = "velmora") {
  return "NAME:\n"
         "   " + exe + " develop - run a task for develop environments\n"
         "\n"
         "USAGE:\n"
         "   " + exe + " develop  \n";
}

// The help command's own help; path is "velmora" at the program level, "velmora develop" in the group.
std::string helpHelp(const std::string& path) {
  return "NAME:\n"
         "   " + path + " help - Shows a list of commands or help for one command\n"
         "\n"
         "USAGE:\n"
         "   " + path + " help [command]\n";
}

// clang-format on

TEST(CommandTree, ActionsAreTheTasks) {
  ASSERT_EQ(Commands.size(), 1u);
  const Command& develop = Commands[0];
  ASSERT_EQ(develop.Subcommands.size(), 2u);
  EXPECT_FALSE(develop.Action);
  using Fn = void (*)(const Context&);
  ASSERT_NE(develop.Subcommands[0].Action.target<Fn>(), nullptr);
  EXPECT_EQ(*develop.Subcommands[0].Action.target<Fn>(), &::Setup);
  ASSERT_NE(develop.Subcommands[1].Action.target<Fn>(), nullptr);
  EXPECT_EQ(*develop.Subcommands[1].Action.target<Fn>(), &::InstallDependencies);
}

struct Values {
  std::string config = "./velmora.yml";
  std::string target = "./";
  std::string branch = "refs/heads/develop";
  bool progress = false;
  bool noDeps = false;
};

TEST(Parsing, ValuesTheActionSees) {
  struct Case {
    std::vector<std::string> args;
    std::string action;
    Values want;
  } cases[] = {
      {{"develop", "setup"}, "setup", {}},
      {{"d", "setup"}, "setup", {}},
      {{"develop", "setup", "-c", "m.yml"}, "setup", {.config = "m.yml"}},
      {{"develop", "setup", "--config=m.yml"}, "setup", {.config = "m.yml"}},
      {{"develop", "setup", "-config", "m.yml"}, "setup", {.config = "m.yml"}},
      {{"develop", "setup", "--c", "m.yml"}, "setup", {.config = "m.yml"}},
      {{"develop", "setup", "-c=m.yml"}, "setup", {.config = "m.yml"}},
      {{"develop", "setup", "--config=a=b"}, "setup", {.config = "a=b"}},
      {{"develop", "setup", "--config="}, "setup", {.config = ""}},
      {{"develop", "setup", "--config", ""}, "setup", {.config = ""}},
      {{"d", "id", "-t", "out"}, "install-dependencies", {.target = "out"}},
      {{"develop", "install-deps", "--target=out"}, "install-dependencies", {.target = "out"}},
      {{"develop", "install-dependencies", "-c", "x.yml"}, "install-dependencies", {.config = "x.yml"}},
      // Flags move ahead of the positional words that precede them.
      {{"develop", "setup", "extra", "--progress"}, "setup", {.progress = true}},
      {{"develop", "setup", "a", "b", "-t", "out", "-p"}, "setup", {.target = "out", .progress = true}},
      // ...but parsing still stops at the first word after the first flag.
      {{"develop", "setup", "--progress", "extra", "--no-deps"}, "setup", {.progress = true}},
      {{"develop", "setup", "--progress", "false"}, "setup", {.progress = true}},
      {{"develop", "setup", "--target", "--config"}, "setup", {.target = "--config"}},
      {{"develop", "setup", "-t", "-"}, "setup", {.target = "-"}},
      // A moved flag takes the word that stood before it as its value.
      {{"develop", "setup", "x", "--target"}, "setup", {.target = "x"}},
      // "--" ends the flags wherever it stands; a lone "-" is a positional word.
      {{"develop", "setup", "--", "--no-deps"}, "setup", {}},
      {{"develop", "setup", "x", "--", "-p"}, "setup", {}},
      {{"develop", "setup", "-p", "--", "-t", "out"}, "setup", {.progress = true}},
      {{"develop", "setup", "-t", "out", "x", "--", "-p"}, "setup", {.target = "out"}},
      {{"develop", "setup", "-", "--progress"}, "setup", {.progress = true}},
      {{"develop", "setup", "-p", "-", "--no-deps"}, "setup", {.progress = true}},
      // Other names of a flag and later values.
      {{"develop", "setup", "--no-dep"}, "setup", {.noDeps = true}},
      {{"develop", "setup", "-b", "x", "-b", "y"}, "setup", {.branch = "y"}},
      {{"develop", "setup", "--branch=x", "--branch", "y", "-p", "-p"},
       "setup",
       {.branch = "y", .progress = true}},
      {{"develop", "setup", "-p=false"}, "setup", {}},
      {{"develop", "setup", "--progress=T", "--no-deps=1"}, "setup", {.progress = true, .noDeps = true}},
      {{"develop", "setup", "--no-deps=true", "--no-deps=False"}, "setup", {}},
      // After the subcommand, help is only an ignored positional word.
      {{"develop", "setup", "help"}, "setup", {}},
      {{"develop", "setup", "help", "-b", "x"}, "setup", {.branch = "x"}},
      // A subcommand's flag before the subcommand is an error of the group level.
      {{"develop", "--config", "a.yml", "setup"}, "", {}},
      {{"develop", "setup", "-pb"}, "", {}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += " [" + arg + "]";
    SCOPED_TRACE(label);
    Ran ran = run(c.args);
    EXPECT_EQ(ran.action, c.action);
    EXPECT_EQ(ran.outcome, c.action.empty() ? Outcome::UsageError : Outcome::Completed);
    if (c.action.empty()) continue;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
    const Context& got = ran.context;
    EXPECT_EQ(got.String("config"), c.want.config);
    EXPECT_EQ(got.String("target"), c.want.target);
    // Every name of a flag answers the same value.
    EXPECT_EQ(got.String("c"), c.want.config);
    EXPECT_EQ(got.String("t"), c.want.target);
    if (c.action == "setup") {
      EXPECT_EQ(got.String("branch"), c.want.branch);
      EXPECT_EQ(got.String("b"), c.want.branch);
      EXPECT_EQ(got.Bool("progress"), c.want.progress);
      EXPECT_EQ(got.Bool("p"), c.want.progress);
      EXPECT_EQ(got.Bool("no-deps"), c.want.noDeps);
      EXPECT_EQ(got.Bool("no-dep"), c.want.noDeps);
    } else {
      EXPECT_EQ(got.String("branch"), "");
      EXPECT_FALSE(got.Bool("progress"));
    }
    // Names of no flag of the subcommand.
    EXPECT_EQ(got.String("progress"), "");
    EXPECT_FALSE(got.Bool("config"));
    EXPECT_FALSE(got.Bool("help"));
  }
}

TEST(Screens, WholeOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, appHelp()},
      {{"help"}, appHelp()},
      {{"h"}, appHelp()},
      {{"-h"}, appHelp()},
      {{"--help", "develop", "setup"}, appHelp()},
      {{"-h", "-v"}, appHelp()},
      {{"-v", "-h"}, appHelp()},
      {{"-v"}, "velmora version 1a2b3c4\n"},
      {{"--version", "develop", "setup"}, "velmora version 1a2b3c4\n"},
      {{"-v=true", "-h=false"}, "velmora version 1a2b3c4\n"},
      {{"help", "develop"}, developHelp()},
      {{"h", "d"}, developHelp()},
      {{"help", "help"}, helpHelp("velmora")},
      {{"help", "-h"}, helpHelp("velmora")},
      {{"help", "develop", "-h"}, helpHelp("velmora")},
      {{""}, programAsGroup()},
      {{"help", ""}, programAsGroup()},
      {{"develop"}, groupHelp()},
      {{"d"}, groupHelp()},
      {{"develop", "-h"}, groupHelp()},
      {{"develop", "--help", "setup"}, groupHelp()},
      {{"develop", ""}, groupHelp()},
      {{"develop", "help", ""}, groupHelp()},
      {{"develop", "help"}, groupOverview()},
      {{"d", "h"}, groupOverview()},
      {{"develop", "help", "setup"}, setupHelp()},
      {{"develop", "h", "id"}, installHelp()},
      {{"develop", "help", "install-deps"}, installHelp()},
      {{"develop", "help", "help"}, helpHelp("velmora develop")},
      {{"develop", "help", "--help"}, helpHelp("velmora develop")},
      {{"develop", "setup", "--help"}, setupHelp()},
      {{"develop", "setup", "x", "-h"}, setupHelp()},
      {{"develop", "setup", "-c", "a.yml", "-h"}, setupHelp()},
      {{"develop", "install-dependencies", "-h"}, installHelp()},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += " [" + arg + "]";
    SCOPED_TRACE(label);
    Ran ran = run(c.args);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.outcome, Outcome::Shown);
    EXPECT_EQ(ran.action, "");
  }
}

TEST(Screens, EmptyVersion) {
  EXPECT_EQ(run({}, "").out, appHelp("velmora", ""));
  EXPECT_EQ(run({"develop", "help"}, "").out, groupOverview("velmora", ""));
  EXPECT_EQ(run({"--version"}, "").out, "velmora version \n");
}

TEST(Screens, AnotherExecutableName) {
  EXPECT_EQ(run({}, "1a2b3c4", "vm").out, appHelp("vm"));
  EXPECT_EQ(run({""}, "1a2b3c4", "vm").out, programAsGroup("vm"));
  EXPECT_EQ(run({"develop"}, "1a2b3c4", "vm").out, groupHelp("vm"));
  EXPECT_EQ(run({"develop", "help"}, "1a2b3c4", "vm").out, groupOverview("vm"));
  EXPECT_EQ(run({"develop", "setup", "-h"}, "1a2b3c4", "vm").out, setupHelp("vm"));
  EXPECT_EQ(run({"develop", "help", "id"}, "1a2b3c4", "vm").out, installHelp("vm"));
  EXPECT_EQ(run({"help", "develop"}, "1a2b3c4", "vm").out, developHelp("vm"));
  EXPECT_EQ(run({"help", "help"}, "1a2b3c4", "vm").out, helpHelp("vm"));
  EXPECT_EQ(run({"develop", "help", "help"}, "1a2b3c4", "vm").out, helpHelp("vm develop"));
  EXPECT_EQ(run({"-v"}, "1a2b3c4", "vm").out, "velmora version 1a2b3c4\n");
}

TEST(UsageErrors, EveryFormAtEveryLevel) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Program level: full stop, then the application help; two forms: no empty line.
      {{"-x"}, "Incorrect Usage. flag provided but not defined: -x\n\n" + appHelp()},
      {{"--Help"}, "Incorrect Usage. flag provided but not defined: -Help\n\n" + appHelp()},
      {{"-hv"}, "Incorrect Usage. flag provided but not defined: -hv\n\n" + appHelp()},
      {{"--version=maybe"},
       "Incorrect Usage. invalid boolean value \"maybe\" for -version: parse error\n\n" + appHelp()},
      {{"-h="}, "Incorrect Usage. invalid boolean value \"\" for -h: parse error\n\n" + appHelp()},
      {{"---h"}, "Incorrect Usage. bad flag syntax: ---h\n\n" + appHelp()},
      {{"-=x"}, "Incorrect Usage. bad flag syntax: -=x\n\n" + appHelp()},
      {{"--=", "develop"}, "Incorrect Usage. bad flag syntax: --=\n\n" + appHelp()},
      {{"-h", "--help"}, "Cannot use two forms of the same flag: h help\n" + appHelp()},
      {{"--help", "-h"}, "Cannot use two forms of the same flag: h help\n" + appHelp()},
      {{"-v", "--version"}, "Cannot use two forms of the same flag: v version\n" + appHelp()},
      // Two forms outrank a flag rejected after them.
      {{"-h", "--help", "-x"}, "Cannot use two forms of the same flag: h help\n" + appHelp()},
      // Group level: full stop, then the group help; two forms: an empty line.
      {{"develop", "-v"}, "Incorrect Usage. flag provided but not defined: -v\n\n" + groupHelp()},
      {{"develop", "--config", "a.yml", "setup"},
       "Incorrect Usage. flag provided but not defined: -config\n\n" + groupHelp()},
      {{"d", "-h=nope"},
       "Incorrect Usage. invalid boolean value \"nope\" for -h: parse error\n\n" + groupHelp()},
      {{"develop", "---"}, "Incorrect Usage. bad flag syntax: ---\n\n" + groupHelp()},
      {{"develop", "-h", "--help"}, "Cannot use two forms of the same flag: h help\n\n" + groupHelp()},
      // Subcommand level: a colon, then the command help; two forms: an empty line.
      {{"develop", "setup", "-c"}, "Incorrect Usage: flag needs an argument: -c\n\n" + setupHelp()},
      {{"develop", "id", "--target"}, "Incorrect Usage: flag needs an argument: -target\n\n" + installHelp()},
      {{"develop", "setup", "-pb"}, "Incorrect Usage: flag provided but not defined: -pb\n\n" + setupHelp()},
      {{"develop", "setup", "-v"}, "Incorrect Usage: flag provided but not defined: -v\n\n" + setupHelp()},
      {{"develop", "id", "-b", "x"},
       "Incorrect Usage: flag provided but not defined: -b\n\n" + installHelp()},
      {{"develop", "setup", "--progress=yes"},
       "Incorrect Usage: invalid boolean value \"yes\" for -progress: parse error\n\n" + setupHelp()},
      {{"develop", "setup", "-no-dep=\"\\\t\x01\x7f\xc3\xa9\xff"},
       "Incorrect Usage: invalid boolean value \"\\\"\\\\\\t\\x01\\x7f\xc3\xa9\\xff\" for -no-dep: parse "
       "error\n\n" +
           setupHelp()},
      {{"develop", "setup", "---config"}, "Incorrect Usage: bad flag syntax: ---config\n\n" + setupHelp()},
      {{"develop", "setup", "-=a.yml"}, "Incorrect Usage: bad flag syntax: -=a.yml\n\n" + setupHelp()},
      {{"develop", "setup", "-c", "a.yml", "--config", "b.yml"},
       "Cannot use two forms of the same flag: c config\n\n" + setupHelp()},
      {{"develop", "setup", "--config", "a.yml", "-c", "b.yml"},
       "Cannot use two forms of the same flag: c config\n\n" + setupHelp()},
      {{"develop", "setup", "--no-dep", "--no-deps"},
       "Cannot use two forms of the same flag: no-dep no-deps\n\n" + setupHelp()},
      {{"develop", "setup", "-h", "--help"},
       "Cannot use two forms of the same flag: h help\n\n" + setupHelp()},
      {{"develop", "install-deps", "-t", "a", "--target=b"},
       "Cannot use two forms of the same flag: t target\n\n" + installHelp()},
      {{"develop", "setup", "-c", "a", "--config", "b", "-x"},
       "Cannot use two forms of the same flag: c config\n\n" + setupHelp()},
      {{"develop", "setup", "-c", "a", "-x", "--config", "b"},
       "Incorrect Usage: flag provided but not defined: -x\n\n" + setupHelp()},
      // The help commands report like subcommands.
      {{"help", "--x"}, "Incorrect Usage: flag provided but not defined: -x\n\n" + helpHelp("velmora")},
      {{"develop", "help", "-h", "--help"},
       "Cannot use two forms of the same flag: h help\n\n" + helpHelp("velmora develop")},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += " [" + arg + "]";
    SCOPED_TRACE(label);
    Ran ran = run(c.args);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.outcome, Outcome::UsageError);
    EXPECT_EQ(ran.action, "");
  }
}

TEST(UnknownNames, MessageOnTheErrorWriter) {
  struct Case {
    std::vector<std::string> args;
    std::string word;
  } cases[] = {
      {{"foo"}, "foo"},
      {{"Develop"}, "Develop"},
      {{"setup"}, "setup"},
      {{"help", "setup"}, "setup"},
      {{"h", "foo", "bar"}, "foo"},
      {{"-v=false", "x"}, "x"},
      {{"develop", "foo"}, "foo"},
      {{"develop", "Setup"}, "Setup"},
      {{"develop", "-"}, "-"},
      {{"help", "--", "-h"}, "-h"},
      {{"develop", "help", "develop"}, "develop"},
      {{"d", "h", "bogus"}, "bogus"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += " [" + arg + "]";
    SCOPED_TRACE(label);
    Ran ran = run(c.args);
    EXPECT_EQ(ran.err, "No help topic for '" + c.word + "'\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.outcome, Outcome::UnknownName);
    EXPECT_EQ(ran.action, "");
  }
}

TEST(Outcomes, ExitStatuses) {
  EXPECT_EQ(ExitStatus(Outcome::Completed), 0);
  EXPECT_EQ(ExitStatus(Outcome::Shown), 0);
  EXPECT_EQ(ExitStatus(Outcome::UsageError), 1);
  EXPECT_EQ(ExitStatus(Outcome::UnknownName), 3);
}

TEST(BaseName, LastPathElement) {
  EXPECT_EQ(BaseName("/usr/local/bin/velmora"), "velmora");
  EXPECT_EQ(BaseName("./build/vm"), "vm");
  EXPECT_EQ(BaseName("velmora"), "velmora");
  EXPECT_EQ(BaseName("dir/vm//"), "vm");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName(""), ".");
}

TEST(RunLayer, EmptyArgumentVectorShowsTheApplicationHelp) {
  std::string out;
  App app;
  app.Name = "velmora";
  app.Usage = kUsage;
  app.Version = "1a2b3c4";
  app.ExecutableName = "velmora";
  app.Commands = Commands;
  app.Out = [&out](std::string_view text) { out += text; };
  EXPECT_EQ(cmdline::Run(app, {}), Outcome::Shown);
  EXPECT_EQ(out, appHelp());
}

}  // namespace
}  // namespace cmdline
