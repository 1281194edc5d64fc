"""A static npm registry on loopback: package documents and tarballs that the tests make, served
the way yarn 1 fetches them (GET /NAME for the document, GET the document's dist.tarball)."""
import base64
import hashlib
import io
import json
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def _tarball(name, version, files):
    """The .tgz of one package: package.json and files under "package/", as npm packs them."""
    manifest = json.dumps({"name": name, "version": version, "main": "index.js"}).encode()
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for path, data in [("package.json", manifest)] + sorted(files.items()):
            info = tarfile.TarInfo("package/" + path)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 499162500
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class Registry:
    """packages: {name: {relative path: bytes}}, each published as version 1.0.0."""

    VERSION = "1.0.0"

    def __init__(self, packages):
        self.packages = packages
        self.tarballs = {name: _tarball(name, self.VERSION, files) for name, files in packages.items()}
        registry = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                body = registry._answer(self.path)
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _answer(self, path):
        path = path.split("?")[0].lstrip("/")
        if path.endswith(".tgz"):
            name = path.split("/-/")[0]
            return self.tarballs.get(name)
        if path not in self.tarballs:
            return None
        tgz = self.tarballs[path]
        version = {
            "name": path, "version": self.VERSION, "main": "index.js",
            "dist": {
                "tarball": f"{self.url}{path}/-/{path}-{self.VERSION}.tgz",
                "shasum": hashlib.sha1(tgz).hexdigest(),
                "integrity": "sha512-" + base64.b64encode(hashlib.sha512(tgz).digest()).decode(),
            },
        }
        return json.dumps({"name": path, "dist-tags": {"latest": self.VERSION},
                           "versions": {self.VERSION: version}}).encode()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
