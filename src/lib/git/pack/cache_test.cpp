#include "lib/git/pack/cache.h"

#include <gtest/gtest.h>

namespace git {
namespace {

ObjectCache::Value blob(size_t size) {
  return {ObjectType::kBlob, std::make_shared<const std::string>(size, 'x')};
}

TEST(ObjectCache, HoldsToItsBudgetAndKeepsNothingTooLarge) {
  ObjectCache cache(1000);
  cache.Insert(1, blob(251));  // more than a quarter
  EXPECT_FALSE(cache.Peek(1));
  for (uint64_t offset = 10; offset < 20; ++offset) cache.Insert(offset, blob(200));
  EXPECT_EQ(cache.Bytes(), 1000u);
  // The oldest went first; the newest are there, and Peek leaves the order alone.
  EXPECT_FALSE(cache.Peek(14));
  for (uint64_t offset = 15; offset < 20; ++offset) EXPECT_TRUE(cache.Peek(offset)) << offset;
  // A value handed out outlives its eviction.
  std::optional<ObjectCache::Value> kept = cache.Find(15);
  for (uint64_t offset = 20; offset < 30; ++offset) cache.Insert(offset, blob(250));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data->size(), 200u);
}

TEST(ObjectCache, ABaseFoundAgainOutlivesRunsOfObjectsNeverFound) {
  // A pack's deltas name a few bases again and again, between many objects that are nobody's base.
  ObjectCache cache(100 * 10);
  cache.Insert(0, blob(10));
  cache.Insert(1, blob(10));
  ASSERT_TRUE(cache.Find(0));
  for (uint64_t offset = 2; offset < 1000; ++offset) {
    cache.Insert(offset, blob(10));
    if (offset % 150 == 0) {  // more objects than the whole budget holds
      ASSERT_TRUE(cache.Find(0)) << "evicted before " << offset;
    }
  }
  EXPECT_FALSE(cache.Peek(1));  // found never: gone with its run
  EXPECT_LE(cache.Bytes(), 1000u);
}

TEST(ObjectCache, ProtectedObjectsGiveWayWhenTheyAloneFillTheBudget) {
  ObjectCache cache(100);
  for (uint64_t offset = 0; offset < 4; ++offset) {
    cache.Insert(offset, blob(25));
    ASSERT_TRUE(cache.Find(offset));
  }
  // At most three quarters stay protected: the least recently found went back to probation.
  cache.Insert(10, blob(25));
  EXPECT_FALSE(cache.Peek(0));
  for (uint64_t offset : {1, 2, 3, 10}) EXPECT_TRUE(cache.Peek(offset)) << offset;
  // With probation empty, the protected part's oldest goes.
  ObjectCache full(100);
  full.Insert(0, blob(25));
  full.Insert(1, blob(25));
  ASSERT_TRUE(full.Find(0));
  ASSERT_TRUE(full.Find(1));
  full.Insert(2, blob(25));
  full.Insert(3, blob(25));
  full.Insert(4, blob(25));
  EXPECT_FALSE(full.Peek(2));
  EXPECT_TRUE(full.Peek(0));
  EXPECT_TRUE(full.Peek(1));
  EXPECT_EQ(full.Bytes(), 100u);
}

}  // namespace
}  // namespace git
