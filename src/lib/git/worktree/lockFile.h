#pragma once

#include <string>
#include <string_view>

#include "lib/leftovers.h"
#include "lib/uniqueFd.h"

namespace git {

/// A file written as "<path>.lock" (created exclusively, as git does) and renamed over path only
/// on Commit(); a lock that was never committed is removed by the destructor.
class LockFile {
 public:
  /// Creates "<path>.lock"; throws git::Error with the system's text when it exists or can't be made.
  explicit LockFile(std::string path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  /// Appends data to the lock file; throws git::Error on a failed write.
  void Write(std::string_view data);
  /// Closes the lock file and renames it into place; throws git::Error on failure.
  void Commit();

 private:
  std::string path_;
  std::string lockPath_;
  UniqueFd fd_;
  LeftoverPath leftover_;  // the lock goes on an early end of the run too
  bool committed_ = false;
};

/// Replaces the file at path with data through a LockFile.
void WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace git
