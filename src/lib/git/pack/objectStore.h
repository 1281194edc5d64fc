#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/git/object/object.h"
#include "lib/git/pack/cache.h"
#include "lib/git/pack/entry.h"
#include "lib/git/pack/idx.h"
#include "lib/uniqueFd.h"

namespace git {

/// Reads objects from one pack through its version-2 .idx: the id is found through the fanout table
/// and a binary search, the entry read with pread and inflated, delta chains resolved with a small
/// cache of recent bases. The pack is never mapped or read whole. Safe to use from several threads.
class PackObjectStore : public ObjectReader {
 public:
  /// Opens the pack and its index; git::Error when either is malformed or they do not belong together.
  PackObjectStore(const std::string& packPath, const std::string& idxPath);

  /// The object, or git::Error("object not found").
  Object Read(const ObjectId& id) override;
  bool Contains(const ObjectId& id) override;

  /// Number of objects in the pack.
  uint32_t Count() const { return idx_.Count(); }
  /// Every object id, in the index's sorted order.
  std::vector<ObjectId> Ids() const;

 private:
  class ChainSource;
  uint64_t endOf(uint64_t offset) const;
  Object readAt(uint64_t offset);

  UniqueFd pack_;
  Idx idx_;
  uint64_t packLength_ = 0;       // up to the trailing checksum
  std::vector<uint64_t> starts_;  // entry offsets in pack order, to know where each entry ends
  std::mutex cacheMutex_;
  ObjectCache cache_;
};

}  // namespace git
