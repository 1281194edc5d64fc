#include "lib/git/transport/ssh/sshConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/git/errors.h"
#include "lib/tempDir_test.h"

namespace git {
namespace {

class SshConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home() + "/.ssh"); }
  const std::string& home() const { return dir_.Path(); }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home() + "/.ssh/" + name).parent_path());
    std::ofstream(home() + "/.ssh/" + name) << text;
  }
  SshTarget resolve(const std::string& host, std::optional<int> port = std::nullopt,
                    const std::string& user = "") {
    return ResolveSshTarget(home(), host, port, user);
  }

 private:
  testdir::TempDir dir_;
};

TEST_F(SshConfigTest, NoFileKeepsTheDefaults) {
  SshTarget target = resolve("git.example.com");
  EXPECT_EQ(target.host, "git.example.com");
  EXPECT_EQ(target.port, 22);
  EXPECT_EQ(target.user, "git");
  EXPECT_EQ(target.knownHostsName, "git.example.com");
  EXPECT_EQ(target.knownHostsFiles, std::vector<std::string>{home() + "/.ssh/known_hosts"});
  EXPECT_TRUE(target.identityFiles.empty());
  EXPECT_FALSE(target.identitiesOnly);
  EXPECT_TRUE(target.proxyCommand.empty());
  EXPECT_TRUE(target.proxyJump.empty());
}

TEST_F(SshConfigTest, HostPatternsAndFirstValueWins) {
  write("config",
        "# comment\n"
        "Host work-gh other\n"
        "  HostName = 10.0.0.%h.x\n"
        "  Port 2222\n"
        "Host !bad-* *-gh\n"
        "  Port 3333\n"
        "  User team\n"
        "  IdentityFile ~/.ssh/id_%r\n"
        "Host w?rk-gh\n"
        "  IdentityFile \"/keys/with space\"\n"
        "  IdentitiesOnly yes\n"
        "  HostName ignored\n"
        "Host *\n"
        "  User fallback\n"
        "  HostKeyAlias alias-%h\n"
        "  StrictHostKeyChecking no\n"
        "  IdentityAgent /elsewhere\n");
  struct Case {
    const char* host;
    const char* hostName;
    int port;
    const char* user;
    size_t identities;
  };
  const Case cases[] = {
      {"work-gh", "10.0.0.work-gh.x", 2222, "team", 2},
      {"WORK-GH", "10.0.0.WORK-GH.x", 2222, "team", 2},  // patterns match regardless of case
      {"other", "10.0.0.other.x", 2222, "fallback", 0},
      {"bad-gh", "bad-gh", 22, "fallback", 0},  // the negated pattern vetoes its line
      {"x-gh", "x-gh", 3333, "team", 1},
      {"unrelated", "unrelated", 22, "fallback", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SshTarget target = resolve(c.host);
    EXPECT_EQ(target.host, c.hostName);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.user, c.user);
    EXPECT_EQ(target.identityFiles.size(), c.identities);
    EXPECT_EQ(target.knownHostsName, "alias-%h");  // HostKeyAlias takes no tokens
  }
  SshTarget work = resolve("work-gh");
  EXPECT_EQ(work.identityFiles, (std::vector<std::string>{home() + "/.ssh/id_team", "/keys/with space"}));
  EXPECT_TRUE(work.identitiesOnly);
}

TEST_F(SshConfigTest, UrlWinsOverTheConfig) {
  write("config", "Host h\n Port 2222\n User team\n");
  SshTarget target = resolve("h", 4444, "me");
  EXPECT_EQ(target.port, 4444);
  EXPECT_EQ(target.user, "me");
  EXPECT_EQ(target.knownHostsName, "[h]:4444");
}

TEST_F(SshConfigTest, IncludeRelativeGlobsAndMatchBlocks) {
  write("config",
        "Include conf.d/*.conf\n"
        "Match host h exec \"true\"\n"
        "  Port 1111\n"
        "  Include never.conf\n"
        "Match all\n"
        "  User everyone\n"
        "Host h\n"
        "  Port 5555\n");
  write("conf.d/b.conf", "Host h\n  HostName from-b\n");
  write("conf.d/a.conf", "Host h\n  HostName from-a\n  UserKnownHostsFile ~/kh1 %d/kh_%h_%p\nHost other\n");
  write("never.conf", "Host *\n  ProxyCommand nope\n");
  SshTarget target = resolve("h");
  EXPECT_EQ(target.host, "from-a");  // included files in sorted order, first value wins
  EXPECT_EQ(target.port, 5555);      // the Match block was skipped, its Port with it
  EXPECT_EQ(target.user, "everyone");
  EXPECT_TRUE(target.proxyCommand.empty());
  EXPECT_EQ(target.knownHostsFiles, (std::vector<std::string>{home() + "/kh1", home() + "/kh_from-a_5555",
                                                              home() + "/.ssh/known_hosts"}));
}

TEST_F(SshConfigTest, ProxyTokensAndTheFirstProxyWins) {
  write("config",
        "Host p\n  HostName real\n  Port 2200\n  User u\n  ProxyCommand nc %h %p # %r %n 100%%\n"
        "  ProxyJump j\n"
        "Host j\n  ProxyJump bastion:2022,other\n  ProxyCommand ignored\n"
        "Host n\n  ProxyCommand none\n"
        "Host q\n  ProxyCommand=sh -c \"exec nc '%h' 22\"  \r\n");
  EXPECT_EQ(resolve("p").proxyCommand, "nc real 2200 # u p 100%");
  EXPECT_TRUE(resolve("p").proxyJump.empty());
  EXPECT_EQ(resolve("j").proxyJump, "bastion:2022,other");
  EXPECT_TRUE(resolve("j").proxyCommand.empty());
  EXPECT_TRUE(resolve("n").proxyCommand.empty());
  EXPECT_EQ(resolve("q").proxyCommand, "sh -c \"exec nc 'q' 22\"");  // the command line as written
}

TEST_F(SshConfigTest, UnreadableLinesNameFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Host h\n  Port twenty\n", "line 2: bad port number twenty"},
      {"Port 22 23\n", "line 1: keyword port extra arguments at end of line"},
      {"\n\nHostName\n", "line 3: missing argument to hostname"},
      {"IdentitiesOnly maybe\n", "line 1: unsupported option \"maybe\""},
      {"ProxyCommand nc %z\n", "line 1: unknown token %z"},
      {"User \"open\n", "line 1: no matching quote"},
      {"Host\n", "line 1: missing argument to Host"},
  };
  for (const auto& [text, expected] : cases) {
    write("config", text);
    try {
      resolve("h");
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), home() + "/.ssh/config " + expected);
    }
  }
  write("config", "Host elsewhere\n  Port 22 23\n");
  EXPECT_THROW(resolve("h"), Error);  // a bad line is an error even where it does not apply
}

}  // namespace
}  // namespace git
