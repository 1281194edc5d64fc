#!/usr/bin/env python3
"""Serves the repositories under a directory over smart HTTP and HTTPS (lighttpd running git
http-backend, a test CA, as the end-to-end tests do) until stopped; for the benchmarks.

  httpServe.py ROOT INFO_FILE

Writes "HTTP_PORT HTTPS_PORT CA_DIRECTORY" to INFO_FILE once both listeners answer; CA_DIRECTORY
holds the CA certificate as ca.pem and under its hashed name, for GIT_SSL_CAINFO and SSL_CERT_DIR.
Repositories are at /git/<path below ROOT>. Stops lighttpd on SIGTERM or SIGINT.
"""
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from conftest import free_port, stop_process  # noqa: E402
from support.servers_http import BACKEND, _wait_port, make_test_ca  # noqa: E402


def main():
    root, info = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    work = Path(tempfile.mkdtemp(prefix="velmora-bench-http-"))
    ca_file, pem = make_test_ca(work)
    subprocess.run(["openssl", "rehash", str(work)], check=True, capture_output=True)
    port, tls_port = free_port(), free_port()
    conf = work / "lighttpd.conf"
    conf.write_text(f"""
server.modules = ("mod_alias", "mod_setenv", "mod_cgi", "mod_openssl")
server.document-root = "{work}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{work}/error.log"
server.max-request-size = 0
server.max-connections = 1024
$SERVER["socket"] == "127.0.0.1:{tls_port}" {{
  ssl.engine = "enable"
  ssl.pemfile = "{pem}"
}}
alias.url = ("/git" => "{BACKEND}")
$HTTP["url"] =~ "^/git(/|$)" {{
  cgi.assign = ("" => "")
  setenv.add-environment = ("GIT_PROJECT_ROOT" => "{root}", "GIT_HTTP_EXPORT_ALL" => "")
}}
""")
    proc = subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", str(conf)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        _wait_port(port)
        _wait_port(tls_port)
        info.write_text(f"{port} {tls_port} {work}\n")
        proc.wait()
    finally:
        stop_process(proc)


if __name__ == "__main__":
    main()
