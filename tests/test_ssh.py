"""develop setup over SSH, end to end, against OpenSSH sshd with the keys of an ssh-agent."""
import socket
import tempfile
from pathlib import Path
from urllib.parse import quote

import pytest

from conftest import git
from support.servers_http import make_source_repo
from support.servers_ssh import ssh_servers  # noqa: F401  (fixture)
from support.setup_e2e import assert_fatal, assert_secret_kept, assert_sound_clone, run_setup

# sshd never looks at it, but it is in every URL: no output and no file may show it.
SECRET = "pw-S3cret%2Fx"


@pytest.fixture(scope="module")
def served(ssh_servers, tmp_path_factory):
    source = make_source_repo(tmp_path_factory.mktemp("src") / "service")
    repo = ssh_servers.repos / "e2e-service.git"
    git("clone", "--bare", "-q", str(source), str(repo))
    return ssh_servers, repo, git("rev-parse", "develop", cwd=source).strip()


def ssh_url(server, path):
    return f"ssh://root:{SECRET}@127.0.0.1:{server.port}{path}"


@pytest.mark.parametrize("agent,home,rsa_only", [
    ("ed25519", "plain", False),
    ("ecdsa", "plain", False),
    ("rsa", "plain", False),
    ("rsa", "plain", True),
    ("ed25519", "hashed", False),
])
def test_clone_with_one_key_type_in_the_agent(served, tmp_path, agent, home, rsa_only):
    servers, repo, tip = served
    url = ssh_url(servers.rsa_server if rsa_only else servers.server, repo)
    out = run_setup(tmp_path, {"api": url}, env=servers.env(agent, home))
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"true\n"
    target = tmp_path / "target"
    assert_sound_clone(target / "api", tip, url)
    assert (target / ".gitignore").read_text() == "api\n"
    assert_secret_kept(SECRET, out, target)


@pytest.fixture(scope="module")
def dead_agent():
    """A socket path that is bound but never listened on, so connecting is refused."""
    with tempfile.TemporaryDirectory(prefix="velmora-agent-") as directory:
        path = str(Path(directory) / "dead.sock")
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)
            yield path


HANDSHAKE = "ssh: handshake failed: "
REFUSED = HANDSHAKE + "ssh: unable to authenticate, attempted methods [none publickey], no supported methods remain"


@pytest.mark.parametrize("agent,home,repo_name,expected", [
    ("unset", "plain", None, "SSH_AUTH_SOCK env variable is required"),
    ("", "plain", None, "SSH_AUTH_SOCK env variable is required"),
    ("dead", "plain", None, 'error connecting to SSH agent: "Connection refused"'),
    ("nowhere", "plain", None, 'error connecting to SSH agent: "No such file or directory"'),
    # No known-hosts file anywhere; the user's file there but unreadable (a directory).
    ("ed25519", "nofile", None, HANDSHAKE + "Host key verification: no hostkey for 127.0.0.1:{port}"),
    ("ed25519", "unreadable", None, HANDSHAKE + "Host key verification: Is a directory"),
    ("ed25519", "other", None, HANDSHAKE + "Host key verification: no hostkey for 127.0.0.1:{port}"),
    ("ed25519", "wrongkey", None, HANDSHAKE + "Host key verification: key mismatch for 127.0.0.1:{port}: "
                                              "the ssh-ed25519 key the server presents is not listed in known_hosts"),
    ("refused", "plain", None, REFUSED),
    ("empty", "plain", None, REFUSED),
    ("ed25519", "plain", "missing.git", "repository not found"),
])
def test_failure(served, dead_agent, tmp_path, agent, home, repo_name, expected):
    servers, repo, _ = served
    url = ssh_url(servers.server, repo.with_name(repo_name) if repo_name else repo)
    env, unset = servers.env("ed25519", home), ()
    if agent == "unset":
        del env["SSH_AUTH_SOCK"]
        unset = ("SSH_AUTH_SOCK",)
    else:
        env["SSH_AUTH_SOCK"] = {"": "", "dead": dead_agent, "nowhere": dead_agent + ".none"}.get(
            agent, servers.agents.get(agent) and servers.agents[agent].socket)
    out = run_setup(tmp_path, {"api": url}, env=env, unset=unset)
    assert_fatal(out, expected.format(port=servers.server.port))
    target = tmp_path / "target"
    assert (target / ".gitignore").read_text() == ""
    assert_secret_kept(SECRET, out, target)


def test_thirty_dependencies_of_one_server_at_once(served, tmp_path):
    # The sshd keeps OpenSSH's default MaxStartups 10:30:100: thirty handshakes at once would be
    # dropped in part.
    servers, repo, tip = served
    url = ssh_url(servers.server, repo)
    names = [f"svc{i:02d}" for i in range(30)]
    out = run_setup(tmp_path, {name: url for name in names}, env=servers.env("ed25519", "plain"))
    assert out.returncode == 0, out.stderr
    target = tmp_path / "target"
    assert sorted((target / ".gitignore").read_text().splitlines()) == names
    for name in names:
        assert_sound_clone(target / name, tip, url)
    assert_secret_kept(SECRET, out, target)


def test_path_with_quote_and_command_substitution_is_one_literal_path(served, tmp_path):
    servers, repo, tip = served
    marker = tmp_path / "ran"
    odd = servers.repos / f"it's $(touch {marker}) `touch {marker}`; touch {marker}.git"
    git("clone", "--bare", "-q", str(repo), str(odd))
    deps = {"raw": ssh_url(servers.server, odd), "escaped": ssh_url(servers.server, quote(str(odd)))}
    out = run_setup(tmp_path, deps, env=servers.env("ed25519", "plain"))
    assert out.returncode == 0, out.stderr
    assert not marker.exists()
    for name, url in deps.items():
        assert_sound_clone(tmp_path / "target" / name, tip, url)
