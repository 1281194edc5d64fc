#include "lib/tasks.h"

#include <exception>
#include <utility>

#include "lib/fatal.h"
#include "lib/stop.h"

// Left only on a path that ends in a fatal exit; the threads are not waited for then.
WaitGroup::~WaitGroup() {
  for (Thread& thread : threads_) thread.Detach();
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mutex_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) zero_.notify_all();
}

// A task's thread still runs after its Done: its thread-local data (the TLS libraries' random
// generators among them) is torn down then. Joining keeps that from racing with whatever follows
// the wait, the process's exit handlers included.
void WaitGroup::Wait() {
  std::vector<Thread> threads;
  {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
    threads.swap(threads_);
  }
  for (Thread& thread : threads) thread.Join();
}

void StartTask(WaitGroup& group, std::function<void()> body) {
  Thread thread(
      [body = std::move(body)] {
        try {
          body();
        } catch (const stop::Stopped&) {
          // The user stopped the run: the stop's thread ends the process once the work has unwound.
        } catch (const std::exception& e) {
          Fatal(e);
        } catch (...) {
          Fatal("unexpected error");
        }
      },
      kTaskStack);
  std::lock_guard lock(group.mutex_);
  group.threads_.push_back(std::move(thread));
}
