#!/usr/bin/env python3
"""Hostile .gitattributes files and large converted files, cloned by velmora and by `git clone` side
by side: wall time and peak resident set (GNU time's %e and %M, the largest process's ru_maxrss),
and whether the two work trees are byte for byte the same.

Cases (each a repository made once with `git fast-import` in the work directory):
  chain3k    2,000 chained macros ([attr]m1 m0, [attr]m2 m1, ...) set on every one of 3,000 files
  chain30k   the same on 30,000 files
  nul        a .gitattributes with a NUL byte in the middle: git reads up to it
  dirs3k     3,000 directories, each with a .gitattributes of its own (40 lines) and two files
  eol120m    one 120 MB text file marked eol=crlf (and ident)

usage: attributesBench.py [CASE...]   (default: all)
environment: VELMORA_BIN (default build-release/velmora), VELMORA_BENCH_WORK (default
/tmp/velmora-bench-attributes), ROUNDS (default 1; the best of them is reported)
"""
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELMORA = os.environ.get("VELMORA_BIN", os.path.join(ROOT, "build-release", "velmora"))
WORK = os.environ.get("VELMORA_BENCH_WORK", "/tmp/velmora-bench-attributes")
ROUNDS = int(os.environ.get("ROUNDS", "1"))
GIT_ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null", GIT_AUTHOR_NAME="b",
               GIT_AUTHOR_EMAIL="b@x", GIT_COMMITTER_NAME="b", GIT_COMMITTER_EMAIL="b@x")


def chain(files):
    macros = "[attr]m0 diff\n" + "".join(f"[attr]m{i} m{i - 1}\n" for i in range(1, 2001))
    tree = {".gitattributes": (macros + "* m2000\n").encode()}
    tree.update({f"d{i // 1000}/f{i}.txt": b"one line\n" for i in range(files)})
    return tree


def nul():
    tree = {".gitattributes": b"*.a eol=crlf\n*.b ident\n\0*.c eol=crlf\n*.d ident\n"}
    for ext in "abcd":
        tree.update({f"f{i}.{ext}": b"$Id$\nline\n" for i in range(50)})
    return tree


def dirs():
    tree = {".gitattributes": b"*.txt text\n"}
    for i in range(3000):
        rules = "".join(f"pattern{i}-{j}-*.txt eol=crlf ident a{j}=v{i}\n" for j in range(40))
        tree[f"d{i}/.gitattributes"] = rules.encode()
        tree[f"d{i}/pattern{i}-0-x.txt"] = b"$Id$\nline\n"
        tree[f"d{i}/other.txt"] = b"line\n"
    return tree


def big():
    line = b"a line of text in a large file, converted to CRLF at checkout\n"
    return {".gitattributes": b"big.txt eol=crlf ident\n", "big.txt": line * (120 * 1024 * 1024 // len(line))}


CASES = {"chain3k": lambda: chain(3000), "chain30k": lambda: chain(30000), "nul": nul, "dirs3k": dirs,
         "eol120m": big}


def make_repo(path, tree):
    """A bare repository with one commit of tree on develop, written by git fast-import."""
    subprocess.run(["git", "init", "-q", "--bare", "-b", "develop", path], check=True, env=GIT_ENV)
    stream = [b"commit refs/heads/develop\ncommitter b <b@x> 0 +0000\ndata 2\nx\n"]
    for name, data in sorted(tree.items()):
        stream.append(b"M 100644 inline %s\ndata %d\n%s\n" % (name.encode(), len(data), data))
    subprocess.run(["git", "fast-import", "--quiet"], cwd=path, input=b"".join(stream), check=True, env=GIT_ENV)


def measured(command, cwd=None):
    """(seconds, peak KB) of command under GNU time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M", *command], cwd=cwd, env=GIT_ENV,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    seconds, kb = out.stderr.decode().strip().splitlines()[-1].split()
    return float(seconds), int(kb)


def same_trees(a, b):
    return subprocess.run(["diff", "-r", "-q", "--exclude=.git", a, b], stdout=subprocess.DEVNULL).returncode == 0


def run_case(name):
    repo = os.path.join(WORK, name + ".git")
    if not os.path.isdir(repo):
        make_repo(repo + ".tmp", CASES[name]())
        os.rename(repo + ".tmp", repo)
    url = "file://" + repo
    scratch = os.path.join(WORK, "scratch")
    best = {}
    for _ in range(ROUNDS):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        os.makedirs(os.path.join(scratch, "velmora"))
        manifest = os.path.join(scratch, "m.yml")
        with open(manifest, "w") as f:
            f.write(f"name: bench\nversion: \"1\"\ndependencies:\n  {name}:\n    repository: {url}\n")
        g = measured(["git", "clone", "-q", "--depth", "1", "--single-branch", "-b", "develop", url,
                      os.path.join(scratch, "git")])
        v = measured([VELMORA, "develop", "setup", "--config", manifest, "--target",
                      os.path.join(scratch, "velmora"), "--branch", "refs/heads/develop", "--no-deps"])
        for who, (seconds, kb) in (("git", g), ("velmora", v)):
            if who not in best or seconds < best[who][0]:
                best[who] = (seconds, kb if who not in best else min(kb, best[who][1]))
    same = same_trees(os.path.join(scratch, "git"), os.path.join(scratch, "velmora", name))
    status = subprocess.run(["git", "-C", os.path.join(scratch, "velmora", name), "status", "--porcelain"],
                            capture_output=True, env=GIT_ENV).stdout
    (gs, gk), (vs, vk) = best["git"], best["velmora"]
    print(f"{name:9} git {gs:6.2f} s {gk / 1024:7.1f} MB | velmora {vs:6.2f} s {vk / 1024:7.1f} MB | "
          f"time {vs / max(gs, 0.01):5.2f}x, memory {vk / gk:5.2f}x | work tree "
          f"{'same as git' if same else 'DIFFERS'}, status {'clean' if not status else 'NOT CLEAN'}")
    shutil.rmtree(scratch, ignore_errors=True)


def main():
    if not os.access(VELMORA, os.X_OK):
        sys.exit(f"no velmora at {VELMORA}: scripts/build.sh release, or set VELMORA_BIN")
    os.makedirs(WORK, exist_ok=True)
    for name in sys.argv[1:] or list(CASES):
        if name not in CASES:
            sys.exit(f"unknown case {name}; cases: {' '.join(CASES)}")
        run_case(name)


if __name__ == "__main__":
    start = time.time()
    main()
    print(f"({time.time() - start:.0f} s)")
