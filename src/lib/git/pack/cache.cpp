#include "lib/git/pack/cache.h"

namespace git {

std::optional<ObjectCache::Value> ObjectCache::Find(uint64_t offset) {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  items_.splice(items_.begin(), items_, it->second);
  return it->second->value;
}

std::optional<ObjectCache::Value> ObjectCache::Peek(uint64_t offset) const {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  return it->second->value;
}

void ObjectCache::Insert(uint64_t offset, Value value) {
  size_t size = value.data->size();
  if (size > budget_ / 4 || index_.count(offset) != 0) return;
  items_.push_front({offset, std::move(value)});
  index_.emplace(offset, items_.begin());
  bytes_ += size;
  while (bytes_ > budget_) {
    Item& last = items_.back();
    bytes_ -= last.value.data->size();
    index_.erase(last.offset);
    items_.pop_back();
  }
}

}  // namespace git
