#!/usr/bin/env python3
"""How often the streamed checkout would hold a file back for its .gitattributes: a file whose blob
arrives before every .gitattributes file on its way up has arrived waits (held in the staging
directory) until they have. Adds .gitattributes files to a copy of a repository's tip (at the top,
and in the first few directories that hold files), has real git make the depth-1 pack a clone gets,
and replays the pack's object order.

usage: attributesHold.py REPOSITORY [BRANCH] [NESTED]

REPOSITORY: e.g. the large corpus that bench/clone.sh makes (fetchIndexRepo.py); NESTED: how many
directories get a .gitattributes file of their own besides the top one (default 3).
"""
import os
import subprocess
import sys
import tempfile


def git(*args, cwd=None, stdin=None):
    return subprocess.run(["git", *args], cwd=cwd, input=stdin, capture_output=True, check=True).stdout


def main():
    source = os.path.abspath(sys.argv[1])
    branch = sys.argv[2] if len(sys.argv) > 2 else "develop"
    nested = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as scratch:
        repo = os.path.join(scratch, "repo.git")
        git("clone", "-q", "--bare", "--shared", source, repo)
        tip = git("rev-parse", branch, cwd=repo).decode().strip()
        entries = git("ls-tree", "-r", "-z", tip, cwd=repo).split(b"\0")
        paths = [e.split(b"\t", 1)[1].decode() for e in entries if e]
        dirs = sorted({os.path.dirname(p) for p in paths if "/" in p})[:nested]
        attributes = {"": b"* text=auto\n*.bat eol=crlf\n"}
        attributes.update({d: b"*.txt eol=crlf\n" for d in dirs})
        index = os.path.join(scratch, "index")
        env = dict(os.environ, GIT_INDEX_FILE=index, GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@x",
                   GIT_COMMITTER_NAME="b", GIT_COMMITTER_EMAIL="b@x")
        subprocess.run(["git", "read-tree", tip], cwd=repo, env=env, check=True)
        for d, content in attributes.items():
            blob = git("hash-object", "-w", "--stdin", cwd=repo, stdin=content).decode().strip()
            path = f"{d}/.gitattributes" if d else ".gitattributes"
            subprocess.run(["git", "update-index", "--add", "--cacheinfo", f"100644,{blob},{path}"], cwd=repo,
                           env=env, check=True)
        tree = subprocess.run(["git", "write-tree"], cwd=repo, env=env, capture_output=True,
                              check=True).stdout.decode().strip()
        commit = git("commit-tree", tree, "-p", tip, "-m", "attributes", cwd=repo, ).decode().strip()
        git("update-ref", f"refs/heads/{branch}", commit, cwd=repo)
        clone = os.path.join(scratch, "clone")
        git("clone", "-q", "--depth", "1", "--no-checkout", "-b", branch, "file://" + repo, clone)
        pack = [f for f in os.listdir(os.path.join(clone, ".git/objects/pack")) if f.endswith(".idx")][0]
        order = {}
        for line in git("verify-pack", "-v", os.path.join(clone, ".git/objects/pack", pack)).splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[1] in (b"blob", b"tree", b"commit", b"tag"):
                order[fields[0].decode()] = int(fields[4])  # offset in the pack
        files = {}
        for e in git("ls-tree", "-r", "-z", commit, cwd=repo).split(b"\0"):
            if e:
                meta, path = e.split(b"\t", 1)
                files[path.decode()] = meta.split()[2].decode()
        arrival = {d: order[files[f"{d}/.gitattributes" if d else ".gitattributes"]] for d in attributes}
        held = 0
        for path, blob in files.items():
            parts = path.split("/")
            ancestors = [""] + ["/".join(parts[:i]) for i in range(1, len(parts))]
            needed = max(arrival[a] for a in ancestors if a in arrival)
            if order[blob] < needed:
                held += 1
        print(f"{len(files)} files, .gitattributes in {len(attributes)} directories "
              f"(top, {', '.join(dirs)}): {held} would be held back ({100 * held / len(files):.2f}%)")


if __name__ == "__main__":
    main()
