"""A TCP relay on loopback in front of a real server (git daemon, lighttpd) that stops passing the
server's bytes on at a chosen point while keeping the connection open: a server or network gone
silent, as the client meets it.

    with StallingRelay(daemon.port, Stall.MID_PACK) as relay:
        url = f"git://127.0.0.1:{relay.port}/repo.git"

Stall.AT_START passes nothing of the server's answer (silent before the reference advertisement);
Stall.MID_PACK passes the answer up to a few hundred bytes past the pack's "PACK" signature;
Stall.TRICKLE passes everything, but in small pieces `pause` seconds apart (or as far apart as the
server takes, when it is slower): never silent for long, yet slow overall. The client's bytes always reach the server. A connection ends
when the client closes it.
"""
import enum
import socket
import threading
import time


class Stall(enum.Enum):
    AT_START = "at start"
    MID_PACK = "mid pack"
    TRICKLE = "trickle"


PAST_PACK_SIGNATURE = 300


class StallingRelay:
    def __init__(self, server_port, stall, pause=0.4, piece=4096):
        self.server_port = server_port
        self.stall = stall
        self.pause = pause
        self.piece = piece
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.lock = threading.Lock()
        self.stalled = threading.Event()  # set once a connection has gone silent

    def __enter__(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        for sock in [self.listener, *self.sockets]:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            with self.lock:
                self.sockets += [client, server]
            threading.Thread(target=self._forward, args=(client, server), daemon=True).start()
            threading.Thread(target=self._answer, args=(server, client), daemon=True).start()

    @staticmethod
    def _forward(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _answer(self, server, client):
        """The server's bytes, passed on up to the stall point; past it they are read and dropped."""
        budget = None if self.stall != Stall.AT_START else 0
        seen = b""
        last_sent = time.monotonic()
        try:
            while data := server.recv(self.piece if self.stall == Stall.TRICKLE else 65536):
                if self.stall == Stall.MID_PACK and budget is None:
                    seen = seen[-3:] + data
                    if (at := seen.find(b"PACK")) >= 0:
                        # Where the signature starts in data (before it, when it began in the
                        # previous piece), and a little of the pack after it.
                        budget = at - (len(seen) - len(data)) + PAST_PACK_SIGNATURE
                if budget is not None:
                    data = data[:max(budget, 0)]
                    budget -= len(data)
                    if budget <= 0:
                        self.stalled.set()
                if self.stall == Stall.TRICKLE:
                    # Paced from the previous piece, so the server's own thinking counts in the pause.
                    time.sleep(max(0.0, last_sent + self.pause - time.monotonic()))
                if data:
                    client.sendall(data)
                    last_sent = time.monotonic()
        except OSError:
            pass
