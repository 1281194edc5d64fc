#pragma once

#include <string>

#include "lib/leftovers.h"
#include "lib/stop.h"

/// What a clone that the user stops takes away again: the destination when this run made it (and
/// the parent directories made on the way, where they are left empty), otherwise the .git made in
/// it; nothing when a .git was there before. Made before the clone touches the destination; the
/// stop waits for it to be dropped.
class UnfinishedClone {
 public:
  explicit UnfinishedClone(const std::string& destination);
  ~UnfinishedClone();
  UnfinishedClone(const UnfinishedClone&) = delete;
  UnfinishedClone& operator=(const UnfinishedClone&) = delete;

  /// The destination holds a complete working copy, or was found holding a repository: it stays.
  void Keep() { path_.Release(); }

 private:
  stop::Pending pending_;
  LeftoverPath path_;
};
