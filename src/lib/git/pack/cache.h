#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/git/object/object.h"

namespace git {

/// Whole objects by pack offset, held to a budget of bytes. An object found again (a delta's base,
/// as a rule) is kept in preference to one only inserted: a pack names a few objects as the base of
/// many deltas spread far apart, between runs of objects that no delta uses, and plain
/// least-recently-used order lets those runs push the bases out. So objects enter on probation, a
/// Find moves one to the protected part (at most three quarters of the budget, its least recently
/// used going back to probation), and eviction takes from probation first. Not synchronised.
class ObjectCache {
 public:
  /// A cached object; shared so that a caller may keep it after eviction.
  struct Value {
    ObjectType type;
    std::shared_ptr<const std::string> data;
  };

  explicit ObjectCache(size_t budget) : budget_(budget) {}
  /// The object at offset, marked as recently used and protected; none when absent.
  std::optional<Value> Find(uint64_t offset);
  /// The object at offset without touching the order, so that threads may share a frozen cache.
  std::optional<Value> Peek(uint64_t offset) const;
  /// Keeps the object, on probation, unless it alone takes more than a quarter of the budget.
  void Insert(uint64_t offset, Value value);
  size_t Bytes() const { return probationBytes_ + protectedBytes_; }

 private:
  struct Item {
    uint64_t offset;
    Value value;
    bool isProtected;
  };
  using Items = std::list<Item>;  // most recently used first
  using Index = std::unordered_map<uint64_t, Items::iterator>;
  void evict(Items& from, size_t& bytes);

  size_t budget_;
  size_t probationBytes_ = 0;
  size_t protectedBytes_ = 0;
  Items probation_;
  Items protected_;
  Index index_;
  // The nodes of evicted objects, emptied, for the next ones inserted: a full cache evicts about
  // one object for every one it takes in.
  Items spareItems_;
  std::vector<Index::node_type> spareNodes_;
};

}  // namespace git
