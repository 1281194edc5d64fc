#include "lib/platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

// Linux's own forms, unless the build keeps to the portable ones; the glibc ones by the version
// that brought them.
#if defined(__linux__) && !defined(VELMORA_PORTABLE)
#define LINUX_FORMS 1
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define GLIBC_2_34_FORMS 1  // posix_spawn_file_actions_addclosefrom_np
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#define GLIBC_2_32_FORMS 1  // strerrordesc_np
#endif
#endif

namespace platform {

namespace {

// Completes a socket made without flags: close-on-exec, and no SIGPIPE where the system lets a
// socket refuse it (the BSDs, macOS). A spawn on another thread between socket(2) and here can
// copy the descriptor; OnlyStandardDescriptors closes such copies in the child.
[[maybe_unused]] bool completeSocket(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return false;
#ifdef SO_NOSIGPIPE
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
  return true;
}

// Arenas the allocator may keep, one per processor up to this many.
[[maybe_unused]] constexpr long kMostArenas = 8;

// Closes fd keeping the errno of the failure that made us give it up.
[[maybe_unused]] void dropKeepingErrno(UniqueFd& fd) {
  int error = errno;
  fd.Reset();
  errno = error;
}

// POSIX has no file action for "every other descriptor", so each descriptor from 3 up to the
// limit on open files that is open without close-on-exec gets a close action of its own. poll(2)
// marks a descriptor that isn't open with POLLNVAL, which finds the open ones a block at a time.
// A descriptor closed by another thread before the spawn makes its close action fail harmlessly.
[[maybe_unused]] int closeStrayDescriptors(posix_spawn_file_actions_t& actions) {
  constexpr long kMostDescriptors = 1L << 20;  // where the limit is unlimited or absurd
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > kMostDescriptors) limit = kMostDescriptors;
  constexpr int kBlock = 1024;
  pollfd block[kBlock];
  for (long first = STDERR_FILENO + 1; first < limit; first += kBlock) {
    int count = static_cast<int>(std::min<long>(kBlock, limit - first));
    for (int i = 0; i < count; ++i) block[i] = pollfd{static_cast<int>(first + i), 0, 0};
    while (::poll(block, static_cast<nfds_t>(count), 0) < 0)
      if (errno != EINTR) return errno;
    for (int i = 0; i < count; ++i) {
      if (block[i].revents & POLLNVAL) continue;
      int flags = ::fcntl(block[i].fd, F_GETFD);
      if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
      if (int rc = posix_spawn_file_actions_addclose(&actions, block[i].fd); rc != 0) return rc;
    }
  }
  return 0;
}

// strerror_r in either form a C library declares: the XSI one returns an error number (EINVAL for
// a value it doesn't know), the GNU one the text ("Unknown error N" for such a value).
[[maybe_unused]] std::optional<std::string> describedBy(int result, const char* buffer) {
  if (result != 0) return std::nullopt;
  return std::string(buffer);
}
[[maybe_unused]] std::optional<std::string> describedBy(const char* text, const char*) {
  if (std::string_view(text).starts_with("Unknown error")) return std::nullopt;
  return std::string(text);
}

}  // namespace

UniqueFd Socket(int domain, int type, int protocol) {
#ifdef LINUX_FORMS
  return UniqueFd(::socket(domain, type | SOCK_CLOEXEC, protocol));
#else
  UniqueFd fd(::socket(domain, type, protocol));
  if (fd.Valid() && !completeSocket(fd.Get())) dropKeepingErrno(fd);
  return fd;
#endif
}

bool SocketPair(int domain, int type, UniqueFd& first, UniqueFd& second) {
  int pair[2];
#ifdef LINUX_FORMS
  if (::socketpair(domain, type | SOCK_CLOEXEC, 0, pair) != 0) return false;
  first.Reset(pair[0]);
  second.Reset(pair[1]);
#else
  if (::socketpair(domain, type, 0, pair) != 0) return false;
  first.Reset(pair[0]);
  second.Reset(pair[1]);
  if (!completeSocket(first.Get()) || !completeSocket(second.Get())) {
    dropKeepingErrno(first);
    dropKeepingErrno(second);
    return false;
  }
#endif
  return true;
}

bool NonBlockingPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int ends[2];
#ifdef LINUX_FORMS
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
#else
  if (::pipe(ends) != 0) return false;
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
  for (int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      dropKeepingErrno(readEnd);
      dropKeepingErrno(writeEnd);
      return false;
    }
  }
#endif
  const int flags = ::fcntl(ends[1], F_GETFL);
  if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    dropKeepingErrno(readEnd);
    dropKeepingErrno(writeEnd);
    return false;
  }
  return true;
}

void StartWriteback([[maybe_unused]] int fd, [[maybe_unused]] uint64_t offset,
                    [[maybe_unused]] uint64_t length) {
#ifdef LINUX_FORMS
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#endif
}

void MarkBatchThread() {
#ifdef LINUX_FORMS
  sched_param parameters{};
  parameters.sched_priority = 0;
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &parameters);
#endif
}

void KeepAlive(int fd, int idleSeconds, int intervalSeconds, int count) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(TCP_KEEPIDLE)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idleSeconds, sizeof idleSeconds);  // macOS's name
#endif
#if defined(TCP_KEEPINTVL)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
#endif
#if defined(TCP_KEEPCNT)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
  (void)intervalSeconds;
  (void)count;
}

ssize_t Send(int fd, const void* data, size_t size) {
#if defined(LINUX_FORMS)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#elif defined(SO_NOSIGPIPE)
  return ::send(fd, data, size, 0);  // the socket itself refuses SIGPIPE (completeSocket)
#else
  // POSIX sends the SIGPIPE of a failed socket write to the writing thread: keep it blocked here
  // for the call and take back the one the call raised, if it is pending, so that neither this
  // process's disposition nor any other thread is involved.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::send(fd, data, size, 0);
  const int error = errno;
  if (n < 0 && error == EPIPE && !pendingBefore && sigpending(&pending) == 0 &&
      sigismember(&pending, SIGPIPE) == 1) {
    int taken = 0;
    sigwait(&pipeSet, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
#endif
}

int OnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short& flags, const int (&standard)[3]) {
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    int rc;
#ifdef __APPLE__
    // Under POSIX_SPAWN_CLOEXEC_DEFAULT a descriptor kept in place must be named as inherited.
    if (standard[target] == target)
      rc = posix_spawn_file_actions_addinherit_np(&actions, target);
    else
#endif
      rc = posix_spawn_file_actions_adddup2(&actions, standard[target], target);
    if (rc != 0) return rc;
  }
#if defined(GLIBC_2_34_FORMS)
  (void)flags;
  // closefrom(3) in the child, which glibc makes one close_range system call.
  return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#elif defined(__APPLE__)
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
  return 0;
#else
  (void)flags;
  return closeStrayDescriptors(actions);
#endif
}

timespec ModificationTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;  // POSIX.1-2008
#endif
}

timespec StatusChangeTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

std::optional<std::string> ErrorDescription(int errnum) {
#ifdef GLIBC_2_32_FORMS
  // Untranslated whatever the locale, and nullptr for a value glibc doesn't know.
  const char* text = strerrordesc_np(errnum);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
#else
  // The program never sets a locale, so this is the C locale's untranslated text.
  char buffer[256] = "";
  return describedBy(strerror_r(errnum, buffer, sizeof buffer), buffer);
#endif
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef OPEN_MAX
  // macOS reports an unlimited hard limit but refuses a soft one above OPEN_MAX.
  if (wanted == RLIM_INFINITY || wanted > static_cast<rlim_t>(OPEN_MAX)) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur >= wanted) return;  // RLIM_INFINITY is the largest value
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void TuneAllocator() {
#if defined(__GLIBC__)
  // Every arena but the first reserves its address space 64 MiB at a time: under a limit on the
  // address space that is a quarter of a modest one gone per arena, so all threads share the one.
  rlimit space{};
  const bool spaceLimited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  ::mallopt(M_ARENA_MAX, spaceLimited ? 1 : static_cast<int>(std::clamp(processors, 1L, kMostArenas)));
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

const char* SystemSignalName(int signal) {
  switch (signal) {
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return "stack fault";
#endif
#ifdef SIGPWR
    case SIGPWR:
      return "power failure";
#endif
#ifdef SIGEMT
    case SIGEMT:
      return "EMT trap";
#endif
#if defined(SIGINFO) && (!defined(SIGPWR) || SIGINFO != SIGPWR)
    case SIGINFO:
      return "information request";
#endif
    default:
      return nullptr;
  }
}

}  // namespace platform
