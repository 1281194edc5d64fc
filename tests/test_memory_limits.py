"""A large blob under a limit on the address space (ulimit -v): with room for the blob and little
more the clone is whole, as git's is; with less, the run ends with status 2 and says "out of memory"
in words, never a bare exception name, an abort or a signal.

The program must run under a plain limit: a sanitizer build reserves terabytes of shadow memory at
start, so against one these tests are skipped (run them with VELMORA_BIN naming a release build)."""
import os
import resource
import subprocess

import pytest

from conftest import binary_path, git
from support.servers_daemon import GitDaemon

BLOB_BYTES = 100_000_000
MB = 1 << 20


def limited_run(args, megabytes):
    """Runs the program with its address space limited to megabytes; output captured as bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes * MB, megabytes * MB))

    env = dict(os.environ)
    env.pop("TERM", None)
    return subprocess.run([binary_path(), *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, preexec_fn=limit)


@pytest.fixture(scope="module")
def big_repo(tmp_path_factory):
    """git:// URL of a repository whose develop branch holds a 100 MB blob of random bytes."""
    if limited_run(["--version"], 250).returncode != 0:
        pytest.skip("this build can't run under an address-space limit (a sanitizer build)")
    root = tmp_path_factory.mktemp("big")
    work = root / "src"
    git("init", "-q", "-b", "develop", str(work))
    with open(work / "big.bin", "wb") as out:
        out.write(os.urandom(BLOB_BYTES))
    (work / "small.txt").write_text("small\n")
    # Stored, not deflated (random bytes don't shrink), and packed once: neither git nor the
    # server spends seconds on zlib.
    git("-c", "core.compression=0", "add", "-A", cwd=work)
    git("commit", "-q", "-m", "one large blob", cwd=work)
    served = root / "srv"
    served.mkdir()
    git("clone", "-q", "--bare", str(work), str(served / "big.git"))
    git("-c", "pack.compression=0", "repack", "-adq", cwd=served / "big.git")
    with GitDaemon(served) as daemon:
        yield daemon.url("big.git")


def setup_args(tmp_path, url):
    manifest = tmp_path / "velmora.yml"
    manifest.write_text(f'name: p\nversion: "1"\ndependencies:\n  big:\n    repository: {url}\n')
    target = tmp_path / "target"
    target.mkdir()
    return ["develop", "setup", "--config", str(manifest), "--target", str(target), "--no-deps"], target


def test_a_blob_near_the_limit_clones_whole(tmp_path, big_repo):
    args, target = setup_args(tmp_path, big_repo)
    result = limited_run(args, 250)
    assert result.returncode == 0, result.stderr
    dest = target / "big"
    assert (dest / "big.bin").stat().st_size == BLOB_BYTES
    git("fsck", "--full", cwd=dest)
    assert git("status", "--porcelain", cwd=dest) == ""


@pytest.mark.parametrize("megabytes", [100, 64])
def test_too_little_room_is_said_in_words(tmp_path, big_repo, megabytes):
    args, _ = setup_args(tmp_path, big_repo)
    result = limited_run(args, megabytes)
    assert result.returncode == 2, (result.returncode, result.stderr)
    assert result.stderr.endswith(b"out of memory\n"), result.stderr
