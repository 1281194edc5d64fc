"""lighttpd serving repositories through git http-backend on loopback, over HTTP and HTTPS.

Paths under one server:
  /git/<repo>            smart HTTP, open to all
  /auth/<repo>           the same repositories behind Basic auth (USER / PASSWORD)
  /denied/<repo>         refused with 403
  /status/<code>/<repo>  a tiny CGI answering with that status
  /dumb/<repo>           static files only: the dumb protocol
  /moved/<repo>          a 301 to /git/<repo>
  /traced/<repo>         as /git, upload-pack's packets traced to trace("v2")
  /v0/<repo>             as /git for a server that speaks version 0 only (GIT_PROTOCOL set empty,
                         which http-backend leaves in place of the client's Git-Protocol header),
                         traced to trace("v0")
Advertisements are compressed for clients that accept it. The HTTPS listener serves the same paths with a certificate signed by a test CA (ca_file). The
access log (access_log) has one line per request: "<path>|<Accept-Encoding>|<Content-Encoding>|<bytes
sent>"; with log_auth it has a fifth field, the request's Authorization header ("-" when none), and
each line is there as soon as its request is over. extra_conf, a text or a function of the servers
giving one, is lighttpd configuration added at the end (redirects of a test's own).
"""
import os
import shutil
import subprocess
import tempfile
import time
import socket
from pathlib import Path

import pytest

from conftest import free_port, git, stop_process

BACKEND = "/usr/lib/git-core/git-http-backend"
USER = "alice"
PASSWORD = "s3cr3t-Pa55"

STATUS_CGI = """#!/bin/sh
code=$(printf '%s' "$PATH_INFO" | cut -d/ -f2)
printf 'Status: %s Test\\r\\nContent-Type: text/plain\\r\\n\\r\\nstatus %s\\n' "$code" "$code"
"""


def _wait_port(port, deadline=10.0):
    end = time.time() + deadline
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"server on port {port} did not start")


def make_test_ca(directory, host="127.0.0.1"):
    """A CA and a server certificate for host signed by it; returns (ca_file, server_pem)."""
    d = Path(directory)
    run = lambda *a: subprocess.run(a, check=True, capture_output=True, cwd=d)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
        "-out", "ca.pem", "-days", "2", "-subj", "/CN=velmora test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
        "-out", "server.csr", "-subj", f"/CN={host}")
    (d / "ext.cnf").write_text(f"subjectAltName=IP:{host},DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext.cnf")
    (d / "server.pem").write_bytes((d / "server.crt").read_bytes() + (d / "server.key").read_bytes())
    return str(d / "ca.pem"), str(d / "server.pem")


class HttpServers:
    def __init__(self, port=None, extra_conf="", log_auth=False):
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-http-"))
        self.root = self.dir / "repos"
        self.www = self.dir / "www"
        self.root.mkdir()
        (self.www / "dumb").mkdir(parents=True)
        self.port = port or free_port()
        self.tls_port = free_port()
        self.ca_file, pem = make_test_ca(self.dir)
        status_cgi = self.dir / "status.cgi"
        status_cgi.write_text(STATUS_CGI)
        status_cgi.chmod(0o755)
        (self.dir / "users").write_text(f"{USER}:{PASSWORD}\n")
        conf = self.dir / "lighttpd.conf"
        auth_field = "|%{Authorization}i" if log_auth else ""
        extra_conf = extra_conf(self) if callable(extra_conf) else extra_conf
        # Through a pipe the lines arrive as each request ends; a log file is written in batches.
        log_target = f"|/bin/cat >> {self.dir}/access.log" if log_auth else f"{self.dir}/access.log"
        conf.write_text(f"""
server.modules = ("mod_access", "mod_alias", "mod_redirect", "mod_setenv", "mod_auth",
                  "mod_authn_file", "mod_deflate", "mod_cgi", "mod_openssl", "mod_accesslog")
accesslog.filename = "{log_target}"
accesslog.format = "%U|%{{Accept-Encoding}}i|%{{Content-Encoding}}o|%O{auth_field}"
server.document-root = "{self.www}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.dir}/error.log"
server.max-request-size = 0
mimetype.assign = ("" => "text/plain")
$SERVER["socket"] == "127.0.0.1:{self.tls_port}" {{
  ssl.engine = "enable"
  ssl.pemfile = "{pem}"
}}
auth.backend = "plain"
auth.backend.plain.userfile = "{self.dir}/users"
alias.url = ("/git" => "{BACKEND}", "/auth" => "{BACKEND}", "/status" => "{status_cgi}",
             "/traced" => "{BACKEND}", "/v0" => "{BACKEND}")
deflate.mimetypes = ("application/x-git-upload-pack-advertisement")
deflate.allowed-encodings = ("gzip", "deflate")
url.redirect = ("^/moved/(.*)$" => "/git/$1")
url.redirect-code = 301
$HTTP["url"] =~ "^/denied(/|$)" {{
  url.access-deny = ("")
}}
$HTTP["url"] =~ "^/(git|auth)(/|$)" {{
  cgi.assign = ("" => "")
  setenv.add-environment = ("GIT_PROJECT_ROOT" => "{self.root}", "GIT_HTTP_EXPORT_ALL" => "")
}}
$HTTP["url"] =~ "^/auth(/|$)" {{
  auth.require = ("" => ("method" => "basic", "realm" => "git", "require" => "valid-user"))
}}
$HTTP["url"] =~ "^/traced/" {{
  cgi.assign = ("" => "")
  setenv.add-environment = ("GIT_PROJECT_ROOT" => "{self.root}", "GIT_HTTP_EXPORT_ALL" => "",
                            "GIT_TRACE_PACKET" => "{self.trace('v2')}")
}}
$HTTP["url"] =~ "^/v0/" {{
  cgi.assign = ("" => "")
  setenv.add-environment = ("GIT_PROJECT_ROOT" => "{self.root}", "GIT_HTTP_EXPORT_ALL" => "",
                            "GIT_PROTOCOL" => "", "GIT_TRACE_PACKET" => "{self.trace('v0')}")
}}
$HTTP["url"] =~ "^/status(/|$)" {{
  cgi.assign = ("" => "")
}}
{extra_conf}
""")
        self.proc = subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", str(conf)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        _wait_port(self.port)
        _wait_port(self.tls_port)

    def trace(self, version):
        """The packet trace of upload-pack behind /traced ("v2") or /v0 ("v0")."""
        return self.dir / f"trace-{version}"

    @property
    def access_log(self):
        return self.dir / "access.log"

    def url(self, path, scheme="http", userinfo=""):
        port = self.tls_port if scheme == "https" else self.port
        return f"{scheme}://{userinfo}127.0.0.1:{port}/{path.lstrip('/')}"

    def add_repo(self, name, source):
        """A bare copy of the repository at source, served at /git/name and /auth/name."""
        target = self.root / name
        git("clone", "--bare", "-q", str(source), str(target))
        return target

    def add_dumb_repo(self, name, source):
        target = self.www / "dumb" / name
        git("clone", "--bare", "-q", str(source), str(target))
        git("update-server-info", cwd=target)
        return target

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def http_servers():
    servers = HttpServers()
    try:
        yield servers
    finally:
        servers.stop()


def make_source_repo(path, branches=("develop", "main"), files=None):
    """A small work repository with a couple of commits on each branch."""
    path = Path(path)
    path.mkdir(parents=True)
    git("init", "-q", "-b", branches[0], str(path))
    files = files or {"README.md": "hello\n", "src/app.js": "console.log('hi')\n"}
    for name, text in files.items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        (path / name).write_text(text)
    git("add", "-A", cwd=path)
    git("commit", "-q", "-m", "first", cwd=path)
    (path / "CHANGES").write_text("second\n")
    git("add", "-A", cwd=path)
    git("commit", "-q", "-m", "second", cwd=path)
    for branch in branches[1:]:
        git("branch", branch, cwd=path)
    return path
