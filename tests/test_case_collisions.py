"""Setup into a case-insensitive file system, as macOS's default one is: a tree with paths that
differ only in case still clones, one path of each colliding group in the working tree, one warning
line per group, everything else as on a case-sensitive file system, and real git accepts the copy.

The case-insensitive file system is tests/support/casefold_fs.py, a FUSE passthrough."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import ROOT, git, stop_process
from support.setup_e2e import run_setup

# Tree paths (name -> text); the comments name the groups a case-insensitive file system makes.
FILES = {
    "README": "upper",          # } one file
    "readme": "lower",          # }
    "Docs/guide.md": "guide",   # Docs/ and docs/ are one directory ...
    "docs/api.md": "api",
    "docs/Guide.md": "Guide",   # ... where these two are one file
    "Foo": "a file",            # } a file and a directory of one name
    "foo/bar": "in a directory",  # }
    "link/pwned": "planted",    # } beneath the symbolic link Link, which make_tree adds
    "src/main.c": "int main;",  # no collision
}
GROUPS = [{"README", "readme"}, {"Docs/guide.md", "docs/Guide.md"}, {"Foo", "foo/bar"}, {"Link", "link/pwned"}]


def make_tree(root):
    """A bare repository whose develop holds FILES and Link, a symbolic link to root/outside: a
    checkout that followed it for link/pwned would write outside the working tree."""
    work, outside = root / "svc.work", root / "outside"
    outside.mkdir()
    work.mkdir()
    git("init", "-q", "-b", "develop", cwd=work)
    for name, text in FILES.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_text(f"{text}\n")
    (work / "Link").symlink_to(outside)
    git("add", "-A", cwd=work)
    git("commit", "-qm", "colliding paths", cwd=work)
    git("clone", "-q", "--bare", str(work), str(root / "svc.git"))
    return git("rev-parse", "develop", cwd=work).strip(), outside


@pytest.fixture
def casefold_dir(tmp_path):
    """A directory on the case-insensitive file system, unmounted afterwards."""
    if not os.path.exists("/dev/fuse") or not shutil.which("fusermount"):
        pytest.skip("no FUSE here (/dev/fuse, fusermount)")
    backing, mount = tmp_path / "backing", tmp_path / "mount"
    backing.mkdir()
    mount.mkdir()
    # Names and attributes uncached, so that every lookup reaches the folding; the file's own inode
    # numbers, so that both spellings show one file.
    options = f"root={backing},use_ino,entry_timeout=0,negative_timeout=0,attr_timeout=0"
    log = tmp_path / "casefold_fs.log"
    with open(log, "wb") as out:
        fs = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests/support/casefold_fs.py"), str(mount),
                               "-o", options, "-s", "-f"], stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    deadline = time.monotonic() + 15
    while not os.path.ismount(mount):
        if fs.poll() is not None or time.monotonic() > deadline:
            stop_process(fs)
            pytest.skip(f"FUSE mount failed: {log.read_text(errors='replace')}")
        time.sleep(0.05)
    try:
        yield mount
    finally:
        subprocess.run(["fusermount", "-u", str(mount)], capture_output=True)
        stop_process(fs)


def status_paths(path):
    """The paths git status finds changed (modified, or deleted where another entry took the name)."""
    return {line[3:] for line in git("status", "--porcelain", "--no-renames", cwd=path).splitlines()}


def test_colliding_paths_leave_one_file_per_group_and_a_warning(tmp_path, casefold_dir):
    tip, outside = make_tree(tmp_path)
    url = f"file://{tmp_path / 'svc.git'}"

    plain = run_setup(tmp_path / "plain", {"svc": url})
    assert plain.returncode == 0, plain.stderr
    folded = run_setup(casefold_dir, {"svc": url})
    assert folded.returncode == 0, folded.stderr
    assert folded.stderr == plain.stderr == b"true\n"

    # Only the warning lines are new, one a group: "--| DIR: "kept", "left" name one file on this
    # file system, only the first is in the working tree".
    copy = casefold_dir / "target" / "svc"
    prefix = f"--| {copy}: "
    suffix = " name one file on this file system, only the first is in the working tree"
    lines = folded.stdout.decode().splitlines()
    warnings = [line for line in lines if line.startswith(prefix)]
    others = [line.replace(str(casefold_dir), "BASE") for line in lines if line not in warnings]
    assert others == [line.replace(str(tmp_path / "plain"), "BASE") for line in plain.stdout.decode().splitlines()]
    groups = []
    for line in warnings:
        assert line.endswith(suffix), line
        groups.append([p.strip('"') for p in line[len(prefix):-len(suffix)].split(", ")])
    # A directory that won keeps its files; the group then names it with a "/".
    as_files = {"foo/": "foo/bar", "link/": "link/pwned"}
    assert {frozenset(as_files.get(p, p) for p in group) for group in groups} == \
        {frozenset(group) for group in GROUPS}

    # One entry of each group, the kept one with its own content; every path in the index; nothing
    # written through the symbolic link.
    for kept, *left in groups:
        if kept == "Link":
            assert os.readlink(copy / kept) == str(outside)
        elif kept.endswith("/"):
            assert (copy / as_files[kept]).read_text() == FILES[as_files[kept]] + "\n"
        else:
            assert (copy / kept).read_text() == FILES[kept] + "\n"
    assert list(outside.iterdir()) == []
    backing = casefold_dir.parent / "backing" / "target" / "svc"
    listed = [p for p in backing.rglob("*") if ".git" not in p.parts and (p.is_symlink() or not p.is_dir())]
    assert len(listed) == len(FILES) + 1 - len(GROUPS)
    assert (copy / "src/main.c").read_text() == "int main;\n"
    assert git("ls-files", cwd=copy).splitlines() == sorted([*FILES, "Link"])

    # Real git: a sound repository on the right commit, which records that case is ignored and sees
    # the paths left out as changed, as a clone by git itself leaves them.
    git("fsck", "--full", cwd=copy)
    assert git("rev-parse", "HEAD", cwd=copy).strip() == tip
    assert git("config", "core.ignorecase", cwd=copy).strip() == "true"
    assert status_paths(copy) == {left for group in groups for left in group[1:]}

    # The same tree on a case-sensitive file system: every file, no warning, a clean copy.
    plain_copy = tmp_path / "plain" / "target" / "svc"
    assert git("status", "--porcelain", cwd=plain_copy) == ""
    assert git("config", "--default", "unset", "core.ignorecase", cwd=plain_copy).strip() == "unset"
    assert not any(line.startswith("--| ") and suffix in line for line in plain.stdout.decode().splitlines())
