#include "commands/develop/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "commands/develop/clone.h"
#include "commands/develop/dependencyNames.h"
#include "commands/develop/installDependencies.h"
#include "commands/develop/transferGate.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/manifest/getProductConfig.h"
#include "lib/path.h"
#include "lib/quote.h"
#include "lib/systemError.h"
#include "lib/systemIo.h"
#include "lib/tasks.h"
#include "lib/uniqueFd.h"

namespace {

// Transfers at once per server. git daemon serves 32 connections by default and drops the rest;
// sshd drops unauthenticated connections beyond MaxStartups (10 by default).
constexpr int kTransfersPerServer = 16;
constexpr int kTransfersPerSshServer = 8;

// A name with no record has no URL to clone from: refuse the manifest before anything is touched.
std::optional<std::string> dependencyWithoutRecord(const ProductConfig& product) {
  for (const auto& [name, record] : product.Dependencies)
    if (!record) return "dependency " + Quote(name) + " has no repository record";
  return std::nullopt;
}

// One dependency: clone it (or find it already cloned), its transfer holding a place at its server,
// then record its name in the ignore list. The list is opened for appending, so each line lands whole after
// the lines before it.
void cloneTask(TransferGate& gate, int ignoreList, const std::string& name, const std::string& url,
               const std::string& dir, const std::string& branch, CloneProgress progress) {
  Clone(url, dir, branch, progress, &gate);
  const std::string line = name + "\n";
  [[maybe_unused]] ssize_t written = ::write(ignoreList, line.data(), line.size());
  ::fsync(ignoreList);
}

}  // namespace

void Setup(const cmdline::Context& context) {
  const ProductConfig product = GetProductConfig(context.String("config"));
  const std::string target = context.String("target");
  const std::string branch = context.String("branch");
  const CloneProgress progress = context.Bool("progress") ? CloneProgress::kShown : CloneProgress::kHidden;
  const bool noDeps = context.Bool("no-deps");

  // A manifest that can't be carried out as a whole is refused before the ignore list is touched.
  if (auto error = UnsafeDependencyNames(target, product)) Fatal(*error);
  if (auto error = dependencyWithoutRecord(product)) Fatal(*error);
  if (auto error = SameDependencyDirectory(target, product)) Fatal(*error);

  Catchy("Setup \"%s\" v%s\n", product.Name.c_str(), product.Version.c_str());
  WriteAll(STDERR_FILENO, noDeps ? "true\n" : "false\n");

  const std::string ignorePath = JoinPath({target, ".gitignore"});
  UniqueFd ignoreList(::open(ignorePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  if (!ignoreList.Valid()) Fatal("open " + ignorePath + ": " + SystemText(errno));

  TransferGate gate(kTransfersPerServer, kTransfersPerSshServer);
  WaitGroup group;
  for (const auto& dependency : product.Dependencies) {
    const std::string& name = dependency.first;
    const auto& record = dependency.second;
    group.Add();
    const std::string dir = JoinPath({target, name});
    Notice("--| Cloning %s to %s\n", name.c_str(), dir.c_str());
    StartTask(group,
              [&group, &gate, fd = ignoreList.Get(), name, url = record->Repository, dir, branch, progress] {
                cloneTask(gate, fd, name, url, dir, branch, progress);
                group.Done();
              });
  }
  group.Wait();

  if (!noDeps) InstallDependencies(context);
  // Closing the list can only fail in ways nobody acts on; the descriptor goes with the handle.
}
