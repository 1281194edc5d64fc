#include "lib/git/object/oidMap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace git {
namespace {

// Ids whose first eight bytes (the table's hash) are equal land on the same slot and probe on;
// ids spread like real ones fill the table evenly. Both must find every entry after growing.
ObjectId idOf(uint32_t n, bool clash) {
  ObjectId id;
  for (size_t i = 0; i < 4; ++i) id.bytes[clash ? 16 + i : i] = static_cast<uint8_t>(n >> (8 * i));
  id.bytes[8] = static_cast<uint8_t>(n * 131);
  return id;
}

TEST(ObjectIdMap, FindsWhatWasPutThroughGrowthAndClashes) {
  for (bool clash : {false, true}) {
    ObjectIdMap<uint32_t> map;
    EXPECT_EQ(map.Find(idOf(1, clash)), nullptr);
    const uint32_t count = clash ? 300 : 5000;
    for (uint32_t n = 0; n < count; ++n) {
      auto [value, made] = map.TryEmplace(idOf(n, clash), n);
      ASSERT_TRUE(made);
      EXPECT_EQ(*value, n);
    }
    EXPECT_EQ(map.Size(), count);
    auto [again, madeAgain] = map.TryEmplace(idOf(7, clash), 99);
    EXPECT_FALSE(madeAgain);
    EXPECT_EQ(*again, 7u);
    map.Assign(idOf(7, clash), 70);
    map.Assign(idOf(count, clash), 1);
    for (uint32_t n = 0; n <= count; ++n) {
      const uint32_t* found = map.Find(idOf(n, clash));
      ASSERT_NE(found, nullptr) << n;
      EXPECT_EQ(*found, n == 7 ? 70u : n == count ? 1u : n);
    }
    EXPECT_EQ(map.Find(idOf(count + 1, clash)), nullptr);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.Find(idOf(3, clash)), nullptr);
  }
}

TEST(ObjectIdMap, ReservedRoomHoldsItsEntriesWithoutMoving) {
  ObjectIdMap<uint32_t> map;
  map.Reserve(1000);
  const uint32_t* first = map.TryEmplace(idOf(0, false), 0).first;
  for (uint32_t n = 1; n < 1000; ++n) map.TryEmplace(idOf(n, false), n);
  EXPECT_EQ(map.Find(idOf(0, false)), first);
}

}  // namespace
}  // namespace git
