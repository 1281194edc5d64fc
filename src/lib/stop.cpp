#include "lib/stop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "lib/leftovers.h"
#include "lib/platform.h"
#include "lib/thread.h"
#include "lib/uniqueFd.h"

namespace stop {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How long work under way (a clone unwinding: its transfer woken, its threads joined, its files
// removed) may take before what it left is removed around it.
constexpr std::chrono::seconds kUnwindGrace{3};
// How long a killed child may take to be reaped by the task that waits for it.
constexpr std::chrono::seconds kKilledGrace{2};

// The signal that asked for the stop (0: none yet) and the pipe that tells every wait. Set by the
// handler, so plain lock-free atomics and descriptors made before any thread starts.
std::atomic<int> requestedBy{0};
int wakeRead = -1;
int wakeWrite = -1;

// What the stop's thread waits for. Constructed on first use and never destroyed: threads that
// the process exit leaves running may still drop their registrations.
struct Waiting {
  std::mutex mutex;
  std::condition_variable changed;
  int pending = 0;
  std::multiset<pid_t> children;
};

Waiting& waiting() {
  static Waiting* const instance = new Waiting;
  return *instance;
}

extern "C" void onStopSignal(int signal) {
  int none = 0;
  if (!requestedBy.compare_exchange_strong(none, signal)) {
    // The second one: the user means it. End by this signal now.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

void signalChildren(int signal) {
  Waiting& state = waiting();
  std::lock_guard lock(state.mutex);
  for (pid_t child : state.children) ::kill(child, signal);
}

// Gives the work under way its moment: first every child that got the signal, until it has been
// reaped (one that outlives kChildGrace is killed and given kKilledGrace more), then the clones
// unwinding, for at most kUnwindGrace.
void awaitUnwinding() {
  using Clock = std::chrono::steady_clock;
  Waiting& state = waiting();
  std::unique_lock lock(state.mutex);
  auto childrenGone = [&] { return state.children.empty(); };
  if (!state.changed.wait_until(lock, Clock::now() + kChildGrace, childrenGone)) {
    for (pid_t child : state.children) ::kill(child, SIGKILL);
    state.changed.wait_until(lock, Clock::now() + kKilledGrace, childrenGone);
  }
  state.changed.wait_until(lock, Clock::now() + kUnwindGrace, [&] { return state.pending == 0; });
}

void watch() {
  pollfd wake{wakeRead, POLLIN, 0};
  while (::poll(&wake, 1, -1) <= 0) {
  }
  const int signal = requestedBy.load();
  signalChildren(signal);
  awaitUnwinding();
  RemoveLeftovers(Leftover::kUnfinished);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  _exit(128 + signal);  // only if the default action did not end the process
}

}  // namespace

void Install() {
  // The handler writes without waiting; both ends live as long as the process.
  UniqueFd readEnd, writeEnd;
  if (!platform::NonBlockingPipe(readEnd, writeEnd)) return;  // signals keep their default action
  wakeRead = readEnd.Release();
  wakeWrite = writeEnd.Release();
  Thread(watch, kHelperStack).Detach();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) {
    // A signal that the shell had us ignore (nohup's SIGHUP) stays ignored, as in every program.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

bool Requested() { return requestedBy.load(std::memory_order_relaxed) != 0; }

int WakeFd() { return wakeRead; }

void ThrowIfRequested() {
  if (Requested()) throw Stopped();
}

Pending::Pending() {
  Waiting& state = waiting();
  std::lock_guard lock(state.mutex);
  ++state.pending;
}

Pending::~Pending() {
  Waiting& state = waiting();
  {
    std::lock_guard lock(state.mutex);
    --state.pending;
  }
  state.changed.notify_all();
}

ForwardTo::ForwardTo(pid_t child) : child_(child) {
  Waiting& state = waiting();
  std::lock_guard lock(state.mutex);
  state.children.insert(child_);
  // A stop that came while the child was being started has signalled the others already.
  if (const int signal = requestedBy.load(); signal != 0) ::kill(child_, signal);
}

ForwardTo::~ForwardTo() {
  Waiting& state = waiting();
  {
    std::lock_guard lock(state.mutex);
    state.children.erase(state.children.find(child_));
  }
  state.changed.notify_all();
}

}  // namespace stop
