"""dulwich's git:// and smart-HTTP servers on loopback, started from their server classes (the stock
`dulwich daemon` / `web-daemon` commands of 0.21 mishandle repository paths).

    /usr/bin/python3 dulwich_server.py git|http ROOT PORTFILE

serves every repository under ROOT on a free port of 127.0.0.1 and writes that port to PORTFILE.
"""
import os
import socketserver
import sys
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from dulwich.server import FileSystemBackend, TCPGitServer
from dulwich.web import make_wsgi_chain


class RootedBackend(FileSystemBackend):
    """FileSystemBackend joins the request's absolute path ("/svc.git") to its root, which yields the
    path itself and fails its own inside-the-root check (and the git:// server hands it bytes):
    serve it relative to the root."""

    def open_repository(self, path):
        if isinstance(path, bytes):
            path = path.decode()
        return super().open_repository(path.lstrip("/"))


class ThreadingGitServer(socketserver.ThreadingMixIn, TCPGitServer):
    daemon_threads = True


class ThreadingWsgiServer(socketserver.ThreadingMixIn, WSGIServer):
    daemon_threads = True


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def main():
    kind, root, port_file = sys.argv[1:4]
    backend = RootedBackend(root)
    if kind == "git":
        server = ThreadingGitServer(backend, "127.0.0.1", 0)
    else:
        server = make_server("127.0.0.1", 0, make_wsgi_chain(backend), server_class=ThreadingWsgiServer,
                             handler_class=QuietHandler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
