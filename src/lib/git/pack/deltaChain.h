#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/git/object/object.h"
#include "lib/git/pack/cache.h"
#include "lib/git/pack/entry.h"

// Rebuilding an object that a pack holds as a delta on a delta on ... a whole object: the one walk
// both readers of a pack take, the object store and the indexer's resolving threads.
namespace git {

/// Longer chains than git ever writes (its limit is 4095) mean a crafted pack or a ref-delta loop.
inline constexpr size_t kMaxDeltaChain = 10000;

/// Where a delta chain is read from. The source names its entries by keys of its own choosing (a
/// pack offset, an entry's number); the walk only hands them back.
class DeltaChainSource {
 public:
  virtual ~DeltaChainSource() = default;
  /// The whole object of entry key, when a cache holds it.
  virtual std::optional<ObjectCache::Value> Cached(uint64_t key) = 0;
  /// Entry key read from the pack and inflated: a whole object or a delta.
  virtual PackEntry Read(uint64_t key) = 0;
  /// The key of the base of delta entry key, whose header is given.
  virtual uint64_t BaseOf(uint64_t key, const PackEntryHeader& header) = 0;
  /// Every whole object the walk reads or rebuilds below the one asked for: the bases the next
  /// deltas of the same family are likely to need.
  virtual void Keep(uint64_t key, const ObjectCache::Value& base) = 0;
};

/// The whole object of entry key: walks down its bases to one the source has cached or to an entry
/// that is no delta, then applies the deltas from there up. git::Error for a chain longer than
/// kMaxDeltaChain, a bad delta, or whatever the source raises.
Object ResolveDeltaChain(DeltaChainSource& source, uint64_t key);

}  // namespace git
