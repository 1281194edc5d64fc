"""develop setup over smart HTTP and HTTPS, end to end, against lighttpd + git http-backend."""
import shutil
import subprocess

import pytest

from conftest import git
from support.servers_http import PASSWORD, USER, http_servers, make_source_repo  # noqa: F401  (fixture)
from support.setup_e2e import assert_fatal, assert_secret_kept, assert_sound_clone, run_setup, without_password

# In every failing URL; escaped, so that both its written and its decoded form are looked for.
SECRET = "pw-S3cret%2Fx"


@pytest.fixture(scope="module")
def served(http_servers, tmp_path_factory):
    source = make_source_repo(tmp_path_factory.mktemp("src") / "service")
    http_servers.add_repo("e2e-service.git", source)
    http_servers.add_dumb_repo("e2e-service.git", source)
    return http_servers, git("rev-parse", "develop", cwd=source).strip()


@pytest.fixture(scope="module")
def ca_dir(served, tmp_path_factory):
    """The test CA as a hashed certificate directory, the form SSL_CERT_DIR names."""
    directory = tmp_path_factory.mktemp("ca-dir")
    shutil.copy(served[0].ca_file, directory / "ca.pem")
    subprocess.run(["openssl", "rehash", str(directory)], check=True)
    return str(directory)


@pytest.mark.parametrize("scheme,path,userinfo,trust", [
    ("http", "git/e2e-service.git", "", "file"),
    ("https", "git/e2e-service.git", "", "file"),
    ("https", "git/e2e-service.git", "", "dir"),
    ("https", "auth/e2e-service.git", f"{USER}:{PASSWORD}@", "file"),
    ("http", "moved/e2e-service.git", "", "file"),
])
def test_clone(served, ca_dir, tmp_path, scheme, path, userinfo, trust):
    servers, tip = served
    url = servers.url(path, scheme, userinfo)
    if trust == "file":
        env, unset = {"SSL_CERT_FILE": servers.ca_file}, ("SSL_CERT_DIR",)
    else:
        env, unset = {"SSL_CERT_DIR": ca_dir}, ("SSL_CERT_FILE",)
    out = run_setup(tmp_path, {"api": url}, env=env, unset=unset)
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"true\n"
    target = tmp_path / "target"
    assert_sound_clone(target / "api", tip, url)
    assert (target / ".gitignore").read_text() == "api\n"
    assert_secret_kept(PASSWORD, out, target)


REFS = "info/refs?service=git-upload-pack"


@pytest.mark.parametrize("scheme,path,trusted,expected", [
    ("http", "auth/e2e-service.git", True, "authorization required"),
    ("https", "auth/e2e-service.git", True, "authorization required"),
    ("http", "git/missing.git", True, "repository not found"),
    ("https", "git/missing.git", True, "repository not found"),
    ("http", "denied/e2e-service.git", True,
     'unexpected client error: unexpected requesting "{url}/' + REFS + '" status code: 403'),
    ("https", "status/500/e2e-service.git", True,
     'unexpected client error: unexpected requesting "{url}/' + REFS + '" status code: 500'),
    ("https", "git/e2e-service.git", False,
     'Get "{url}/' + REFS + '": SSL certificate problem: unable to get local issuer certificate'),
    ("http", "dumb/e2e-service.git", True,
     'repository at "{url}" does not offer git\'s smart HTTP protocol (the dumb protocol is not supported)'),
])
def test_failure(served, tmp_path, scheme, path, trusted, expected):
    servers, _ = served
    url = servers.url(path, scheme, f"{USER}:{SECRET}@")
    # Untrusted: the system's root certificates alone, which don't know the test CA.
    env, unset = ({"SSL_CERT_FILE": servers.ca_file}, ()) if trusted else ({}, ("SSL_CERT_FILE", "SSL_CERT_DIR"))
    out = run_setup(tmp_path, {"api": url}, env=env, unset=unset)
    assert_fatal(out, expected.format(url=without_password(url)))
    target = tmp_path / "target"
    assert (target / ".gitignore").read_text() == ""
    assert git("config", "remote.origin.url", cwd=target / "api").strip() == without_password(url)
    assert_secret_kept(SECRET, out, target)
