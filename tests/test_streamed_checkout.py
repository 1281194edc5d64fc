"""The work tree written while the pack arrives: whatever order a server sends the objects in,
deltified or not, the clone is the same working copy with the same index, as real git judges it;
a crafted tree anywhere in the pack leaves nothing outside .git; a pack cut off or corrupted among
its blobs fails with the words it always did.

The packs are made here from a repository made by real git, and served by the scripted git://
server, so that the order of their objects is ours to choose."""
import hashlib
import os
import struct
import subprocess
import zlib

import pytest

from conftest import git
from support.hostile_server import FLUSH, NAK, HostileServer, advertisement, ofs_distance, shallow_update, side_band
from test_clone import archive_of, clone, tree_of

TYPES = {"commit": 1, "tree": 2, "blob": 3, "tag": 4}


def make_source(root):
    """A repository whose tip has families of similar files in twin directories (so trees and blobs
    both have delta bases), every kind of entry, a blob at two paths and a larger file."""
    work = root / "src"
    git("init", "-q", "-b", "develop", str(work))
    text = "".join(f"line {i}: the quick brown fox jumps over the lazy dog\n" for i in range(400))
    for service in ("svc1", "svc2", "svc3"):
        for module in ("api", "core", "util"):
            d = work / service / module
            d.mkdir(parents=True)
            for n in range(4):
                (d / f"m{n}.js").write_text(f"// {service}/{module}/m{n}\n" + text[n * 97:] + f"end {service}\n")
    (work / "svc1" / "run").write_text("#!/bin/sh\necho run\n")
    (work / "svc1" / "run").chmod(0o755)
    (work / "link").symlink_to("svc1/api/m0.js")
    (work / "copy1.txt").write_text("same\n")
    (work / "copy2.txt").write_text("same\n")
    (work / "empty").write_text("")
    (work / "big.bin").write_bytes(os.urandom(300_000))
    # Enough between a base and its delta to push the base out of the indexer's cache.
    for n in range(8):
        (work / "filler" / f"f{n}.bin").parent.mkdir(exist_ok=True)
        (work / "filler" / f"f{n}.bin").write_bytes(os.urandom(300_000))
    git("add", "-A", cwd=work)
    git("update-index", "--add", "--cacheinfo", "160000," + "2" * 40 + ",modules/sub", cwd=work)
    git("commit", "-q", "-m", "tip", cwd=work)
    return work, git("rev-parse", "HEAD", cwd=work).strip()


def objects_of(repo, tip):
    """The tip commit's objects in the order C git packs them: (hex id, type, data)."""
    ids = [line.split()[0] for line in git("rev-list", "--objects", tip, cwd=repo).splitlines()]
    out = subprocess.run(["git", "cat-file", "--batch"], cwd=repo, input="\n".join(ids).encode() + b"\n",
                         capture_output=True, check=True).stdout
    objects, at = [], 0
    for oid in ids:
        eol = out.index(b"\n", at)
        _, kind, size = out[at:eol].split()
        data = out[eol + 1:eol + 1 + int(size)]
        objects.append((oid, kind.decode(), data))
        at = eol + 1 + int(size) + 1
    return objects


def varint(n):
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not out[-1] & 0x80:
            return bytes(out)


def copy_op(offset, size):
    op, args = 0x80, bytearray()
    for i in range(4):
        if offset >> (8 * i) & 0xFF:
            op |= 1 << i
            args.append(offset >> (8 * i) & 0xFF)
    for i in range(3):
        if size >> (8 * i) & 0xFF:
            op |= 0x10 << i
            args.append(size >> (8 * i) & 0xFF)
    return bytes([op]) + bytes(args)


def make_delta(base, target):
    """A git delta: the common prefix and suffix copied from base, the middle inserted."""
    prefix = 0
    while prefix < min(len(base), len(target), 0xFFFF) and base[prefix] == target[prefix]:
        prefix += 1
    suffix = 0
    while (suffix < min(len(base), len(target)) - prefix and suffix < 0xFFFF
           and base[-1 - suffix] == target[-1 - suffix]):
        suffix += 1
    out = bytearray(varint(len(base)) + varint(len(target)))
    if prefix:
        out += copy_op(0, prefix)
    middle = target[prefix:len(target) - suffix]
    for at in range(0, len(middle), 127):
        out += bytes([len(middle[at:at + 127])]) + middle[at:at + 127]
    if suffix:
        out += copy_op(len(base) - suffix, suffix)
    return bytes(out)


def entry_header(kind, size):
    first, size = kind << 4 | (size & 0x0F), size >> 4
    header = bytearray()
    while size:
        header.append(first | 0x80)
        first, size = size & 0x7F, size >> 7
    header.append(first)
    return bytes(header)


def build_pack(objects, deltas=None, level=6):
    """A version-2 pack of objects in the given order. deltas: "ofs" or "ref" makes each tree and
    blob a delta on the object of its type before it (trees and text blobs alike); "far" makes each
    text blob a delta on the first blob, megabytes of other objects back."""
    body, offsets, last, first = b"", {}, {}, {}
    for oid, kind, data in objects:
        offset = 12 + len(body)
        base = last.get(kind) if deltas and kind in ("tree", "blob") else None
        if deltas == "far":
            base = first.get(kind) if kind == "blob" and data.startswith(b"// ") else None
        if base is not None and len(data) > 32 and not data.startswith(b"\0"):
            delta = make_delta(base[2], data)
            if deltas in ("ofs", "far"):
                body += entry_header(6, len(delta)) + ofs_distance(offset - offsets[base[0]])
            else:
                body += entry_header(7, len(delta)) + bytes.fromhex(base[0])
            body += zlib.compress(delta, level)
        else:
            body += entry_header(TYPES[kind], len(data)) + zlib.compress(data, level)
        offsets[oid] = offset
        last[kind] = (oid, kind, data)
        first.setdefault(kind, (oid, kind, data))
    pack = b"PACK" + struct.pack(">II", 2, len(objects)) + body
    return pack + hashlib.sha1(pack).digest()


def serve(pack, tip):
    def scenario(session):
        session.send(advertisement(tip))
        session.read_until(b"")
        session.send(shallow_update(tip))
        session.read_until(b"done\n")
        session.send(NAK + side_band(pack) + FLUSH)

    return HostileServer(scenario)


def index_entries(path):
    """The index's entries without the stat data that differs from copy to copy (times, device,
    inode): mode, owner, size, object id, flags and path, in order."""
    data = (path / ".git" / "index").read_bytes()
    assert data[:8] == b"DIRC\0\0\0\2"
    count, at, out = struct.unpack(">I", data[8:12])[0], 12, []
    for _ in range(count):
        mode, uid, gid, size = struct.unpack(">IIII", data[at + 24:at + 40])
        oid, flags = data[at + 40:at + 60], struct.unpack(">H", data[at + 60:at + 62])[0]
        end = data.index(b"\0", at + 62)
        out.append((mode, uid, gid, size, oid.hex(), flags, data[at + 62:end]))
        at += (62 + end - (at + 62) + 8) // 8 * 8
    assert at == len(data) - 20
    return out


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    root = tmp_path_factory.mktemp("streamed")
    work, tip = make_source(root)
    return work, tip, objects_of(work, tip)


def blobs_before_trees(objects):
    return [o for o in objects if o[1] == "blob"] + [o for o in objects if o[1] != "blob"]


def commit_last(objects):
    return objects[1:] + objects[:1]


ORDERS = {
    "as git sends it": lambda objects: build_pack(objects),
    "trees and blobs deltified": lambda objects: build_pack(objects, deltas="ofs"),
    "deltas on a far base": lambda objects: build_pack(objects, deltas="far"),
    "blobs before their trees": lambda objects: build_pack(blobs_before_trees(objects)),
    "deltified, blobs first": lambda objects: build_pack(blobs_before_trees(objects), deltas="ofs"),
    "ref deltas": lambda objects: build_pack(objects, deltas="ref"),
    "commit last (all after the pack)": lambda objects: build_pack(commit_last(objects)),
}


def test_every_order_gives_the_same_working_copy_and_index(tmp_path, source):
    work, tip, objects = source
    expected = archive_of(work, tip, tmp_path / "archive")
    copies = {}
    for name, make in ORDERS.items():
        dest = tmp_path / "clones" / name.replace(" ", "-")
        with serve(make(objects), tip) as server:
            result = clone(server.url("pw"), dest)
        assert result.returncode == 0, (name, result.stderr)
        assert not server.errors
        git("fsck", "--full", "--no-dangling", cwd=dest)
        assert git("status", "--porcelain", "--ignored", cwd=dest) == "", name
        assert subprocess.run(["git", "diff-files", "--quiet"], cwd=dest).returncode == 0, name
        assert tree_of(dest) == expected, name
        assert [p.name for p in (dest / ".git").iterdir() if p.name.startswith("checkout-")] == [], name
        copies[name] = index_entries(dest)
    first = next(iter(copies.values()))
    assert len(first) == len(expected) - sum(1 for kind, _, _ in expected.values() if kind == "dir") + 1
    for name, entries in copies.items():
        assert entries == first, name


def crafted_objects():
    """A commit whose tree holds a fine subtree with files and a subtree git refuses (".GIT")."""
    def oid(kind, data):
        return hashlib.sha1(b"%s %d\0" % (kind.encode(), len(data)) + data).hexdigest()

    blobs = [(oid("blob", b"fine %d\n" % i), "blob", b"fine %d\n" % i) for i in range(5)]
    fine_data = b"".join(b"100644 f%d\0" % i + bytes.fromhex(b[0]) for i, b in enumerate(blobs))
    fine = (oid("tree", fine_data), "tree", fine_data)
    evil_data = b"100644 ok\0" + bytes.fromhex(blobs[0][0]) + b"40000 .GIT\0" + bytes.fromhex(fine[0])
    evil = (oid("tree", evil_data), "tree", evil_data)
    root_data = b"40000 evil\0" + bytes.fromhex(evil[0]) + b"40000 fine\0" + bytes.fromhex(fine[0])
    root = (oid("tree", root_data), "tree", root_data)
    commit_data = (b"tree " + root[0].encode() + b"\nauthor A <a@example.com> 0 +0000\n"
                   b"committer A <a@example.com> 0 +0000\n\ncrafted\n")
    commit = (oid("commit", commit_data), "commit", commit_data)
    return commit, root, fine, evil, blobs


@pytest.mark.parametrize("where", ["before the blobs", "after the blobs", "last"])
def test_crafted_tree_anywhere_leaves_nothing_outside_git(tmp_path, where):
    commit, root, fine, evil, blobs = crafted_objects()
    order = {
        "before the blobs": [commit, root, evil, fine] + blobs,
        "after the blobs": [commit, root, fine] + blobs + [evil],
        "last": [commit, root, fine] + blobs[:3] + [evil] + blobs[3:],
    }[where]
    dest = tmp_path / "d"
    with serve(build_pack(order), commit[0]) as server:
        result = clone(server.url("pw"), dest)
    assert (result.returncode, result.stderr) == (2, b'invalid tree entry ".GIT": names the repository directory\n')
    assert [p.name for p in dest.iterdir()] == [".git"]
    assert [p.name for p in (dest / ".git").iterdir() if p.name.startswith("checkout-")] == []


def zlib_words(stream):
    """What zlib says of a broken stream, as our texts quote it."""
    try:
        zlib.decompressobj().decompress(stream)
    except zlib.error as error:
        return "corrupt zlib stream: " + str(error).split(": ", 1)[1]
    raise AssertionError("zlib finds nothing wrong")


def test_pack_cut_off_or_corrupted_among_the_blobs(tmp_path, source):
    work, tip, objects = source
    whole = build_pack(objects)
    # Stored blocks: a flipped byte still decodes, and only the stream's adler32 tells.
    stored_pack = build_pack(objects, level=0)
    big = next(o for o in objects if len(o[2]) == 300_000)
    at = stored_pack.index(zlib.compress(big[2], 0)) + 150_000
    flipped = stored_pack[:at] + bytes([stored_pack[at] ^ 0x20]) + stored_pack[at + 1:]
    flipped_resummed = flipped[:-20] + hashlib.sha1(flipped[:-20]).digest()
    # A bad block type in the fourth blob's stream, the pack's checksum made to match.
    blob = [o for o in objects if o[1] == "blob"][3]
    stream = zlib.compress(blob[2], 6)
    at = whole.index(stream) + 2
    bad_code = whole[:at] + b"\xff" + whole[at + 1:-20]
    bad_code += hashlib.sha1(bad_code).digest()
    cases = {
        "cut off": (whole[:len(whole) * 2 // 3], "pack is truncated"),
        "byte flipped in a stored block": (flipped, "corrupt zlib stream: incorrect data check"),
        "flipped, checksum made to match": (flipped_resummed, "corrupt zlib stream: incorrect data check"),
        "bad block type": (bad_code, zlib_words(stream[:2] + b"\xff" + stream[3:])),
    }
    for name, (data, error) in cases.items():
        dest = tmp_path / name.replace(" ", "-")
        with serve(data, tip) as server:
            result = clone(server.url("pw"), dest)
        assert (result.returncode, result.stderr.decode()) == (2, error + "\n"), name
        assert [p.name for p in dest.iterdir()] == [".git"], name
        assert [p.name for p in (dest / ".git").iterdir() if p.name.startswith("checkout-")] == [], name
