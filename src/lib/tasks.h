#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/thread.h"

/// The completion counter of an action's tasks: Add before a task starts, Done as its last step,
/// Wait until the count is back at zero and the tasks' threads have ended.
class WaitGroup {
 public:
  WaitGroup() = default;
  ~WaitGroup();
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  friend void StartTask(WaitGroup& group, std::function<void()> body);

  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
  std::vector<Thread> threads_;
};

/// Runs body on a thread of its own, which group's Wait joins, and returns at once. Any exception
/// that escapes body is a fatal error with the exception's text: tasks are one of the program's edges;
/// stop::Stopped (the user stopping the run) ends the task quietly, without its Done.
void StartTask(WaitGroup& group, std::function<void()> body);
