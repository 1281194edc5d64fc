#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/git/object/oid.h"

namespace git {

/// One entry of the working tree's index (stage 0), with the stat data git compares.
struct IndexEntry {
  uint32_t ctimeSec = 0, ctimeNsec = 0, mtimeSec = 0, mtimeNsec = 0;
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  ObjectId id;
  std::string path;  ///< relative to the working tree, "/"-separated
};

/// An entry for path with mode and id, its stat data taken from st as git takes it (each field
/// truncated to 32 bits).
IndexEntry MakeIndexEntry(std::string path, uint32_t mode, const ObjectId& id, const struct stat& st);

/// Writes gitDir/index in version 2 through a lock file: "DIRC", the entries sorted by path, and
/// the SHA-1 of everything before it. Throws git::Error.
void WriteIndex(const std::string& gitDir, std::vector<IndexEntry> entries);

}  // namespace git
