"""Clone end to end: working copies made over file:// and git:// from repositories made by real git,
judged by real git."""
import io
import os
import stat
import subprocess
import tarfile
from pathlib import Path

import pytest

from conftest import ROOT, git
from support.servers_daemon import GitDaemon


def tool_path():
    path = os.environ.get("VELMORA_CLONE_TOOL") or str(ROOT / "build-asan" / "velmora_clone_tool")
    if not os.path.exists(path):
        pytest.skip(f"clone driver not built at {path}")
    return path


def clone(url, dest, reference="refs/heads/develop", progress=False):
    """Runs Clone through the test driver; stdout and stderr as bytes."""
    args = [tool_path(), url, str(dest), reference] + (["progress"] if progress else [])
    env = dict(os.environ)
    env.pop("TERM", None)
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def commit_all(work, message):
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", message, cwd=work)


def make_service(root):
    """A bare repository with history on develop, a default branch main, tags, every kind of entry."""
    work = root / "service-work"
    git("init", "-q", "-b", "main", str(work))
    (work / "README.md").write_text("main branch\n")
    commit_all(work, "main")
    git("checkout", "-q", "-b", "develop", cwd=work)
    (work / "old.txt").write_text("soon gone\n")
    commit_all(work, "first")
    git("tag", "old-tag", cwd=work)  # names a commit a depth-1 clone does not get
    (work / "old.txt").unlink()
    (work / "src" / "deep" / "er").mkdir(parents=True)
    (work / "src" / "deep" / "er" / "code.js").write_text("console.log('hi')\n" * 200)
    (work / "bin").mkdir()
    (work / "bin" / "run").write_text("#!/bin/sh\necho run\n")
    (work / "bin" / "run").chmod(0o755)
    (work / "link").symlink_to("src/deep")
    (work / "bin" / "dangling").symlink_to("../../outside")
    (work / "sp ace ü.txt").write_bytes(b"\x00\x01binary\xff" * 100)
    (work / "a.txt").write_text("a\n")
    (work / "a").mkdir()
    (work / "a" / "b").write_text("order\n")
    (work / "package.json").write_text('{"name": "service"}\n')
    git("add", "-A", cwd=work)
    git("update-index", "--add", "--cacheinfo", "160000," + "1" * 40 + ",modules/sub", cwd=work)
    git("commit", "-q", "-m", "second", cwd=work)
    git("tag", "-a", "-m", "release", "v1", cwd=work)
    git("tag", "light", cwd=work)
    bare = root / "service.git"
    git("clone", "-q", "--bare", str(work), str(bare))
    git("symbolic-ref", "HEAD", "refs/heads/main", cwd=bare)
    return bare


@pytest.fixture(scope="module")
def repos(tmp_path_factory):
    root = tmp_path_factory.mktemp("repos")
    return root, make_service(root)


@pytest.fixture(scope="module")
def daemon(repos):
    root, _ = repos
    with GitDaemon(root) as server:
        yield f"git://127.0.0.1:{server.port}"


@pytest.fixture(params=["file", "git"])
def base_url(request, repos):
    root, _ = repos
    if request.param == "file":
        return f"file://{root}"
    return request.getfixturevalue("daemon")


def tree_of(path):
    """Every entry under path except .git: relative name -> (kind, content or target, executable)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(path):
        dirnames[:] = sorted(d for d in dirnames if not (dirpath == str(path) and d == ".git"))
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, path)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(full), False)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", None, False)
            else:
                out[rel] = ("file", Path(full).read_bytes(), bool(st.st_mode & 0o100))
    return out


def archive_of(bare, commit, into):
    data = subprocess.run(["git", "archive", "--format=tar", commit], cwd=bare, capture_output=True,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        tar.extractall(into)
    return tree_of(into)


def test_clone_is_a_sound_native_working_copy(tmp_path, repos, base_url):
    root, bare = repos
    dest = tmp_path / "product" / "service"
    result = clone(f"{base_url}/service.git", dest)
    assert result.returncode == 0, result.stderr
    assert result.stderr == b"handle\n"
    assert result.stdout == b""  # progress off: nothing from the server

    tip = git("rev-parse", "refs/heads/develop", cwd=bare).strip()
    git("fsck", "--full", "--no-dangling", cwd=dest)
    assert git("status", "--porcelain", "--ignored", cwd=dest) == ""
    assert subprocess.run(["git", "diff-files", "--quiet"], cwd=dest).returncode == 0
    assert git("rev-parse", "--is-shallow-repository", cwd=dest).strip() == "true"
    assert len(git("log", "--oneline", cwd=dest).splitlines()) == 1
    assert git("rev-parse", "develop", "origin/develop", "HEAD", cwd=dest).split() == [tip] * 3
    assert git("symbolic-ref", "HEAD", cwd=dest).strip() == "refs/heads/develop"
    assert git("config", "--get-all", "remote.origin.fetch", cwd=dest) == \
        "+refs/heads/develop:refs/remotes/origin/develop\n"
    assert git("config", "remote.origin.url", cwd=dest).strip() == f"{base_url}/service.git"
    assert git("rev-parse", "--abbrev-ref", "develop@{upstream}", cwd=dest).strip() == "origin/develop"
    assert (dest / ".git" / "shallow").read_text() == tip + "\n"
    # Tags come only when their objects came along.
    tags = git("tag", "--list", cwd=dest).split()
    assert "old-tag" not in tags
    assert "light" in tags and "v1" in tags  # v1 came by include-tag
    assert len(list((dest / ".git" / "objects" / "pack").glob("pack-*.pack"))) == 1

    expected = archive_of(bare, tip, tmp_path / "archive")
    assert tree_of(dest) == expected
    assert (dest / "bin" / "run").stat().st_mode & 0o111
    assert git("ls-files", "-s", "modules/sub", cwd=dest).startswith("160000 " + "1" * 40)

    # A new commit on the server comes in with git's own pull.
    work = root / "service-work"
    git("checkout", "-q", "develop", cwd=work)
    (work / "new.txt").write_text(f"new {base_url}\n")
    commit_all(work, "third")
    git("push", "-q", str(bare), "develop", cwd=work)
    try:
        git("pull", "-q", "--ff-only", cwd=dest)
        new_tip = git("rev-parse", "develop", cwd=bare).strip()
        assert git("rev-parse", "HEAD", "origin/develop", cwd=dest).split() == [new_tip] * 2
        assert (dest / "new.txt").read_text() == f"new {base_url}\n"
        assert git("status", "--porcelain", cwd=dest) == ""
    finally:
        git("push", "-q", "-f", str(bare), f"{tip}:refs/heads/develop", cwd=work)
        git("reset", "-q", "--hard", tip, cwd=work)


def test_progress_reaches_stdout_as_the_server_sends_it(tmp_path, repos, base_url):
    result = clone(f"{base_url}/service.git", tmp_path / "d", progress=True)
    assert result.returncode == 0, result.stderr
    assert b"Enumerating objects" in result.stdout or b"Counting objects" in result.stdout
    assert b"\r" in result.stdout


WARNING = b"--| %s already exists, if a previous clone errorerd, this working copy might be broken\n"


@pytest.mark.parametrize("reference,error,branch", [
    ("refs/heads/develop", None, "develop"),
    ("", None, "main"),                     # the server's HEAD names main
    ("refs/heads/main", None, "main"),
    ("refs/heads/missing", b"reference not found\n", None),
    ("develop", b"reference not found\n", None),
    ("refs/tags/v1", b"object not found\n", None),
    ("refs/tags/light", b"object not found\n", None),
])
def test_references(tmp_path, repos, reference, error, branch):
    root, bare = repos
    dest = tmp_path / "d"
    result = clone(f"file://{bare}", dest, reference)
    if error:
        assert (result.returncode, result.stderr) == (2, error)
        assert (dest / ".git" / "HEAD").exists()  # a failed clone leaves its .git behind
        again = clone(f"file://{bare}", dest, reference)
        assert (again.returncode, again.stdout, again.stderr) == (0, WARNING % bytes(dest), b"none\n")
        return
    assert result.returncode == 0, result.stderr
    assert git("symbolic-ref", "--short", "HEAD", cwd=dest).strip() == branch
    assert git("rev-parse", "HEAD", f"origin/{branch}", cwd=dest).split() == \
        [git("rev-parse", branch, cwd=bare).strip()] * 2
    assert git("config", "remote.origin.fetch", cwd=dest).strip() == \
        f"+refs/heads/{branch}:refs/remotes/origin/{branch}"
    assert git("status", "--porcelain", cwd=dest) == ""


@pytest.mark.parametrize("url,error", [
    ("", b"URL field is required\n"),
    ("ftp://example.com/r.git", b'unsupported scheme "ftp"\n'),
    ("/srv/r.git", b"permanent client error: invalid endpoint: /srv/r.git\n"),
    ("file:///nonexistent/r.git", b"repository not found\n"),
])
def test_bad_urls_fail_after_init(tmp_path, url, error):
    dest = tmp_path / "new" / "d"
    result = clone(url, dest)
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", error)
    assert (dest / ".git" / "HEAD").read_text() == "ref: refs/heads/master\n"


def snapshot(path):
    return sorted((str(p.relative_to(path)), p.lstat().st_mode, p.lstat().st_mtime_ns,
                   p.read_bytes() if p.is_file() and not p.is_symlink() else None)
                  for p in path.rglob("*"))


@pytest.mark.parametrize("setup", [
    lambda d: git("init", "-q", str(d)),
    lambda d: (git("init", "-q", str(d)), (d / "file").write_text("mine\n")),
    lambda d: ((d / ".git").mkdir(parents=True), (d / ".git" / "HEAD").write_text("garbage")),
    lambda d: ((d / ".git").mkdir(parents=True), (d / ".git" / "HEAD").symlink_to("nowhere")),
], ids=["fresh-git-init", "with-files", "garbage-head", "dangling-head"])
def test_existing_repository_only_warns(tmp_path, repos, setup):
    _, bare = repos
    dest = tmp_path / "d"
    dest.mkdir()
    setup(dest)
    before = snapshot(dest)
    result = clone(f"file://{bare}", dest)
    assert (result.returncode, result.stdout, result.stderr) == (0, WARNING % bytes(dest), b"none\n")
    assert snapshot(dest) == before


def test_files_in_the_destination_are_refused_and_kept(tmp_path, repos):
    _, bare = repos
    dest = tmp_path / "d"
    (dest / "x" / "y").mkdir(parents=True)
    (dest / "x" / "y" / "mine.txt").write_text("mine\n")
    (dest / "README.md").write_text("not theirs\n")
    result = clone(f"file://{bare}", dest)
    assert (result.returncode, result.stderr) == (2, b"worktree is not clean\n")
    assert (dest / "x" / "y" / "mine.txt").read_text() == "mine\n"
    assert (dest / "README.md").read_text() == "not theirs\n"
    assert sorted(p.name for p in dest.iterdir()) == [".git", "README.md", "x"]
    assert list((dest / ".git" / "objects" / "pack").glob("*.pack"))  # the transfer took place


def test_empty_destination_and_empty_directories_are_fine(tmp_path, repos):
    _, bare = repos
    dest = tmp_path / "d"
    (dest / "src" / "deep").mkdir(parents=True)
    (dest / "unrelated" / "empty").mkdir(parents=True)
    result = clone(f"file://{bare}", dest)
    assert result.returncode == 0, result.stderr
    assert git("status", "--porcelain", cwd=dest) == ""
    assert (dest / "unrelated" / "empty").is_dir()


def test_password_never_shown_or_stored(tmp_path, repos, daemon):
    _, bare = repos
    host = daemon.removeprefix("git://")
    dest = tmp_path / "d"
    result = clone(f"git://user:s3cret@{host}/service.git", dest)
    assert result.returncode == 0, result.stderr
    assert git("config", "remote.origin.url", cwd=dest).strip() == f"git://user@{host}/service.git"
    assert b"s3cret" not in (dest / ".git" / "config").read_bytes()
    missing = clone(f"git://user:s3cret@{host}/missing.git", tmp_path / "m")
    assert missing.returncode == 2 and b"s3cret" not in missing.stderr + missing.stdout


def hash_tree(repo, entries):
    """A raw tree object written with --literally, past git's own checks."""
    raw = b"".join(mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(oid)
                   for mode, name, oid in entries)
    return subprocess.run(["git", "hash-object", "-t", "tree", "--literally", "-w", "--stdin"], cwd=repo,
                          input=raw, capture_output=True, check=True).stdout.decode().strip()


def test_crafted_trees_are_refused_with_nothing_written_outside(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    bare = tmp_path / "evil.git"
    git("init", "-q", "--bare", str(bare))

    def blob(data):
        return subprocess.run(["git", "hash-object", "-w", "--stdin"], cwd=bare, input=data,
                              capture_output=True, check=True).stdout.decode().strip()

    hook = blob(b"#!/bin/sh\ntouch " + bytes(outside) + b"/hooked\n")
    pwned = blob(b"pwned\n")
    inner = hash_tree(bare, [("100644", "pwned", pwned)])
    hooks = hash_tree(bare, [("40000", "hooks", hash_tree(bare, [("100755", "post-checkout", hook)]))])
    trees = {
        "dotgit": [("100644", "a", pwned), ("40000", ".git", hooks)],
        "dotgit-case": [("100644", "a", pwned), ("40000", ".Git", hooks)],
        "dotdot": [("40000", "d", hash_tree(bare, [("40000", "..", hash_tree(bare, [("40000", "..", inner)]))]))],
        "slash": [("100644", "a", pwned), ("100644", "../outside/pwned", pwned)],
        "mode": [("100644", "a", pwned), ("100600", "b", pwned)],
        "link-then-dir": [("120000", "ln", blob(bytes(outside))), ("40000", "ln", inner)],
    }
    for name, entries in trees.items():
        commit = git("commit-tree", "-m", name, hash_tree(bare, entries), cwd=bare).strip()
        git("update-ref", f"refs/heads/{name}", commit, cwd=bare)

    for name in trees:
        dest = tmp_path / "clones" / name
        result = clone(f"file://{bare}", dest, f"refs/heads/{name}")
        assert result.returncode == 2, (name, result.stderr)
        assert result.stderr.startswith(b"invalid tree entry "), (name, result.stderr)
        assert [p.name for p in dest.iterdir()] == [".git"], name
        assert list((dest / ".git" / "hooks").iterdir()) == [], name
        assert list(outside.iterdir()) == [], name
    assert not (tmp_path / "clones" / "pwned").exists()


def test_server_head_naming_no_branch_gives_a_detached_copy(tmp_path, repos):
    _, bare = repos
    detached = tmp_path / "detached.git"
    git("clone", "-q", "--bare", str(bare), str(detached))
    parent = git("rev-parse", "develop~1", cwd=detached).strip()  # a commit no branch has as its tip
    (detached / "HEAD").write_text(parent + "\n")
    dest = tmp_path / "d"
    result = clone(f"file://{detached}", dest, "")
    assert result.returncode == 0, result.stderr
    assert git("rev-parse", "HEAD", cwd=dest).strip() == parent
    assert subprocess.run(["git", "symbolic-ref", "-q", "HEAD"], cwd=dest).returncode != 0
    assert git("status", "--porcelain", cwd=dest) == ""
    git("fsck", "--full", "--no-dangling", cwd=dest)
