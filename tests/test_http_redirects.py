"""Redirects over smart HTTP, followed as git follows them (the reference advertisement's request only,
at most 20 hops, the answer's URL the base of the later requests), with the URL's credentials kept to
its own scheme, host and port. Two lighttpd servers run git http-backend on loopback: "home", named by
the manifest, redirects to "other"; both log the Authorization header of every request."""
import time
import urllib.error
import urllib.request
import uuid

import pytest

from conftest import free_port, git
from support.servers_http import PASSWORD, USER, HttpServers, make_source_repo
from support.setup_e2e import assert_fatal, assert_secret_kept, assert_sound_clone, run_setup

# A password that a redirect's Location carries: sent nowhere, shown nowhere.
LEAKED = "m4llory-Pw"
HOPS = 21
REFS = "info/refs?service=git-upload-pack"


def home_conf(other):
    return lambda server: _home_conf(other, server.root)


def _home_conf(other, root):
    rules = [
        f'"^/away/(.*)$" => "http://127.0.0.1:{other}/git/$1"',
        f'"^/away-auth/(.*)$" => "http://127.0.0.1:{other}/auth/$1"',
        f'"^/leaky/(.*)$" => "http://mallory:{LEAKED}@127.0.0.1:{other}/git/$1"',
        f'"^/ping/(.*)$" => "http://127.0.0.1:{other}/pong/$1"',
        '"^/renamed/(.*)$" => "/auth/$1"',
        '"^/loop/(.*)$" => "/loop/$1"',
        '"^/hop1/(.*)$" => "/auth/$1"',
    ] + [f'"^/hop{n}/(.*)$" => "/hop{n - 1}/$1"' for n in range(2, HOPS + 1)]
    return f"""
url.redirect += ({", ".join(rules)})
alias.url += ("/postaway" => "/usr/lib/git-core/git-http-backend")
$HTTP["url"] =~ "^/postaway/" {{
  cgi.assign = ("" => "")
  setenv.add-environment = ("GIT_PROJECT_ROOT" => "{root}", "GIT_HTTP_EXPORT_ALL" => "")
  auth.require = ("" => ("method" => "basic", "realm" => "git", "require" => "valid-user"))
}}
$HTTP["request-method"] == "POST" {{
  url.redirect = ("^/postaway/(.*)$" => "http://127.0.0.1:{other}/git/$1")
  url.redirect-code = 307
}}
"""


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    home_port, other_port = free_port(), free_port()
    other = HttpServers(port=other_port, log_auth=True,
                        extra_conf=f'url.redirect += ("^/pong/(.*)$" => "http://127.0.0.1:{home_port}/ping/$1")')
    try:
        home = HttpServers(port=home_port, log_auth=True, extra_conf=home_conf(other_port))
    except BaseException:
        other.stop()
        raise
    try:
        source = make_source_repo(tmp_path_factory.mktemp("src") / "service")
        tip = git("rev-parse", "develop", cwd=source).strip()
        yield home, other, source, tip
    finally:
        home.stop()
        other.stop()


def requests(server, repo):
    """(path, Authorization) of every request for repo that server logged, in order."""
    lines = server.access_log.read_text().splitlines() if server.access_log.exists() else []
    return [(line.split("|")[0], line.split("|")[-1]) for line in lines if f"/{repo}/" in line]


def settle(*servers):
    """Waits until every request made so far is in the servers' logs: lighttpd logs a request as it
    ends, one after another, so a marker request asked now comes after them."""
    for server in servers:
        marker = f"/settled-{uuid.uuid4().hex}"
        try:
            urllib.request.urlopen(server.url(marker), timeout=10).read()
        except urllib.error.HTTPError:
            pass
        deadline = time.monotonic() + 10
        while marker not in server.access_log.read_text() and time.monotonic() < deadline:
            time.sleep(0.02)


CLONED, AUTH_REQUIRED = "cloned", "authorization required"


@pytest.mark.parametrize("case,scheme,prefix,expected", [
    # Another origin answers the advertisement and the POSTs, without the credentials.
    ("away", "http", "away", CLONED),
    ("downgrade", "https", "away", CLONED),  # https -> http, as git allows it
    ("away-auth", "http", "away-auth", AUTH_REQUIRED),
    ("leaky", "http", "leaky", CLONED),  # the Location's own userinfo is not used either
    # A renamed repository on the same server keeps them.
    ("renamed", "http", "renamed", CLONED),
    ("hops", "http", "hop20", CLONED),
    ("hops-over", "http", "hop21", 'Get "{url}/' + REFS + '": stopped after 20 redirects'),
    ("loop", "http", "loop",
     'Get "{url}/' + REFS + '": redirect loop: redirected back to "{bare}/' + REFS + '"'),
    ("ping", "http", "ping",
     'Get "{url}/' + REFS + '": redirect loop: redirected back to "{bare}/' + REFS + '"'),
    # Only the first request follows: a redirect answering the POST is an unexpected status.
    ("postaway", "http", "postaway",
     'unexpected client error: unexpected requesting "{url}/git-upload-pack" status code: 307'),
])
def test_redirect(pair, tmp_path, case, scheme, prefix, expected):
    home, other, source, tip = pair
    repo = f"{case}.git"
    for server in (home, other):
        if not (server.root / repo).exists():
            server.add_repo(repo, source)
    url = home.url(f"{prefix}/{repo}", scheme, f"{USER}:{PASSWORD}@")
    shown = home.url(f"{prefix}/{repo}", scheme, f"{USER}@")
    bare = home.url(f"{prefix}/{repo}", scheme)
    out = run_setup(tmp_path, {"svc": url}, env={"SSL_CERT_FILE": home.ca_file})
    target = tmp_path / "target"
    if expected == CLONED:
        assert out.returncode == 0, out.stderr
        assert_sound_clone(target / "svc", tip, url)
    else:
        assert_fatal(out, expected.format(url=shown, bare=bare))
        assert git("config", "remote.origin.url", cwd=target / "svc").strip() == shown
    settle(home, other)
    assert_secret_kept(PASSWORD, out, target)
    assert_secret_kept(LEAKED, out, target)
    # The other server never sees an Authorization header.
    assert all(auth == "-" for _, auth in requests(other, repo)), requests(other, repo)
    seen_home = requests(home, repo)
    if case in ("away", "downgrade", "leaky", "ping"):
        assert [path for path, _ in requests(other, repo)][-1:] and seen_home[0][1] != "-"
    if case in ("renamed", "hops"):
        # Every hop and the POSTs at the end went to the URL's own origin, with the credentials.
        assert any(path.endswith("/git-upload-pack") for path, _ in seen_home)
        assert all(auth.startswith("Basic ") for _, auth in seen_home), seen_home
    if case == "loop":
        assert len(seen_home) == 1, seen_home  # stopped at the first repeat, not after 20 hops
    if case == "postaway":
        assert requests(other, repo) == []
        assert [path for path, _ in seen_home] == [f"/postaway/{repo}/info/refs", f"/postaway/{repo}/git-upload-pack"]
