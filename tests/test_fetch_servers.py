"""The git daemon fixture serves what the end-to-end clone tests expect of it: real git can make a
depth-1 clone through it, and a missing repository is refused the way our client maps to
"repository not found" (the fetch itself is tested in src/lib/git/protocol/fetch_test.cpp)."""
import subprocess

from conftest import git
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)


def test_daemon_serves_a_shallow_clone_and_refuses_a_missing_repository(git_daemon, tmp_path):  # noqa: F811
    srv = tmp_path / "srv"
    work = tmp_path / "work"
    git("init", "-q", "-b", "develop", str(work))
    (work / "a.txt").write_text("a\n")
    git("add", ".", cwd=work)
    git("commit", "-qm", "one", cwd=work)
    (work / "a.txt").write_text("b\n")
    git("commit", "-qam", "two", cwd=work)
    git("clone", "-q", "--bare", str(work), str(srv / "r.git"))

    daemon = git_daemon(srv)
    out = tmp_path / "out"
    git("clone", "-q", "--depth", "1", "--single-branch", "--branch", "develop", daemon.url("r.git"), str(out))
    assert (out / ".git" / "shallow").read_text().strip() == git("rev-parse", "develop", cwd=work).strip()

    missing = subprocess.run(["git", "ls-remote", daemon.url("missing.git")], capture_output=True, text=True)
    assert missing.returncode != 0
    assert "access denied or repository not exported: /missing.git" in missing.stderr
