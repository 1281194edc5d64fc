"""develop setup over SSH where the user's OpenSSH configuration decides which agent and which host
keys count: IdentityAgent, Match blocks, OpenSSH's default known-hosts files (known_hosts2, the
system's /etc/ssh/ssh_known_hosts), a certificate authority line, and IdentitiesOnly with a private
key file that has no .pub beside it. Every case runs git + OpenSSH from the same ~/.ssh as well;
with -s the two times are printed side by side."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import git
from support.servers_http import make_source_repo
from support.servers_ssh import Agent, SshServer, _keygen
from support.setup_e2e import assert_fatal, assert_sound_clone, run_setup

HANDSHAKE = "ssh: handshake failed: "
SYSTEM_KNOWN_HOSTS = Path("/etc/ssh/ssh_known_hosts")


class World:
    def __init__(self, base):
        self.base = Path(base)
        keys = self.base / "keys"
        keys.mkdir()
        self.good = _keygen(keys / "id_good", "ed25519")
        decoys = [_keygen(keys / f"decoy{i}", "ed25519") for i in range(6)]
        # A key whose private file is passphrase-protected and has no .pub beside it; the agent
        # holds it (added before the passphrase was set).
        self.bare = _keygen(keys / "id_bare", "ed25519")
        # A host certificate for the server's key, signed by a certificate authority.
        server_dir = self.base / "server"
        server_dir.mkdir()
        self.ca = _keygen(keys / "host_ca", "ed25519")
        host_key = _keygen(server_dir / "host_ed25519", "ed25519")
        subprocess.run(["ssh-keygen", "-q", "-s", str(self.ca), "-I", "server", "-h", "-n", "127.0.0.1",
                        f"{host_key}.pub"], check=True, capture_output=True)
        self.server = SshServer(server_dir, host_key_types=("ed25519",), authorized=[self.good, self.bare],
                                log_level="VERBOSE", host_certificates=[f"{host_key}-cert.pub"])
        self.agents = {
            "good": Agent(self.base, "good", [self.good]),
            "five refused": Agent(self.base, "five", decoys[:5]),
            "six refused and bare": Agent(self.base, "sixbare", decoys + [self.bare]),
        }
        subprocess.run(["ssh-keygen", "-q", "-p", "-P", "", "-N", "a passphrase", "-f", str(self.bare)],
                       check=True, capture_output=True)
        Path(f"{self.bare}.pub").unlink()
        self.known = self.server.keyscan()
        source = make_source_repo(self.base / "src" / "svc")
        self.repo = self.base / "repos" / "svc.git"
        git("clone", "--bare", "-q", str(source), str(self.repo))
        self.tip = git("rev-parse", "develop", cwd=source).strip()

    def stop(self):
        for agent in self.agents.values():
            agent.stop()
        self.server.stop()


@pytest.fixture(scope="module")
def world():
    base = tempfile.mkdtemp(prefix="velmora-sshsetups-")
    w = World(base)
    try:
        yield w
    finally:
        w.stop()
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def system_known_hosts():
    """Lets a test write /etc/ssh/ssh_known_hosts; the file is put back as it was found (or removed
    when there was none)."""
    before = SYSTEM_KNOWN_HOSTS.read_bytes() if SYSTEM_KNOWN_HOSTS.exists() else None
    mode = SYSTEM_KNOWN_HOSTS.stat().st_mode if before is not None else None
    if not os.access(SYSTEM_KNOWN_HOSTS.parent, os.W_OK):
        pytest.skip("/etc/ssh is not writable here")
    try:
        yield SYSTEM_KNOWN_HOSTS
    finally:
        if before is None:
            SYSTEM_KNOWN_HOSTS.unlink(missing_ok=True)
        else:
            SYSTEM_KNOWN_HOSTS.write_bytes(before)
            os.chmod(SYSTEM_KNOWN_HOSTS, mode)


# name: (config, URL, SSH_AUTH_SOCK's agent, where the host key is listed, velmora's error or None).
# Where the key is listed: "user" ~/.ssh/known_hosts, "user2" ~/.ssh/known_hosts2 only, "system"
# /etc/ssh/ssh_known_hosts only, "ca" a @cert-authority line only.
URL = "ssh://root@127.0.0.1:{port}{repo}"
CASES = {
    "IdentityAgent path": ("Host *\n  IdentityAgent {good_sock}\n", URL, "five refused", "user", None),
    "IdentityAgent ${HOME}": ("Host 127.0.0.1\n  IdentityAgent ${{HOME}}/.ssh/agent.sock\n", URL, "five refused",
                              "user", None),
    "IdentityAgent none": ("Host *\n  IdentityAgent none\n", URL, "good", "user",
                           "SSH_AUTH_SOCK env variable is required"),
    "Match host": ("Host work-gh\n  HostName 127.0.0.1\nMatch host 127.0.0.1\n  Port {port}\n  User root\n",
                   "work-gh:{repo}", "good", "user", None),
    "Match originalhost": ("Match originalhost work-gh\n  HostName 127.0.0.1\n  Port {port}\n  User root\n",
                           "work-gh:{repo}", "good", "user", None),
    "Match exec true": ("Host work-gh\n  HostName 127.0.0.1\n  User root\n"
                        "Match exec \"test %n:%h = work-gh:127.0.0.1\"\n  Port {port}\n",
                        "work-gh:{repo}", "good", "user", None),
    "Match exec false": ("Match exec \"exit 1\"\n  Port 1\nHost *\n  Port {port}\n", "root@127.0.0.1:{repo}",
                         "good", "user", None),
    "Match negated": ("Match !host 10.*,192.168.* !originalhost other-*\n  Port {port}\n"
                      "Match host 127.0.0.1 !exec \"exit 0\"\n  Port 1\n", "root@127.0.0.1:{repo}", "good",
                      "user", None),
    "unknown criterion": ("Host *\n  User root\nMatch colour blue\n  Port 1\n", URL, "good", "user",
                          "{home}/.ssh/config line 3: unsupported Match attribute colour"),
    "key only in known_hosts2": ("", URL, "good", "user2", None),
    "key only in /etc/ssh/ssh_known_hosts": ("", URL, "good", "system", None),
    "@cert-authority": ("", URL, "good", "ca",
                        HANDSHAKE + "Host key verification: host certificates are not supported: known_hosts "
                        "names only a certificate authority (@cert-authority) for 127.0.0.1:{port}"),
    "IdentitiesOnly, private key file only": ("Host *\n  IdentityFile {bare}\n  IdentitiesOnly yes\n", URL,
                                              "six refused and bare", "user", None),
}


def fill(text, w, home):
    return text.format(port=w.server.port, repo=w.repo, home=home, bare=w.bare,
                       good_sock=w.agents["good"].socket)


@pytest.mark.parametrize("name", CASES)
def test_openssh_setup(world, tmp_path, request, name):
    config, url, agent, listed, error = CASES[name]
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    config, url = fill(config, world, home), fill(url, world, home)
    (home / ".ssh" / "config").write_text(config)
    (home / ".ssh" / "agent.sock").symlink_to(world.agents["good"].socket)
    if listed in ("user", "user2"):
        (home / ".ssh" / ("known_hosts" if listed == "user" else "known_hosts2")).write_text(world.known)
    elif listed == "ca":
        ca = Path(f"{world.ca}.pub").read_text().split()
        (home / ".ssh" / "known_hosts").write_text(f"@cert-authority [127.0.0.1]:{world.server.port} {ca[0]} {ca[1]}\n")
    elif listed == "system":
        system = request.getfixturevalue("system_known_hosts")
        system.write_text(world.known)
    env = {"HOME": str(home), "SSH_AUTH_SOCK": world.agents[agent].socket}

    started = time.monotonic()
    out = run_setup(tmp_path, {"svc": url}, env=env, timeout=60)
    ours = time.monotonic() - started
    if error is None:
        assert out.returncode == 0, out.stderr
        assert_sound_clone(tmp_path / "target" / "svc", world.tip, url)
    else:
        assert_fatal(out, fill(error, world, home))

    # git + OpenSSH with the same ~/.ssh. OpenSSH takes "~" and its default files from the password
    # database's home, not HOME: the copy of the config names this home's files as its defaults would.
    (home / ".ssh" / "ref_config").write_text(
        config + f"Host *\n  UserKnownHostsFile {home}/.ssh/known_hosts {home}/.ssh/known_hosts2\n"
        "  BatchMode yes\n")
    started = time.monotonic()
    reference = subprocess.run(["git", "clone", "-q", "--depth", "1", "-b", "develop", url, str(tmp_path / "ref")],
                               env={**os.environ, **env, "GIT_SSH_COMMAND": f"ssh -F {home}/.ssh/ref_config"},
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    theirs = time.monotonic() - started
    print(f"\n{name}: velmora {ours:.2f} s ({'ok' if out.returncode == 0 else 'fails'}), "
          f"git+OpenSSH {theirs:.2f} s ({'ok' if reference.returncode == 0 else 'fails'})")
    # OpenSSH refuses where we do, except for the host certificate, which it checks.
    assert (reference.returncode == 0) == (error is None or name == "@cert-authority"), reference.stderr
    if reference.returncode == 0:
        assert git("rev-parse", "HEAD", cwd=tmp_path / "ref").strip() == world.tip
