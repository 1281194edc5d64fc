"""The repository beside the work tree, file by file as git's own clone leaves it: the remote's HEAD,
the reflogs with git's identity, the template's files. Each case is cloned by velmora and by
`git clone --depth 1 --single-branch` from the same server, over file:// and git://, each in
protocol version 2 and version 0, and the two are compared."""
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import git
from support.protocol_capture import upload_pack_wrapper, version0_exec_path
from support.servers_daemon import GitDaemon
from support.servers_http import PASSWORD, USER, http_servers  # noqa: F401  (fixture)
from test_clone import tool_path


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    """The same repository (HEAD on main; develop beside it; tags) served four ways."""
    root = tmp_path_factory.mktemp("layout")
    work = root / "work"
    git("init", "-q", "-b", "main", str(work))
    (work / "README.md").write_text("main\n")
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "first", cwd=work)
    git("tag", "light", cwd=work)
    git("checkout", "-q", "-b", "develop", cwd=work)
    (work / "dev.txt").write_text("develop\n")
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "second", cwd=work)
    git("tag", "-a", "-m", "release", "v1", cwd=work)
    git("checkout", "-q", "main", cwd=work)
    (work / "README.md").write_text("main again\n")
    git("commit", "-q", "-am", "third", cwd=work)
    for version in ("v2", "v0"):
        git("clone", "-q", "--bare", str(work), str(root / version / "svc.git"))
    return root


@pytest.fixture(scope="module")
def urls(servers):
    exec_v0 = version0_exec_path(servers / "exec-v0", servers / "v0.requests")
    with GitDaemon(servers / "v2") as v2, GitDaemon(servers / "v0", {"GIT_EXEC_PATH": exec_v0}) as v0:
        yield {
            "file-v2": f"file://{servers / 'v2' / 'svc.git'}",
            "file-v0": f"file://{servers / 'v0' / 'svc.git'}",
            "git-v2": v2.url("svc.git"),
            "git-v0": v0.url("svc.git"),
        }


def clean_env(tmp_path, extra=None):
    """No configuration of the user's and no identity given: git falls back to the account's."""
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_") and k != "EMAIL"}
    env.update({"HOME": str(home), "GIT_CONFIG_NOSYSTEM": "1", "XDG_CONFIG_HOME": str(home / ".config")})
    env.update(extra or {})
    return env


def git_clone(url, dest, reference, env, path_prefix):
    branch = ["--branch", reference.removeprefix("refs/heads/")] if reference else []
    env = {**env, "PATH": f"{path_prefix}:{env['PATH']}"}
    subprocess.run(["git", "clone", "-q", "--depth", "1", "--single-branch", *branch, url, str(dest)],
                   env=env, check=True, capture_output=True)


def velmora_clone(url, dest, reference, env, path_prefix):
    env = {**env, "PATH": f"{path_prefix}:{env['PATH']}"}
    env.pop("TERM", None)
    result = subprocess.run([tool_path(), url, str(dest), reference], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr


def logs_of(dest, timeless):
    """Every reflog: path -> lines, with the time field blanked when timeless."""
    logs = {}
    for path in sorted((dest / ".git" / "logs").rglob("*")):
        if path.is_file():
            text = path.read_text()
            if timeless:
                text = re.sub(r"> \d+ [+-]\d{4}\t", "> TIME\t", text)
            logs[str(path.relative_to(dest / ".git"))] = text
    return logs


def reflog_counts(dest, branch):
    counts = {}
    for ref in ("HEAD", branch, f"origin/{branch}", "origin/HEAD"):
        out = subprocess.run(["git", "reflog", "show", ref, "--"], cwd=dest, capture_output=True, text=True)
        counts[ref] = len(out.stdout.splitlines()) if out.returncode == 0 else None
    return counts


def files_of(dest):
    git_dir = dest / ".git"
    return sorted(str(p.relative_to(git_dir)) for p in git_dir.rglob("*")
                  if p.parts[len(git_dir.parts)] not in ("objects", "hooks") or p.parent == git_dir)


REFS = "--format=%(refname) %(objectname) %(symref)"


@pytest.mark.parametrize("server", ["file-v2", "file-v0", "git-v2", "git-v0"])
@pytest.mark.parametrize("reference,branch", [
    ("refs/heads/main", "main"),        # the server's HEAD names it: origin/HEAD is recorded
    ("refs/heads/develop", "develop"),  # it names another: no origin/HEAD
    ("", "main"),                       # HEAD itself
])
def test_repository_files_as_gits_clone(tmp_path, urls, server, reference, branch):
    env = clean_env(tmp_path)
    wrappers = upload_pack_wrapper(tmp_path / "bin", tmp_path / "traces")  # file:// under v0/: version 0
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    velmora_clone(urls[server], ours, reference, env, wrappers)
    git_clone(urls[server], theirs, reference, env, wrappers)

    assert git("for-each-ref", REFS, cwd=ours) == git("for-each-ref", REFS, cwd=theirs)
    has_head = "refs/remotes/origin/HEAD" in git("for-each-ref", REFS, cwd=theirs)
    assert has_head == (branch == "main")
    if has_head:
        assert (ours / ".git/refs/remotes/origin/HEAD").read_text() == f"ref: refs/remotes/origin/{branch}\n"
    assert reflog_counts(ours, branch) == reflog_counts(theirs, branch)
    assert logs_of(ours, timeless=True) == logs_of(theirs, timeless=True)
    assert f"\tclone: from {urls[server]}\n" in (ours / ".git/logs/HEAD").read_text()

    # File for file, git's sample hooks and the objects aside (pack names aside, the refs packed alike).
    assert files_of(ours) == files_of(theirs)
    for name in ("description", "info/exclude", "packed-refs", "HEAD", "config", "shallow"):
        assert (ours / ".git" / name).read_bytes() == (theirs / ".git" / name).read_bytes(), name
    for name in ("hooks", "branches"):
        assert (ours / ".git" / name).is_dir(), name
    assert git("status", "--porcelain", "--ignored", cwd=ours) == ""
    git("fsck", "--full", "--no-dangling", cwd=ours)
    # A tool finding the default branch through origin/HEAD, and the reflog's own syntax.
    if has_head:
        assert git("rev-parse", "--abbrev-ref", "origin/HEAD", cwd=ours).strip() == f"origin/{branch}"
    assert git("rev-parse", f"{branch}@{{0}}", cwd=ours) == git("rev-parse", "HEAD", cwd=ours)


def test_identity_from_the_environment_and_password_left_out(tmp_path, urls):
    given = {"GIT_COMMITTER_NAME": " Ren\u00e9e <r> ", "GIT_COMMITTER_EMAIL": "<r@example.com>",
             "GIT_COMMITTER_DATE": "1700000000 +0130"}
    env = clean_env(tmp_path, given)
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    velmora_clone(urls["file-v2"], ours, "refs/heads/main", env, "/nonexistent")
    git_clone(urls["file-v2"], theirs, "refs/heads/main", env, "/nonexistent")
    assert logs_of(ours, timeless=False) == logs_of(theirs, timeless=False)
    assert "Renée r <r@example.com> 1700000000 +0130\tclone: from file://" in (ours / ".git/logs/HEAD").read_text()

    host = urls["git-v2"].removeprefix("git://").split("/")[0]
    dest = tmp_path / "secret"
    velmora_clone(f"git://user:s3cret@{host}/svc.git", dest, "refs/heads/main", env, "/nonexistent")
    assert (dest / ".git/logs/HEAD").read_text().endswith(f"\tclone: from git://{host}/svc.git\n")
    assert subprocess.run(["grep", "-r", "s3cret", str(dest / ".git")], capture_output=True).returncode == 1


def test_password_left_out_of_the_reflog_as_git_leaves_it_out(tmp_path, servers, http_servers):  # noqa: F811
    http_servers.add_repo("layout.git", servers / "v2" / "svc.git")
    url = http_servers.url("auth/layout.git", userinfo=f"{USER}:{PASSWORD}@")
    env = clean_env(tmp_path)
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    velmora_clone(url, ours, "", env, "/nonexistent")
    git_clone(url, theirs, "", env, "/nonexistent")
    assert logs_of(ours, timeless=True) == logs_of(theirs, timeless=True)
    assert (ours / ".git/logs/HEAD").read_text().endswith(f"\tclone: from {http_servers.url('auth/layout.git')}\n")
    assert subprocess.run(["grep", "-r", PASSWORD, str(ours / ".git")], capture_output=True).returncode == 1


@pytest.mark.parametrize("kind", ["jgit", "dulwich-git", "dulwich-http"])
def test_servers_that_are_not_c_git(tmp_path, servers, kind):
    """Their way of naming HEAD's branch (or not naming it) decides origin/HEAD as it does for git."""
    from support.servers_other import DulwichServer, JGitDaemon
    repos = tmp_path / "repos"
    git("clone", "-q", "--bare", str(servers / "v2" / "svc.git"), str(repos / "svc.git"))
    server = JGitDaemon(repos) if kind == "jgit" else DulwichServer(kind.split("-")[1], repos)
    env = clean_env(tmp_path)
    with server:
        for reference in ("refs/heads/main", "refs/heads/develop", ""):
            ours = tmp_path / "ours" / (reference or "HEAD")
            theirs = tmp_path / "theirs" / (reference or "HEAD")
            velmora_clone(server.url("svc.git"), ours, reference, env, "/nonexistent")
            git_clone(server.url("svc.git"), theirs, reference, env, "/nonexistent")
            ours_refs = git("for-each-ref", REFS, "refs/heads", "refs/remotes", cwd=ours)
            assert ours_refs == git("for-each-ref", REFS, "refs/heads", "refs/remotes", cwd=theirs), reference
            assert logs_of(ours, timeless=True) == logs_of(theirs, timeless=True), reference
