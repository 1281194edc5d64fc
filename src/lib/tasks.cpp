#include "lib/tasks.h"

#include <exception>
#include <thread>

#include "lib/fatal.h"

void WaitGroup::Add(int n) {
  std::lock_guard lock(mutex_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

void StartTask(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      Fatal(e.what());
    } catch (...) {
      Fatal("unexpected error");
    }
  }).detach();
}
