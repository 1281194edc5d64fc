"""A server whose answer is a real one with one fault: a pack that lacks a blob of the commit, or a
fetch answer the protocol forbids. Each fails the clone (status 2, one clear line) and leaves
nothing outside .git; real git, served the same bytes, refuses them too.

The answers are recorded from git's own upload-pack and replayed by the scripted git:// server."""
import os
import subprocess

import pytest

from conftest import git
from support.hostile_server import DELIM, FLUSH, HostileServer, pkt
from support.replay_server import insert_lines, record, replay_v0, replay_v2, with_pack
from test_clone import clone

FILES = ["README.md", "a.txt", "b.txt", "lib/one.js", "lib/two.js", "lib/three.js", "lib/four.js", "z.txt"]


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """A repository with two commits on develop (so that there is a commit the clone never gets)
    and the exchange git's upload-pack has with a depth-1 clone of it."""
    work = tmp_path_factory.mktemp("faulty") / "src"
    git("init", "-q", "-b", "develop", str(work))
    (work / "README.md").write_text("first\n")
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "first", cwd=work)
    for name in FILES:
        (work / name).parent.mkdir(exist_ok=True)
        (work / name).write_text(f"{name}\n" * 50)
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "second", cwd=work)
    tip = git("rev-parse", "HEAD", cwd=work).strip()
    return work, tip, record(work, tip)


def pack_without(repo, tip, path):
    """A pack of the tip's objects made by git, less the blob at path."""
    gone = git("rev-parse", f"{tip}:{path}", cwd=repo).strip()
    ids = [line.split()[0] for line in git("rev-list", "--objects", "--no-object-names", tip, cwd=repo).split()]
    assert gone in ids
    kept = "".join(oid + "\n" for oid in ids if oid != gone)
    return subprocess.run(["git", "pack-objects", "--stdout", "-q"], cwd=repo, input=kept.encode(),
                          capture_output=True, check=True).stdout


def real_git_clone(url, dest, version):
    env = dict(os.environ, GIT_TERMINAL_PROMPT="0", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    return subprocess.run(["git", "-c", f"protocol.version={version}", "clone", "-q", "--depth", "1", "--branch",
                           "develop", url, str(dest)], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60)


def outside_git(dest):
    return sorted(p.name for p in dest.iterdir() if p.name != ".git") if dest.exists() else []


def check_both(tmp_path, scenario, error, git_error, version=2):
    """velmora fails with error and leaves only .git; real git, served the same, fails with a text
    holding git_error and leaves no work tree either (git_error None: git takes the answer)."""
    dest = tmp_path / "velmora"
    with HostileServer(scenario) as server:
        result = clone(server.url("pw"), dest)
        theirs = real_git_clone(f"git://127.0.0.1:{server.port}/repo.git", tmp_path / "git", version)
    assert not server.errors
    assert (result.returncode, result.stderr.decode()) == (2, error + "\n")
    assert sorted(p.name for p in dest.iterdir()) == [".git"]
    assert [p.name for p in (dest / ".git").iterdir() if p.name.startswith("checkout-")] == []
    status = git("status", "--porcelain", "--untracked-files=all", cwd=dest, check=False)
    assert not [line for line in status.splitlines() if not line.startswith("D ")], status
    if git_error is None:
        assert theirs.returncode == 0, theirs.stderr
    else:
        assert theirs.returncode != 0 and git_error in theirs.stderr, theirs.stderr
        assert outside_git(tmp_path / "git") == []


@pytest.mark.parametrize("missing", ["z.txt", "lib/three.js"], ids=["last file", "between files of its directory"])
def test_pack_missing_a_blob_writes_no_work_tree(tmp_path, source, missing):
    """The files before and after the missing blob in the pack are written on the way; none reaches
    the work tree, and no index is written."""
    repo, tip, exchange = source
    answer = with_pack(exchange.v2_fetch, pack_without(repo, tip, missing))
    check_both(tmp_path, replay_v2(exchange, answer), "object not found", "did not send all necessary objects")
    assert not (tmp_path / "velmora" / ".git" / "index").exists()


def test_pack_missing_a_blob_under_version_0(tmp_path, source):
    repo, tip, exchange = source
    answer = with_pack(exchange.v0_answer, pack_without(repo, tip, "lib/two.js"))
    check_both(tmp_path, replay_v0(exchange, answer), "object not found", "did not send all necessary objects",
               version=0)


def test_recorded_answers_as_they_are_clone(tmp_path, source):
    """The replay itself is sound: unchanged, both versions clone."""
    repo, tip, exchange = source
    for name, scenario in {"v2": replay_v2(exchange, exchange.v2_fetch),
                           "v0": replay_v0(exchange, exchange.v0_answer)}.items():
        dest = tmp_path / name
        with HostileServer(scenario) as server:
            result = clone(server.url("pw"), dest)
        assert not server.errors
        assert result.returncode == 0, result.stderr
        git("fsck", "--full", "--no-dangling", cwd=dest)
        assert git("status", "--porcelain", "--untracked-files=all", cwd=dest) == ""
        assert sorted(outside_git(dest)) == ["README.md", "a.txt", "b.txt", "lib", "z.txt"]


def parent_of(repo, tip):
    return git("rev-parse", f"{tip}^", cwd=repo).strip()


def v2_fault(exchange, parent, fault):
    """The recorded fetch answer with one section or line the request rules out."""
    tip = exchange.tip
    return {
        # After "done" the pack follows at once, with no acknowledgments.
        "acknowledgments": insert_lines(exchange.v2_fetch, b"shallow-info\n", "acknowledgments\n", "NAK\n", DELIM),
        # A fresh clone has no shallow commit that could stop being one.
        "unshallow": insert_lines(exchange.v2_fetch, DELIM, f"unshallow {parent}\n"),
        # wanted-refs answers "want-ref" lines, which the request has none of.
        "wanted-refs naming another branch": insert_lines(exchange.v2_fetch, b"packfile\n", "wanted-refs\n",
                                                          f"{tip} refs/heads/other\n", DELIM),
        "wanted-refs naming the branch": insert_lines(exchange.v2_fetch, b"packfile\n", "wanted-refs\n",
                                                      f"{tip} refs/heads/develop\n", DELIM),
    }[fault]


V2_FAULTS = [
    ("acknowledgments", 'protocol error: acknowledgments section after "done" in the fetch answer',
     "expected 'packfile', received 'acknowledgments'"),
    ("unshallow", "protocol error: shallow-info unshallows {parent}, which this clone does not have",
     "object not found: unshallow"),
    ("wanted-refs naming another branch",
     "protocol error: wanted-refs section in the fetch answer, but no reference was asked for by name",
     "unexpected wanted-ref"),
    # git takes a wanted-ref for a branch it fetches, "want-ref" or not.
    ("wanted-refs naming the branch",
     "protocol error: wanted-refs section in the fetch answer, but no reference was asked for by name", None),
]


@pytest.mark.parametrize("fault, error, git_error", V2_FAULTS, ids=[f[0] for f in V2_FAULTS])
def test_version_2_answer_the_request_rules_out(tmp_path, source, fault, error, git_error):
    repo, tip, exchange = source
    parent = parent_of(repo, tip)
    check_both(tmp_path, replay_v2(exchange, v2_fault(exchange, parent, fault)), error.format(parent=parent),
               git_error)


ACK_AFTER_DONE = 'protocol error: ACK after "done" in the acknowledgements, but this clone offered no object in common'
V0_FAULTS = [
    ("unshallow", "protocol error: shallow update unshallows {parent}, which this clone does not have",
     "object not found: unshallow"),
    # Without multi_ack "continue" is no answer at all.
    ("ACK continue", ACK_AFTER_DONE, "expected ACK/NAK"),
    # The one ACK without multi_ack names a common base; with no "have" sent there is none. git
    # takes it, as it takes any ACK that ends its negotiation.
    ("ACK", ACK_AFTER_DONE, None),
]


@pytest.mark.parametrize("fault, error, git_error", V0_FAULTS, ids=[f[0] for f in V0_FAULTS])
def test_version_0_answer_the_request_rules_out(tmp_path, source, fault, error, git_error):
    repo, tip, exchange = source
    parent = parent_of(repo, tip)
    shallow, answer = exchange.v0_shallow, exchange.v0_answer
    nak = pkt("NAK\n")
    assert answer.startswith(nak)
    if fault == "unshallow":
        shallow = shallow[:-len(FLUSH)] + pkt(f"unshallow {parent}\n") + FLUSH
    elif fault == "ACK continue":
        answer = pkt(f"ACK {tip} continue\n") + answer
    else:
        answer = pkt(f"ACK {tip}\n") + answer[len(nak):]
    check_both(tmp_path, replay_v0(exchange, answer, shallow), error.format(parent=parent), git_error, version=0)
