#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

/// Address space a task's thread reserves for its stack: the clone's whole road (the transports'
/// libraries, TLS and SSH included) runs on it.
inline constexpr size_t kTaskStack = size_t{2} << 20;
/// Address space a helper thread (a pack resolver, a checkout writer) reserves for its stack.
inline constexpr size_t kHelperStack = size_t{1} << 20;

/// A thread whose stack size is chosen, not the system's default (8 MiB of address space per
/// thread with glibc, taken from the stack limit, where macOS gives 512 KiB): a run of many clones
/// starts many threads, and under an address-space limit their stacks would take most of it.
/// Move-only; the destructor joins a thread still joinable.
class Thread {
 public:
  Thread() = default;
  /// Starts body on a new thread with a stack of stackBytes. Throws std::bad_alloc when the system
  /// has not the memory for another thread, std::system_error for any other refusal. body must
  /// not throw.
  Thread(std::function<void()> body, size_t stackBytes);
  Thread(Thread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) { other.joinable_ = false; }
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Whether the thread has been neither joined nor detached.
  bool Joinable() const { return joinable_; }
  /// Waits for the thread to end.
  void Join();
  /// Lets the thread run on its own.
  void Detach();

 private:
  pthread_t id_{};
  bool joinable_ = false;
};
