#include "commands/develop/clone.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "commands/develop/transferGate.h"
#include "lib/console.h"
#include "lib/fatal.h"
#include "lib/git/clone.h"
#include "lib/git/errors.h"
#include "lib/quote.h"

std::optional<RepositoryHandle> Clone(const std::string& url, const std::string& destination,
                                      const std::string& reference, CloneProgress progress,
                                      TransferGate* gate) {
  try {
    git::CloneOptions options;
    options.url = git::PrepareClone(destination, url);
    options.destination = destination;
    options.reference = reference;
    if (progress == CloneProgress::kShown) options.progress = StandardOutputProgress();
    std::optional<TransferGate::Slot> slot;
    if (gate != nullptr) slot.emplace(gate->Enter(options.url));
    git::CloneResult result = git::CloneRepository(options);
    // Paths the file system took for one (README and readme where case is ignored): one line a group.
    for (const git::PathCollision& collision : result.collisions) {
      std::string paths = Quote(collision.kept);
      for (const std::string& left : collision.left) paths += ", " + Quote(left);
      Warning("--| %s: %s name one file on this file system, only the first is in the working tree\n",
              destination.c_str(), paths.c_str());
    }
    return RepositoryHandle{result.workDir, result.gitDir};
  } catch (const git::AlreadyExists&) {
    Warning("--| %s already exists, if a previous clone errorerd, this working copy might be broken\n",
            destination.c_str());
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    Fatal("out of memory");
  } catch (const std::exception& e) {
    Fatal(e.what());
  }
}
