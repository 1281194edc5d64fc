"""OpenSSH sshd on loopback with its own host keys, test client keys in ssh-agents, and HOME
directories holding the known_hosts variants the tests need."""
import os
import shutil
import subprocess
import tempfile
import time
import socket
from pathlib import Path

import pytest

from conftest import free_port, stop_process

SSHD = "/usr/sbin/sshd"
KEY_TYPES = ("ed25519", "ecdsa", "rsa")


def _run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def _keygen(path, key_type):
    _run("ssh-keygen", "-q", "-t", key_type, "-N", "", "-C", path.name, "-f", str(path))
    return path


def _wait_port(port, deadline=10.0):
    end = time.time() + deadline
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"sshd on port {port} did not start")


class Agent:
    """An ssh-agent holding the given private keys; socket is its SSH_AUTH_SOCK."""

    def __init__(self, directory, name, keys):
        self.socket = str(Path(directory) / f"agent-{name}.sock")
        self.proc = subprocess.Popen(["ssh-agent", "-D", "-a", self.socket],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while not os.path.exists(self.socket):
            if time.time() > end:
                raise RuntimeError("ssh-agent did not start")
            time.sleep(0.02)
        for key in keys:
            _run("ssh-add", "-q", str(key), env={**os.environ, "SSH_AUTH_SOCK": self.socket})

    def stop(self):
        stop_process(self.proc)


class SshServer:
    """One sshd offering host_key_types; root logs in with any of the accepted client keys. With
    accept_protocol the session takes the client's GIT_PROTOCOL (AcceptEnv), so upload-pack speaks
    version 2 when asked; upload-pack's packets are traced to the file `trace`. With log_level VERBOSE
the log names the key of every login ("Accepted publickey for root ... SHA256:...")."""

    def __init__(self, directory, host_key_types=KEY_TYPES, authorized=(), accept_protocol=False,
                 log_level="ERROR", host_certificates=()):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.trace = self.dir / "trace"
        host_keys = [self.dir / f"host_{t}" for t in host_key_types]
        for key, key_type in zip(host_keys, host_key_types):
            if not key.exists():
                _keygen(key, key_type)
        (self.dir / "authorized_keys").write_text(
            "".join(Path(f"{k}.pub").read_text() for k in authorized))
        conf = self.dir / "sshd_config"
        conf.write_text("".join(f"HostKey {k}\n" for k in host_keys)
                        + "".join(f"HostCertificate {c}\n" for c in host_certificates) + f"""
Port {self.port}
ListenAddress 127.0.0.1
AuthorizedKeysFile {self.dir}/authorized_keys
PidFile {self.dir}/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
LogLevel {log_level}
# The session shell reads ~/.bashrc of the login user; this machine's own can be slow.
SetEnv HOME={self.dir} GIT_TRACE_PACKET={self.trace}
""" + ("AcceptEnv GIT_PROTOCOL\n" if accept_protocol else ""))
        os.makedirs("/run/sshd", exist_ok=True)
        self.log = open(self.dir / "sshd.log", "wb")
        self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", str(conf)], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        _wait_port(self.port)

    def keyscan(self):
        out = _run("ssh-keyscan", "-p", str(self.port), "127.0.0.1").stdout.decode()
        return "".join(line + "\n" for line in out.splitlines() if line and not line.startswith("#"))

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class SshServers:
    """A server with all three host key types that accepts GIT_PROTOCOL, an RSA-only one that does
    not (as sshd's defaults have it), client keys and agents."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-ssh-"))
        self.repos = self.dir / "repos"
        self.repos.mkdir()
        keys_dir = self.dir / "keys"
        keys_dir.mkdir()
        self.client_keys = {t: _keygen(keys_dir / f"id_{t}", t) for t in KEY_TYPES}
        refused = _keygen(keys_dir / "id_refused", "ed25519")
        self.server = SshServer(self.dir / "server", authorized=self.client_keys.values(), accept_protocol=True)
        self.rsa_server = SshServer(self.dir / "rsa-server", host_key_types=("rsa",),
                                    authorized=self.client_keys.values())
        self.agents = {t: Agent(self.dir, t, [k]) for t, k in self.client_keys.items()}
        self.agents["refused"] = Agent(self.dir, "refused", [refused])
        self.agents["empty"] = Agent(self.dir, "empty", [])

        scanned = self.server.keyscan() + self.rsa_server.keyscan()
        self.homes = {}
        for name in ("plain", "hashed", "nofile", "unreadable", "other", "wrongkey", "patterns", "ecdsaonly"):
            home = self.dir / f"home-{name}"
            (home / ".ssh").mkdir(parents=True)
            self.homes[name] = str(home)
        known = lambda name: Path(self.homes[name]) / ".ssh" / "known_hosts"
        known("plain").write_text(scanned)
        known("unreadable").mkdir()
        known("hashed").write_text(scanned)
        _run("ssh-keygen", "-H", "-f", str(known("hashed")))
        known("ecdsaonly").write_text("".join(
            line + "\n" for line in scanned.splitlines() if " ecdsa-" in line))
        # Lines for another port of the host only.
        known("other").write_text(scanned.replace(f"[127.0.0.1]:{self.server.port}",
                                                  "[127.0.0.1]:1").replace(
            f"[127.0.0.1]:{self.rsa_server.port}", "[127.0.0.1]:2"))
        # The right host with a key the server doesn't have.
        wrong = Path(f"{refused}.pub").read_text().split()[:2]
        known("wrongkey").write_text(f"[127.0.0.1]:{self.server.port} {' '.join(wrong)}\n")
        # Patterns that name the servers by wildcard, after a negated line that would match too.
        lines = []
        for line in scanned.splitlines():
            host, rest = line.split(" ", 1)
            lines.append(f"!{host},[127.0.0.*]:* {rest}")
            lines.append(f"[127.0.0.?]:*,other.example {rest}")
        known("patterns").write_text("\n".join(lines) + "\n")

    def env(self, agent="ed25519", home="plain"):
        return {"SSH_AUTH_SOCK": self.agents[agent].socket if agent else "", "HOME": self.homes[home]}

    def stop(self):
        for agent in self.agents.values():
            agent.stop()
        self.server.stop()
        self.rsa_server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def ssh_servers():
    servers = SshServers()
    try:
        yield servers
    finally:
        servers.stop()
