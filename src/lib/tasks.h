#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

/// The completion counter of an action's tasks: Add before a task starts, Done as its last step,
/// Wait until the count is back at zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

/// Runs body on a thread of its own and returns at once. Any exception that escapes body is a
/// fatal error with the exception's text: tasks are one of the program's edges.
void StartTask(std::function<void()> body);
