"""The smart HTTP transport on its own against lighttpd + git http-backend."""
import pytest

from conftest import git
from support.servers_http import PASSWORD, USER, http_servers, make_source_repo  # noqa: F401
from support.transport_live import check_pack, check_shallow_pack, packets, session, shallow_request


@pytest.fixture(scope="module")
def served(http_servers, tmp_path_factory):
    source = make_source_repo(tmp_path_factory.mktemp("src") / "service")
    http_servers.add_repo("service.git", source)
    http_servers.add_dumb_repo("service.git", source)
    tip = git("rev-parse", "develop", cwd=source).strip()
    return http_servers, tip


def live(servers, path, scheme="http", user="", password="", env=None, **kw):
    env = dict(env or {})
    if scheme == "https" and "SSL_CERT_FILE" not in env:
        env["SSL_CERT_FILE"] = servers.ca_file
    userinfo = f"{user}:{password}@" if password else f"{user}@" if user else ""
    return session(servers.url(path, scheme, userinfo), env=env, **kw)


@pytest.mark.parametrize("scheme,path,user,password", [
    ("http", "/git/service.git", "", ""),
    ("https", "/git/service.git", "", ""),
    ("https", "/auth/service.git", USER, PASSWORD),
    ("http", "/moved/service.git", "", ""),
])
def test_advertisement_and_shallow_pack(served, tmp_path, scheme, path, user, password):
    servers, tip = served
    adv, response, error = live(servers, path, scheme, user=user, password=password,
                                request=shallow_request(tip))
    assert error is None
    first = packets(adv)[0]
    assert first[:40] == git("rev-parse", "HEAD", cwd=servers.root / "service.git").strip().encode()
    assert b"\0" in first and b"side-band-64k" in first
    assert b"refs/heads/develop" in adv
    assert sorted(check_shallow_pack(response, tip, tmp_path)) == ["CHANGES", "README.md", "src/app.js"]


def test_whole_advertisement_stream(served):
    servers, tip = served
    adv, _, error = live(servers, "/git/service.git/")
    assert error is None
    lines = packets(adv)
    assert lines[-1] is None
    assert f"{tip} refs/heads/main\n".encode() in lines


@pytest.mark.parametrize("scheme,path,user,password,expected", [
    ("http", "/auth/service.git", "", "", "authorization required"),
    ("https", "/auth/service.git", USER, "wrong-" + PASSWORD, "authorization required"),
    ("http", "/git/missing.git", "", "", "repository not found"),
    ("http", "/git/missing.git", USER, PASSWORD, "repository not found"),
    ("http", "/denied/service.git", USER, PASSWORD,
     'unexpected client error: unexpected requesting "http://alice@127.0.0.1:{port}'
     '/denied/service.git/info/refs?service=git-upload-pack" status code: 403'),
    ("https", "/status/500/service.git", USER, PASSWORD,
     'unexpected client error: unexpected requesting "https://alice@127.0.0.1:{tls_port}'
     '/status/500/service.git/info/refs?service=git-upload-pack" status code: 500'),
    ("http", "/dumb/service.git", "", "",
     'repository at "http://127.0.0.1:{port}/dumb/service.git" does not offer git\'s smart HTTP '
     "protocol (the dumb protocol is not supported)"),
])
def test_failure_texts(served, scheme, path, user, password, expected):
    servers, _ = served
    _, _, error = live(servers, path, scheme, user=user, password=password)
    assert error == expected.format(port=servers.port, tls_port=servers.tls_port)
    assert password == "" or password not in error


def test_untrusted_certificate(served, tmp_path):
    servers, _ = served
    empty = tmp_path / "empty.pem"
    empty.write_text("")
    _, _, error = live(servers, "/auth/service.git", "https", user=USER, password=PASSWORD,
                       env={"SSL_CERT_FILE": str(empty), "SSL_CERT_DIR": str(tmp_path)})
    assert error.startswith(f'Get "https://{USER}@127.0.0.1:{servers.tls_port}/auth/service.git/info/refs')
    assert "certificate" in error
    assert PASSWORD not in error


def test_refused_connection():
    from conftest import free_port
    port = free_port()
    _, _, error = session(f"http://{USER}:{PASSWORD}@127.0.0.1:{port}/git/x.git")
    assert error.startswith(f'Get "http://{USER}@127.0.0.1:{port}/git/x.git/info/refs')
    assert PASSWORD not in error


def test_parallel_https_sessions(served, tmp_path):
    servers, tip = served
    results = live(servers, "/auth/service.git", "https", user=USER, password=PASSWORD,
                   request=shallow_request(tip), parallel=12)
    assert [error for _, _, error in results] == [None] * 12
    for i, (_, response, _) in enumerate(results):
        assert "README.md" in check_shallow_pack(response, tip, tmp_path / str(i))


@pytest.mark.parametrize("scheme,path,user,password", [
    ("http", "/git/service.git", "", ""),
    ("https", "/auth/service.git", USER, PASSWORD),
    ("https", "/moved/service.git", "", ""),
])
def test_fetch_driver_over_http(served, tmp_path, scheme, path, user, password):
    servers, tip = served
    pack, _, error = live(servers, path, scheme, user=user, password=password,
                          fetch="refs/heads/develop")
    assert error is None
    assert "src/app.js" in check_pack(pack, tip, tmp_path)


def test_fetch_driver_sees_http_failures(served):
    servers, _ = served
    _, _, error = live(servers, "/auth/service.git", "https", user=USER, password="no-" + PASSWORD,
                       fetch="refs/heads/develop")
    assert error == "authorization required"


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_request_after_the_server_dropped_the_idle_connection(served, tmp_path, scheme):
    """lighttpd closes a keep-alive connection idle for five seconds. A request that would reuse it
    goes out on a fresh connection instead; over HTTPS (HTTP/2 with this libcurl) reusing it failed
    with "Error in the HTTP2 framing layer" every time."""
    servers, tip = served
    _, response, error = live(servers, "/git/service.git", scheme, request=shallow_request(tip),
                              env={"VT_IDLE_SECONDS": "6"})
    assert error is None
    assert "README.md" in check_shallow_pack(response, tip, tmp_path)
