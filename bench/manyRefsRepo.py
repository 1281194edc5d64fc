#!/usr/bin/env python3
"""Makes the many-references repository of bench/manyRefs.sh: a small service on develop and, as busy
hosting sites keep them, PULLS pull requests, each a commit of its own named by refs/pull/N/head and
refs/pull/N/merge (2 x PULLS references in packed-refs), plus a copy holding develop alone.

    manyRefsRepo.py DIRECTORY PULLS      # makes DIRECTORY/refs.git and DIRECTORY/small.git
"""
import subprocess
import sys
from pathlib import Path

IDENTITY = "Bench <bench@example.com> 1700000000 +0000"


def stream(pulls):
    """A git fast-import stream: develop's tree, then one commit per pull request on a scratch branch
    (each a child of develop touching one file), marks 2.. for the pull requests."""
    def data(text):
        raw = text.encode()
        return b"data %d\n" % len(raw) + raw + b"\n"

    out = [b"commit refs/heads/develop\nmark :1\ncommitter " + IDENTITY.encode() + b"\n" + data("service\n")]
    for i in range(40):
        out.append(b"M 100644 inline src/module%02d.js\n" % i + data(f"export const m{i} = {i};\n" * 20))
    out.append(b"M 100644 inline README.md\n" + data("# service\n"))
    yield b"".join(out) + b"\n"
    for n in range(pulls):
        yield (b"commit refs/heads/scratch\nmark :%d\ncommitter " % (n + 2) + IDENTITY.encode() + b"\n" +
               data(f"pull request {n}\n") + b"from :1\n" +
               b"M 100644 inline src/change.js\n" + data(f"export const change = {n};\n") + b"\n")


def main():
    directory, pulls = Path(sys.argv[1]), int(sys.argv[2])
    repo = directory / "refs.git"
    subprocess.run(["git", "init", "-q", "--bare", "-b", "develop", str(repo)], check=True)
    marks = directory / "marks"
    importer = subprocess.Popen(["git", "fast-import", "--quiet", f"--export-marks={marks}"], cwd=repo,
                                stdin=subprocess.PIPE)
    for chunk in stream(pulls):
        importer.stdin.write(chunk)
    importer.stdin.close()
    if importer.wait() != 0:
        sys.exit("git fast-import failed")
    ids = {}
    for line in marks.read_text().splitlines():
        mark, oid = line.split()
        ids[int(mark[1:])] = oid
    develop = ids[1]
    refs = [(f"refs/heads/develop", develop)]
    for n in range(pulls):
        refs += [(f"refs/pull/{n}/head", ids[n + 2]), (f"refs/pull/{n}/merge", ids[n + 2])]
    refs.sort()
    (repo / "packed-refs").write_text("# pack-refs with: peeled fully-peeled sorted \n" +
                                      "".join(f"{oid} {name}\n" for name, oid in refs))
    for loose in ("refs/heads/develop", "refs/heads/scratch"):
        (repo / loose).unlink(missing_ok=True)
    subprocess.run(["git", "clone", "-q", "--bare", "--single-branch", "-b", "develop", str(repo),
                    str(directory / "small.git")], check=True)
    count = subprocess.run(["git", "for-each-ref", "--count=1000000", "--format=x"], cwd=repo, check=True,
                           capture_output=True, text=True).stdout.count("\n")
    print(f"{repo}: {count} references")


if __name__ == "__main__":
    main()
