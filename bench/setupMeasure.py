#!/usr/bin/env python3
"""Runs one side of the setup benchmark and prints
"WALL CPU USER SYS RSS_PEAK_KB PSS_PEAK_KB PEAK_ONE_KB PROCS SERVER_CPU SAMPLER_CPU".

  setupMeasure.py run COMMAND...           one command (our `velmora develop setup`)
  setupMeasure.py git DESTINATION URL...   one `git clone --depth 1 --single-branch -b develop` per
                                           URL, all started at once, into DESTINATION/<name>

WALL is from the first start to the last exit. CPU is user+sys of every process of the tree
(getrusage of this process's children, which each git client waits for in turn). PEAK_SUM_KB is the
largest total resident set of the tree seen by sampling /proc every 50 ms, server processes left out
(git-upload-pack and pack-objects, which a file:// clone starts under its client); PSS_PEAK_KB the same
in proportional set size, which counts pages shared between processes (libraries, the git binary)
once in all instead of once per process. PEAK_ONE_KB is the largest single process's peak
(ru_maxrss). SERVER_CPU is the CPU that the server process given in VELMORA_BENCH_SERVER (the git
daemon) and its children spent meanwhile, 0 without it. Standard output of the clients goes
to /dev/null; their standard error to this process's. Dirty pages are written back (sync) before
the clock starts, so that no side pays for the writeback of the run before it. SAMPLER_CPU is this
process's own CPU, mostly the sampling, which competes with the clients for the cores (more with
git's many processes).
"""
import os
import resource
import subprocess
import sys
import threading
import time

SERVER_NAMES = {"git-upload-pack", "upload-pack", "git-pack-objects", "pack-objects"}
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def isServer(pid, name):
    """upload-pack or pack-objects, however started: git-upload-pack, git pack-objects,
    git --shallow-file "" pack-objects."""
    if name in SERVER_NAMES:
        return True
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        return False
    return any(os.path.basename(a.decode(errors="replace")) in SERVER_NAMES for a in argv[:4])


def proportionalKb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
            for line in f:
                if line.startswith(b"Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def serverCpu(root):
    """User+sys seconds of a process tree: each process's own and that of the children it reaped."""
    if not root:
        return 0.0
    children = {}
    for pid, (parent, _, _) in processTable().items():
        children.setdefault(parent, []).append(pid)
    total = 0
    pending = [root]
    while pending:
        pid = pending.pop()
        pending.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        total += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return total / os.sysconf("SC_CLK_TCK")


def processTable():
    """pid -> (parent pid, command name, resident kB) for every process we can read."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{entry}/statm", "rb") as f:
                resident = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
        # The command name is in parentheses and may hold spaces; the fields after it are plain.
        close = stat.rindex(b")")
        name = stat[stat.index(b"(") + 1:close].decode(errors="replace")
        parent = int(stat[close + 2:].split()[1])
        table[int(entry)] = (parent, name, resident * PAGE_KB)
    return table


class Sampler(threading.Thread):
    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peak = 0
        self.pssPeak = 0
        self.seen = set()
        self.servers = {}
        self.error = None
        self.stop = threading.Event()

    def sample(self):
        table = processTable()
        children = {}
        for pid, (parent, _, _) in table.items():
            children.setdefault(parent, []).append(pid)
        total = 0
        proportional = 0
        pending = list(children.get(self.root, []))
        while pending:
            pid = pending.pop()
            _, name, resident = table[pid]
            pending.extend(children.get(pid, []))
            if pid not in self.servers:
                self.servers[pid] = isServer(pid, name)
            if self.servers[pid]:
                continue
            self.seen.add(pid)
            total += resident
            proportional += proportionalKb(pid)
        self.peak = max(self.peak, total)
        self.pssPeak = max(self.pssPeak, proportional)

    def run(self):
        try:
            while not self.stop.is_set():
                self.sample()
                self.stop.wait(0.05)
        except Exception as e:  # a figure from a sampler that died would be a lie
            self.error = e


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "run":
        commands = [args]
    elif mode == "git":
        destination, urls = args[0], args[1:]
        commands = [["git", "clone", "-q", "--depth", "1", "--single-branch", "-b", "develop", url,
                     os.path.join(destination, os.path.basename(url).removesuffix(".git"))] for url in urls]
    else:
        sys.exit(__doc__)
    # What the run before left dirty in the page cache is written back first: its writeback would
    # otherwise fall on this run (a large clone leaves half a gigabyte of it).
    os.sync()
    server = int(os.environ.get("VELMORA_BENCH_SERVER", "0"))
    serverBefore = serverCpu(server)
    sampler = Sampler(os.getpid())
    sampler.start()
    start = time.monotonic()
    processes = [subprocess.Popen(c, stdout=subprocess.DEVNULL) for c in commands]
    failed = [p.args for p in processes if p.wait() != 0]
    wall = time.monotonic() - start
    sampler.stop.set()
    sampler.join()
    time.sleep(0.3)  # the daemon reaps its last connection
    served = serverCpu(server) - serverBefore
    if sampler.error:
        sys.exit(f"sampler failed: {sampler.error!r}")
    if failed:
        sys.exit(f"failed: {failed}")
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    own = resource.getrusage(resource.RUSAGE_SELF)
    print(f"{wall:.2f} {usage.ru_utime + usage.ru_stime:.2f} {usage.ru_utime:.2f} {usage.ru_stime:.2f} "
          f"{sampler.peak} {sampler.pssPeak} {usage.ru_maxrss} {len(sampler.seen)} {served:.2f} "
          f"{own.ru_utime + own.ru_stime:.2f}")


if __name__ == "__main__":
    main()
