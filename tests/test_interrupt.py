"""A run that does not go well: the user stops it (SIGINT, SIGTERM, SIGHUP, Ctrl-C to the process
group), a fatal error cuts the other clones off, the standard descriptors are closed or fail, and
upload-pack refuses a repository. Transfers are slowed by a trickling relay in front of git daemon
and by an upload-pack that passes its answer on in pieces, so that the signal lands mid-transfer."""
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import binary_path, git
from support.repos import assert_sound_copy
from support.servers_daemon import GitDaemon
from support.servers_http import HttpServers
from support.setup_e2e import write_manifest
from support.stalling_relay import Stall, StallingRelay

CLONES = 10

SLOW_UPLOAD_PACK = """#!{python}
# git-upload-pack, its answer passed on in 4 KiB pieces a tenth of a second apart.
import subprocess, sys, time
child = subprocess.Popen([{real!r}, *sys.argv[1:]], stdout=subprocess.PIPE)
while True:
    piece = child.stdout.read1(4096)
    if not piece:
        break
    sys.stdout.buffer.write(piece)
    sys.stdout.buffer.flush()
    time.sleep(0.1)
sys.exit(child.wait())
"""


def make_heavy_repo(path, seed):
    """A bare repository whose develop branch holds 60 small files and 120 KB that do not compress."""
    work = path.with_suffix(".work")
    work.mkdir(parents=True)
    git("init", "-q", "-b", "develop", cwd=work)
    for i in range(60):
        (work / f"dir{i % 6}" / f"file{i}.txt").parent.mkdir(exist_ok=True)
        (work / f"dir{i % 6}" / f"file{i}.txt").write_text(f"{seed} {i}\n")
    (work / "blob.bin").write_bytes(os.urandom(120_000))
    git("add", "-A", cwd=work)
    git("commit", "-qm", "heavy", cwd=work)
    git("clone", "-q", "--bare", str(work), str(path))
    return git("rev-parse", "HEAD", cwd=work).strip()


@pytest.fixture(scope="module")
def slow_servers(tmp_path_factory):
    """Ten repositories over git:// and http, each behind a trickling relay in front of git daemon or
    lighttpd with git http-backend, and over file:// through a slow upload-pack (the PATH to give
    the program is returned with them)."""
    base = tmp_path_factory.mktemp("slow")
    served = base / "served"
    tips = {f"svc{i}": make_heavy_repo(served / f"svc{i}.git", i) for i in range(CLONES)}
    bin_dir = base / "bin"
    bin_dir.mkdir()
    real = Path(subprocess.check_output(["git", "--exec-path"], text=True).strip()) / "git-upload-pack"
    wrapper = bin_dir / "git-upload-pack"
    wrapper.write_text(SLOW_UPLOAD_PACK.format(python=sys.executable, real=str(real)))
    wrapper.chmod(0o755)
    web = HttpServers()
    try:
        with GitDaemon(served) as daemon, StallingRelay(daemon.port, Stall.TRICKLE, pause=0.1) as relay, \
                StallingRelay(web.port, Stall.TRICKLE, pause=0.1) as web_relay:
            urls = {}
            for i, name in enumerate(tips):
                if i % 3 == 0:
                    urls[name] = f"git://127.0.0.1:{relay.port}/{name}.git"
                elif i % 3 == 1:
                    urls[name] = f"file://{served / (name + '.git')}"
                else:
                    web.add_repo(name, served / f"{name}.git")
                    urls[name] = f"http://127.0.0.1:{web_relay.port}/git/{name}"
            yield {"urls": urls, "tips": tips, "path": f"{bin_dir}:{os.environ['PATH']}", "daemon_port": daemon.port}
    finally:
        web.stop()


def snapshot(root):
    """Every path under root with its bytes (None for a directory): what must stay untouched."""
    return {str(p.relative_to(root)): (None if p.is_dir() else p.read_bytes()) for p in sorted(root.rglob("*"))}


def debris(root):
    """The program's temporary files anywhere under root."""
    return [str(p) for p in root.rglob("*")
            if p.name.startswith(("checkout-staging-", "tmp_pack_", "tmp_idx_")) or p.name.endswith(".lock")]


def start_setup(base, servers, deps, no_deps=True, env=None):
    write_manifest(base / "velmora.yml", deps)
    (base / "target").mkdir(exist_ok=True)
    flags = ["--no-deps"] if no_deps else []
    return subprocess.Popen(
        [binary_path(), "develop", "setup", *flags, "--config", str(base / "velmora.yml"),
         "--target", str(base / "target")],
        env={**os.environ, "PATH": servers["path"], **(env or {})}, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)


@pytest.mark.parametrize("how", ["SIGINT", "SIGTERM", "SIGHUP", "group SIGINT"])
def test_signal_mid_clone_takes_back_unfinished_clones(tmp_path, slow_servers, how):
    target = tmp_path / "target"
    # Ten slow clones, one destination that exists (empty) beforehand, and one that already holds
    # a repository, which nothing may touch.
    (target / "svc1").mkdir(parents=True)  # a file:// one
    kept = target / "kept"
    kept.mkdir()
    git("init", "-q", cwd=kept)
    (kept / "notes.txt").write_text("mine\n")
    before = snapshot(kept)
    deps = {**slow_servers["urls"], "kept": slow_servers["urls"]["svc0"]}

    run = start_setup(tmp_path, slow_servers, deps)
    time.sleep(1.5)
    signum = getattr(signal, how.split()[-1])
    sent = time.monotonic()
    if how.startswith("group"):
        os.killpg(run.pid, signum)
    else:
        run.send_signal(signum)
    out, err = run.communicate(timeout=30)
    took = time.monotonic() - sent

    assert run.returncode == -signum, err.decode()
    assert took < 5, took
    assert debris(target) == []
    for name in slow_servers["urls"]:
        dest = target / name
        if (dest / ".git").exists():  # finished before the signal: whole
            assert_sound_copy(dest, slow_servers["tips"][name])
    assert (target / "svc1").is_dir()  # it existed before: only the .git the run made went
    assert snapshot(kept) == before
    assert any(not (target / name).exists() for name in slow_servers["urls"]), "the signal came too late"

    again = start_setup(tmp_path, slow_servers, deps)
    out, err = again.communicate(timeout=60)
    assert again.returncode == 0, err.decode()
    for name, tip in slow_servers["tips"].items():
        assert_sound_copy(target / name, tip)
    assert snapshot(kept) == before


def test_second_signal_ends_the_run_at_once(tmp_path, slow_servers):
    deps = {"svc0": slow_servers["urls"]["svc0"]}
    run = start_setup(tmp_path, slow_servers, deps)
    time.sleep(1.0)
    run.send_signal(signal.SIGINT)
    run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=10)
    assert run.returncode == -signal.SIGINT, err.decode()


def test_fatal_error_leaves_no_scratch_in_the_clones_it_cuts_off(tmp_path, slow_servers):
    deps = {name: url for name, url in list(slow_servers["urls"].items())[:5]}
    # A server that goes silent fails its clone after two seconds, with the others mid-transfer.
    with StallingRelay(slow_servers["daemon_port"], Stall.AT_START) as silent:
        deps["silent"] = f"git://127.0.0.1:{silent.port}/svc0.git"
        run = start_setup(tmp_path, slow_servers, deps, env={"VELMORA_IDLE_TIMEOUT": "2"})
        out, err = run.communicate(timeout=30)
    assert run.returncode == 2
    assert err.decode().startswith("true\n") and err.decode().endswith(": Connection timed out\n"), err
    target = tmp_path / "target"
    assert debris(target) == []
    # The clones it cut off keep their .git, so that the next run warns about them.
    assert all((target / name / ".git" / "HEAD").exists() for name in deps)


def yarn_stand_in(directory, body):
    script = directory / "yarn"
    script.write_text("#!/bin/sh\necho $$ > \"$YARN_PID_FILE\"\n" + body)
    script.chmod(0o755)


def alive(pid):
    """The process runs (a zombie, reaped or not, runs nothing)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("body, grace", [("exec sleep 30\n", 3), ("trap '' TERM\nexec sleep 30\n", 14)],
                         ids=["ends on the signal", "ignores it and is killed"])
def test_sigterm_during_install_ends_the_yarn_child(tmp_path, body, grace):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    yarn_stand_in(bin_dir, body)
    dep = tmp_path / "target" / "web"
    dep.mkdir(parents=True)
    (dep / "package.json").write_text("{}\n")
    write_manifest(tmp_path / "velmora.yml", {"web": "git://127.0.0.1:1/web.git"})
    pid_file = tmp_path / "yarn.pid"
    run = subprocess.Popen(
        [binary_path(), "develop", "install-dependencies", "--config", str(tmp_path / "velmora.yml"),
         "--target", str(tmp_path / "target")],
        env={**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "YARN_PID_FILE": str(pid_file)},
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.monotonic() + 10
    while not (pid_file.exists() and pid_file.read_text().strip()):
        assert time.monotonic() < deadline, "yarn never started"
        time.sleep(0.05)
    yarn = int(pid_file.read_text())
    time.sleep(0.3)  # past the trap
    run.send_signal(signal.SIGTERM)
    run.communicate(timeout=30)
    assert run.returncode == -signal.SIGTERM
    # Ended before the program was: nothing of it runs on.
    stop = time.monotonic() + grace
    while alive(yarn) and time.monotonic() < stop:
        time.sleep(0.1)
    assert not alive(yarn)


@pytest.mark.parametrize("redirect", [">&-", "2>&-", ">&- 2>&-", ">/dev/full", "| true"])
def test_odd_standard_descriptors_never_reach_the_ignore_list(tmp_path, redirect):
    from support.repos import make_repo

    tips = {name: make_repo(tmp_path / "served" / f"{name}.git", {"README": name}) for name in ("api", "web")}
    deps = {name: f"file://{tmp_path / 'served' / name}.git" for name in tips}
    write_manifest(tmp_path / "velmora.yml", deps)
    target = tmp_path / "target"
    target.mkdir()
    # "| true": standard output is a pipe whose reader is gone before the first write.
    command = (f'"$0" develop setup --progress --no-deps --config "$1" --target "$2" {redirect}; '
               'echo "${PIPESTATUS[0]}" > "$3"')
    status = tmp_path / "status"
    subprocess.run(["bash", "-c", command, binary_path(), str(tmp_path / "velmora.yml"), str(target), str(status)],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert status.read_text().strip() == "0"
    assert sorted((target / ".gitignore").read_text().splitlines()) == sorted(tips)
    for name, tip in tips.items():
        assert_sound_copy(target / name, tip)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs a repository owned by another user")
def test_file_url_names_upload_packs_refusal(tmp_path):
    from support.repos import make_repo

    repo = tmp_path / "theirs.git"
    make_repo(repo, {"README": "x"})
    shutil.chown(repo, "nobody")
    for path in repo.rglob("*"):
        shutil.chown(path, "nobody")
    write_manifest(tmp_path / "velmora.yml", {"theirs": f"file://{repo}"})
    (tmp_path / "target").mkdir()
    run = subprocess.run(
        [binary_path(), "develop", "setup", "--no-deps", "--config", str(tmp_path / "velmora.yml"),
         "--target", str(tmp_path / "target")],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
        env={k: v for k, v in os.environ.items() if k != "TERM"})
    assert (run.returncode, run.stderr.decode()) == \
        (2, f"true\ngit-upload-pack: detected dubious ownership in repository at '{repo}'\n")
