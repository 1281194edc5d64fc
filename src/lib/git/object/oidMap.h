#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "lib/git/object/oid.h"

namespace git {

/// A table from object ids to values, held in one array: no allocation per entry, and as ids are
/// spread evenly a lookup reads one slot or a few beside it. For the tables a checkout fills with an
/// entry per blob, tens of thousands of them, and never empties one by one: there is no erase.
/// Kept at most half full. V must be default-constructible.
template <typename V>
class ObjectIdMap {
 public:
  /// Makes room for this many entries without growing.
  void Reserve(size_t entries) {
    size_t capacity = kMinCapacity;
    while (capacity / 2 < entries) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  /// The value of id; null when absent.
  V* Find(const ObjectId& id) {
    if (slots_.empty()) return nullptr;
    for (size_t i = start(id);; i = next(i)) {
      Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.id == id) return &slot.value;
    }
  }
  const V* Find(const ObjectId& id) const { return const_cast<ObjectIdMap*>(this)->Find(id); }

  /// The value of id, made from value when absent; second is whether it was made.
  std::pair<V*, bool> TryEmplace(const ObjectId& id, V value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? kMinCapacity : slots_.size() * 2);
    for (size_t i = start(id);; i = next(i)) {
      Slot& slot = slots_[i];
      if (slot.used && slot.id == id) return {&slot.value, false};
      if (!slot.used) {
        slot = Slot{id, true, std::move(value)};
        ++size_;
        return {&slot.value, true};
      }
    }
  }

  /// Sets the value of id, whether or not it had one.
  void Assign(const ObjectId& id, V value) {
    auto [stored, made] = TryEmplace(id, value);
    if (!made) *stored = std::move(value);
  }

  size_t Size() const { return size_; }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
  }

 private:
  static constexpr size_t kMinCapacity = 16;
  struct Slot {
    ObjectId id;
    bool used = false;
    V value{};
  };

  size_t start(const ObjectId& id) const { return ObjectIdHash{}(id) & (slots_.size() - 1); }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (Slot& slot : old) {
      if (!slot.used) continue;
      size_t i = start(slot.id);
      while (slots_[i].used) i = next(i);
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t size_ = 0;
};

}  // namespace git
