#include "lib/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<int> threadsTornDown{0};

// Stands for the thread-local state libraries keep per thread and free only when it ends.
struct SlowThreadState {
  ~SlowThreadState() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++threadsTornDown;
  }
};

TEST(WaitGroup, WaitReturnsOnlyOnceEveryTaskThreadHasEnded) {
  threadsTornDown = 0;
  WaitGroup group;
  constexpr int kTasks = 8;
  for (int i = 0; i < kTasks; ++i) {
    group.Add();
    StartTask(group, [&group] {
      thread_local SlowThreadState state;
      (void)state;
      group.Done();
    });
  }
  group.Wait();
  EXPECT_EQ(threadsTornDown.load(), kTasks);
}

TEST(WaitGroup, WaitWithoutTasksReturnsAtOnce) {
  WaitGroup group;
  group.Wait();
  group.Wait();
}

// Each task writes only its own slot; the main thread reads them all once Wait returns, so the
// group's counter is what orders the writes before the reads (ThreadSanitizer checks that).
TEST(WaitGroup, WaitReturnsOnceEveryTaskIsDoneAndTheGroupCanBeUsedAgain) {
  constexpr int kTasks = 24;
  std::vector<int> results(kTasks, 0);
  WaitGroup group;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < kTasks; ++i) {
      group.Add();
      StartTask(group, [&results, &group, i] {
        results[static_cast<size_t>(i)] += i;
        group.Done();
      });
    }
    group.Wait();
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(results[static_cast<size_t>(i)], round * i) << i;
  }
  group.Wait();  // already at zero: returns at once
}

}  // namespace
