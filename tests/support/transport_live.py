"""Drives one HTTP or SSH transport session through the unit-test binary (TransportLive.Session)
against a live server, and takes the git protocol answers apart for the checks."""
import os
import subprocess
import tempfile
from pathlib import Path

from conftest import ROOT, git


def tests_binary():
    return os.environ.get("VELMORA_TESTS_BIN") or str(ROOT / "build-asan" / "velmora_tests")


def pkt(text):
    data = text.encode() if isinstance(text, str) else text
    return b"%04x" % (len(data) + 4) + data


def shallow_request(tip, caps="side-band-64k ofs-delta shallow no-progress agent=velmora-test"):
    return pkt(f"want {tip} {caps}\n") + pkt("deepen 1\n") + b"0000" + pkt("done\n")


def packets(data):
    """Splits pkt-lines; a flush-pkt is None."""
    out, at = [], 0
    while at < len(data):
        size = int(data[at:at + 4], 16)
        if size == 0:
            out.append(None)
            at += 4
            continue
        out.append(data[at + 4:at + size])
        at += size
    return out


def session(url, request=None, fetch=None, env=None, parallel=None):
    """Runs one session for url. Returns (advertisement, response, error text or None), or with
    fetch=<reference> (the fetch driver talking) (pack, None, error); with parallel=n, a list of n
    such triples from sessions run at once in one process."""
    with tempfile.TemporaryDirectory() as out:
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env.update({"VT_OUT": out, "VT_URL": url, "VT_FETCH": fetch or ""})
        if request is not None:
            Path(out, "request").write_bytes(request)
            full_env["VT_REQUEST"] = str(Path(out, "request"))
        if parallel:
            full_env["VT_PARALLEL"] = str(parallel)
        run = subprocess.run([tests_binary(), "--gtest_filter=TransportLive.Session"],
                             env=full_env, capture_output=True, timeout=120)
        assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()
        results = [_results(Path(out, str(i))) for i in range(parallel)] if parallel else [_results(Path(out))]
        if fetch:
            results = [(pack, None, error) for _, _, error, pack in results]
        else:
            results = [r[:3] for r in results]
        return results if parallel else results[0]


def _results(out):
    read = lambda name: (out / name).read_bytes() if (out / name).exists() else None
    error = read("error")
    return (read("advertisement"), read("response"), error.decode() if error is not None else None,
            read("pack"))


def check_shallow_pack(response, tip, workdir):
    """The answer to shallow_request: shallow line, NAK, then a pack on band 1 holding tip."""
    lines = packets(response)
    assert lines[0].rstrip(b"\n") == f"shallow {tip}".encode()
    assert lines[1] is None
    assert lines[2].rstrip(b"\n") == b"NAK"
    return check_pack(b"".join(p[1:] for p in lines[3:] if p is not None and p[:1] == b"\x01"),
                      tip, workdir)


def check_pack(pack, tip, workdir):
    """Real git indexes the pack; it holds the commit tip and its tree. Returns the file names."""
    assert pack[:4] == b"PACK"
    repo = Path(workdir) / "check.git"
    Path(workdir).mkdir(parents=True, exist_ok=True)
    git("init", "-q", "--bare", str(repo))
    subprocess.run(["git", "index-pack", "--stdin"], cwd=repo, input=pack, check=True,
                   capture_output=True)
    assert git("cat-file", "-t", tip, cwd=repo).strip() == "commit"
    return git("ls-tree", "-r", "--name-only", tip, cwd=repo).split()
