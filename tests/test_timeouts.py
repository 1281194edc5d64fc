"""No connection waits forever: a server that goes silent (before its advertisement or in the middle
of the pack), or a connect that nobody answers, ends the run within the idle bound
(VELMORA_IDLE_TIMEOUT, shortened here) with "Connection timed out" in the transport's usual words,
while a server that is merely slow is waited for. Real servers sit behind a relay that stalls."""
import os
import socket
import time
from pathlib import Path

import pytest

from support.repos import make_repo
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)
from support.servers_http import http_servers  # noqa: F401  (fixture)
from support.setup_e2e import assert_fatal, assert_sound_clone, run_setup
from support.stalling_relay import Stall, StallingRelay

TIMED_OUT = "Connection timed out"


def served_repo(tmp_path, size):
    """repos/r.git whose develop branch holds size bytes that do not compress, so the pack is larger."""
    path = tmp_path / "repos" / "r.git"
    tip = make_repo(path, {"README.md": "# r", "data.bin": os.urandom(size // 2).hex()}, commits=1)
    return path, tip


def timed_setup(tmp_path, deps, bound, env=None):
    start = time.monotonic()
    out = run_setup(tmp_path, deps, env={"VELMORA_IDLE_TIMEOUT": str(bound), **(env or {})}, timeout=60)
    return out, time.monotonic() - start


@pytest.mark.parametrize("stall", [Stall.AT_START, Stall.MID_PACK], ids=lambda s: s.name.lower())
@pytest.mark.parametrize("scheme", ["git", "http"])
def test_silent_server_ends_the_run(tmp_path, git_daemon, http_servers, scheme, stall):
    path, _ = served_repo(tmp_path, 200_000)
    if scheme == "git":
        server_port, repo_path = git_daemon(path.parent).port, "r.git"
    else:
        name = f"silent-{stall.name.lower()}.git"
        http_servers.add_repo(name, path)
        server_port, repo_path = http_servers.port, f"git/{name}"
    with StallingRelay(server_port, stall) as relay:
        url = f"{scheme}://127.0.0.1:{relay.port}/{repo_path}"
        out, elapsed = timed_setup(tmp_path, {"svc": url}, bound=1)
        assert stall == Stall.AT_START or relay.stalled.is_set()
    if scheme == "git":
        text = f"read 127.0.0.1:{relay.port}: {TIMED_OUT}"
    elif stall == Stall.AT_START:
        text = f'Get "{url}/info/refs?service=git-upload-pack": {TIMED_OUT}'
    else:
        text = f'Post "{url}/git-upload-pack": {TIMED_OUT}'
    assert_fatal(out, text)
    assert 1 <= elapsed < 15, elapsed


FAKE_UPLOAD_PACK = {
    # Starts, and sends nothing.
    Stall.AT_START: "exec sleep 60\n",
    # The real answer cut short inside the pack (past the advertisement, the refs and the shallow
    # lines, which take far fewer bytes), then nothing more.
    Stall.MID_PACK: 'git upload-pack "$@" | head -c 20000\nexec sleep 60\n',
}


@pytest.mark.parametrize("stall", FAKE_UPLOAD_PACK, ids=lambda s: s.name.lower())
def test_silent_upload_pack_is_ended(tmp_path, stall):
    path, _ = served_repo(tmp_path, 200_000)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    pid_file = tmp_path / "upload-pack.pid"
    fake = bin_dir / "git-upload-pack"
    fake.write_text(f"#!/bin/sh\necho $$ >'{pid_file}'\n" + FAKE_UPLOAD_PACK[stall])
    fake.chmod(0o755)
    env = {"PATH": f"{bin_dir}:{os.environ['PATH']}"}
    out, elapsed = timed_setup(tmp_path, {"svc": f"file://{path}"}, bound=1, env=env)
    assert_fatal(out, f"read git-upload-pack: {TIMED_OUT}")
    assert 1 <= elapsed < 15, elapsed
    # The silent child was ended, not left behind (nor waited for, which would have hung the run).
    pid = int(pid_file.read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)


@pytest.mark.parametrize("scheme", ["git", "http"])
def test_slow_server_is_waited_for(tmp_path, git_daemon, http_servers, scheme):
    """Pieces come 0.5 s apart: the whole transfer takes longer than the bound of 2 s, but no
    silence does, so the clone completes. A bound on the whole transfer would fail it."""
    path, tip = served_repo(tmp_path, 16_000)
    if scheme == "git":
        server_port, repo_path = git_daemon(path.parent).port, "r.git"
    else:
        http_servers.add_repo("slow.git", path)
        server_port, repo_path = http_servers.port, "git/slow.git"
    with StallingRelay(server_port, Stall.TRICKLE, pause=0.5, piece=2048) as relay:
        url = f"{scheme}://127.0.0.1:{relay.port}/{repo_path}"
        out, elapsed = timed_setup(tmp_path, {"svc": url}, bound=2)
    assert out.returncode == 0, out.stderr
    assert elapsed > 2, elapsed
    assert_sound_clone(tmp_path / "target" / "svc", tip, url)


@pytest.mark.parametrize("scheme", ["git", "http"])
def test_unanswered_connect_gives_up(tmp_path, scheme):
    """A listener whose backlog is full drops further SYNs, as a host that is gone would."""
    with socket.create_server(("127.0.0.1", 0), backlog=0) as listener:
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)):
            url = f"{scheme}://127.0.0.1:{port}/r.git"
            out, elapsed = timed_setup(tmp_path, {"svc": url}, bound=1)
    if scheme == "git":
        text = f"connect 127.0.0.1:{port}: {TIMED_OUT}"
    else:
        text = f'Get "{url}/info/refs?service=git-upload-pack": {TIMED_OUT}'
    assert_fatal(out, text)
    assert 1 <= elapsed < 15, elapsed


def test_silent_server_leaves_other_clones_alone(tmp_path, git_daemon):
    """One dependency's server goes silent; the others, from a healthy server, complete and are
    recorded before the timed-out one ends the run."""
    repos = tmp_path / "repos"
    tips = {name: make_repo(repos / f"{name}.git", {"README.md": f"# {name}"}, commits=1)
            for name in ("api", "web", "silent")}
    daemon = git_daemon(repos)
    with StallingRelay(daemon.port, Stall.AT_START) as relay:
        deps = {"api": daemon.url("api.git"), "web": daemon.url("web.git"),
                "silent": f"git://127.0.0.1:{relay.port}/silent.git"}
        out, elapsed = timed_setup(tmp_path, deps, bound=3)
    assert_fatal(out, f"read 127.0.0.1:{relay.port}: {TIMED_OUT}")
    assert 3 <= elapsed < 20, elapsed
    target = tmp_path / "target"
    assert sorted((target / ".gitignore").read_text().splitlines()) == ["api", "web"]
    for name in ("api", "web"):
        assert_sound_clone(target / name, tips[name], deps[name])
    assert [p.name for p in (target / "silent").iterdir()] == [".git"]
