"""Products of hundreds of dependencies from one server: every one cloned, each name once in the
ignore list, against a git daemon with its default connection limit and over HTTP under the common
limit of 1,024 open files. And the program takes the whole hard limit on open files at start."""
import os
import shutil

from conftest import git
from support.repos import make_repo
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)
from support.servers_http import http_servers  # noqa: F401  (fixture)
from support.setup_e2e import assert_sound_clone, run_setup

COUNT = 300


def copies(source, directory, prefix):
    """COUNT bare copies of source named <prefix>NNN.git under directory; returns the names."""
    names = [f"{prefix}{i:03d}" for i in range(COUNT)]
    for name in names:
        shutil.copytree(source, directory / f"{name}.git", symlinks=True)
    return names


def check_all_cloned(tmp_path, out, deps, tip):
    assert out.returncode == 0, out.stderr[-2000:]
    target = tmp_path / "target"
    lines = (target / ".gitignore").read_text().splitlines()
    assert sorted(lines) == sorted(deps)  # distinct names: equal sorted lists mean each one once
    for name, url in deps.items():
        assert f"--| Cloning {name} to {target / name}\n".encode() in out.stdout
        assert (target / name / ".git" / "shallow").read_text() == tip + "\n", name
        assert (target / name / "README.md").exists(), name
    for name in list(deps)[::60]:
        assert_sound_clone(target / name, tip, deps[name])


def test_three_hundred_from_a_git_daemon_with_its_defaults(tmp_path, git_daemon):  # noqa: F811
    source = tmp_path / "source.git"
    tip = make_repo(source, {"README.md": "# svc", "src/index.js": "module.exports = 1"})
    served = tmp_path / "served"
    served.mkdir()
    daemon = git_daemon(served)
    deps = {name: daemon.url(f"{name}.git") for name in copies(source, served, "svc")}
    check_all_cloned(tmp_path, run_setup(tmp_path, deps, timeout=600), deps, tip)


def test_three_hundred_over_http_with_a_thousand_open_files(tmp_path, http_servers):  # noqa: F811
    source = tmp_path / "source.git"
    tip = make_repo(source, {"README.md": "# svc", "src/index.js": "module.exports = 1"})
    deps = {name: http_servers.url(f"git/{name}.git") for name in copies(source, http_servers.root, "many")}
    out = run_setup(tmp_path, deps, timeout=600, open_files=(1024, 1024))
    check_all_cloned(tmp_path, out, deps, tip)


def test_soft_limit_on_open_files_is_raised_to_the_hard_one(tmp_path):
    """yarn, started by the installation step, inherits the program's limits."""
    source = tmp_path / "api.git"
    work = tmp_path / "api.work"
    make_repo(source, {"package.json": "{}"})
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "limits"
    (bin_dir / "yarn").write_text(f"#!/bin/sh\nulimit -Sn > {record}\nulimit -Hn >> {record}\n")
    (bin_dir / "yarn").chmod(0o755)
    hard = min(4096, int(open("/proc/self/limits").read().split("Max open files")[1].split()[1]))
    out = run_setup(tmp_path, {"api": f"file://{source}"}, env={"PATH": f"{bin_dir}:{os.environ['PATH']}"},
                    open_files=(256, hard), no_deps=False)
    assert out.returncode == 0, out.stderr
    assert record.read_text().split() == [str(hard), str(hard)]
    assert work.exists()
    git("fsck", cwd=tmp_path / "target" / "api")
