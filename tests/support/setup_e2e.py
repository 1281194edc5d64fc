"""Runs `velmora develop setup` (by default with --no-deps) over real servers and checks what it leaves
behind with real git: the working copy, the narrowed remote, and that no password got out."""
import json
import os
import re
import resource
import subprocess
from pathlib import Path
from urllib.parse import unquote

from conftest import binary_path, git
from support.repos import assert_sound_copy


def write_manifest(path, deps, name="shop", version="2.0"):
    """A manifest of the product name vversion with deps (name -> repository URL, or None for a
    dependency without a record)."""
    lines = [f"name: {name}", f'version: "{version}"']
    if deps:
        lines.append("dependencies:")
        for dep, url in deps.items():
            lines.append(f"  {json.dumps(dep)}:")
            if url is not None:
                lines.append(f"    repository: {json.dumps(url)}")
    else:
        lines.append("dependencies: {}")
    Path(path).write_text("\n".join(lines) + "\n")


def run_setup(base, deps=None, *, args=(), target=None, cwd=None, env=None, unset=(), binary=None,
              timeout=300, open_files=None, no_deps=True):
    """Runs setup with base/velmora.yml, written first for deps when they are given, into target:
    by default base/target (made if missing), False for no --target flag. args go after the flags;
    open_files (soft, hard) sets the program's limit on open files."""
    base = Path(base)
    if deps is not None:
        base.mkdir(parents=True, exist_ok=True)
        write_manifest(base / "velmora.yml", deps)
    flags = ["--no-deps"] if no_deps else []
    flags += ["--config", str(base / "velmora.yml")]
    if target is None:
        target = base / "target"
        target.mkdir(parents=True, exist_ok=True)
    if target is not False:
        flags += ["--target", str(target)]
    full_env = dict(os.environ)
    for name in ("TERM", *unset):
        full_env.pop(name, None)
    full_env.update(env or {})
    limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, open_files)) if open_files else None
    return subprocess.run([binary or binary_path(), "develop", "setup", *flags, *args], cwd=cwd,
                          env=full_env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          preexec_fn=limit)


def without_password(url):
    """The URL as the copy's configuration must hold it: user name kept, password gone."""
    return re.sub(r"^([a-z+]+://[^/@:]*):[^/@]*@", r"\1@", url)


def assert_sound_clone(path, tip, url, branch="develop"):
    """A depth-1 copy of branch at tip that real git finds whole, with origin narrowed to branch."""
    assert_sound_copy(path, tip, branch)
    assert git("rev-list", "--count", "HEAD", cwd=path).strip() == "1"
    assert git("config", "--get-all", "remote.origin.fetch", cwd=path) == \
        f"+refs/heads/{branch}:refs/remotes/origin/{branch}\n"
    assert git("config", "--get-all", "remote.origin.url", cwd=path) == without_password(url) + "\n"


def assert_secret_kept(secret, out, target):
    """The password, as written in the URL and decoded, shows in no output and in no file under target
    (.git/config and every other file of the copies)."""
    forms = {secret, unquote(secret)}
    for form in forms:
        assert form.encode() not in out.stdout, form
        assert form.encode() not in out.stderr, form
    for path in Path(target).rglob("*"):
        if path.is_file() and not path.is_symlink():
            data = path.read_bytes()
            for form in forms:
                assert form.encode() not in data, f"{form} in {path}"


def assert_fatal(out, text):
    """Exit status 2 with text (after the "true" of --no-deps) as the whole of standard error."""
    assert (out.returncode, out.stderr.decode()) == (2, f"true\n{text}\n")
