#include "lib/parallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, EveryIndexOnceWithStatePerThread) {
  for (size_t count : {0u, 1u, 17u, 1000u}) {
    std::vector<std::atomic<int>> seen(count);
    std::atomic<int> workers{0};
    ParallelFor(count, {.block = 16, .threads = 4}, [&] {
      ++workers;
      return [&, calls = std::make_shared<size_t>(0)](size_t i) {
        ++*calls;
        ++seen[i];
      };
    });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << count << " " << i;
    // Never more threads than blocks of work.
    EXPECT_LE(workers.load(), static_cast<int>(std::max<size_t>((count + 15) / 16, count ? 1 : 0)));
  }
}

TEST(ParallelFor, FirstErrorStopsTheOthersAndIsRethrown) {
  std::atomic<size_t> done{0};
  auto run = [&] {
    ParallelFor(100000, {.block = 1, .threads = 3}, [&] {
      return [&](size_t i) {
        if (i == 10) throw std::runtime_error("item 10");
        ++done;
      };
    });
  };
  EXPECT_THROW(
      try { run(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 10");
        throw;
      },
      std::runtime_error);
  EXPECT_LT(done.load(), size_t{100000 - 1});
}

}  // namespace
