#pragma once

#include <sys/types.h>

#include <chrono>
#include <exception>

// The user stopping a run: SIGINT (Ctrl-C), SIGTERM or SIGHUP. The handler only records the signal
// and wakes the stop's own thread; there, the run's transfers are told to stop, a yarn child gets
// the same signal, the work under way is given a moment to unwind, what this run left unfinished
// is removed, and the process ends by the same signal, so the shell reports 130, 143 or 129. A
// second signal ends it at once.
namespace stop {

/// Installs the handlers of SIGINT, SIGTERM and SIGHUP and starts the thread that acts on them.
/// Call it once from main, after the standard descriptors are in place and before other threads.
void Install();

/// True once the user has asked the run to stop.
bool Requested();

/// A descriptor that turns readable once the stop is requested (and stays so): a wait polls it
/// beside its own descriptor and gives up when it is readable. -1 before Install.
int WakeFd();

/// Thrown by work that gives up because the run is stopping. The task runner ends a task that
/// throws it without a word; the stop's thread ends the process.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

/// Throws Stopped when the stop is requested: for loops between waits.
void ThrowIfRequested();

/// Held by work that the stop gives time to unwind before it removes what is left (a clone under
/// way, a child being waited for): while any is held, the stop waits, up to a bound.
class Pending {
 public:
  Pending();
  ~Pending();
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

/// A child that receives the stop's signal and is waited for (up to kChildGrace, then SIGKILL),
/// registered while it runs.
class ForwardTo {
 public:
  explicit ForwardTo(pid_t child);
  ~ForwardTo();
  ForwardTo(const ForwardTo&) = delete;
  ForwardTo& operator=(const ForwardTo&) = delete;

 private:
  pid_t child_;
};

/// How long the stop waits for a child that got the signal before it kills it.
inline constexpr std::chrono::seconds kChildGrace{10};

}  // namespace stop
