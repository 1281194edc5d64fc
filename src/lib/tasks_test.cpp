#include "lib/tasks.h"

#include <gtest/gtest.h>

#include <vector>

// Each task writes only its own slot; the main thread reads them all once Wait returns, so the
// group's counter is what orders the writes before the reads (ThreadSanitizer checks that).
TEST(Tasks, WaitReturnsOnceEveryTaskIsDoneAndTheGroupCanBeUsedAgain) {
  constexpr int kTasks = 24;
  std::vector<int> results(kTasks, 0);
  WaitGroup group;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < kTasks; ++i) {
      group.Add();
      StartTask([&results, &group, i] {
        results[static_cast<size_t>(i)] += i;
        group.Done();
      });
    }
    group.Wait();
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(results[static_cast<size_t>(i)], round * i) << i;
  }
  group.Wait();  // already at zero: returns at once
}
