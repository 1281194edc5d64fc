"""develop install-dependencies through the built binary, with stand-in yarn scripts on PATH."""
import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import binary_path, run_velmora
from support.npm_registry import Registry

HEADING = b'Installing dependencies for "prod" v1.0...\n'

# The stand-in yarn: records what it was given and what it sees, then behaves as YARN_MODE says.
# Everything it looks at is read before any redirection of its own, so the descriptors are the
# ones it was started with.
STAND_IN = r"""#!/bin/sh
PATH=/usr/bin:/bin
# Our descriptors, listed first and with builtins only, so that no descriptor of the shell's own is
# open yet but the script's, which "-ef" recognises; the glob's directory is closed by the time of "-e".
fds=""
for fd in /proc/$$/fd/*; do
  [ -e "$fd" ] && ! [ "$fd" -ef "$0" ] && fds="$fds ${fd##*/}"
done
fd0=$(readlink /proc/$$/fd/0)
fd1=$(readlink /proc/$$/fd/1)
fd2=$(readlink /proc/$$/fd/2)
flags0=$(awk '/^flags/ {print $2}' /proc/$$/fdinfo/0)
flags2=$(awk '/^flags/ {print $2}' /proc/$$/fdinfo/2)
sigign=$(awk '/^SigIgn/ {print $2}' /proc/$$/status)
input=$(cat)
rec="$YARN_RECORD/$$.json"
printf '{"args": "%s", "argc": %d, "cwd": "%s", "stdin": "%s", "stdin_flags": "%s", "stdout": "%s", "stderr": "%s", "stderr_flags": "%s", "fds": "%s", "sigign": "%s", "input": "%s"}\n' \
  "$*" "$#" "$(pwd -P)" "$fd0" "$flags0" "$fd1" "$fd2" "$flags2" "$fds" "$sigign" "$input" > "$rec.tmp"
mv "$rec.tmp" "$rec"
echo "yarn-out ${PWD##*/}"
echo "yarn-err ${PWD##*/}" >&2
case "$YARN_MODE" in
  fail) exit 1 ;;
  kill) kill -KILL $$ ;;
  timed)
    # Start and end times, and whether another stand-in was running in between.
    start=$(date +%s.%N)
    if ! mkdir "$YARN_RECORD/running" 2>/dev/null; then overlap=1; else overlap=0; fi
    sleep 0.1
    [ $overlap = 0 ] && rmdir "$YARN_RECORD/running"
    echo "$start $(date +%s.%N) $overlap" > "$YARN_RECORD/$$.time" ;;
esac
exit 0
"""


def write_manifest(path, names):
    lines = ["name: prod", 'version: "1.0"', "dependencies:"]
    lines += [f"  {json.dumps(name)}: {{repository: 'file:///nowhere/{i}'}}" for i, name in enumerate(names)]
    if not names:
        lines[-1] = "dependencies: {}"
    path.write_text("\n".join(lines) + "\n")


@pytest.fixture
def env_dirs(tmp_path):
    """A target directory, an empty record directory and a bin directory holding the stand-in yarn."""
    (tmp_path / "target").mkdir()
    (tmp_path / "record").mkdir()
    (tmp_path / "bin").mkdir()
    yarn = tmp_path / "bin" / "yarn"
    yarn.write_text(STAND_IN)
    yarn.chmod(0o755)
    return tmp_path


def records(base):
    return [json.loads(p.read_text()) for p in sorted((base / "record").glob("*.json"))]


def install(base, names, mode="", env=None, cwd=None, target_arg=True, timeout=120, binary=None):
    write_manifest(base / "velmora.yml", names)
    full_env = {"PATH": str(base / "bin"), "YARN_RECORD": str(base / "record"), "YARN_MODE": mode}
    full_env.update(env or {})
    args = ["develop", "install-dependencies", "--config", str(base / "velmora.yml")]
    if target_arg:
        args += ["--target", str(base / "target")]
    return run_velmora(args, cwd=cwd, env=full_env, timeout=timeout, binary=binary)


def package(dir_path, kind="file"):
    dir_path.mkdir(parents=True, exist_ok=True)
    pkg = dir_path / "package.json"
    if kind == "file":
        pkg.write_text("{}\n")
    elif kind == "dir":
        pkg.mkdir()
    elif kind == "link":
        (dir_path / "real.json").write_text("{}\n")
        pkg.symlink_to("real.json")
    elif kind == "dangling":
        pkg.symlink_to("missing.json")


def found(name):
    return f"|-- Found package.json for {name} - running 'yarn'\n".encode()


def test_runs_yarn_only_where_a_package_file_is_found(env_dirs):
    target = env_dirs / "target"
    package(target / "plain")
    package(target / "asdir", "dir")
    package(target / "aslink", "link")
    package(target / "dangling", "dangling")
    (target / "nopkg").mkdir()
    names = ["plain", "asdir", "aslink", "dangling", "nopkg", "notcloned"]
    out = install(env_dirs, names)
    assert out.returncode == 0, out.stderr
    assert out.stderr == b""
    lines = out.stdout.split(b"\n")
    assert lines[1] + b"\n" == HEADING
    ran = {"plain", "asdir", "aslink"}
    for name in names:
        assert (found(name) in out.stdout) == (name in ran), name
        assert (f"yarn-out {name}\n".encode() in out.stdout) == (name in ran), name
    assert b"yarn-err" not in out.stdout + out.stderr

    recs = records(env_dirs)
    assert sorted(Path(r["cwd"]).name for r in recs) == sorted(ran)
    for r in recs:
        assert Path(r["cwd"]).parent == target.resolve()
        assert (r["args"], r["argc"]) == ("install", 1)
        assert (r["stdin"], r["stderr"]) == ("/dev/null", "/dev/null")
        assert int(r["stdin_flags"], 8) & 3 == os.O_RDONLY
        assert int(r["stderr_flags"], 8) & 3 == os.O_WRONLY
        assert r["input"] == ""
        assert r["fds"].split() == ["0", "1", "2"]
        assert int(r["sigign"], 16) & (1 << (signal.SIGPIPE - 1)) == 0


def test_child_shares_our_standard_output(env_dirs):
    package(env_dirs / "target" / "api")
    write_manifest(env_dirs / "velmora.yml", ["api"])
    out_path = env_dirs / "stdout.txt"
    env = dict(os.environ, PATH=str(env_dirs / "bin"), YARN_RECORD=str(env_dirs / "record"), YARN_MODE="")
    env.pop("TERM", None)
    with open(out_path, "wb") as out:
        rc = subprocess.run([binary_path(), "develop", "install-dependencies", "-c", str(env_dirs / "velmora.yml"),
                             "-t", str(env_dirs / "target")], stdout=out, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=env, timeout=120).returncode
    assert rc == 0
    [rec] = records(env_dirs)
    assert rec["stdout"] == str(out_path)
    text = out_path.read_bytes()
    assert text.index(found("api")) < text.index(b"yarn-out api\n")


def test_default_target_and_names_that_stay_inside(env_dirs):
    target = env_dirs / "target"
    package(target / "b")
    package(target / "x" / "y")
    out = install(env_dirs, ["a/../b", "x//y/"], cwd=target, target_arg=False)
    assert out.returncode == 0, out.stderr
    assert found("a/../b") in out.stdout and found("x//y/") in out.stdout
    assert sorted(r["cwd"] for r in records(env_dirs)) == [str(target.resolve() / "b"),
                                                           str(target.resolve() / "x" / "y")]


@pytest.mark.parametrize("names", [[], ["none", "notcloned"]])
def test_nothing_to_install_needs_no_yarn(env_dirs, names):
    (env_dirs / "target" / "none").mkdir()
    (env_dirs / "bin" / "yarn").unlink()
    out = install(env_dirs, names)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split(b"\n", 1)[1] == HEADING
    assert out.stderr == b""


@pytest.mark.parametrize("mode, error", [
    ("missing", b'exec: "yarn": executable file not found in $PATH\n'),
    ("fail", b"exit status 1\n"),
    ("kill", b"signal: killed\n"),
])
def test_child_failures_are_fatal(env_dirs, mode, error):
    package(env_dirs / "target" / "api")
    if mode == "missing":
        (env_dirs / "bin" / "yarn").unlink()
    out = install(env_dirs, ["api"], mode=mode)
    assert (out.returncode, out.stderr) == (2, error)
    assert out.stdout.endswith(found("api") + (b"" if mode == "missing" else b"yarn-out api\n"))


def test_non_executable_yarn_is_skipped_and_a_bad_one_fails_to_start(env_dirs):
    package(env_dirs / "target" / "api")
    yarn = env_dirs / "bin" / "yarn"
    yarn.chmod(0o644)
    out = install(env_dirs, ["api"])
    assert (out.returncode, out.stderr) == (2, b'exec: "yarn": executable file not found in $PATH\n')
    yarn.write_text("no interpreter line\n")
    yarn.chmod(0o755)
    out = install(env_dirs, ["api"])
    assert (out.returncode, out.stderr) == (2, f"fork/exec {yarn}: exec format error\n".encode())


def test_first_failure_ends_the_run_and_is_reported_once(env_dirs):
    # Every child fails: the first one to run ends the run, so no other child starts, and its text
    # is written once.
    names = [f"svc{i}" for i in range(6)]
    for name in names:
        package(env_dirs / "target" / name)
    out = install(env_dirs, names, mode="fail")
    assert (out.returncode, out.stderr) == (2, b"exit status 1\n")
    assert len(records(env_dirs)) == 1
    assert out.stdout.count(b"|-- Found") == 1


def gate_binaries():
    binaries = [None]
    tsan = os.environ.get("VELMORA_TSAN_BIN")
    if tsan and os.path.exists(tsan):
        binaries.append(tsan)
    return binaries


@pytest.mark.parametrize("binary", gate_binaries())
def test_children_run_one_at_a_time_each_after_its_own_line(env_dirs, binary):
    # yarn 1's shared cache is not safe for installs at once: the children take turns, and each
    # one's "Found" line comes right before its own output.
    count = 8
    names = [f"svc{i:02d}" for i in range(count)]
    for name in names:
        package(env_dirs / "target" / name)
    out = install(env_dirs, names, mode="timed", timeout=60, binary=binary)
    assert (out.returncode, out.stderr) == (0, b"")
    times = sorted(tuple(map(float, p.read_text().split()[:2])) + (p.read_text().split()[2],)
                   for p in (env_dirs / "record").glob("*.time"))
    assert len(times) == count
    assert all(overlap == "0" for _, _, overlap in times)
    for (_, end, _), (start, _, _) in zip(times, times[1:]):
        assert end <= start
    lines = [line for line in out.stdout.decode().splitlines() if line.startswith(("|--", "yarn-out"))]
    assert len(lines) == 2 * count
    for found_line, output in zip(lines[0::2], lines[1::2]):
        name = found_line.split()[4]
        assert found_line == f"|-- Found package.json for {name} - running 'yarn'"
        assert output == f"yarn-out {name}"


@pytest.mark.parametrize("name, error", [
    ("../escape", b'dependency "../escape" is not a directory inside the target\n'),
    ("a/../../escape", b'dependency "a/../../escape" is not a directory inside the target\n'),
    ("", b'dependency "" is not a directory inside the target\n'),
    (".", b'dependency "." is not a directory inside the target\n'),
    ("x/..", b'dependency "x/.." is not a directory inside the target\n'),
    (".git", b'dependency ".git" has a ".git" path element\n'),
    ("sub/.GIT/hooks", b'dependency "sub/.GIT/hooks" has a ".git" path element\n'),
    ("two\nlines", b'dependency "two\\nlines" holds a control character\n'),
    ("tab\there", b'dependency "tab\\there" holds a control character\n'),
])
def test_unsafe_names_are_refused_before_anything_runs(env_dirs, name, error):
    target = env_dirs / "target"
    package(target / "api")
    package(target)
    package(env_dirs / "escape")
    package(target / "sub" / ".GIT" / "hooks")
    out = install(env_dirs, ["api", name])
    assert (out.returncode, out.stderr) == (2, error)
    assert b"Found" not in out.stdout
    assert records(env_dirs) == []


@pytest.mark.skipif(shutil.which("yarn", path="/usr/local/bin:/usr/bin:/bin") is None,
                    reason="yarn 1.x is installed by scripts/install-deps.sh")
def test_real_yarn_installs_a_package_without_dependencies(env_dirs):
    dep = env_dirs / "target" / "web"
    dep.mkdir()
    (dep / "package.json").write_text('{"name": "web", "version": "1.0.0", "private": true}\n')
    yarn = shutil.which("yarn", path="/usr/local/bin:/usr/bin:/bin")
    version = subprocess.run([yarn, "--version"], capture_output=True, text=True).stdout
    assert version.startswith("1."), version
    env = {"PATH": f"{Path(yarn).parent}:/usr/local/bin:/usr/bin:/bin", "HOME": str(env_dirs),
           "YARN_CACHE_FOLDER": str(env_dirs / "cache")}
    out = install(env_dirs, ["web"], env=env)
    assert (out.returncode, out.stderr) == (0, b"")
    assert found("web") in out.stdout
    assert f"yarn install v{version.strip()}".encode() in out.stdout
    assert (dep / "yarn.lock").exists()


def shared_packages(count=12, files=40):
    """Packages with many small files each, so that installs sharing them meet in yarn's cache."""
    return {f"pkg{i:02d}": {f"lib/part{j:03d}.js": f"module.exports = {i * 1000 + j}; // {'x' * 200}\n".encode()
                            for j in range(files)} | {"index.js": f"module.exports = 'pkg{i:02d}';\n".encode()}
            for i in range(count)}


def real_yarn():
    return shutil.which("yarn", path="/usr/local/bin:/usr/bin:/bin")


@pytest.mark.skipif(real_yarn() is None, reason="yarn 1.x is installed by scripts/install-deps.sh")
def test_real_yarn_installs_sharing_an_empty_cache_are_whole(env_dirs):
    # A new developer's first run: an empty yarn cache and services that share most of their
    # packages. Installs at once corrupt the cache and leave packages with files missing, at times
    # with exit status 0; taking turns, every package of every service arrives whole.
    packages = shared_packages()
    registry = Registry(packages)
    try:
        names = [f"svc{i}" for i in range(4)]
        wanted = {}
        for i, name in enumerate(names):
            dep = env_dirs / "target" / name
            dep.mkdir(parents=True)
            wanted[name] = sorted(packages)[i * 2:i * 2 + 8]
            (dep / "package.json").write_text(json.dumps({
                "name": name, "version": "1.0.0", "private": True,
                "dependencies": {p: Registry.VERSION for p in wanted[name]}}))
            (dep / ".yarnrc").write_text(f'registry "{registry.url}"\n')
        yarn = real_yarn()
        env = {"PATH": f"{Path(yarn).parent}:/usr/local/bin:/usr/bin:/bin", "HOME": str(env_dirs),
               "YARN_CACHE_FOLDER": str(env_dirs / "cache")}
        out = install(env_dirs, names, env=env, timeout=300)
        assert (out.returncode, out.stderr) == (0, b"")

        run_env = dict(os.environ, **env)
        for name in names:
            dep = env_dirs / "target" / name
            for check in ("--integrity", "--verify-tree"):
                checked = subprocess.run([yarn, "check", check], cwd=dep, env=run_env, capture_output=True)
                assert checked.returncode == 0, (name, check, checked.stdout, checked.stderr)
            # Every file of every package, byte for byte: what a lone install gives.
            for package_name in wanted[name]:
                root = dep / "node_modules" / package_name
                for path, data in packages[package_name].items():
                    assert (root / path).read_bytes() == data, (name, package_name, path)
        listed = subprocess.run([yarn, "cache", "list"], cwd=env_dirs / "target" / names[0], env=run_env,
                                capture_output=True, text=True)
        assert listed.returncode == 0, listed.stderr
        for package_name in packages:
            if any(package_name in w for w in wanted.values()):
                assert package_name in listed.stdout
    finally:
        registry.stop()
