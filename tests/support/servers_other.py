"""Servers that are not C git, on loopback: JGit's daemon (Gerrit's engine) and dulwich's git:// and
smart-HTTP servers.

    with JGitDaemon(base) as jgit:            # git://127.0.0.1:PORT/<name> for repositories under base
    with DulwichServer("git", base) as d:     # or "http"
        url = d.url("svc.git")
"""
import os
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from conftest import free_port, stop_process

# Debian's jgit script puts only the command-line jar on its class path; the daemon needs these too.
JGIT_CLASSPATH = ":".join(f"/usr/share/java/{jar}" for jar in (
    "org.eclipse.jgit.lfs.jar", "org.eclipse.jgit.http.apache.jar", "httpclient.jar", "httpcore.jar"))
DULWICH_SERVER = Path(__file__).resolve().parent / "dulwich_server.py"


def _wait_port(port, process, deadline=60.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"server on port {port} did not start")


class JGitDaemon:
    """`jgit daemon` exporting every repository under base."""

    def __init__(self, base):
        self.base = Path(base)
        self.port = free_port()
        self.process = None

    def __enter__(self):
        env = {**os.environ, "JGIT_CLASSPATH": JGIT_CLASSPATH}
        self.process = subprocess.Popen(
            ["jgit", "daemon", "--export-all", "--listen", "127.0.0.1", "--port", str(self.port), str(self.base)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_port(self.port, self.process)
        return self

    def url(self, name):
        return f"git://127.0.0.1:{self.port}/{name}"

    def __exit__(self, *exc):
        stop_process(self.process)


class DulwichServer:
    """dulwich's TCPGitServer ("git") or its WSGI application under wsgiref ("http"), serving every
    repository under base."""

    def __init__(self, kind, base):
        self.kind = kind
        self.base = Path(base)
        self.process = None
        self.port = None

    def __enter__(self):
        with tempfile.TemporaryDirectory() as scratch:
            port_file = Path(scratch) / "port"
            self.process = subprocess.Popen(
                ["/usr/bin/python3", str(DULWICH_SERVER), self.kind, str(self.base), str(port_file)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 30
            while not port_file.exists():
                if self.process.poll() is not None or time.monotonic() > end:
                    stop_process(self.process)
                    raise RuntimeError(f"dulwich {self.kind} server did not start")
                time.sleep(0.05)
            self.port = int(port_file.read_text())
        return self

    def url(self, name):
        return f"{self.kind}://127.0.0.1:{self.port}/{name}"

    def __exit__(self, *exc):
        stop_process(self.process)
