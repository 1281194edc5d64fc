#include "lib/git/pack/deltaResolver.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "lib/git/errors.h"
#include "lib/git/object/hash.h"
#include "lib/git/pack/delta.h"
#include "lib/git/pack/deltaChain.h"
#include "lib/parallelFor.h"

namespace git {

namespace {

constexpr size_t kWorkerCacheBudget = size_t{2} << 20;  // per resolving thread, for rebuilt bases
constexpr size_t kWorkerHeldBudget = size_t{8} << 20;   // bases held on one thread's resolve path
constexpr unsigned kMaxThreads = 8;

std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span<const char>(text));
}

/// Resolves the deltas that the stream left pending, walking down from their resolved bases. One
/// Resolver per thread; threads share nothing mutable but the entries they claim.
class Resolver : private DeltaChainSource {
 public:
  using Entry = IndexedEntry;
  using OfsChild = std::pair<uint32_t, uint32_t>;  // base index, delta index
  using RefChild = std::pair<ObjectId, uint32_t>;  // base id, delta index

  struct Shared {
    std::vector<Entry>& entries;
    const std::vector<OfsChild>& ofsChildren;
    const std::vector<RefChild>& refChildren;
    std::unique_ptr<std::atomic<bool>[]>& claimed;
    const ObjectCache& streamCache;
    uint64_t packLength;
    int fd;
    ObjectSink* sink;  // receives each object resolved here, one call at a time
    std::mutex& sinkMutex;
  };

  explicit Resolver(Shared shared) : s_(shared), cache_(kWorkerCacheBudget) {}

  /// Resolves every delta below the resolved entry root.
  void ResolveBelow(uint32_t root) {
    std::vector<Frame> stack;
    ObjectCache::Value value = load(root);
    stack.push_back(frameFor(root, value));
    held_ = value.data->size();
    while (!stack.empty()) {
      Frame& top = stack.back();
      std::optional<uint32_t> child = nextChild(top);
      if (!child) {
        if (top.value.data) held_ -= top.value.data->size();
        stack.pop_back();
        continue;
      }
      if (s_.claimed[*child].exchange(true)) continue;
      if (!top.value.data) {
        top.value = load(top.index);
        held_ += top.value.data->size();
      }
      Entry& entry = s_.entries[*child];
      PackEntry delta = ReadPackEntry(s_.fd, entry.offset, endOf(*child));
      ObjectCache::Value result{top.value.type, std::make_shared<const std::string>(
                                                    ApplyDelta(*top.value.data, bytesOf(delta.data)))};
      entry.type = result.type;
      entry.id = HashObject(sha_, entry.type, *result.data);
      entry.base = top.index;
      entry.resolved = true;
      if (s_.sink) {
        std::lock_guard lock(s_.sinkMutex);
        s_.sink->Take(entry.id, entry.type, result.data);
      }
      Frame frame = frameFor(*child, result);
      if (frame.ofsNext == frame.ofsEnd && frame.refNext == frame.refEnd) continue;
      held_ += result.data->size();
      stack.push_back(std::move(frame));
      // A long chain would hold every base on its path: drop the deepest-buried ones, to be rebuilt
      // from the pack should they be needed again.
      for (size_t i = 0; held_ > kWorkerHeldBudget && i + 1 < stack.size(); ++i) {
        if (!stack[i].value.data) continue;
        held_ -= stack[i].value.data->size();
        stack[i].value.data.reset();
      }
    }
  }

 private:
  struct Frame {
    uint32_t index;
    ObjectCache::Value value;
    size_t ofsNext, ofsEnd, refNext, refEnd;
  };

  uint64_t endOf(uint32_t index) const {
    return index + 1 < s_.entries.size() ? s_.entries[index + 1].offset : s_.packLength;
  }

  Frame frameFor(uint32_t index, ObjectCache::Value value) const {
    auto ofs = std::equal_range(s_.ofsChildren.begin(), s_.ofsChildren.end(), OfsChild{index, 0},
                                [](const OfsChild& a, const OfsChild& b) { return a.first < b.first; });
    auto ref =
        std::equal_range(s_.refChildren.begin(), s_.refChildren.end(), RefChild{s_.entries[index].id, 0},
                         [](const RefChild& a, const RefChild& b) { return a.first < b.first; });
    return {index,
            std::move(value),
            static_cast<size_t>(ofs.first - s_.ofsChildren.begin()),
            static_cast<size_t>(ofs.second - s_.ofsChildren.begin()),
            static_cast<size_t>(ref.first - s_.refChildren.begin()),
            static_cast<size_t>(ref.second - s_.refChildren.begin())};
  }

  std::optional<uint32_t> nextChild(Frame& frame) const {
    if (frame.ofsNext < frame.ofsEnd) return s_.ofsChildren[frame.ofsNext++].second;
    if (frame.refNext < frame.refEnd) return s_.refChildren[frame.refNext++].second;
    return std::nullopt;
  }

  /// The whole object of a resolved entry: from a cache, or rebuilt down its delta chain.
  ObjectCache::Value load(uint32_t index) {
    if (std::optional<ObjectCache::Value> cached = Cached(index)) return *cached;
    Object object = ResolveDeltaChain(*this, index);
    ObjectCache::Value value{object.type, std::make_shared<const std::string>(std::move(object.data))};
    Keep(index, value);
    return value;
  }

  // The chain's entries are named by their numbers; a resolved delta's base is a number already.
  std::optional<ObjectCache::Value> Cached(uint64_t index) override {
    uint64_t offset = s_.entries[index].offset;
    std::optional<ObjectCache::Value> value = s_.streamCache.Peek(offset);
    return value ? value : cache_.Find(offset);
  }
  PackEntry Read(uint64_t index) override {
    return ReadPackEntry(s_.fd, s_.entries[index].offset, endOf(static_cast<uint32_t>(index)));
  }
  uint64_t BaseOf(uint64_t index, const PackEntryHeader&) override { return s_.entries[index].base; }
  void Keep(uint64_t index, const ObjectCache::Value& base) override {
    cache_.Insert(s_.entries[index].offset, base);
  }

  Shared s_;
  ObjectCache cache_;
  Sha1 sha_;
  size_t held_ = 0;
};

}  // namespace

size_t IndexOfOffset(const std::vector<IndexedEntry>& entries, uint64_t offset) {
  auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                             [](const IndexedEntry& e, uint64_t o) { return e.offset < o; });
  if (it == entries.end() || it->offset != offset)
    throw Error("delta base offset " + std::to_string(offset) + " does not start an object");
  return static_cast<size_t>(it - entries.begin());
}

void ResolvePendingDeltas(std::vector<IndexedEntry>& entries, const ObjectCache& streamCache, int fd,
                          uint64_t packLength, ObjectSink* sink) {
  std::vector<Resolver::OfsChild> ofsChildren;
  std::vector<Resolver::RefChild> refChildren;
  for (size_t i = 0; i < entries.size(); ++i) {
    IndexedEntry& entry = entries[i];
    if (entry.resolved) continue;
    if (entry.kind == PackEntryType::kOfsDelta) {
      entry.base = IndexOfOffset(entries, entry.base);
      ofsChildren.emplace_back(static_cast<uint32_t>(entry.base), static_cast<uint32_t>(i));
    } else {
      refChildren.emplace_back(entry.id, static_cast<uint32_t>(i));
    }
  }
  std::sort(ofsChildren.begin(), ofsChildren.end());
  std::sort(refChildren.begin(), refChildren.end());

  // Roots: resolved entries with a pending delta on them.
  std::vector<uint32_t> roots;
  for (const auto& [base, child] : ofsChildren)
    if (entries[base].resolved) roots.push_back(base);
  if (!refChildren.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].resolved) continue;
      auto it =
          std::lower_bound(refChildren.begin(), refChildren.end(), Resolver::RefChild{entries[i].id, 0});
      if (it != refChildren.end() && it->first == entries[i].id) roots.push_back(static_cast<uint32_t>(i));
    }
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

  std::unique_ptr<std::atomic<bool>[]> claimed(new std::atomic<bool>[entries.size()]);
  for (size_t i = 0; i < entries.size(); ++i)
    claimed[i].store(entries[i].resolved, std::memory_order_relaxed);

  std::mutex sinkMutex;
  Resolver::Shared shared{entries,    ofsChildren, refChildren, claimed,  streamCache,
                          packLength, fd,          sink,        sinkMutex};
  ParallelFor(roots.size(), {.block = 1, .maxThreads = kMaxThreads}, [&] {
    return [resolver = std::make_shared<Resolver>(shared), &roots](size_t i) {
      resolver->ResolveBelow(roots[i]);
    };
  });

  for (const auto& [baseId, child] : refChildren)
    if (!entries[child].resolved)
      throw Error("delta base " + baseId.Hex() + " is not in the pack, or its deltas form a loop");
  for (const IndexedEntry& entry : entries)
    if (!entry.resolved) throw Error("pack has deltas that cannot be resolved");
}

}  // namespace git
