"""A server that lies, floods or hangs up mid-way: each case ends in a clear fatal error (status 2,
one line of text) in bounded time and memory, the destination keeps only its .git, and the password
of the URL appears nowhere, neither in the output nor on disk."""
import os
import re
import subprocess
import time
import zlib
from pathlib import Path

import pytest

from conftest import binary_path
from support.hostile_server import (DELIM, FLUSH, NAK, HostileServer, advertisement, blob, commit_pack, entry,
                                   ofs_distance, pack, pkt, shallow_update, side_band, v2_capabilities, v2_refs)

PASSWORD = "Hunter2-pw-7f3a"
# Far more than the client may hold at once; the cases below send more than this to prove it.
MEMORY_LIMIT_MB = 100
TIME_LIMIT = 60


def run_clone(url, work, progress):
    """Runs `velmora develop setup --no-deps` on a manifest whose one dependency, svc, lives at url;
    returns (status, stdout path, stderr text after setup's "true" line, max RSS in MB)."""
    target = work / "target"
    target.mkdir()
    (work / "velmora.yml").write_text(f"name: hostile\ndependencies:\n  svc:\n    repository: {url}\n")
    # GNU time reports the peak of its own child alone; a child forked straight from this (large)
    # test process would carry the test process's peak across exec in its ru_maxrss.
    rss_path = work / "maxrss"
    args = ["/usr/bin/time", "-q", "-f", "%M", "-o", str(rss_path),
            binary_path(), "develop", "setup", "--no-deps", "--config", str(work / "velmora.yml"),
            "--target", str(target)] + (["--progress"] if progress else [])
    out_path = work / "stdout"
    env = dict(os.environ)
    env.pop("TERM", None)
    with open(out_path, "wb") as out, open(work / "stderr", "wb") as err:
        child = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + TIME_LIMIT
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                child.kill()
                child.wait()
                pytest.fail("the clone did not end in time")
            time.sleep(0.02)
    child.returncode = os.waitstatus_to_exitcode(status)
    stderr = (work / "stderr").read_text(errors="replace")
    assert stderr.startswith("true\n"), stderr
    rss_kb = int(rss_path.read_text().split()[-1])
    return child.returncode, out_path, stderr[len("true\n"):], rss_kb // 1024


def count_byte(path, byte):
    total = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            total += chunk.count(byte)
    return total


def honest_until(*answer):
    """Advertises and negotiates honestly, then sends the given pieces of the answer."""

    def scenario(session):
        session.send(advertisement())
        session.negotiate()
        for piece in answer:
            session.send(piece)

    return scenario


def hostile_tree(*tree):
    """An honest session whose commit has a tree git would refuse to check out."""
    tip, data = commit_pack(tree)

    def scenario(session):
        session.send(advertisement(tip))
        session.read_until(b"")
        session.send(shallow_update(tip))
        session.read_until(b"done\n")
        session.send(NAK + side_band(data) + FLUSH)

    return scenario


def v2_until(*answer):
    """Speaks version 2 honestly up to the fetch command, then sends the given pieces of the answer."""

    def scenario(session):
        assert b"\0\0version=2\0" in session.first_line
        session.send(v2_capabilities())
        session.command()  # ls-refs
        session.send(v2_refs())
        session.command()  # fetch
        for piece in answer:
            session.send(piece)

    return scenario


def hangs_up_after(last, *pieces):
    """Sends pieces, reads the client's request up to its line last, and closes the connection."""

    def scenario(session):
        for piece in pieces:
            session.send(piece)
        session.read_until(last)
        session.close()

    return scenario


def refs_only(data):
    """Sends data in place of the advertisement."""
    return lambda session: session.send(data)


# A blob that declares 16 bytes and inflates to 256 MiB: stopped at the declared size.
def _bomb():
    deflater = zlib.compressobj(9)
    zeros = bytes(1 << 20)
    return b"".join(deflater.compress(zeros) for _ in range(256)) + deflater.flush()


BOMB = _bomb()
PACK = pack([blob(b"hello\n" * 1000), blob(os.urandom(200_000))])

CASES = [
    ("advertisement without capabilities", refs_only(pkt("not a reference line\n") + FLUSH),
     r'protocol error: bad reference advertisement line "not a reference line"'),
    ("advertisement with a bad object name", refs_only(pkt("g" * 40 + " HEAD\0shallow\n") + FLUSH),
     r'protocol error: bad reference advertisement line "g{40} HEAD\\x00shallow"'),
    ("pkt-line length beyond the maximum", refs_only(b"ffff" + b"x" * 70000),
     r'protocol error: bad pkt-line length "ffff"'),
    ("pkt-line length that is not hexadecimal", refs_only(b"\xff\xfe12" + b"x" * 100),
     r'protocol error: bad pkt-line length "\\xff\\xfe12"'),
    ("longest pkt-line promised, then the end", refs_only(b"fff0" + b"x" * 100),
     r"the server closed the connection in the middle of a pkt-line"),
    ("absurd length inside the answer", honest_until(b"ffff" + b"\x01" * 70000),
     r'protocol error: bad pkt-line length "ffff"'),
    ("pack claiming 2^32 - 1 objects",
     honest_until(NAK, side_band(b"PACK\0\0\0\2\xff\xff\xff\xff" + b"\0" * 1000), FLUSH),
     r"pack claims too many objects \(4294967295\)"),
    ("zlib bomb", honest_until(NAK, side_band(pack([entry(3, 16, BOMB)])), FLUSH),
     r"zlib stream inflates past its declared size"),
    ("delta whose base is itself",
     honest_until(NAK, side_band(pack([entry(6, 4, zlib.compress(b"\x04\x04\x90\x04"),
                                                         ofs_distance(0))])), FLUSH),
     r"delta base offset is outside the pack at offset 12"),
    ("ref deltas on each other",
     honest_until(NAK, side_band(pack([
         entry(7, 4, zlib.compress(b"\x04\x04\x90\x04"), bytes.fromhex("11" * 20)),
         entry(7, 4, zlib.compress(b"\x04\x04\x90\x04"), bytes.fromhex("22" * 20))])), FLUSH),
     r"delta base (1111|2222)[0-9a-f]{36} is not in the pack, or its deltas form a loop"),
    ("connection closed in the middle of the pack", honest_until(NAK, side_band(PACK[:len(PACK) // 2])),
     r"the server closed the connection in the middle of the pack"),
    ("connection closed after the request (dulwich refusing a client)", hangs_up_after(b"done\n", advertisement()),
     r"the server closed the connection during the shallow update"),
    ("version 2: connection closed after the ls-refs request", hangs_up_after(b"", v2_capabilities()),
     r"the server closed the connection during the reference listing"),
    ("version 2: ERR in the fetch answer", v2_until(pkt("ERR upload-pack: not our ref\n")),
     r"unexpected error: upload-pack: not our ref"),
    ("version 2: error band in the pack",
     v2_until(pkt("packfile\n"), side_band(PACK[:100]), pkt(b"\x03upload-pack: out of memory\n")),
     r"unexpected error: upload-pack: out of memory"),
    ("version 2: connection closed in the middle of the pack",
     v2_until(pkt("shallow-info\n"), pkt(f"shallow {'1' * 40}\n"), DELIM, pkt("packfile\n"),
              side_band(PACK[:len(PACK) // 2])),
     r"the server closed the connection in the middle of the pack"),
    ("thin pack whose delta base is nowhere",
     honest_until(NAK, side_band(pack([entry(7, 4, zlib.compress(b"\x04\x04\x90\x04"), bytes.fromhex("33" * 20))])),
                  FLUSH),
     r"delta base 3{40} is not in the pack, or its deltas form a loop"),
    ("connection closed in the middle of a pkt-line",
     honest_until(NAK, side_band(PACK)[:len(PACK) // 2]),
     r"the server closed the connection in the middle of a pkt-line"),
    ("tree planting a .git directory", hostile_tree((b"100644", b"ok", b"fine\n"), (b"40000", b".GIT", b"")),
     r'invalid tree entry "\.GIT": names the repository directory'),
    ("tree entry climbing out", hostile_tree((b"100644", b"../evil", b"x\n")),
     r'invalid tree entry "\.\./evil": name contains "/"'),
    ("error from the server during the transfer",
     honest_until(NAK, side_band(PACK[:100]), pkt(b"\x03upload-pack: out of memory\n")),
     r"unexpected error: upload-pack: out of memory"),
]


@pytest.mark.parametrize("scenario, error", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hostile_server_fails_cleanly(tmp_path, scenario, error):
    with HostileServer(scenario) as server:
        status, out_path, stderr, rss = run_clone(server.url(PASSWORD), tmp_path, progress=False)
    check_failure(tmp_path, status, out_path, stderr, rss, error)
    assert not server.errors


def check_failure(work, status, out_path, stderr, rss, error):
    assert status == 2, stderr
    assert re.fullmatch(error + r"\n", stderr), stderr
    assert rss < MEMORY_LIMIT_MB, f"peak RSS {rss} MB"
    destination = work / "target" / "svc"
    assert sorted(os.listdir(destination)) == [".git"]
    assert sorted(os.listdir(work / "target")) == [".gitignore", "svc"]
    assert (work / "target" / ".gitignore").read_bytes() == b""
    password = PASSWORD.encode()
    assert password not in Path(out_path).read_bytes()[:1 << 20]
    assert PASSWORD not in stderr
    for path in destination.rglob("*"):
        if path.is_file():
            assert password not in path.read_bytes(), path


PROGRESS_BYTES = 128 << 20


def test_endless_progress_line_streams_through(tmp_path):
    """128 MiB of progress text without a line break reaches standard output while the server is
    still sending: the server waits until it has all arrived before it reports its error."""
    out_path = tmp_path / "stdout"
    arrived = []

    def scenario(session):
        session.send(advertisement())
        session.negotiate()
        session.send(NAK)
        chunk = pkt(b"\x02" + b"#" * 65515)
        sent = 0
        while sent < PROGRESS_BYTES:
            session.send(chunk)
            sent += 65515
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if out_path.exists() and out_path.stat().st_size >= sent:
                arrived.append(sent)
                break
            time.sleep(0.05)
        session.send(pkt(b"\x03giving up\n"))

    with HostileServer(scenario) as server:
        status, out_path, stderr, rss = run_clone(server.url(PASSWORD), tmp_path, progress=True)
    assert arrived, "the progress text was held back"
    check_failure(tmp_path, status, out_path, stderr, rss, r"unexpected error: giving up")
    sent = -(-PROGRESS_BYTES // 65515) * 65515
    assert count_byte(out_path, b"#") == sent
    assert not server.errors
