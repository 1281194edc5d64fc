"""Manifests made to hurt: alias bombs, deep nesting, a 100 MB scalar, dependency names with
control characters or climbing out of the target. Each is a clear fatal error (status 2, one line of
text, or the decoder's list) in bounded time, and nothing is written."""
import functools
import os
import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import binary_path

TIME_LIMIT = 60


def alias_bomb():
    lines = ['a0: &a0 ["lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol"]']
    for i in range(1, 10):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    return ("\n".join(lines) + "\ndependencies: *a9\n").encode()


def merge_bomb():
    """The same growth through merge keys, which decoding does follow."""
    lines = ["m0: &m0 {version: '1'}"]
    for i in range(1, 30):
        lines.append(f"m{i}: &m{i} {{<<: [*m{i - 1}, *m{i - 1}]}}")
    return ("\n".join(lines) + "\ndependencies:\n  a:\n    <<: *m29\n").encode()


CASES = [
    # Decoding stops at the first wrong kind, without expanding what lies below.
    ("alias bomb", alias_bomb, r"yaml: unmarshal errors:\n  line 10: cannot unmarshal !!seq into \S+"),
    ("merge-key bomb", merge_bomb, r"yaml: document contains excessive aliasing"),
    ("deep flow nesting", lambda: b"name: " + b"[" * 200_000, r"yaml: line 1: exceeded max depth of 1000"),
    ("deep block nesting",
     lambda: b"dependencies:\n" + b"".join(b" " * (i + 1) + b"-\n" for i in range(5000)),
     r"yaml: line \d+: exceeded max depth of 1000"),
    ("100 MB scalar where a mapping belongs", lambda: b"dependencies: " + b"x" * (100 << 20) + b"\n",
     r"yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `xxxxxxx\.\.\.` into \S+"),
    ("quoted scalar never closed", lambda: b'name: "' + b"x" * (1 << 20),
     r"yaml: line \d+: .+"),
    ("escape in a name", lambda: b'dependencies:\n  "a\\eb": {repository: r}\n',
     r'dependency "a\\x1bb" holds a control character'),
    ("line feed in a name", lambda: b'dependencies:\n  "evil\\nsecond": {repository: r}\n',
     r'dependency "evil\\nsecond" holds a control character'),
    ("next line (C1) in a name", lambda: b'dependencies:\n  "a\\Nb": {repository: r}\n',
     r'dependency "a\\u0085b" holds a control character'),
    ("name climbing out", lambda: b"dependencies:\n  ../evil: {repository: r}\n",
     r'dependency "\.\./evil" is not a directory inside the target'),
    ("name climbing out further down", lambda: b"dependencies:\n  a/../../evil: {repository: r}\n",
     r'dependency "a/\.\./\.\./evil" is not a directory inside the target'),
    ("name that is the target", lambda: b"dependencies:\n  .: {repository: r}\n",
     r'dependency "\." is not a directory inside the target'),
    ("name reaching into a .git", lambda: b"dependencies:\n  x/.GIT/hooks: {repository: r}\n",
     r'dependency "x/\.GIT/hooks" has a "\.git" path element'),
]


@functools.lru_cache(maxsize=None)
def setup_clones():
    """Whether `develop setup` does its work yet (it writes the ignore list even with no dependency)."""
    with tempfile.TemporaryDirectory() as work:
        Path(work, "velmora.yml").write_text("name: probe\n")
        subprocess.run([binary_path(), "develop", "setup", "--no-deps"], cwd=work, capture_output=True,
                       timeout=TIME_LIMIT)
        return Path(work, ".gitignore").exists()


COMMANDS = [["develop", "install-dependencies"], ["develop", "setup", "--no-deps"]]


@pytest.mark.parametrize("command", COMMANDS, ids=["install-dependencies", "setup"])
@pytest.mark.parametrize("make, error", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hostile_manifest_is_a_clear_error(tmp_path, command, make, error):
    if command[1] == "setup" and not setup_clones():
        pytest.skip("develop setup does not clone yet")
    manifest = tmp_path / "manifest.yml"
    manifest.write_bytes(make())
    target = tmp_path / "target"
    target.mkdir()
    env = dict(os.environ)
    env.pop("TERM", None)
    with open(tmp_path / "stdout", "wb") as out, open(tmp_path / "stderr", "wb") as err:
        child = subprocess.Popen([binary_path(), *command, "--config", str(manifest), "--target", str(target)],
                                 cwd=target, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            child.wait(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            pytest.fail("no answer in time")
    stderr = (tmp_path / "stderr").read_bytes()
    assert child.returncode == 2, stderr[:2000]
    assert len(stderr) < 4096, stderr[:2000]
    assert re.fullmatch(error + r"\n", stderr.decode()), stderr
    assert os.listdir(target) == []
