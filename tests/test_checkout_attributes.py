"""The work tree as git writes it through the repository's own .gitattributes: line-end conversion
(eol=crlf, text=auto with git's binary test, the older crlf forms, binary), ident, nested files
overriding the top one and patterns with a directory part. Each fixture is cloned by velmora and by
`git clone --depth 1` and compared byte for byte, index entries included; real git finds velmora's
copy clean. Over the streamed checkout (file://, and packs in orders that make files wait for their
attributes) and over the pass after the pack (a file system that ignores case). Hostile attribute
files read as git reads them, and working-tree-encoding over file:// and git://."""
import subprocess

import pytest

from conftest import git
from support.servers_daemon import git_daemon  # noqa: F401 (a fixture)
from test_case_collisions import casefold_dir  # noqa: F401 (a fixture)
from test_clone import clone, tree_of
from test_streamed_checkout import blobs_before_trees, build_pack, objects_of, serve

TOP = (b"*.bat eol=crlf\n"
       b"*.auto text=auto eol=crlf\n"
       b"*.bin binary eol=crlf\n"
       b"*.id ident\n"
       b"docs/*.md eol=crlf\n"
       b"legacy.* crlf\n"
       b"legacy.input crlf=input\n"
       b"legacy.off -crlf eol=crlf\n"
       b"*.TXT eol=crlf\n")
NESTED = (b"*.bat -text\n"
          b"*.txt eol=crlf\n"
          b"/only-here.md eol=crlf\n")
# Path -> bytes as stored. Committed before the .gitattributes files, so git stores them as they
# are; each comment says what git writes.
FILES = {
    "run.bat": b"@echo off\necho hi\n",              # CRLF
    "same-as-run.txt": b"@echo off\necho hi\n",      # one blob with run.bat: LF
    "win/setup.bat": b"a\nb\n",                       # CRLF (a blob with CRLF already would
                                                      # not survive git's check-in unchanged)
    "text.auto": b"line\nline\n",                     # CRLF
    "committed-crlf.auto": b"a\r\nb\n",               # left alone: committed with a CR
    "binary.auto": b"a\0b\nc\n",                      # left alone: binary
    "image.bin": b"\x89PNG\n\x1a\n",                  # binary: left alone
    "version.id": b"/* $Id$ */\nint v;\n",            # $Id: <blob id> $
    "docs/guide.md": b"# guide\n",                    # CRLF (pattern with a directory part)
    "docs/deeper/guide.md": b"# deeper\n",            # LF: "docs/*.md" stops at one level
    "guide.md": b"# top\n",                           # LF
    "legacy.txt": b"a\nb\n",                          # crlf = text: LF here
    "legacy.input": b"a\nb\n",                        # LF
    "legacy.off": b"a\nb\n",                          # -crlf = -text: eol ignored, LF
    "nested/tool.bat": b"x\ny\n",                     # nested -text wins: LF
    "nested/notes.txt": b"x\ny\n",                    # CRLF
    "nested/only-here.md": b"x\n",                    # CRLF (anchored in nested/)
    "nested/deeper/only-here.md": b"x\n",             # LF
    "Upper.txt": b"x\n",                              # LF where case counts, CRLF where it is ignored
    "big.bat": b"".join(b"line %d of a longer file\n" % i for i in range(20000)),  # CRLF
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    root = tmp_path_factory.mktemp("attributes")
    work = root / "src"
    git("init", "-q", "-b", "develop", str(work))
    for path, data in FILES.items():
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).write_bytes(data)
    (work / "exec.bat").write_bytes(b"echo x\n")
    (work / "exec.bat").chmod(0o755)
    (work / "link.bat").symlink_to("run.bat")
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "files", cwd=work)
    (work / ".gitattributes").write_bytes(TOP)
    (work / "nested" / ".gitattributes").write_bytes(NESTED)
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "attributes", cwd=work)
    tip = git("rev-parse", "HEAD", cwd=work).strip()
    return work, tip


def git_clone(work, dest):
    git("clone", "-q", "--depth", "1", "-b", "develop", f"file://{work}", str(dest))
    return dest


def index_entries(path):
    """Each index entry as real git reads it (mode, id, owner, size, flags, path), without the times,
    device and inode that differ from copy to copy; extensions (git's tree cache) aside."""
    lines = git("ls-files", "--stage", "--debug", cwd=path).splitlines()
    return [line for line in lines if not line.lstrip().startswith(("ctime:", "mtime:", "dev:"))]


def assert_as_git_writes(copy, reference):
    assert tree_of(copy) == tree_of(reference)
    assert index_entries(copy) == index_entries(reference)
    assert git("status", "--porcelain", cwd=copy) == ""
    assert subprocess.run(["git", "diff", "--quiet"], cwd=copy).returncode == 0


def test_conversions_as_git_writes_them(tmp_path, source):
    work, tip = source
    reference = git_clone(work, tmp_path / "git")
    # The fixture shows what it claims: these paths come out converted, the rest as stored.
    converted = {p for p, data in FILES.items() if (reference / p).read_bytes() != data}
    assert converted == {"run.bat", "win/setup.bat", "text.auto", "version.id", "docs/guide.md",
                         "nested/notes.txt", "nested/only-here.md", "big.bat"}
    assert (reference / "exec.bat").read_bytes() == b"echo x\r\n"

    copy = tmp_path / "velmora"
    result = clone(f"file://{work}", copy)
    assert result.returncode == 0, result.stderr
    assert_as_git_writes(copy, reference)


ORDERS = {
    "as git sends it": lambda objects, last: build_pack(objects),
    "attributes last": lambda objects, last: build_pack([o for o in objects if o[0] not in last] +
                                                        [o for o in objects if o[0] in last]),
    "attributes last, deltified": lambda objects, last: build_pack(
        [o for o in objects if o[0] not in last] + [o for o in objects if o[0] in last], deltas="ofs"),
    "blobs before their trees": lambda objects, last: build_pack(blobs_before_trees(objects)),
}


@pytest.mark.parametrize("order", ORDERS)
def test_files_waiting_for_their_attributes(tmp_path, source, order):
    work, tip = source
    reference = git_clone(work, tmp_path / "git")
    last = {git("rev-parse", f"HEAD:{p}", cwd=work).strip() for p in (".gitattributes", "nested/.gitattributes")}
    with serve(ORDERS[order](objects_of(work, tip), last), tip) as server:
        result = clone(server.url("pw"), tmp_path / "velmora")
    assert result.returncode == 0, result.stderr
    assert not server.errors
    assert_as_git_writes(tmp_path / "velmora", reference)
    assert [p.name for p in (tmp_path / "velmora/.git").iterdir() if p.name.startswith("checkout-")] == []


def test_after_the_pack_where_case_is_ignored(tmp_path, source, casefold_dir):
    work, tip = source
    reference = git_clone(work, casefold_dir / "git")
    assert (reference / "Upper.txt").read_bytes() == b"x\r\n"  # "*.TXT" matches, case folded
    copy = casefold_dir / "velmora"
    result = clone(f"file://{work}", copy)
    assert result.returncode == 0, result.stderr
    assert_as_git_writes(copy, reference)


def commit_with_attributes(root, files, attributes):
    """A repository with one commit on develop of files and .gitattributes files (path -> bytes), all
    stored as given: written by git fast-import, which runs no conversion on the way in."""
    work = root / "src"
    git("init", "-q", "-b", "develop", str(work))
    stream = [b"commit refs/heads/develop\ncommitter T <t@x> 0 +0000\ndata 2\nx\n"]
    for path, data in {**files, **attributes}.items():
        stream.append(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(data), data))
    subprocess.run(["git", "fast-import", "--quiet"], cwd=work, input=b"".join(stream), check=True)
    return work


# A .gitattributes read as git reads it from the index: a long chain of macros, each expanded once;
# a byte-order mark that is part of the first pattern; a line of 2048 bytes with its CR, left out;
# and a NUL byte, after which git reads nothing.
HOSTILE = (b"\xef\xbb\xbf*.bom eol=crlf\n" +
           b"[attr]m0 eol=crlf\n" + b"".join(b"[attr]m%d m%d\n" % (i, i - 1) for i in range(1, 2001)) +
           b"*.chain m2000\n" +
           (b"*.long eol=crlf x=").ljust(2047, b"y") + b"\r\n" +
           b"*.before eol=crlf\n\0*.after eol=crlf\n")


def test_hostile_attributes_as_git_reads_them(tmp_path):
    files = {f"f{i}.{ext}": b"a\nb\n" for i in range(20) for ext in ("bom", "chain", "long", "before", "after")}
    work = commit_with_attributes(tmp_path, files, {".gitattributes": HOSTILE})
    reference = git_clone(work, tmp_path / "git")
    converted = {p.rsplit(".", 1)[1] for p in files if (reference / p).read_bytes() != files[p]}
    assert converted == {"chain", "before"}
    result = clone(f"file://{work}", tmp_path / "velmora")
    assert result.returncode == 0, result.stderr
    assert_as_git_writes(tmp_path / "velmora", reference)


ENCODED = (b"*.utf16lebom text working-tree-encoding=UTF-16LE-BOM eol=crlf\n"
           b"*.utf16lebom-lf working-tree-encoding=UTF-16LE-BOM\n"
           b"*.utf16 working-tree-encoding=UTF-16 eol=crlf\n"
           b"*.utf16-lf working-tree-encoding=UTF-16\n"
           b"*.sjis working-tree-encoding=SHIFT-JIS eol=crlf\n"
           b"*.sjis-lf working-tree-encoding=SHIFT-JIS\n"
           b"*.id working-tree-encoding=UTF-16LE-BOM ident eol=crlf\n")
TEXT = "h\u00e9llo \u65e5\u672c\nw\n".encode()
JAPANESE = "\u65e5\u672c\nw\n".encode()


@pytest.fixture(scope="module")
def encoded(tmp_path_factory):
    root = tmp_path_factory.mktemp("encoded")
    files = {f"a.{ext}": TEXT for ext in ("utf16lebom", "utf16lebom-lf", "utf16", "utf16-lf")}
    files.update({f"a.{ext}": JAPANESE for ext in ("sjis", "sjis-lf")})
    files["dir/b.utf16"] = TEXT * 3000  # larger than one piece of the conversion
    files["v.id"] = b"$Id$\n" + TEXT
    work = commit_with_attributes(root, files, {".gitattributes": ENCODED})
    git("clone", "-q", "--bare", str(work), str(root / "served.git"))
    return root, files


@pytest.mark.parametrize("scheme", ["file", "git"])
def test_working_tree_encoding_as_git_writes_it(tmp_path, encoded, scheme, git_daemon):
    root, files = encoded
    reference = tmp_path / "git"
    git("clone", "-q", "--depth", "1", "-b", "develop", f"file://{root}/served.git", str(reference))
    assert (reference / "a.utf16lebom").read_bytes().startswith(b"\xff\xfeh\x00")
    assert (reference / "a.sjis").read_bytes() == "\u65e5\u672c\r\nw\r\n".encode("shift-jis")
    url = f"file://{root}/served.git" if scheme == "file" else git_daemon(root).url("served.git")
    result = clone(url, tmp_path / "velmora")
    assert result.returncode == 0, result.stderr
    assert_as_git_writes(tmp_path / "velmora", reference)


def test_an_encoding_without_a_value_stops_the_clone(tmp_path):
    work = commit_with_attributes(tmp_path, {"a.txt": b"x\n"}, {".gitattributes": b"*.txt working-tree-encoding\n"})
    result = clone(f"file://{work}", tmp_path / "velmora")
    assert result.returncode != 0
    assert b"true/false are no valid working-tree-encodings" in result.stderr
