"""A real `git upload-pack` exchange, recorded once and replayed by the scripted git:// server with
one fault at a time, so that velmora and real git meet the same bytes.

    exchange = record(repo, tip)                  # what git 2.39's upload-pack answers a depth-1 clone
    answer = exchange.v2_fetch                    # the fetch answer as a list of pkt-lines + the rest
    with HostileServer(replay_v2(exchange, faulty_answer)) as server: ...

The recording is made by running upload-pack in stateless-RPC mode (as git http-backend does) with
the requests a depth-1 clone of one branch sends; "no-progress" keeps the side band to the pack.
"""
import os
import subprocess
from dataclasses import dataclass

from support.hostile_server import DELIM, FLUSH, pkt, side_band


def upload_pack(repo, request=b"", version=2, advertise=False):
    env = dict(os.environ)
    env.pop("GIT_PROTOCOL", None)
    if version == 2:
        env["GIT_PROTOCOL"] = "version=2"
    args = ["git", "upload-pack", "--stateless-rpc"] + (["--advertise-refs"] if advertise else []) + [str(repo)]
    return subprocess.run(args, input=request, env=env, capture_output=True, check=True).stdout


def split_pkts(data):
    """data as pkt-lines up to and including "packfile\\n" (or the whole when there is none): a list
    of whole pkt-lines (length prefix included) and the bytes after them."""
    lines, at = [], 0
    while at < len(data):
        length = int(data[at:at + 4], 16)
        size = 4 if length < 4 else length
        lines.append(data[at:at + size])
        at += size
        if lines[-1][4:] == b"packfile\n":
            break
    return lines, data[at:]


@dataclass
class Exchange:
    tip: str
    v2_capabilities: bytes
    v2_refs: bytes
    v2_fetch: bytes  # shallow-info, packfile, the pack on the side band, flush
    v0_advertisement: bytes
    v0_shallow: bytes  # the shallow update and its flush-pkt
    v0_answer: bytes  # NAK, the pack on the side band, flush


def record(repo, tip):
    """The answers of git's own upload-pack in repo to a depth-1 clone of tip."""
    fetch = (pkt("command=fetch\n") + pkt("object-format=sha1\n") + DELIM + pkt("thin-pack\n") +
             pkt("no-progress\n") + pkt("ofs-delta\n") + pkt("deepen 1\n") + pkt(f"want {tip}\n") +
             pkt("done\n") + FLUSH)
    ls_refs = pkt("command=ls-refs\n") + pkt("object-format=sha1\n") + DELIM + pkt("peel\n") + pkt("symrefs\n") + FLUSH
    v0_request = (pkt(f"want {tip} side-band-64k ofs-delta shallow no-progress\n") + pkt("deepen 1\n") + FLUSH +
                  pkt("done\n"))
    v0 = upload_pack(repo, v0_request, version=0)
    # Read pkt-line by pkt-line: git writes "shallow <id>" without a line feed, so an id ending in
    # "0" runs into the flush-pkt and a search for "0000" would stop short of it.
    shallow_end = 0
    while v0[shallow_end:shallow_end + 4] != FLUSH:
        shallow_end += int(v0[shallow_end:shallow_end + 4], 16)
    shallow_end += len(FLUSH)
    return Exchange(tip=tip,
                    v2_capabilities=upload_pack(repo, version=2, advertise=True),
                    v2_refs=upload_pack(repo, ls_refs, version=2),
                    v2_fetch=upload_pack(repo, fetch, version=2),
                    v0_advertisement=upload_pack(repo, version=0, advertise=True),
                    v0_shallow=v0[:shallow_end], v0_answer=v0[shallow_end:])


def with_pack(answer, pack):
    """answer (a fetch answer or a version-0 one after the shallow update) with pack in place of the
    pack it carries."""
    lines, _ = split_pkts(answer)
    if lines[-1][4:] != b"packfile\n":  # version 0: NAK, then the side band at once
        lines = lines[:1]
    return b"".join(lines) + side_band(pack) + FLUSH


def insert_lines(answer, before, *lines):
    """answer with pkt-lines (texts) put before its first pkt-line whose payload is before (DELIM for
    the first delim-pkt)."""
    pkts, rest = split_pkts(answer)
    at = next(i for i, line in enumerate(pkts) if (line == DELIM if before == DELIM else line[4:] == before))
    added = [line if line == DELIM else pkt(line) for line in lines]
    return b"".join(pkts[:at] + added + pkts[at:]) + rest


def replay_v2(exchange, fetch_answer):
    """A scenario that answers version 2 as recorded, with fetch_answer for the fetch command."""

    def scenario(session):
        session.send(exchange.v2_capabilities)
        while True:
            command = session.command()
            if not command or command[0] == b"":
                return
            name = command[0].rstrip(b"\n")  # git ends some lines with a newline, some without
            if name == b"command=ls-refs":
                session.send(exchange.v2_refs)
            elif name == b"command=fetch":
                session.send(fetch_answer)
                return

    return scenario


def replay_v0(exchange, answer, shallow=None):
    """A scenario that answers version 0 as recorded, with shallow (when given) as the shallow update
    and answer after the client's "done"."""

    def scenario(session):
        session.send(exchange.v0_advertisement)
        session.read_until(b"")
        session.send(exchange.v0_shallow if shallow is None else shallow)
        session.read_until(b"done\n")
        session.send(answer)

    return scenario
