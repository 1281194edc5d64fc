"""Setup into a case-insensitive file system, as macOS's default one is: a tree with paths that
differ only in case still clones, one path of each colliding group in the working tree, one warning
line per group, everything else as on a case-sensitive file system, and real git accepts the copy.

The case-insensitive file system is tests/support/casefold_fs.py, a FUSE passthrough."""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ROOT, git, stop_process
from support.repos import make_repo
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
    "src/main.c": "int main;",  # no collision
}
GROUPS = [{"README", "readme"}, {"Docs/guide.md", "docs/Guide.md"}, {"Foo", "foo/bar"}]


@pytest.fixture
def casefold_dir(tmp_path):
    """A directory on the case-insensitive file system, unmounted afterwards."""
    if not os.path.exists("/dev/fuse") or not shutil.which("fusermount"):
        pytest.skip("no FUSE here (/dev/fuse, fusermount)")
    backing, mount = tmp_path / "backing", tmp_path / "mount"
    backing.mkdir()
    mount.mkdir()
    options = f"root={backing},use_ino,entry_timeout=0,negative_timeout=0,attr_timeout=0"
    fs = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests/support/casefold_fs.py"), str(mount),
                           "-o", options, "-s", "-f"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 15
    while not os.path.ismount(mount):
        if fs.poll() is not None or time.monotonic() > deadline:
            stop_process(fs)
            pytest.skip(f"FUSE mount failed: {fs.stdout.read().decode(errors='replace')}")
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
    tip = make_repo(tmp_path / "svc.git", FILES, commits=1)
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
    assert {frozenset(p if p != "foo/" else "foo/bar" for p in group) for group in groups} == \
        {frozenset(group) for group in GROUPS}

    # One file of each group, the kept one with its own text; every path in the index.
    for kept, *left in groups:
        text = FILES.get(kept, FILES.get(kept.rstrip("/") + "/bar"))
        on_disk = copy / kept.rstrip("/")
        if kept.endswith("/"):
            assert (on_disk / "bar").read_text() == f"{text}\nrevision 0\n"
        else:
            assert on_disk.read_text() == f"{text}\nrevision 0\n"
    backing = casefold_dir.parent / "backing" / "target" / "svc"
    listed = {str(p.relative_to(backing)) for p in backing.rglob("*") if ".git" not in p.parts and p.is_file()}
    assert len(listed) == len(FILES) - len(GROUPS)
    assert (copy / "src/main.c").read_text() == "int main;\nrevision 0\n"
    assert git("ls-files", cwd=copy).splitlines() == sorted(FILES)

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
