#include "lib/git/transport/timeouts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/platform.h"

namespace git {
namespace {

using namespace std::chrono_literals;

class ScopedIdleSetting {
 public:
  explicit ScopedIdleSetting(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    value ? setenv(kName, value, 1) : unsetenv(kName);
  }
  ~ScopedIdleSetting() { old_ ? setenv(kName, old_->c_str(), 1) : unsetenv(kName); }

 private:
  static constexpr const char* kName = "VELMORA_IDLE_TIMEOUT";
  std::optional<std::string> old_;
};

TEST(Timeouts, IdleBoundFromTheEnvironment) {
  struct Case {
    const char* setting;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {nullptr, 300s},
      {"1", 1s},
      {"45", 45s},
      {"0", 300s},
      {"-5", 300s},
      {"", 300s},
      {"10s", 300s},
      {" 7", 300s},
      {"1.5", 300s},
      {"abc", 300s},
      {"99999999999999999999", 300s},
  };
  for (const Case& c : cases) {
    ScopedIdleSetting setting(c.setting);
    EXPECT_EQ(IdleTimeout(), c.bound) << (c.setting ? c.setting : "(unset)");
  }
  ScopedIdleSetting shortBound("5");
  EXPECT_EQ(ConnectTimeout(), 5s);
  ScopedIdleSetting longBound("3600");
  EXPECT_EQ(ConnectTimeout(), 60s);
}

TEST(Timeouts, AwaitReadyWaitsForDataOrTheBound) {
  UniqueFd ours, theirs;
  ASSERT_TRUE(platform::SocketPair(AF_UNIX, SOCK_STREAM, ours, theirs));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AwaitReady(ours.Get(), Readiness::kRead, 50ms), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(AwaitReady(ours.Get(), Readiness::kWrite, 50ms), 0);
  ASSERT_EQ(::write(theirs.Get(), "x", 1), 1);
  EXPECT_EQ(AwaitReady(ours.Get(), Readiness::kRead, 50ms), 0);
  // A peer that closed makes the descriptor readable: the read that follows sees the end.
  char byte;
  ASSERT_EQ(::read(ours.Get(), &byte, 1), 1);
  theirs = UniqueFd();
  EXPECT_EQ(AwaitReady(ours.Get(), Readiness::kRead, 5s), 0);
}

}  // namespace
}  // namespace git
