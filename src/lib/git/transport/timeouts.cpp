#include "lib/git/transport/timeouts.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "lib/platform.h"

namespace git {

namespace {

constexpr std::chrono::seconds kDefaultIdle{300};
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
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

void EnableKeepAlive(int fd) {
  platform::KeepAlive(fd, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
}

}  // namespace git
