#include "lib/git/pack/cache.h"

namespace git {

std::optional<ObjectCache::Value> ObjectCache::Find(uint64_t offset) {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  Item& item = *it->second;
  if (item.isProtected) {
    protected_.splice(protected_.begin(), protected_, it->second);
    return item.value;
  }
  size_t size = item.value.data->size();
  item.isProtected = true;
  protected_.splice(protected_.begin(), probation_, it->second);
  probationBytes_ -= size;
  protectedBytes_ += size;
  // The protected part's least recently used go back to probation, where they are the newest.
  while (protectedBytes_ > budget_ / 4 * 3 && protected_.size() > 1) {
    auto last = std::prev(protected_.end());
    size_t lastSize = last->value.data->size();
    last->isProtected = false;
    probation_.splice(probation_.begin(), protected_, last);
    protectedBytes_ -= lastSize;
    probationBytes_ += lastSize;
  }
  return item.value;
}

std::optional<ObjectCache::Value> ObjectCache::Peek(uint64_t offset) const {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  return it->second->value;
}

void ObjectCache::Insert(uint64_t offset, Value value) {
  size_t size = value.data->size();
  if (size > budget_ / 4 || index_.count(offset) != 0) return;
  if (spareItems_.empty()) {
    probation_.push_front({offset, std::move(value), false});
  } else {
    probation_.splice(probation_.begin(), spareItems_, spareItems_.begin());
    probation_.front() = {offset, std::move(value), false};
  }
  if (spareNodes_.empty()) {
    index_.emplace(offset, probation_.begin());
  } else {
    Index::node_type node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = offset;
    node.mapped() = probation_.begin();
    index_.insert(std::move(node));
  }
  probationBytes_ += size;
  while (Bytes() > budget_) {
    if (!probation_.empty())
      evict(probation_, probationBytes_);
    else
      evict(protected_, protectedBytes_);
  }
}

void ObjectCache::evict(Items& from, size_t& bytes) {
  constexpr size_t kSpares = 16;
  Item& last = from.back();
  bytes -= last.value.data->size();
  if (spareNodes_.size() < kSpares)
    spareNodes_.push_back(index_.extract(last.offset));
  else
    index_.erase(last.offset);
  if (spareItems_.size() < kSpares) {
    last.value = {};
    spareItems_.splice(spareItems_.begin(), from, std::prev(from.end()));
  } else {
    from.pop_back();
  }
}

}  // namespace git
