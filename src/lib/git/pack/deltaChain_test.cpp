#include "lib/git/pack/deltaChain.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/git/errorOf_test.h"

namespace git {
namespace {

// A delta that copies the whole base (under 256 bytes) and appends suffix.
std::string appending(const std::string& base, const std::string& suffix) {
  return {static_cast<char>(base.size()), static_cast<char>(base.size() + suffix.size()), '\x90',
          static_cast<char>(base.size()), static_cast<char>(suffix.size())};
}

PackEntryHeader headerOf(PackEntryType type) {
  PackEntryHeader header{};
  header.type = type;
  return header;
}

// Entries by key, each a blob or a delta on another key; records what the walk asks for.
class FakeSource : public DeltaChainSource {
 public:
  void Blob(uint64_t key, std::string data) {
    entries_[key] = {headerOf(PackEntryType::kBlob), std::move(data), 0};
  }
  void Delta(uint64_t key, uint64_t base, const std::string& baseData, const std::string& suffix) {
    entries_[key] = {headerOf(PackEntryType::kRefDelta), appending(baseData, suffix) + suffix, base};
  }
  void Cache(uint64_t key, std::string data) {
    cache_[key] = {ObjectType::kBlob, std::make_shared<const std::string>(std::move(data))};
  }

  std::optional<ObjectCache::Value> Cached(uint64_t key) override {
    auto it = cache_.find(key);
    return it == cache_.end() ? std::nullopt : std::optional(it->second);
  }
  PackEntry Read(uint64_t key) override {
    reads.push_back(key);
    const Stored& stored = entries_.at(key);
    return {stored.header, stored.data};
  }
  uint64_t BaseOf(uint64_t key, const PackEntryHeader&) override { return entries_.at(key).base; }
  void Keep(uint64_t key, const ObjectCache::Value& base) override { kept[key] = *base.data; }

  std::vector<uint64_t> reads;
  std::map<uint64_t, std::string> kept;

 private:
  struct Stored {
    PackEntryHeader header;
    std::string data;
    uint64_t base;
  };
  std::map<uint64_t, Stored> entries_;
  std::map<uint64_t, ObjectCache::Value> cache_;
};

TEST(DeltaChain, RebuildsFromTheBaseAndKeepsWhatLiesBelow) {
  FakeSource source;
  source.Blob(1, "base");
  source.Delta(2, 1, "base", "+a");
  source.Delta(3, 2, "base+a", "+b");
  Object object = ResolveDeltaChain(source, 3);
  EXPECT_EQ(object.type, ObjectType::kBlob);
  EXPECT_EQ(object.data, "base+a+b");
  EXPECT_EQ(source.reads, (std::vector<uint64_t>{3, 2, 1}));
  // The bases are kept for the next delta of the family; the object asked for is the caller's.
  EXPECT_EQ(source.kept, (std::map<uint64_t, std::string>{{1, "base"}, {2, "base+a"}}));

  // A whole entry comes back as it is, kept nowhere.
  FakeSource plain;
  plain.Blob(7, "whole");
  EXPECT_EQ(ResolveDeltaChain(plain, 7).data, "whole");
  EXPECT_TRUE(plain.kept.empty());
}

TEST(DeltaChain, StopsAtACachedBase) {
  FakeSource source;
  source.Delta(2, 1, "base", "+a");
  source.Delta(3, 2, "base+a", "+b");
  source.Cache(2, "base+a");  // entry 1 is not even in the pack
  EXPECT_EQ(ResolveDeltaChain(source, 3).data, "base+a+b");
  EXPECT_EQ(source.reads, (std::vector<uint64_t>{3}));
  EXPECT_TRUE(source.kept.empty());
  source.Cache(3, "base+a+b");
  EXPECT_EQ(ResolveDeltaChain(source, 3).data, "base+a+b");
}

TEST(DeltaChain, LoopsAndBadDeltasAreErrors) {
  FakeSource loop;
  loop.Delta(1, 2, "x", "y");
  loop.Delta(2, 1, "x", "y");
  EXPECT_EQ(testing::ErrorOf([&] { ResolveDeltaChain(loop, 1); }), "delta chain is too long or loops");
  EXPECT_EQ(loop.reads.size(), kMaxDeltaChain + 1);

  FakeSource wrongBase;  // the delta was made for a base of another size
  wrongBase.Blob(1, "base");
  wrongBase.Delta(2, 1, "other base", "+a");
  EXPECT_NE(testing::ErrorOf([&] { ResolveDeltaChain(wrongBase, 2); }).find("base size"), std::string::npos);
}

}  // namespace
}  // namespace git
