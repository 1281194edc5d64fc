#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "lib/uniqueFd.h"

// The calls whose form differs between the Unix-like systems the program runs on (Linux with
// glibc, macOS). Each has a portable POSIX form as its default and, where a system offers a
// race-free or cheaper one, that form beside it. Building with VELMORA_PORTABLE keeps to the
// portable forms everywhere, so that Linux exercises the paths other systems take.
namespace platform {

/// socket(2) whose descriptor is closed on exec and whose writes never raise SIGPIPE (see Send);
/// holds nothing, with errno set, when the socket can't be made.
UniqueFd Socket(int domain, int type, int protocol);

/// socketpair(2) with both ends made as Socket makes them; false, with errno set, on failure.
bool SocketPair(int domain, int type, UniqueFd& first, UniqueFd& second);

/// pipe(2) with both ends closed on exec and a write end that never blocks (a write to a full
/// pipe fails with EAGAIN): for a writer that must not wait, a signal handler or a child whose
/// words may be lost. False, with errno set, on failure.
bool NonBlockingPipe(UniqueFd& readEnd, UniqueFd& writeEnd);

/// send(2) on a socket from Socket or SocketPair that reports a peer gone as EPIPE and never
/// raises SIGPIPE, whatever the process does with that signal.
ssize_t Send(int fd, const void* data, size_t size);

/// Turns on TCP keepalive on a connected socket: the first probe after idleSeconds of silence, then
/// one every intervalSeconds, the connection dropped (ETIMEDOUT) after count unanswered ones.
/// Best effort: a system without the per-socket timings keeps its own.
void KeepAlive(int fd, int idleSeconds, int intervalSeconds, int count);

/// Adds to a spawn's file actions and attribute flags what makes standard[0], [1] and [2] the
/// child's descriptors 0, 1 and 2 and leaves no other descriptor open in the child, not even
/// one another thread opened without close-on-exec. Returns 0 or an errno value.
int OnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short& flags, const int (&standard)[3]);

/// Asks the system to start writing the length bytes of an open file at offset to disk, without
/// waiting for the writes (Linux's sync_file_range): a later fsync then has little left to wait for.
/// Best effort: nothing where the system has no such call, or on failure.
void StartWriteback(int fd, uint64_t offset, uint64_t length);

/// Marks the calling thread as one that works through a queue others fill: when woken it waits
/// for the running thread's turn to end instead of taking the processor at once (Linux's
/// SCHED_BATCH). The thread that fills the queue is then not pushed aside each time it hands over
/// work. Best effort: nothing where the system has no such policy, or on refusal.
void MarkBatchThread();

/// The time of the last change to a file's data, to the nanosecond, from its stat data.
timespec ModificationTime(const struct stat& st);

/// The time of the last change to a file's data or status (inode), from its stat data.
timespec StatusChangeTime(const struct stat& st);

/// The C library's description of an errno value, untranslated ("No such file or directory");
/// none for a value the library doesn't know.
std::optional<std::string> ErrorDescription(int errnum);

/// Raises the soft limit on open files to the hard one, as many language runtimes do at start, as
/// far as the system allows; a refusal leaves the limit as it was.
void RaiseOpenFileLimit();

/// Sets the C library's allocator (glibc; nothing elsewhere) for a run of many clones at once:
/// - at most one arena per processor (and eight in all) where it keeps one per thread up to eight
///   per processor. A run of many clones has two threads each; with an arena apiece, memory freed
///   in one is never reused by another and every arena grows to its own peak. Under a limit on
///   the address space (ulimit -v), one arena only: each further one reserves 64 MiB of it.
/// - objects up to 32 MiB from the heap rather than each from a mapping of its own, and freed room
///   kept up to 256 MiB rather than handed back to the system. Every object is inflated into fresh
///   room; room mapped anew, or handed back and taken again, costs a page fault per page touched.
///   The peak stays where it was: what is kept is reused, not added to.
/// Call it before a second thread starts.
void TuneAllocator();

/// The description of a signal that only some systems have ("stack fault" on Linux, "EMT trap"
/// on the BSDs), or nullptr for any other number.
const char* SystemSignalName(int signal);

}  // namespace platform
