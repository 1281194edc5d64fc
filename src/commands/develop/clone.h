#pragma once

#include <optional>
#include <string>

/// The working copy that Clone made.
struct RepositoryHandle {
  std::string WorkDir;  ///< the destination
  std::string GitDir;   ///< WorkDir/.git
};

enum class CloneProgress { kHidden, kShown };

class TransferGate;

/// Makes a shallow single-branch working copy of url's reference in destination. Returns none
/// (after a warning) when destination already holds a repository; every other failure is fatal.
/// Paths of the tree that the file system takes for one another get a warning line per group.
/// With a gate, the transfer waits for a place at its server once the destination is ready and
/// the URL checked, and holds it until the clone ends.
std::optional<RepositoryHandle> Clone(const std::string& url, const std::string& destination,
                                      const std::string& reference, CloneProgress progress,
                                      TransferGate* gate = nullptr);
