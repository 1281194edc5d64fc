"""git daemon on loopback for end-to-end tests.

    from servers_daemon import git_daemon   # the fixture; or GitDaemon(base) as a context manager

    def test_x(git_daemon, tmp_path):
        daemon = git_daemon(tmp_path / "srv")      # serves every repository under that directory
        url = daemon.url("service.git")            # git://127.0.0.1:PORT/service.git

The daemon runs with --export-all and without --informative-errors, as a default installation does,
so a missing repository answers "ERR access denied or repository not exported: /x".
"""
import os
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import free_port, stop_process


class GitDaemon:
    """One `git daemon` process serving base_path on 127.0.0.1, stopped on exit. env adds to the
    daemon's environment, which its upload-pack processes inherit."""

    def __init__(self, base_path, env=None):
        self.base_path = Path(base_path)
        self.env = env
        self.port = None
        self.process = None

    def start(self):
        self.base_path.mkdir(parents=True, exist_ok=True)
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                ["git", "daemon", "--export-all", "--reuseaddr", "--listen=127.0.0.1",
                 f"--port={self.port}", f"--base-path={self.base_path}", str(self.base_path)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env={**os.environ, **(self.env or {})})
            if self._wait_until_listening():
                return self
            self.stop()
        raise RuntimeError("git daemon did not start")

    def _wait_until_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False  # the port was taken meanwhile
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.02)
        return False

    def url(self, name):
        return f"git://127.0.0.1:{self.port}/{name}"

    def stop(self):
        stop_process(self.process)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


@pytest.fixture
def git_daemon():
    """Starts daemons on demand (one per base directory) and stops them all after the test."""
    started = []

    def start(base_path, env=None):
        daemon = GitDaemon(base_path, env).start()
        started.append(daemon)
        return daemon

    yield start
    for daemon in started:
        daemon.stop()
