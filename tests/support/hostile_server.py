"""A scripted git:// server on loopback that misbehaves on purpose, for the hostile-server tests.

    with HostileServer(scenario) as server:
        url = server.url("secret")          # git://hostile:secret@127.0.0.1:PORT/repo.git

A scenario is a function scenario(session) that writes whatever it likes: session.send(bytes),
session.read_until(line) to take the client's pkt-lines, session.negotiate() for the honest part of
a depth-1 fetch, session.close() for an abrupt end. Helpers below build the honest parts (advertisement, shallow update, side-band, packs), so a
scenario can be honest up to the point where it lies.
"""
import hashlib
import socket
import struct
import threading
import zlib

TIP = "1234567890abcdef1234567890abcdef12345678"
CAPABILITIES = "multi_ack_detailed side-band-64k ofs-delta shallow no-progress symref=HEAD:refs/heads/develop"


def pkt(data):
    data = data.encode() if isinstance(data, str) else data
    return b"%04x" % (len(data) + 4) + data


FLUSH = b"0000"


def advertisement(tip=TIP, capabilities=CAPABILITIES):
    """A well-formed protocol-v0 advertisement of HEAD and refs/heads/develop."""
    return (pkt(f"{tip} HEAD\0{capabilities}\n") + pkt(f"{tip} refs/heads/develop\n") + FLUSH)


def shallow_update(tip=TIP):
    """The server's answer to "deepen 1": the tip is shallow."""
    return pkt(f"shallow {tip}\n") + FLUSH


NAK = pkt("NAK\n")
DELIM = b"0001"


def v2_capabilities():
    """A protocol-version-2 capability advertisement, as git 2.39 sends it."""
    return (pkt("version 2\n") + pkt("agent=git/2.39.5\n") + pkt("ls-refs=unborn\n") +
            pkt("fetch=shallow wait-for-done\n") + pkt("object-format=sha1\n") + FLUSH)


def v2_refs(tip=TIP):
    """An ls-refs answer naming HEAD and refs/heads/develop."""
    return pkt(f"{tip} HEAD symref-target:refs/heads/develop\n") + pkt(f"{tip} refs/heads/develop\n") + FLUSH


def side_band(data, band=1, size=65515):
    """data cut into side-band-64k pkt-lines of one band."""
    return b"".join(pkt(bytes([band]) + data[at:at + size]) for at in range(0, len(data), size))


def entry(kind, size, body, base=b""):
    """One pack entry: type and declared size, a delta's base reference, then body as given."""
    first = kind << 4 | (size & 0x0F)
    size >>= 4
    header = bytearray()
    while size:
        header.append(first | 0x80)
        first = size & 0x7F
        size >>= 7
    header.append(first)
    return bytes(header) + base + body


def ofs_distance(distance):
    """The base-offset encoding of an ofs-delta."""
    out = bytearray([distance & 0x7F])
    distance >>= 7
    while distance:
        distance -= 1
        out.insert(0, 0x80 | (distance & 0x7F))
        distance >>= 7
    return bytes(out)


def pack(entries, count=None):
    """A version-2 pack of the given entries with its SHA-1 trailer; count overrides the header."""
    body = b"PACK" + struct.pack(">II", 2, len(entries) if count is None else count) + b"".join(entries)
    return body + hashlib.sha1(body).digest()


def blob(data):
    return entry(3, len(data), zlib.compress(data))


def object_id(kind, data):
    return hashlib.sha1(b"%s %d\0" % (kind, len(data)) + data).digest()


def commit_pack(tree):
    """A pack of one commit whose tree holds the given (mode, name, data) entries, each a blob;
    returns (the commit's hex id, the pack)."""
    entries, tree_data = [], b""
    for mode, name, data in tree:
        entries.append(blob(data))
        tree_data += b"%s %s\0" % (mode, name) + object_id(b"blob", data)
    commit = b"tree " + object_id(b"tree", tree_data).hex().encode() + b"\n" + \
        b"author A <a@example.com> 0 +0000\ncommitter A <a@example.com> 0 +0000\n\nhostile\n"
    entries += [entry(2, len(tree_data), zlib.compress(tree_data)), entry(1, len(commit), zlib.compress(commit))]
    return object_id(b"commit", commit).hex(), pack(entries)


class Session:
    """One client connection as the scenario sees it."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""
        self.first_line = self._read_pkt()  # "git-upload-pack /repo.git\0host=...\0"

    def _read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _read_pkt(self):
        """The payload of the next pkt-line; b"" for a flush-pkt, DELIM for a delim-pkt."""
        length = int(self._read_exact(4), 16)
        if length == 1:
            return DELIM
        return b"" if length < 4 else self._read_exact(length - 4)

    def read_until(self, last):
        """The client's pkt-lines up to and including last (b"" for a flush-pkt)."""
        lines = []
        while True:
            line = self._read_pkt()
            lines.append(line)
            if line == last:
                return lines

    def negotiate(self):
        """The honest part of a depth-1 fetch: wants and deepen up to the flush-pkt, the shallow
        update, then the client's "done" (git sends it only after reading the shallow update)."""
        self.read_until(b"")
        self.send(shallow_update())
        self.read_until(b"done\n")

    def command(self):
        """The client's next version-2 command request, up to its flush-pkt."""
        return self.read_until(b"")

    def send(self, data):
        self.connection.sendall(data)

    def close(self):
        """Ends the connection at once (a reset rather than an orderly end when data is unread)."""
        self.connection.close()


class HostileServer:
    """Serves every connection on 127.0.0.1 with scenario, in a thread of its own."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.errors = []
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def url(self, password, path="repo.git"):
        return f"git://hostile:{password}@127.0.0.1:{self.port}/{path}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept() of the serving thread
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=10)

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed by __exit__
            with connection:
                try:
                    self.scenario(Session(connection))
                except (EOFError, OSError):
                    pass  # the client gave up first, which is what a hostile server earns
                except Exception as error:  # noqa: BLE001 - reported by the test
                    self.errors.append(error)
