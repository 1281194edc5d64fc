#include "commands/develop/transferGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/tempDir_test.h"

namespace {

TEST(TransferGate, ServerOfAUrl) {
  struct Case {
    const char* url;
    const char* server;
  } cases[] = {
      {"git://Example.COM/a.git", "git://example.com:9418"},
      {"git://example.com:9418/b.git", "git://example.com:9418"},
      {"https://alice:pw@example.com/c.git", "https://example.com:443"},
      {"http://example.com:8080/c.git", "http://example.com:8080"},
      {"git@example.com:shop/d.git", "ssh://example.com:22"},
      {"ssh://[::1]:2222/e.git", "ssh://[::1]:2222"},
      {"file:///srv/f.git", "file://"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerOf(git::ParseUrl(c.url), "/nonexistent"), c.server) << c.url;
}

// Aliases of one server in ~/.ssh/config share its places.
TEST(TransferGate, SshServerAsTheConfigResolvesIt) {
  testdir::TempDir home;
  std::filesystem::create_directories(home.Path() + "/.ssh");
  std::ofstream(home.Path() + "/.ssh/config") << "Host work-gh\n  HostName Git.Example.com\n  Port 2222\n"
                                                 "Host example.com\n  Port 2222\n";
  EXPECT_EQ(ServerOf(git::ParseUrl("git@work-gh:org/a.git"), home.Path()), "ssh://git.example.com:2222");
  EXPECT_EQ(ServerOf(git::ParseUrl("ssh://example.com/b.git"), home.Path()), "ssh://example.com:2222");
  EXPECT_EQ(ServerOf(git::ParseUrl("ssh://example.com:22/b.git"), home.Path()), "ssh://example.com:22");
  EXPECT_EQ(ServerOf(git::ParseUrl("https://work-gh/c.git"), home.Path()), "https://work-gh:443");
}

// Many clones of one server: never more than the limit at once, and every one gets its turn; a
// full server holds up no other.
TEST(TransferGate, BoundsTransfersPerServer) {
  TransferGate gate(3, 2);
  struct Server {
    std::string url;
    int limit;
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
  } servers[] = {{"git://a/x.git", 3}, {"ssh://a/x.git", 2}, {"https://b/x.git", 3}};
  std::vector<std::thread> clones;
  for (Server& server : servers) {
    for (int i = 0; i < 12; ++i) {
      clones.emplace_back([&gate, &server] {
        TransferGate::Slot slot = gate.Enter(git::ParseUrl(server.url));
        int now = ++server.now;
        for (int most = server.most; now > most && !server.most.compare_exchange_weak(most, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --server.now;
        ++server.done;
      });
    }
  }
  for (std::thread& clone : clones) clone.join();
  for (Server& server : servers) {
    EXPECT_EQ(server.done, 12) << server.url;
    EXPECT_LE(server.most, server.limit) << server.url;
    EXPECT_GE(server.most, 1) << server.url;
  }
}

}  // namespace
