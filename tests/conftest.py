"""Shared helpers for the end-to-end tests: the built binary, real git, free loopback ports."""
import os
import socket
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def binary_path():
    path = os.environ.get("VELMORA_BIN") or str(ROOT / "build-asan" / "velmora")
    if not os.path.exists(path):
        pytest.exit(f"velmora binary not found at {path}; run scripts/build.sh asan", returncode=2)
    return path


@pytest.fixture(scope="session")
def velmora_bin():
    return binary_path()


def run_velmora(args, cwd=None, env=None, timeout=120, binary=None):
    """Runs the program with stdout and stderr captured as bytes."""
    full_env = dict(os.environ)
    full_env.pop("TERM", None)
    if env:
        full_env.update(env)
    return subprocess.run([binary or binary_path(), *args], cwd=cwd, env=full_env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def git(*args, cwd=None, env=None, check=True):
    """Runs the real git with a fixed identity; returns stdout as text."""
    full_env = dict(os.environ)
    full_env.update({
        "GIT_AUTHOR_NAME": "Test", "GIT_AUTHOR_EMAIL": "test@example.com",
        "GIT_COMMITTER_NAME": "Test", "GIT_COMMITTER_EMAIL": "test@example.com",
        "GIT_CONFIG_NOSYSTEM": "1", "HOME": os.environ.get("HOME", "/root"),
    })
    if env:
        full_env.update(env)
    out = subprocess.run(["git", *args], cwd=cwd, env=full_env, capture_output=True, text=True)
    if check and out.returncode != 0:
        raise AssertionError(f"git {' '.join(args)} failed: {out.stderr}")
    return out.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc):
    """Stops a server the harness started: SIGTERM, then SIGKILL if it lingers past ten seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
