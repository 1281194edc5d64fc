"""The SSH transport on its own against OpenSSH sshd with ssh-agent."""
import os
import socket
import tempfile
from pathlib import Path

import pytest

from conftest import git
from support.servers_http import make_source_repo
from support.servers_ssh import ssh_servers  # noqa: F401
from support.transport_live import check_pack, check_shallow_pack, packets, session, shallow_request


@pytest.fixture(scope="module")
def served(ssh_servers, tmp_path_factory):
    source = make_source_repo(tmp_path_factory.mktemp("src") / "service")
    repo = ssh_servers.repos / "service.git"
    git("clone", "--bare", "-q", str(source), str(repo))
    tip = git("rev-parse", "develop", cwd=source).strip()
    return ssh_servers, repo, tip


def ssh_url(server, path, user="root"):
    return f"ssh://{user}@127.0.0.1:{server.port}{path}"


def live(servers, path, agent="ed25519", home="plain", server=None, user="root", **kw):
    return session(ssh_url(server or servers.server, path, user), env=servers.env(agent, home), **kw)


@pytest.mark.parametrize("agent,home,rsa_only", [
    ("ed25519", "plain", False),
    ("ecdsa", "hashed", False),
    ("rsa", "patterns", False),
    ("rsa", "plain", True),
    ("ed25519", "hashed", True),
    ("ed25519", "ecdsaonly", False),
])
def test_shallow_pack(served, tmp_path, agent, home, rsa_only):
    servers, repo, tip = served
    server = servers.rsa_server if rsa_only else None
    adv, response, error = live(servers, repo, agent, home, server=server,
                                request=shallow_request(tip))
    assert error is None
    assert b"refs/heads/develop" in adv and packets(adv)[-1] is None
    assert sorted(check_shallow_pack(response, tip, tmp_path)) == ["CHANGES", "README.md", "src/app.js"]


def test_failure_texts(served):
    servers, repo, _ = served
    port = servers.server.port
    cases = [
        (dict(agent=None), "SSH_AUTH_SOCK env variable is required"),
        (dict(home="nofile"),
         f"ssh: handshake failed: Host key verification: no hostkey for 127.0.0.1:{port}"),
        (dict(home="other"),
         f"ssh: handshake failed: Host key verification: no hostkey for 127.0.0.1:{port}"),
        (dict(home="wrongkey"),
         f"ssh: handshake failed: Host key verification: key mismatch for 127.0.0.1:{port}: the "
         "ssh-ed25519 key the server presents is not listed in known_hosts"),
        (dict(agent="refused"), "ssh: handshake failed: ssh: unable to authenticate, attempted "
                                "methods [none publickey], no supported methods remain"),
        (dict(agent="empty"), "ssh: handshake failed: ssh: unable to authenticate, attempted "
                              "methods [none publickey], no supported methods remain"),
    ]
    for kw, expected in cases:
        _, _, error = live(servers, repo, **kw)
        assert error == expected, kw
    _, _, error = live(servers, servers.repos / "missing.git")
    assert error == "repository not found"


def test_dead_agent_socket(served, tmp_path):
    servers, repo, _ = served
    dead = str(tmp_path / "dead.sock")
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(dead)  # bound, never listening: connect() is refused
    for sock, text in [(dead, "Connection refused"), (str(tmp_path / "none"), "No such file or directory")]:
        _, _, error = session(ssh_url(servers.server, repo),
                              env={"SSH_AUTH_SOCK": sock, "HOME": servers.homes["plain"]})
        assert error == f'error connecting to SSH agent: "{text}"'


def test_path_is_one_literal_word(served, tmp_path):
    servers, repo, tip = served
    marker = tmp_path / "ran"
    odd = servers.repos / f"it's $(touch {marker}) `touch {marker}`.git"
    git("clone", "--bare", "-q", str(repo), str(odd))
    from urllib.parse import quote
    for path in (str(odd), quote(str(odd))):
        pack, _, error = live(servers, path, fetch="refs/heads/develop")
        assert error is None
        assert "README.md" in check_pack(pack, tip, tmp_path / str(len(path)))
    assert not marker.exists()


def test_fetch_driver_over_ssh(served, tmp_path):
    servers, repo, tip = served
    pack, _, error = live(servers, repo, fetch="refs/heads/develop", agent="rsa", home="hashed")
    assert error is None
    assert "src/app.js" in check_pack(pack, tip, tmp_path)
