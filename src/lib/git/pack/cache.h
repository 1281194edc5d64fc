#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/git/object/object.h"

namespace git {

/// Whole objects by pack offset, the least recently used dropped once the bytes exceed a budget.
/// Not synchronised.
class ObjectCache {
 public:
  /// A cached object; shared so that a caller may keep it after eviction.
  struct Value {
    ObjectType type;
    std::shared_ptr<const std::string> data;
  };

  explicit ObjectCache(size_t budget) : budget_(budget) {}
  /// The object at offset, marked as recently used; none when absent.
  std::optional<Value> Find(uint64_t offset);
  /// The object at offset without touching the order, so that threads may share a frozen cache.
  std::optional<Value> Peek(uint64_t offset) const;
  /// Keeps the object unless it alone takes more than a quarter of the budget.
  void Insert(uint64_t offset, Value value);
  size_t Bytes() const { return bytes_; }

 private:
  struct Item {
    uint64_t offset;
    Value value;
  };
  size_t budget_;
  size_t bytes_ = 0;
  std::list<Item> items_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Item>::iterator> index_;
};

}  // namespace git
