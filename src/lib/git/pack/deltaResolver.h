#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"
#include "lib/git/pack/cache.h"
#include "lib/git/pack/entry.h"

// The indexer's last step before it writes the .idx: resolving, once the whole pack is on disk, the
// deltas whose bases had left the stream's cache when they arrived.
namespace git {

/// One entry of a pack being indexed, in pack order.
struct IndexedEntry {
  uint64_t offset;
  uint64_t size;  // declared inflated size
  uint64_t base;  // deltas: the base's offset (ofs) until resolved, then the base's entry index
  ObjectId id;    // ref deltas: the base's id until resolved
  uint32_t crc;
  uint8_t headerLength;
  PackEntryType kind;
  ObjectType type;  // once resolved
  bool resolved;
};

/// The number of the entry at offset; git::Error when no entry starts there.
size_t IndexOfOffset(const std::vector<IndexedEntry>& entries, uint64_t offset);

/// Resolves every delta entry not resolved yet, reading the pack file open at fd (packLength bytes
/// before its checksum), on several threads: each walks down from a resolved base to the deltas on
/// it, and rebuilds a base that neither streamCache nor its own small cache holds down its delta
/// chain. Fills in each entry's type, id and base (now an entry number); sink, when given, receives
/// every object resolved here, one call at a time. git::Error for a ref delta whose base is not in
/// the pack, deltas that loop, and bad deltas.
void ResolvePendingDeltas(std::vector<IndexedEntry>& entries, const ObjectCache& streamCache, int fd,
                          uint64_t packLength, ObjectSink* sink);

}  // namespace git
