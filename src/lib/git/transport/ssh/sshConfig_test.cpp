/*
 * Checks what ResolveSshTarget makes of an ~/.ssh/config by writing small files into a temporary
 * home and comparing the resulting SshTarget, or the text of the error thrown. The fixture's
 * write() lays down a file under .ssh, and resolve() then plays the part of a clone URL with its
 * host, port and login. Tables of cases rewrite the same config and resolve again, so nothing
 * carries over between rows but the directory. Some tests change environment variables of the
 * whole process and put them back or unset them, since other tests read the same environment.
 */
#include "lib/git/transport/ssh/sshConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/git/errors.h"
#include "lib/git/transport/ssh/sshTokens.h"
#include "lib/tempDir_test.h"

namespace git {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own home directory and an
// empty .ssh in it.
class SshConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home() + "/.ssh"); }
  const std::string& home() const { return dir_.Path(); }
  // The name is relative to .ssh and may contain directories, as "conf.d/a.conf" does; missing
  // ones are created first, because ofstream makes none.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home() + "/.ssh/" + name).parent_path());
    // Opening truncates, so a second write replaces the file. The temporary stream closes at the
    // end of the statement, which puts the text on disk before the next resolve() reads it.
    std::ofstream(home() + "/.ssh/" + name) << text;
  }
  SshTarget resolve(const std::string& host, std::optional<int> port = std::nullopt,
                    const std::string& user = "") {
    // The sandbox is left at its default, so a Match exec in these tests really runs through the
    // shell.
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
  EXPECT_EQ(target.knownHostsFiles,
            (std::vector<std::string>{home() + "/.ssh/known_hosts", home() + "/.ssh/known_hosts2"}));
  EXPECT_EQ(target.globalKnownHostsFiles,
            (std::vector<std::string>{"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"}));
  // The expected socket comes from the environment the tests run in, with or without an agent, so
  // an unset variable has to give an empty path.
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  EXPECT_EQ(target.agentSocket, agent != nullptr ? agent : "");
  EXPECT_TRUE(target.identityFiles.empty());
  EXPECT_FALSE(target.identitiesOnly);
  EXPECT_TRUE(target.proxyCommand.empty());
  EXPECT_TRUE(target.proxyJump.empty());
}

TEST_F(SshConfigTest, HostPatternsAndFirstValueWins) {
  // Single values go to the first block that matches, while IdentityFile adds up. For work-gh the
  // first block gives port 2222, which the later 3333 can't replace, the second gives the login
  // team, and the second and third give one identity each. StrictHostKeyChecking is there as a
  // keyword that is not read and must not cause an error.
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
  // The %r in the first path is the login settled for the whole target, hence id_team; the quotes
  // keep the space inside the second path.
  EXPECT_EQ(work.identityFiles, (std::vector<std::string>{home() + "/.ssh/id_team", "/keys/with space"}));
  EXPECT_TRUE(work.identitiesOnly);
}

TEST_F(SshConfigTest, UrlWinsOverTheConfig) {
  write("config", "Host h\n Port 2222\n User team\n");
  SshTarget target = resolve("h", 4444, "me");
  EXPECT_EQ(target.port, 4444);
  EXPECT_EQ(target.user, "me");
  // No HostKeyAlias is set, so the name takes the known_hosts form, with brackets because 4444 is
  // not the default port.
  EXPECT_EQ(target.knownHostsName, "[h]:4444");
}

TEST_F(SshConfigTest, IncludeRelativeGlobs) {
  // Relative names are looked up under ~/.ssh. The Include inside "Host nothing" would bring in a
  // ProxyCommand for all hosts if it were read for h.
  write("config",
        "Include conf.d/*.conf\n"
        "Host nothing\n"
        "  Include never.conf\n"
        "Host h\n"
        "  Port 5555\n");
  write("conf.d/b.conf", "Host h\n  HostName from-b\n");
  write("conf.d/a.conf",
        "Host h\n  HostName from-a\n  UserKnownHostsFile ~/kh1 %d/kh_%h_%p none\n"
        "  GlobalKnownHostsFile /etc/company_hosts\nHost other\n");
  write("never.conf", "Host *\n  ProxyCommand nope\n");
  SshTarget target = resolve("h");
  EXPECT_EQ(target.host, "from-a");  // included files in sorted order, first value wins
  EXPECT_EQ(target.port, 5555);
  EXPECT_TRUE(target.proxyCommand.empty());  // an Include in a block that does not apply is not read
  // Tokens are expanded after the reading ends: %p becomes 5555 although Port stands later, in the
  // including file, and %h is the HostName from-a. The word none adds no file, and
  // ~/.ssh/known_hosts follows because the list lacks it.
  EXPECT_EQ(target.knownHostsFiles, (std::vector<std::string>{home() + "/kh1", home() + "/kh_from-a_5555",
                                                              home() + "/.ssh/known_hosts"}));
  EXPECT_EQ(target.globalKnownHostsFiles, std::vector<std::string>{"/etc/company_hosts"});
}

// Each row: the Match line, the host the URL names and its user, and whether the block applies.
TEST_F(SshConfigTest, MatchCriteria) {
  std::string local = LocalUserName();
  struct Case {
    std::string match;
    const char* host;
    const char* user;
    bool applies;
  };
  const Case cases[] = {
      {"all", "x", "", true},
      {"!all", "x", "", false},
      {"host real.example", "alias", "", true},  // HostName given before the Match line
      {"host alias", "alias", "", false},
      {"originalhost alias", "alias", "", true},
      {"originalhost real.example", "alias", "", false},
      {"Host *.EXAMPLE,!bad.example", "alias", "", true},
      {"!host real.example", "alias", "", false},
      {"user git", "x", "", true},  // the default login
      {"user root,me", "x", "me", true},
      {"user ME", "x", "me", false},  // logins are compared as written
      {"localuser " + local, "x", "", true},
      {"!localuser " + local, "x", "", false},
      {"exec true", "x", "", true},
      {"exec false", "x", "", false},
      {"exec \"test %h/%n/%p/%r = real.example/alias/22/me\"", "alias", "me", true},
      {"!exec false host real.example originalhost alias user me", "alias", "me", true},
      {"host real.example exec false", "alias", "", false},
      {"canonical", "x", "", false},  // no canonicalisation: only the final reading
      {"!canonical", "x", "", true},
      {"!final", "x", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    // For the host alias, HostName is already real.example when the Match line is reached, which
    // tells "host" apart from "originalhost". For x the first block does not apply, so both names
    // are x.
    write("config", "Host alias\n  HostName real.example\nMatch " + c.match + "\n  Port 1111\n");
    // Port 1111 is set nowhere but in the Match block, so the port shows whether the block
    // applied; 22 is the default.
    EXPECT_EQ(resolve(c.host, std::nullopt, c.user).port, c.applies ? 1111 : 22);
  }
}

TEST_F(SshConfigTest, MatchExecRunsOnlyAfterCriteriaThatHold) {
  std::string marker = home() + "/ran";
  // The host criterion fails for h, so the touch after it must not run. The second command does
  // run, and its status 3 makes the block not apply.
  write("config",
        "Match host other exec \"touch " + marker + "\"\n  Port 1\nMatch exec \"exit 3\"\n  Port 2\n");
  EXPECT_EQ(resolve("h").port, 22);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SshConfigTest, MatchExecIsBounded) {
  ::setenv("VELMORA_IDLE_TIMEOUT", "1", 1);
  // The variable set above shortens the bound to 1 second, as the message confirms, so the 30
  // second sleep has to be cut off.
  write("config", "Match exec \"sleep 30\"\n  Port 1\n");
  auto started = std::chrono::steady_clock::now();
  try {
    resolve("h");
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), home() + "/.ssh/config line 1: Match exec \"sleep 30\" did not end within 1 s");
  }
  ::unsetenv("VELMORA_IDLE_TIMEOUT");
  // Five seconds leaves room for a slow machine yet is far below the sleep, so waiting for the
  // command to end by itself would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(SshConfigTest, MatchFinalReadsTheFileAgainForTheHostName) {
  // The first reading finds HostName and, in the last block, the identity file. "Match final" asks
  // for a second one, in which "canonical" holds and gives the login, and the address block gives
  // port 2222 ahead of the 3333 below it. That block names the same identity file again.
  write("config",
        "Host alias\n  HostName 10.1.2.3\n"
        "Match canonical\n  User second\n"
        "Host 10.1.2.3\n  Port 2222\n  IdentityFile ~/.ssh/id\n"
        "Match final host 10.1.2.3\n  Port 3333\n"
        "Host alias\n  IdentityFile ~/.ssh/id\n");
  SshTarget target = resolve("alias");
  EXPECT_EQ(target.user, "second");
  EXPECT_EQ(target.port, 2222);  // the Host line that names the address applies on the second reading
  EXPECT_EQ(target.identityFiles, std::vector<std::string>{home() + "/.ssh/id"});  // once, not twice
}

TEST_F(SshConfigTest, IdentityAgent) {
  ::setenv("VELMORA_TEST_AGENT", "/run/agent.sock", 1);
  std::string local = LocalUserName();
  const std::pair<std::string, std::string> cases[] = {
      {"~/agent.sock", home() + "/agent.sock"},
      {"\"%d/Library/Group Containers/agent %h %r %u %%.sock\"",
       home() + "/Library/Group Containers/agent real h-user " + local + " %.sock"},
      {"${VELMORA_TEST_AGENT}.${VELMORA_TEST_AGENT}", "/run/agent.sock./run/agent.sock"},
      {"$VELMORA_TEST_AGENT", "/run/agent.sock"},
      {"$VELMORA_TEST_UNSET", ""},
      {"none", ""},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    // The later "Host *" block offers /x in each row, so an empty result shows that "none" and an
    // unset $NAME count as the first value and don't fall through.
    write("config", "Host h\n  HostName real\n  User h-user\n  IdentityAgent " + value +
                        "\nHost *\n  IdentityAgent /x\n");
    EXPECT_EQ(resolve("h").agentSocket, expected);
  }
  const char* saved = std::getenv("SSH_AUTH_SOCK");
  // Copied, because the setenv that follows may invalidate the pointer getenv returned.
  std::string kept = saved != nullptr ? saved : "";
  ::setenv("SSH_AUTH_SOCK", "/from/env", 1);
  write("config", "IdentityAgent SSH_AUTH_SOCK\n");
  EXPECT_EQ(resolve("h").agentSocket, "/from/env");
  if (saved != nullptr)
    ::setenv("SSH_AUTH_SOCK", kept.c_str(), 1);
  else
    ::unsetenv("SSH_AUTH_SOCK");
  write("config", "IdentityAgent ${VELMORA_TEST_UNSET}/s\n");
  // The inner try checks the message and throws again, so that EXPECT_THROW still sees the
  // exception. Unlike a bare $NAME, an unset variable in braces is an error.
  EXPECT_THROW(
      try { resolve("h"); } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "ssh: env var ${VELMORA_TEST_UNSET} has no value");
        throw;
      },
      Error);
  ::unsetenv("VELMORA_TEST_AGENT");
}

TEST_F(SshConfigTest, BoundsOnWhatAReadingCosts) {
  // A file that includes itself twice on every level: 2^16 readings without a bound.
  write("config", "Include config config\n");
  EXPECT_THROW(resolve("h"), Error);
  write("config", "Include big\n");
  // One comment line of 5 MiB: nothing in it is bad syntax, so the error can only come from its
  // size.
  write("big", std::string(5 << 20, '#'));
  EXPECT_THROW(resolve("h"), Error);
  // A FIFO nobody writes to, and a device, are passed over rather than waited on or read.
  ASSERT_EQ(::mkfifo((home() + "/.ssh/fifo").c_str(), 0600), 0);
  // The port after the Include shows that the reading went on past both names.
  write("config", "Include fifo /dev/zero\nPort 7\n");
  EXPECT_EQ(resolve("h").port, 7);
}

TEST_F(SshConfigTest, ProxyTokensAndTheFirstProxyWins) {
  write("config",
        "Host p\n  HostName real\n  Port 2200\n  User u\n  ProxyCommand nc %h %p # %r %n 100%%\n"
        "  ProxyJump j\n"
        "Host j\n  ProxyJump bastion:2022,other\n  ProxyCommand ignored\n"
        "Host n\n  ProxyCommand none\n"
        "Host q\n  ProxyCommand=sh -c \"exec nc '%h' 22\"  \r\n");
  // A # inside the command is kept as text, %n is the name as given (p) where %h is the HostName
  // (real), and %% gives one percent sign.
  EXPECT_EQ(resolve("p").proxyCommand, "nc real 2200 # u p 100%");
  EXPECT_TRUE(resolve("p").proxyJump.empty());
  EXPECT_EQ(resolve("j").proxyJump, "bastion:2022,other");
  EXPECT_TRUE(resolve("j").proxyCommand.empty());
  EXPECT_TRUE(resolve("n").proxyCommand.empty());
  // The "=" after the keyword and the trailing blanks and carriage return are dropped, while the
  // inner quotes stay for the shell. Without a HostName, %h is q itself.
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
      {"Match bogus x\n", "line 1: unsupported Match attribute bogus"},
      {"Match host x !Bogus\n", "line 1: unsupported Match attribute !Bogus"},
      {"Match\n", "line 1: missing argument to Match"},
      {"Match user\n", "line 1: missing Match criteria for user"},
      {"Match all host x\n", "line 1: 'all' cannot be combined with other Match attributes"},
      {"Match exec \"echo %z\"\n", "line 1: unknown token %z"},
      {"IdentityAgent ${HOME\n", "line 1: invalid environment expansion: no closing }"},
      {"IdentityAgent %z\n", "line 1: unknown token %z"},
  };
  for (const auto& [text, expected] : cases) {
    write("config", text);
    try {
      resolve("h");
      // Reached when nothing was thrown; the config text tells which row it was.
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
