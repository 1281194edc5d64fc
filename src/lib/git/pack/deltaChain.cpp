#include "lib/git/pack/deltaChain.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/pack/delta.h"

namespace git {

namespace {

std::string applyDelta(const std::string& base, const std::string& delta) {
  return ApplyDelta(base, std::as_bytes(std::span<const char>(delta)));
}

}  // namespace

Object ResolveDeltaChain(DeltaChainSource& source, uint64_t key) {
  // Down the chain, keeping each delta, until a whole object: a cached one or an undeltified entry.
  std::vector<std::pair<uint64_t, std::string>> deltas;
  std::optional<ObjectCache::Value> cached;
  Object object{};
  while (true) {
    if ((cached = source.Cached(key))) {
      if (deltas.empty()) return {cached->type, *cached->data};
      break;
    }
    PackEntry entry = source.Read(key);
    if (!IsDelta(entry.header.type)) {
      object = {static_cast<ObjectType>(entry.header.type), std::move(entry.data)};
      if (deltas.empty()) return object;
      break;
    }
    if (deltas.size() >= kMaxDeltaChain) throw Error("delta chain is too long or loops");
    uint64_t base = source.BaseOf(key, entry.header);
    deltas.emplace_back(key, std::move(entry.data));
    key = base;
  }
  ObjectCache::Value value =
      cached ? *cached
             : ObjectCache::Value{object.type, std::make_shared<const std::string>(std::move(object.data))};
  if (!cached) source.Keep(key, value);
  // Up from the base; every intermediate result is a base worth keeping, the last one is the caller's.
  for (size_t i = deltas.size(); i-- > 1;) {
    value.data = std::make_shared<const std::string>(applyDelta(*value.data, deltas[i].second));
    source.Keep(deltas[i].first, value);
  }
  return {value.type, applyDelta(*value.data, deltas[0].second)};
}

}  // namespace git
