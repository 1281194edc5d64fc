// Fetches from real servers on this machine: git-upload-pack over file:// and git daemon over
// git:// on loopback, with repositories made by the git command; real git checks what arrives.
#include "lib/git/protocol/fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "lib/console.h"
#include "lib/git/errorOf_test.h"
#include "lib/git/errors.h"
#include "lib/git/transport/url.h"
#include "lib/git/wire/pktLine.h"

extern char** environ;

namespace git {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line with the test identity; returns its standard output.
std::string sh(const std::string& command) {
  std::string full =
      "export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
      "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com; set -e; " +
      command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Repositories shared by every test here: "repo.git" with a develop branch several commits deep
// (binary, executable and symlinked files, and enough similar files for deltas), an empty one,
// and a git daemon serving the directory.
class FetchFromServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/velmora-fetch-XXXXXX";
    root_ = new fs::path(mkdtemp(pattern));
    sh("cd " + quoted(*root_) +
       " && export HOME=$PWD"
       " && git init -q -b main work && cd work"
       " && echo one > a.txt && git add . && git commit -qm one"
       " && git checkout -qb develop"
       " && mkdir -p dir/sub && for i in $(seq 1 40); do seq 1 $((i * 40)) > dir/similar$i.txt; done"
       " && head -c 200000 /dev/urandom > dir/sub/blob.bin && : > empty.txt"
       " && printf '#!/bin/sh\\necho hi\\n' > run.sh && chmod +x run.sh && ln -s a.txt link"
       " && git add -A && git commit -qm two"
       " && echo more >> dir/similar1.txt && git commit -qam three"
       " && git tag -a v1 -m 'tag one' && git tag light HEAD~1"
       " && cd .. && git clone -q --bare work repo.git && git init -q --bare empty.git");
    tip_ = new std::string(sh("git -C " + quoted(*root_ / "repo.git") + " rev-parse refs/heads/develop"));
    tip_->pop_back();
    startDaemon();
  }

  static void TearDownTestSuite() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    fs::remove_all(*root_);
    delete root_;
    delete tip_;
  }

  static void startDaemon() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    close(probe);

    std::vector<std::string> args = {"git",
                                     "daemon",
                                     "--export-all",
                                     "--reuseaddr",
                                     "--listen=127.0.0.1",
                                     "--listen=::1",
                                     "--port=" + std::to_string(port_),
                                     "--base-path=" + root_->string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&daemon_, "git", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int attempt = 0; attempt < 200; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "git daemon did not start";
  }

  static std::string fileUrl(const std::string& name) { return "file://" + (*root_ / name).string(); }
  static std::string daemonUrl(const std::string& name) {
    return "git://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

  struct Fetched {
    std::string pack;
    std::string progress;
    std::vector<ObjectId> shallow;
  };

  static Fetched fetch(const std::string& url, const std::string& reference, bool progress,
                       ProtocolVersion version = ProtocolVersion::kV2) {
    std::unique_ptr<Transport> transport = OpenTransport(ParseUrl(url), version);
    FetchOptions options;
    options.agent = "velmora/test";
    Advertisement advertisement = ListReferences(*transport, reference, options);
    EXPECT_EQ(advertisement.version, version);
    std::optional<ResolvedRef> ref = ResolveReference(advertisement, reference);
    if (!ref) throw Error("reference not found");
    Fetched out;
    if (progress) {
      options.progress = [&out](std::span<const std::byte> bytes) {
        out.progress.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      };
    }
    auto sink = [&out](std::span<const std::byte> bytes) {
      out.pack.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    FetchResult result = FetchPack(*transport, advertisement, ref->id, sink, options);
    EXPECT_FALSE(result.hungUp);
    out.shallow = result.shallow;
    return out;
  }

  static std::string errorOf(const std::string& url, ProtocolVersion version) {
    return testing::ErrorOf([&] { fetch(url, "refs/heads/develop", false, version); });
  }

  // Indexes the pack with git index-pack, checks it with git verify-pack, and returns the ids of
  // the objects in it.
  static std::set<std::string> objectsOf(const std::string& pack, const std::string& name) {
    fs::path file = *root_ / (name + ".pack");
    std::ofstream(file, std::ios::binary) << pack;
    sh("cd " + quoted(*root_) + " && git index-pack " + quoted(file) + " >/dev/null");
    std::istringstream listing(
        sh("cd " + quoted(*root_) + " && git verify-pack -v " + quoted(*root_ / (name + ".idx"))));
    std::set<std::string> ids;
    for (std::string line; std::getline(listing, line);)
      if (line.size() > 41 && line[40] == ' ' && ObjectId::FromHex(line.substr(0, 40)))
        ids.insert(line.substr(0, 40));
    return ids;
  }

  // What a depth-1 fetch of develop must bring: the tip commit, its whole tree, and the
  // annotated tag that points at it.
  static std::set<std::string> expectedObjects() {
    fs::path repo = *root_ / "repo.git";
    std::istringstream listing(sh("git -C " + quoted(repo) + " ls-tree -r -t develop"));
    std::set<std::string> ids = {*tip_,
                                 sh("git -C " + quoted(repo) + " rev-parse develop^{tree}").substr(0, 40),
                                 sh("git -C " + quoted(repo) + " rev-parse v1").substr(0, 40)};
    for (std::string line; std::getline(listing, line);) ids.insert(line.substr(line.find(' ', 7) + 1, 40));
    return ids;
  }

  static fs::path* root_;
  static std::string* tip_;
  static int port_;
  static pid_t daemon_;
};

fs::path* FetchFromServers::root_ = nullptr;
std::string* FetchFromServers::tip_ = nullptr;
int FetchFromServers::port_ = 0;
pid_t FetchFromServers::daemon_ = -1;

constexpr ProtocolVersion kVersions[] = {ProtocolVersion::kV0, ProtocolVersion::kV2};

std::string nameOf(ProtocolVersion version) { return version == ProtocolVersion::kV2 ? "v2" : "v0"; }

TEST_F(FetchFromServers, ShallowPackOfOneBranchOverBothTransportsAndVersions) {
  std::set<std::string> expected = expectedObjects();
  for (ProtocolVersion version : kVersions) {
    for (const std::string& url : {fileUrl("repo.git"), daemonUrl("repo.git")}) {
      SCOPED_TRACE(url + " " + nameOf(version));
      Fetched got = fetch(url, "refs/heads/develop", false, version);
      ASSERT_EQ(got.shallow.size(), 1u);
      EXPECT_EQ(got.shallow[0].Hex(), *tip_);
      EXPECT_EQ(objectsOf(got.pack, (url.starts_with("git") ? "daemon" : "file") + nameOf(version)),
                expected);
      EXPECT_EQ(got.progress, "");
    }
  }
}

// Version 2 lists the reference asked for and the tags; version 0 everything. Either way HEAD
// resolves to its branch and the tags come peeled.
TEST_F(FetchFromServers, HeadFollowsTheServersSymref) {
  for (ProtocolVersion version : kVersions) {
    SCOPED_TRACE(nameOf(version));
    sh("git -C " + quoted(*root_ / "repo.git") + " symbolic-ref HEAD refs/heads/develop");
    std::unique_ptr<Transport> transport = OpenTransport(ParseUrl(daemonUrl("repo.git")), version);
    Advertisement advertisement = ListReferences(*transport, "HEAD", FetchOptions{});
    std::optional<ResolvedRef> head = ResolveReference(advertisement, "HEAD");
    sh("git -C " + quoted(*root_ / "repo.git") + " symbolic-ref HEAD refs/heads/main");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->name, "refs/heads/develop");
    EXPECT_EQ(head->id.Hex(), *tip_);
    EXPECT_FALSE(ResolveReference(advertisement, "develop"));
    const AdvertisedRef* tag = advertisement.Find("refs/tags/v1");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->peeled->Hex(), *tip_);
    EXPECT_EQ(advertisement.Find("refs/heads/main") != nullptr, version == ProtocolVersion::kV0);
  }
}

// A detached HEAD is matched to the branch that holds its commit under both versions; a reference
// the server lacks is told apart from a repository without any.
TEST_F(FetchFromServers, DetachedHeadAndMissingReference) {
  fs::path repo = *root_ / "repo.git";
  for (ProtocolVersion version : kVersions) {
    SCOPED_TRACE(nameOf(version));
    sh("git -C " + quoted(repo) + " update-ref --no-deref HEAD refs/heads/develop");
    std::unique_ptr<Transport> transport = OpenTransport(ParseUrl(fileUrl("repo.git")), version);
    Advertisement advertisement = ListReferences(*transport, "HEAD", FetchOptions{});
    sh("git -C " + quoted(repo) + " symbolic-ref HEAD refs/heads/main");
    std::optional<ResolvedRef> head = ResolveReference(advertisement, "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->name, "refs/heads/develop");

    transport = OpenTransport(ParseUrl(fileUrl("repo.git")), version);
    advertisement = ListReferences(*transport, "refs/heads/nothing", FetchOptions{});
    EXPECT_FALSE(ResolveReference(advertisement, "refs/heads/nothing"));
  }
}

TEST_F(FetchFromServers, DaemonOverIpv6Loopback) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port_));
  bool reachable = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  if (!reachable) GTEST_SKIP() << "no IPv6 loopback here";
  Fetched got = fetch("git://[::1]:" + std::to_string(port_) + "/repo.git", "refs/heads/develop", false);
  EXPECT_EQ(got.shallow[0].Hex(), *tip_);
  ASSERT_EQ(got.shallow.size(), 1u);
  EXPECT_EQ(got.pack.substr(0, 4), "PACK");
}

TEST_F(FetchFromServers, ProgressOnlyWhenAsked) {
  for (ProtocolVersion version : kVersions) {
    for (const std::string& url : {fileUrl("repo.git"), daemonUrl("repo.git")}) {
      SCOPED_TRACE(url + " " + nameOf(version));
      Fetched shown = fetch(url, "refs/heads/develop", true, version);
      EXPECT_NE(shown.progress.find("Total "), std::string::npos) << shown.progress;
      EXPECT_FALSE(shown.pack.empty());
    }
  }
}

TEST_F(FetchFromServers, MissingAndEmptyRepositories) {
  for (ProtocolVersion version : kVersions) {
    SCOPED_TRACE(nameOf(version));
    EXPECT_EQ(errorOf(fileUrl("missing.git"), version), "repository not found");
    EXPECT_EQ(errorOf(daemonUrl("missing.git"), version), "repository not found");
    EXPECT_EQ(errorOf(fileUrl("empty.git"), version), "remote repository is empty");
    EXPECT_EQ(errorOf(daemonUrl("empty.git"), version), "remote repository is empty");
    {
      ScopedEnv path("PATH", "/nonexistent");
      EXPECT_EQ(errorOf(fileUrl("repo.git"), version), "exec git-upload-pack: No such file or directory");
    }
    int closed = port_ == 1 ? 2 : 1;
    EXPECT_EQ(errorOf("git://127.0.0.1:" + std::to_string(closed) + "/repo.git", version),
              "connect 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
  }
}

// Points fd 1 at a file for one scope.
class CapturedStdout {
 public:
  explicit CapturedStdout(const fs::path& file) : file_(file), saved_(dup(STDOUT_FILENO)) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CapturedStdout() { restore(); }
  std::string Take() {
    restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_;
};

// A stand-in git-upload-pack along PATH that sends a fixed answer whose progress band holds
// carriage returns, escape sequences and bytes that are not text, and records our request.
TEST_F(FetchFromServers, ProgressBytesReachStandardOutputUnchanged) {
  fs::path bin = *root_ / "fakebin";
  fs::create_directories(bin);
  fs::path script = bin / "git-upload-pack";
  std::ofstream(script) << R"(#!/usr/bin/python3
import sys
out, inp = sys.stdout.buffer, sys.stdin.buffer
def pkt(data): out.write(b"%04x" % (len(data) + 4) + data)
tip = b")" + *tip_ + R"("
pkt(tip + b" HEAD\0side-band-64k shallow thin-pack no-progress agent=fake/1 symref=HEAD:refs/heads/develop\n")
pkt(tip + b" refs/heads/develop\n")
out.write(b"0000"); out.flush()
request = b""
while not request.endswith(b"0009done\n"):
    chunk = inp.read1(4096)
    if not chunk: break
    request += chunk
open(sys.argv[1] + ".request", "wb").write(request)
pkt(b"shallow " + tip + b"\n"); out.write(b"0000"); pkt(b"NAK\n")
pkt(b"\2Counting objects:  50% (1/2)\r")
pkt(b"\1PACK")
pkt(b"\2Counting objects: 100% (2/2)\x1b[K\xff\x00, done.\n")
pkt(b"\1rest")
out.write(b"0000"); out.flush()
)";
  fs::permissions(script, fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":" + getenv("PATH"));
  fs::path repo = *root_ / "fake.git";

  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    std::unique_ptr<Transport> transport =
        OpenTransport(ParseUrl("file://" + repo.string()), ProtocolVersion::kV2);
    FetchOptions options;
    options.agent = "velmora/test";
    if (shown) options.progress = StandardOutputProgress();
    Advertisement advertisement = ListReferences(*transport, "refs/heads/develop", options);
    std::string pack;
    auto sink = [&pack](std::span<const std::byte> b) {
      pack.append(reinterpret_cast<const char*>(b.data()), b.size());
    };
    CapturedStdout captured(*root_ / "stdout");
    std::vector<ObjectId> shallow =
        FetchPack(*transport, advertisement, *ObjectId::FromHex(*tip_), sink, options).shallow;
    std::string out = captured.Take();
    EXPECT_EQ(pack, "PACKrest");
    ASSERT_EQ(shallow.size(), 1u);
    EXPECT_EQ(shallow[0].Hex(), *tip_);
    std::ifstream in(repo.string() + ".request", std::ios::binary);
    std::string request((std::istreambuf_iterator<char>(in)), {});
    std::string want = "want " + *tip_ + " side-band-64k shallow thin-pack" + (shown ? "" : " no-progress") +
                       " agent=velmora/test\n";
    std::string expected;
    AppendPktLine(expected, want);
    EXPECT_EQ(request, expected + "000ddeepen 1\n00000009done\n");
    EXPECT_EQ(out,
              shown
                  ? std::string(
                        "Counting objects:  50% (1/2)\rCounting objects: 100% (2/2)\x1b[K\xff\0, done.\n", 70)
                  : "");
  }
}

}  // namespace
}  // namespace git
