#include "lib/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "lib/tempDir_test.h"

namespace {

bool closedOnExec(const UniqueFd& fd) { return (::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace

TEST(Platform, SocketsAreClosedOnExecAndTheirWritesRaiseNoSigpipe) {
  UniqueFd tcp = platform::Socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(tcp.Valid()) << errno;
  EXPECT_TRUE(closedOnExec(tcp));
  EXPECT_FALSE(platform::Socket(AF_UNIX, SOCK_STREAM, 12345).Valid());  // no such protocol
  EXPECT_NE(errno, 0);

  UniqueFd ours, theirs;
  ASSERT_TRUE(platform::SocketPair(AF_UNIX, SOCK_STREAM, ours, theirs)) << errno;
  EXPECT_TRUE(closedOnExec(ours));
  EXPECT_TRUE(closedOnExec(theirs));
  EXPECT_EQ(platform::Send(ours.Get(), "ping", 4), 4);
  char got[4];
  EXPECT_EQ(::read(theirs.Get(), got, sizeof got), 4);

  // A peer gone: EPIPE, with SIGPIPE at its default action, which would end this process.
  struct sigaction byDefault {
  }, old{};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &old), 0);
  theirs.Reset();
  errno = 0;
  EXPECT_EQ(platform::Send(ours.Get(), "ping", 4), -1);
  EXPECT_EQ(errno, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(Platform, APipesEndsAreClosedOnExecAndItsWritesNeverWait) {
  UniqueFd readEnd, writeEnd;
  ASSERT_TRUE(platform::NonBlockingPipe(readEnd, writeEnd));
  EXPECT_TRUE(closedOnExec(readEnd));
  EXPECT_TRUE(closedOnExec(writeEnd));
  EXPECT_EQ(::fcntl(readEnd.Get(), F_GETFL) & O_NONBLOCK, 0);
  // Filled up, the pipe refuses the next write rather than holding the writer.
  const char block[4096] = {};
  ssize_t written = 0;
  while ((written = ::write(writeEnd.Get(), block, sizeof block)) > 0) {
  }
  EXPECT_EQ(written, -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(Platform, StatTimesToTheNanosecond) {
  testdir::TempDir tmp;
  UniqueFd file(::open((tmp / "file").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.Valid());
  struct stat before {};
  ASSERT_EQ(::fstat(file.Get(), &before), 0);
  const timespec times[2] = {{1600000000, 5}, {1700000000, 123456789}};
  ASSERT_EQ(::futimens(file.Get(), times), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(file.Get(), &st), 0);
  EXPECT_EQ(platform::ModificationTime(st).tv_sec, 1700000000);
  EXPECT_EQ(platform::ModificationTime(st).tv_nsec, 123456789);
  // Setting the times changed the status, so its time moved on from the file's creation.
  const timespec created = platform::StatusChangeTime(before), changed = platform::StatusChangeTime(st);
  EXPECT_GE(changed.tv_sec, created.tv_sec);
  EXPECT_GT(changed.tv_sec, 1700000000);
}

TEST(Platform, DescriptionsOfErrorsAndSignals) {
  EXPECT_EQ(platform::ErrorDescription(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::ErrorDescription(ECONNREFUSED), "Connection refused");
  EXPECT_EQ(platform::ErrorDescription(12345), std::nullopt);
  EXPECT_EQ(platform::SystemSignalName(SIGTERM), nullptr);  // named by the process unit itself
  EXPECT_EQ(platform::SystemSignalName(12345), nullptr);
#ifdef SIGSTKFLT
  EXPECT_STREQ(platform::SystemSignalName(SIGSTKFLT), "stack fault");
#endif
}

// The policy is the marked thread's alone: the thread that queues work must keep preempting.
TEST(Platform, ABatchThreadLeavesTheOthersAsTheyWere) {
  auto policyOf = [](pthread_t thread) {
    int policy = -1;
    sched_param parameters{};
    EXPECT_EQ(::pthread_getschedparam(thread, &policy, &parameters), 0);
    return policy;
  };
  const int before = policyOf(::pthread_self());
  int marked = -1;
  std::thread worker([&] {
    platform::MarkBatchThread();
    marked = policyOf(::pthread_self());
  });
  worker.join();
  EXPECT_EQ(policyOf(::pthread_self()), before);
  EXPECT_NE(marked, SCHED_FIFO);
  EXPECT_NE(marked, SCHED_RR);
}
