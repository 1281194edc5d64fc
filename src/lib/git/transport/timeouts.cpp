#include "lib/git/transport/timeouts.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "lib/platform.h"
#include "lib/stop.h"

namespace git {

namespace {

constexpr std::chrono::seconds kDefaultIdle{300};
constexpr std::chrono::seconds kLongestConnect{60};
constexpr int kKeepAliveProbes = 6;

}  // namespace

std::chrono::milliseconds IdleTimeout() {
  const char* setting = std::getenv("VELMORA_IDLE_TIMEOUT");
  if (setting == nullptr) return kDefaultIdle;
  std::string_view text(setting);
  long seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0 || seconds > 7 * 24 * 3600)
    return kDefaultIdle;
  return std::chrono::seconds(seconds);
}

std::chrono::milliseconds ConnectTimeout() {
  return std::min<std::chrono::milliseconds>(kLongestConnect, IdleTimeout());
}

void EnableKeepAlive(int fd) {
  platform::KeepAlive(fd, static_cast<int>(kKeepAliveIdle.count()),
                      static_cast<int>(kKeepAliveInterval.count()), kKeepAliveProbes);
}

int AwaitReady(int fd, Readiness readiness, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  // The stop's descriptor beside fd: a transfer the user stopped ends at its next wait.
  pollfd waiting[2] = {{fd, static_cast<short>(readiness == Readiness::kRead ? POLLIN : POLLOUT), 0},
                       {stop::WakeFd(), POLLIN, 0}};
  const nfds_t count = waiting[1].fd >= 0 ? 2 : 1;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // poll takes an int of milliseconds; a longer bound is waited out in pieces.
    int slice = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    int ready = ::poll(waiting, count, slice);
    if (stop::Requested()) return ECANCELED;
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
    if (ready == 0 && Clock::now() >= deadline) return ETIMEDOUT;
  }
}

}  // namespace git
