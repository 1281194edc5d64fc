"""develop setup over SSH as developers have it set up: ~/.ssh/config with host aliases, ports,
logins, chosen agent keys, HostKeyAlias, ProxyCommand and ProxyJump; many keys in the agent. Each
working set-up is cloned by real git with OpenSSH from the same config and agent as well."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import shutil
from pathlib import Path

import pytest

from conftest import git
from support.servers_http import make_source_repo
from support.servers_ssh import Agent, SshServer, _keygen
from support.setup_e2e import assert_fatal, assert_sound_clone, run_setup

HANDSHAKE = "ssh: handshake failed: "
REFUSED = HANDSHAKE + "ssh: unable to authenticate, attempted methods [none publickey], no supported methods remain"

# Carries one connection between its standard input/output and host:port, logging each piece it
# moves as it goes (the proxy is killed once the session is done).
RELAY = r'''
import os, socket, sys, threading
log, host, port = open(sys.argv[1], "a", buffering=1), sys.argv[2], int(sys.argv[3])
s = socket.create_connection((host, port))
def up():
    while (data := os.read(0, 65536)):
        s.sendall(data)
        log.write(f"up {len(data)}\n")
    s.shutdown(socket.SHUT_WR)
threading.Thread(target=up, daemon=True).start()
while (data := s.recv(65536)):
    os.write(1, data)
    log.write(f"down {len(data)}\n")
'''


class World:
    def __init__(self, base):
        self.base = Path(base)
        keys = self.base / "keys"
        keys.mkdir()
        self.id_a = _keygen(keys / "id_a", "ed25519")
        self.id_b = _keygen(keys / "id_b", "ed25519")
        self.id_silent = _keygen(keys / "id_silent", "ed25519")
        decoys = [_keygen(keys / f"decoy{i}", "ed25519") for i in range(10)]
        self.server = SshServer(self.base / "git", host_key_types=("ed25519",), log_level="VERBOSE")
        # Two accounts in one: id_a's logins see no repository, id_b's see them all.
        (self.server.dir / "authorized_keys").write_text(
            "restrict,command=\"echo 'fatal: does not appear to be a git repository' >&2; exit 128\" "
            + Path(f"{self.id_a}.pub").read_text() + Path(f"{self.id_b}.pub").read_text()
            # A login whose upload-pack never says a word.
            + "restrict,command=\"sleep 60\" " + Path(f"{self.id_silent}.pub").read_text())
        self.bastion = SshServer(self.base / "bastion", host_key_types=("ed25519",), authorized=[self.id_b],
                                 log_level="VERBOSE")
        self.agents = {
            "b": Agent(self.base, "b", [self.id_b]),
            "ab": Agent(self.base, "ab", [self.id_a, self.id_b]),
            "eleven": Agent(self.base, "eleven", decoys + [self.id_b]),
            "six": Agent(self.base, "six", decoys[:6]),
            "silent": Agent(self.base, "silent", [self.id_silent]),
        }
        self.scanned = self.server.keyscan() + self.bastion.keyscan()
        self.relay = self.base / "relay.py"
        self.relay.write_text(RELAY)
        source = make_source_repo(self.base / "src" / "svc")
        self.repo = self.base / "repos" / "svc.git"
        git("clone", "--bare", "-q", str(source), str(self.repo))
        self.tip = git("rev-parse", "develop", cwd=source).strip()

    def fingerprint(self, key):
        return subprocess.run(["ssh-keygen", "-lf", f"{key}.pub"], check=True, capture_output=True,
                              text=True).stdout.split()[1]

    def stop(self):
        for agent in self.agents.values():
            agent.stop()
        self.server.stop()
        self.bastion.stop()


@pytest.fixture(scope="module")
def world():
    base = tempfile.mkdtemp(prefix="velmora-sshconf-")
    w = World(base)
    try:
        yield w
    finally:
        w.stop()
        shutil.rmtree(base, ignore_errors=True)


def make_home(tmp_path, config, known_hosts):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    (home / ".ssh" / "config").write_text(config)
    for name, text in known_hosts.items():
        (home / ".ssh" / name).write_text(text)
    return home


def fill(text, w, home):
    return text.format(git=w.server.port, bastion=w.bastion.port, b=w.id_b, repo=w.repo, home=home,
                       relay=w.relay, python=sys.executable)


# name: (config, URL, agent, known_hosts files (None: ~/.ssh/known_hosts with both servers)).
WORKING = {
    "alias": ("Host work-gh\n  HostName 127.0.0.1\n  Port {git}\n  IdentityFile {b}\n", "root@work-gh:{repo}", "b", None),
    "two accounts": ("Host 127.0.0.1\n  Port {git}\n  IdentityFile {b}\n  IdentitiesOnly yes\n",
                     "root@127.0.0.1:{repo}", "ab", None),
    "port only in config": ("Host 127.0.0.1\n  Port {git}\n", "root@127.0.0.1:{repo}", "b", None),
    "user only in config": ("Host *.0.0.1 !10.*\n  User root\nHost 127.0.0.1\n  Port {git}\n  User nobody\n",
                            "127.0.0.1:{repo}", "b", None),
    "url port wins": ("Host 127.0.0.1\n  Port 1\n  User root\n", "ssh://root@127.0.0.1:{git}{repo}", "b", None),
    "host key alias": ("Host 127.0.0.1\n  Port {git}\n  User root\n  HostKeyAlias gitsrv\n"
                       "  UserKnownHostsFile {home}/.ssh/work_hosts\n", "127.0.0.1:{repo}", "b", "work_hosts"),
    "eleven keys, right one last": ("Host 127.0.0.1\n  Port {git}\n  User root\n  IdentityFile {b}\n",
                                    "127.0.0.1:{repo}", "eleven", None),
    "proxy jump": ("Host git-internal\n  HostName 127.0.0.1\n  Port {git}\n  User root\n"
                   "  ProxyJump root@127.0.0.1:{bastion}\n", "git-internal:{repo}", "b", None),
    # The host name resolves nowhere: the relay is the only way to the server.
    "proxy command": ("Host behind-proxy\n  HostName unresolvable.invalid\n  Port {git}\n  User root\n"
                      "  ProxyCommand {python} {relay} {home}/relay.log 127.0.0.1 %p\n",
                      "behind-proxy:{repo}", "b", "proxied"),
}


@pytest.mark.parametrize("name", WORKING)
def test_configured_set_up_clones_as_with_openssh(world, tmp_path, name):
    config, url, agent, hosts = WORKING[name]
    home = tmp_path / "home"
    config, url = fill(config, world, home), fill(url, world, home)
    known = {"known_hosts": world.scanned}
    if hosts == "work_hosts":
        known = {"work_hosts": world.scanned.replace(f"[127.0.0.1]:{world.server.port}", "gitsrv")}
    elif hosts == "proxied":
        known = {"known_hosts": world.scanned.replace("[127.0.0.1]:", "[unresolvable.invalid]:")}
    make_home(tmp_path, config, known)
    env = {"HOME": str(home), "SSH_AUTH_SOCK": world.agents[agent].socket}
    logs = {server: server.dir / "sshd.log" for server in (world.server, world.bastion)}
    seen = {server: path.stat().st_size for server, path in logs.items()}

    out = run_setup(tmp_path, {"svc": url}, env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    assert_sound_clone(tmp_path / "target" / "svc", world.tip, url)
    # The account that logged in is id_b's, on the server and on the bastion when there is one.
    time.sleep(0.2)
    logins = {server: path.read_text()[seen[server]:] for server, path in logs.items()}
    accepted = f"Accepted publickey for root from 127.0.0.1"
    assert accepted in logins[world.server] and world.fingerprint(world.id_b) in logins[world.server]
    assert world.fingerprint(world.id_a) not in logins[world.server]
    assert (accepted in logins[world.bastion]) == (name == "proxy jump")
    if name == "proxy command":
        moved = {"up": 0, "down": 0}
        for line in (home / "relay.log").read_text().splitlines():
            way, count = line.split()
            moved[way] += int(count)
        assert moved["up"] > 1000 and moved["down"] > 1000, moved

    # The same set-up, URL and agent with git and OpenSSH.
    # OpenSSH takes its files from the passwd entry's home, not HOME: name them in a copy of the config.
    (home / ".ssh" / "ref_config").write_text(
        config + f"Host *\n  UserKnownHostsFile {home}/.ssh/known_hosts\n  BatchMode yes\n")
    ssh = f"ssh -F {home}/.ssh/ref_config"
    reference = subprocess.run(["git", "clone", "-q", "--depth", "1", "-b", "develop", url, str(tmp_path / "ref")],
                               env={**os.environ, **env, "GIT_SSH_COMMAND": ssh}, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60)
    assert reference.returncode == 0, reference.stderr
    assert git("rev-parse", "HEAD", cwd=tmp_path / "ref").strip() == world.tip


FAILING = {
    # Without the config the agent's first key logs in, to the account without the repository.
    "two accounts, no config": ("", "ssh://root@127.0.0.1:{git}{repo}", "ab", "repository not found"),
    "failing proxy": ("Host p\n  ProxyCommand sh -c 'echo starting >&2; echo \"nc: connect to git-internal port 22"
                      " (tcp) failed: No route to host\" >&2; exit 1'\n",
                      "root@p:{repo}", "b",
                      HANDSHAKE + "proxy command: nc: connect to git-internal port 22 (tcp) failed: No route to host"),
    "jump host with an unknown key": ("Host git-internal\n  HostName 127.0.0.1\n  Port {git}\n  User root\n"
                                      "  ProxyJump root@127.0.0.1:{bastion}\n", "git-internal:{repo}", "b",
                                      HANDSHAKE + "Host key verification: no hostkey for 127.0.0.1:{bastion}"),
    "jump hosts naming each other": ("Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n", "root@a:{repo}", "b",
                                     "ssh: ProxyJump: a:22 leads back to itself"),
    "unreadable config line": ("Host 127.0.0.1\n  Port twenty-two\n", "root@127.0.0.1:{repo}", "b",
                               "{home}/.ssh/config line 2: bad port number twenty-two"),
}


@pytest.mark.parametrize("name", FAILING)
def test_failure(world, tmp_path, name):
    config, url, agent, expected = FAILING[name]
    home = tmp_path / "home"
    scanned = world.scanned
    if name == "jump host with an unknown key":
        scanned = "".join(line + "\n" for line in scanned.splitlines() if f":{world.bastion.port} " not in line)
    make_home(tmp_path, fill(config, world, home), {"known_hosts": scanned})
    out = run_setup(tmp_path, {"svc": fill(url, world, home)}, timeout=60,
                    env={"HOME": str(home), "SSH_AUTH_SOCK": world.agents[agent].socket})
    assert_fatal(out, fill(expected, world, home))


def test_six_refused_agent_keys_end_at_once(world, tmp_path):
    # sshd hangs up after MaxAuthTries (6) refused keys; the clone must end then, not wait.
    home = make_home(tmp_path, "", {"known_hosts": world.scanned})
    (home / ".ssh" / "config").unlink()
    url = f"ssh://root@127.0.0.1:{world.server.port}{world.repo}"
    env = {"HOME": str(home), "SSH_AUTH_SOCK": world.agents["six"].socket}
    started = time.monotonic()
    out = run_setup(tmp_path, {"svc": url}, env=env, timeout=60)
    elapsed = time.monotonic() - started
    assert_fatal(out, REFUSED)
    assert elapsed < 10, elapsed
    ssh = f"ssh -o BatchMode=yes -o UserKnownHostsFile={home}/.ssh/known_hosts"
    reference = subprocess.run(["git", "clone", "-q", url, str(tmp_path / "ref")], stdin=subprocess.DEVNULL,
                               env={**os.environ, **env, "GIT_SSH_COMMAND": ssh}, capture_output=True, timeout=60)
    assert b"Too many authentication failures" in reference.stderr


@pytest.mark.parametrize("silent", ["handshake", "upload-pack"])
def test_silent_server_ends_after_the_bound(world, tmp_path, silent):
    home = make_home(tmp_path, "", {"known_hosts": world.scanned})
    env = {"HOME": str(home), "SSH_AUTH_SOCK": world.agents["silent"].socket, "VELMORA_IDLE_TIMEOUT": "2"}
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1] if silent == "handshake" else world.server.port
        started = time.monotonic()
        out = run_setup(tmp_path, {"svc": f"ssh://root@127.0.0.1:{port}{world.repo}"}, env=env, timeout=60)
        elapsed = time.monotonic() - started
    expected = {"handshake": HANDSHAKE, "upload-pack": "ssh: reading from the server: "}[silent]
    assert_fatal(out, expected + "Connection timed out")
    assert 1.5 < elapsed < 10, elapsed
