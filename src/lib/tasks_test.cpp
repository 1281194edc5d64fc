#include "lib/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
