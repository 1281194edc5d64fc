"""develop setup end to end: real repositories, real servers on loopback, every copy checked by git."""
import os
import subprocess

import pytest

from conftest import binary_path
from support.repos import assert_sound_copy, make_repo
from support.setup_e2e import run_setup, write_manifest
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)

PATH = os.environ.get("PATH", "/usr/bin:/bin")

# The stand-in yarn records the directory it ran in; the real one is tested with install-dependencies.
STAND_IN_YARN = """#!/bin/sh
echo "yarn ran in ${PWD##*/}"
: > "$YARN_RECORD/$(echo "$PWD" | tr / _)"
"""

# Wraps git-upload-pack on PATH: a repository whose path holds "slow" is served after a pause,
# one whose path holds "broken" fails after a longer one, so clones finish in a known order.
UPLOAD_PACK_WRAPPER = """#!/bin/sh
case "$1" in
  *slow*) sleep 2 ;;
  *broken*) sleep 4; exit 1 ;;
esac
exec {real} "$@"
"""


@pytest.fixture
def product(tmp_path):
    """A work area: repos/, target/, bin/ with the stand-in yarn and the upload-pack wrapper."""
    for d in ("repos", "target", "bin", "record"):
        (tmp_path / d).mkdir()
    yarn = tmp_path / "bin" / "yarn"
    yarn.write_text(STAND_IN_YARN)
    yarn.chmod(0o755)
    real = subprocess.run(["sh", "-c", "command -v git-upload-pack"], capture_output=True, text=True).stdout.strip()
    wrapper = tmp_path / "bin" / "git-upload-pack"
    wrapper.write_text(UPLOAD_PACK_WRAPPER.format(real=real))
    wrapper.chmod(0o755)
    return tmp_path


def run_product_setup(base, *args, **options):
    """Setup as a developer runs it, yarn included, with base/bin first on PATH."""
    env = {"PATH": f"{base / 'bin'}:{PATH}", "YARN_RECORD": str(base / "record")}
    return run_setup(base, args=args, env=env, no_deps=False, **options)


def ignore_lines(target):
    return (target / ".gitignore").read_text().splitlines()


def test_twenty_dependencies_over_file_and_git_daemon(product, git_daemon):
    daemon = git_daemon(product / "repos")
    deps, tips, with_package = {}, {}, set()
    for i in range(24):
        name = f"svc{i:02d}"
        files = {"README.md": f"# {name}", f"src/{name}.js": "export {}"}
        if i % 3 == 0:
            files["package.json"] = "{}"
            with_package.add(name)
        tips[name] = make_repo(product / "repos" / f"{name}.git", files)
        deps[name] = daemon.url(f"{name}.git") if i % 2 else f"file://{product / 'repos' / name}.git"
    write_manifest(product / "velmora.yml", deps)

    out = run_product_setup(product)
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"false\n"
    lines = out.stdout.decode().splitlines()
    assert lines[1] == 'Setup "shop" v2.0'
    target = product / "target"
    for name in deps:
        assert f"--| Cloning {name} to {target / name}" in lines
        assert_sound_copy(target / name, tips[name])
    assert sorted(ignore_lines(target)) == sorted(deps)
    assert 'Installing dependencies for "shop" v2.0...' in lines
    ran = {p.name.rsplit("_", 1)[-1] for p in (product / "record").iterdir()}
    assert ran == with_package
    for name in with_package:
        assert f"|-- Found package.json for {name} - running 'yarn'" in lines


def test_no_deps_leaves_out_installation(product):
    make_repo(product / "repos" / "api.git", {"package.json": "{}"})
    write_manifest(product / "velmora.yml", {"api": f"file://{product / 'repos' / 'api.git'}"})
    out = run_product_setup(product, "--no-deps")
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"true\n"
    assert b"Installing dependencies" not in out.stdout
    assert not list((product / "record").iterdir())
    assert ignore_lines(product / "target") == ["api"]


def test_no_dependencies_empties_the_ignore_list(product):
    (product / "target" / ".gitignore").write_text("old\nlines\n")
    os.chmod(product / "target" / ".gitignore", 0o600)
    write_manifest(product / "velmora.yml", {})
    out = run_product_setup(product)
    assert out.returncode == 0, out.stderr
    assert (product / "target" / ".gitignore").read_bytes() == b""
    assert os.stat(product / "target" / ".gitignore").st_mode & 0o777 == 0o600
    lines = out.stdout.decode().splitlines()
    assert lines[1:] == ['Setup "shop" v2.0', 'Installing dependencies for "shop" v2.0...']


def test_new_ignore_list_has_mode_0666_under_the_umask(product):
    write_manifest(product / "velmora.yml", {})
    # run through sh so the umask applies to the program alone
    out = subprocess.run(["sh", "-c", 'umask 027 && exec "$0" develop setup --no-deps --config "$1" --target "$2"',
                          binary_path(),
                          str(product / "velmora.yml"), str(product / "target")], capture_output=True)
    assert out.returncode == 0, out.stderr
    assert os.stat(product / "target" / ".gitignore").st_mode & 0o777 == 0o640


def test_missing_target_directory_is_fatal_before_any_clone(product):
    make_repo(product / "repos" / "api.git", {"a": "b"})
    write_manifest(product / "velmora.yml", {"api": f"file://{product / 'repos' / 'api.git'}"})
    missing = product / "nowhere"
    out = run_product_setup(product, target=missing)
    assert out.returncode == 2
    assert out.stdout.decode().splitlines()[1:] == ['Setup "shop" v2.0']
    assert out.stderr == f"false\nopen {missing}/.gitignore: no such file or directory\n".encode()
    assert not missing.exists()


def test_default_target_and_a_name_that_climbs_back_in(product):
    make_repo(product / "repos" / "api.git", {"a": "b"})
    tip = make_repo(product / "repos" / "b.git", {"c": "d"})
    write_manifest(product / "velmora.yml", {"api": f"file://{product / 'repos' / 'api.git'}",
                                             "a/../b": f"file://{product / 'repos' / 'b.git'}"})
    out = run_product_setup(product, "--no-deps", target=False, cwd=product / "target")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.decode().splitlines()
    assert "--| Cloning api to api" in lines
    assert "--| Cloning a/../b to b" in lines
    assert sorted(ignore_lines(product / "target")) == ["a/../b", "api"]
    assert_sound_copy(product / "target" / "b", tip)
    assert not (product / "target" / "a").exists()


def test_second_run_warns_and_lists_every_name_again(product):
    deps = {}
    for name in ("one", "two", "three"):
        make_repo(product / "repos" / f"{name}.git", {"f": name})
        deps[name] = f"file://{product / 'repos' / name}.git"
    write_manifest(product / "velmora.yml", deps)
    assert run_product_setup(product, "--no-deps").returncode == 0
    (product / "target" / "one" / "f").write_text("local change\n")
    out = run_product_setup(product, "--no-deps")
    assert out.returncode == 0, out.stderr
    for name in deps:
        dest = product / "target" / name
        warning = f"--| {dest} already exists, if a previous clone errorerd, this working copy might be broken\n"
        assert warning.encode() in out.stdout
    assert sorted(ignore_lines(product / "target")) == sorted(deps)
    assert (product / "target" / "one" / "f").read_text() == "local change\n"


def test_ignore_list_follows_the_order_clones_finish(product):
    make_repo(product / "repos" / "slow.git", {"f": "slow"})
    make_repo(product / "repos" / "quick.git", {"f": "quick"})
    write_manifest(product / "velmora.yml", {"aaa": f"file://{product / 'repos' / 'slow.git'}",
                                             "zzz": f"file://{product / 'repos' / 'quick.git'}"})
    out = run_product_setup(product, "--no-deps")
    assert out.returncode == 0, out.stderr
    assert ignore_lines(product / "target") == ["zzz", "aaa"]


def test_failing_clone_keeps_the_names_finished_before(product):
    deps = {}
    for name in ("one", "two"):
        make_repo(product / "repos" / f"{name}.git", {"f": name})
        deps[name] = f"file://{product / 'repos' / name}.git"
    make_repo(product / "repos" / "broken.git", {"f": "x"})
    deps["broken"] = f"file://{product / 'repos' / 'broken.git'}"
    write_manifest(product / "velmora.yml", deps)
    out = run_product_setup(product)
    assert out.returncode == 2
    assert sorted(ignore_lines(product / "target")) == ["one", "two"]
    assert out.stderr.startswith(b"false\n") and len(out.stderr.splitlines()) == 2
    assert b"Installing dependencies" not in out.stdout
    assert (product / "target" / "broken" / ".git" / "HEAD").exists()


@pytest.mark.parametrize("deps, text", [
    ({"api": None}, 'dependency "api" has no repository record'),
    ({"api": "file:///x", "api/": "file:///y"}, 'dependencies "api" and "api/" name the same directory'),
    ({"a/../b": "file:///x", "b": "file:///y"}, 'dependencies "a/../b" and "b" name the same directory'),
    ({"../out": "file:///x"}, 'dependency "../out" is not a directory inside the target'),
    ({".": "file:///x"}, 'dependency "." is not a directory inside the target'),
    ({"x/.Git/hooks": "file:///x"}, 'dependency "x/.Git/hooks" has a ".git" path element'),
    ({"a\nb": "file:///x"}, 'dependency "a\\nb" holds a control character'),
])
def test_manifest_that_cannot_be_carried_out_touches_nothing(product, deps, text):
    write_manifest(product / "velmora.yml", deps)
    out = run_product_setup(product)
    assert out.returncode == 2
    assert text.encode() in out.stderr, out.stderr
    assert b"Cloning" not in out.stdout
    assert list((product / "target").iterdir()) == []
    assert not (product / "out").exists()


def test_empty_repository_field_reaches_clone(product):
    write_manifest(product / "velmora.yml", {"api": ""})
    out = run_product_setup(product)
    assert out.returncode == 2
    assert out.stderr == b"false\nURL field is required\n"
    assert (product / "target" / "api" / ".git" / "HEAD").exists()
    assert ignore_lines(product / "target") == []


def test_two_hundred_dependencies_under_thread_sanitizer(product):
    tsan = os.environ.get("VELMORA_TSAN_BIN")
    if not tsan or not os.path.exists(tsan):
        pytest.skip("no ThreadSanitizer build (VELMORA_TSAN_BIN)")
    tip = make_repo(product / "repos" / "one.git", {"f": "x", "package.json": "{}"}, commits=1)
    url = f"file://{product / 'repos' / 'one.git'}"
    write_manifest(product / "velmora.yml", {f"d{i:03d}": url for i in range(200)})
    out = run_product_setup(product, binary=tsan, timeout=600)
    assert out.returncode == 0, out.stderr[-4000:]
    assert b"ThreadSanitizer" not in out.stderr
    assert sorted(ignore_lines(product / "target")) == [f"d{i:03d}" for i in range(200)]
    assert len(list((product / "record").iterdir())) == 200
    assert_sound_copy(product / "target" / "d199", tip)
