#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a run leaves on disk when it ends early. Scratch (staging directories, temporary packs and
// indexes, lock files) goes on every early end, a fatal error included; an unfinished clone's
// destination goes only when the user stops the run, since a fatal error leaves the .git of every
// clone it cut off for the next run to warn about.

/// When a registered path is removed if the run ends before its owner lets it go.
enum class Leftover {
  kScratch,     ///< on any early end: a fatal error or a stop
  kUnfinished,  ///< only when the user stops the run (a signal)
};

/// A path registered for removal while it is held; dropping it (the owner removed or published
/// the path itself) takes it off the list. Safe to create and drop from any thread.
class LeftoverPath {
 public:
  LeftoverPath() = default;
  /// Registers path, a file or a directory tree. madeParents: directories the owner created on
  /// the way to it, innermost first, removed too when they are empty by then.
  LeftoverPath(std::string path, Leftover kind, std::vector<std::string> madeParents = {});
  ~LeftoverPath() { Release(); }
  LeftoverPath(LeftoverPath&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  LeftoverPath& operator=(LeftoverPath&& other) noexcept;
  LeftoverPath(const LeftoverPath&) = delete;
  LeftoverPath& operator=(const LeftoverPath&) = delete;

  /// Takes the path off the list: it stays whatever happens later.
  void Release() noexcept;
  /// Removes the path now (and the empty parents made for it), then takes it off the list.
  void RemoveNow() noexcept;

 private:
  uint64_t id_ = 0;
};

/// Removes every registered path of the kinds given (scratch always; unfinished clones too when
/// unfinished is kUnfinished). Best effort: called on the way out, it reports nothing. It may run
/// while other threads still write: what they create in a removed directory fails there.
void RemoveLeftovers(Leftover upTo);
