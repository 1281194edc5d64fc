#!/usr/bin/env python3
"""Fails when a C++ source outside the platform unit names an interface one system lacks.

src/lib/platform.{h,cpp} holds every call whose form differs between Linux and macOS (descriptor
flags at creation, sends without SIGPIPE, closing stray descriptors in a spawned child, the stat
time fields, errno texts); everything else uses it, so that the program builds on both and a
portable build on Linux runs the paths other systems take. Comments count too: a name mentioned
is usually a name about to be used. `--self-test` checks the checker on planted names.
"""
import re
import sys
from pathlib import Path

PLATFORM_UNIT = {"src/lib/platform.h", "src/lib/platform.cpp"}
# Whole identifiers, so that the portable st_mtime (seconds) passes while st_mtim and macOS's
# st_mtimespec don't.
NAMES = [
    "SOCK_CLOEXEC", "SOCK_NONBLOCK", "MSG_NOSIGNAL", "SO_NOSIGPIPE",
    r"\w*closefrom\w*", "close_range", r"\w*addinherit_np", "POSIX_SPAWN_CLOEXEC_DEFAULT",
    r"st_[acm]tim", r"st_[acm]timespec",
    r"strerror(desc|name)_np", "pipe2", "accept4", "dup3", "O_PATH", r"epoll_\w+",
    "__linux__", "__APPLE__", "__GLIBC__", "TCP_KEEPIDLE", "SCHED_BATCH",
]
PATTERN = re.compile(r"\b(" + "|".join(NAMES) + r")\b")
SOURCE_DIRS = ["src", "tests/tools", "bench", "fuzz"]


def violations(files):
    """files: {path relative to the root: text}. Yields "path:line: name"."""
    for path, text in sorted(files.items()):
        if path in PLATFORM_UNIT:
            continue
        for number, line in enumerate(text.splitlines(), 1):
            for match in PATTERN.finditer(line):
                yield f"{path}:{number}: {match.group(1)}"


def self_test():
    planted = {
        "src/lib/git/transport/dialer.cpp": "socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n",
        "src/lib/process.cpp": "// closes them with posix_spawn_file_actions_addclosefrom_np\n",
        "src/lib/git/worktree/indexFile.cpp": "st.st_mtimespec.tv_sec; st.st_ctim.tv_nsec;\n",
        "src/lib/systemIo.cpp": "st.st_mtime; fstat(fd, &st); // MSG_NOSIGNALS is no name\n",
        "src/lib/platform.cpp": "send(fd, data, size, MSG_NOSIGNAL);\n",
    }
    found = list(violations(planted))
    assert found == [
        "src/lib/git/transport/dialer.cpp:1: SOCK_CLOEXEC",
        "src/lib/git/worktree/indexFile.cpp:1: st_mtimespec",
        "src/lib/git/worktree/indexFile.cpp:1: st_ctim",
        "src/lib/process.cpp:1: posix_spawn_file_actions_addclosefrom_np",
    ], found
    print("platform check self-test: the 4 planted names were caught, the platform unit passed")


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = Path(__file__).resolve().parent.parent
    files = {}
    for directory in SOURCE_DIRS:
        for p in (root / directory).rglob("*"):
            if p.suffix in (".h", ".cpp", ".c", ".cc") and p.is_file():
                files[str(p.relative_to(root))] = p.read_text(errors="replace")
    found = list(violations(files))
    for v in found:
        print(v, file=sys.stderr)
    if found:
        sys.exit(f"platform check: {len(found)} system-specific name(s) outside src/lib/platform")
    print(f"platform check: {len(files)} files, no system-specific name outside src/lib/platform")


if __name__ == "__main__":
    main()
