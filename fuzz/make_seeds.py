#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets from real inputs: packs, advertisements and
upload-pack answers produced by the real git, deltas taken out of those packs, the manifests of
the tests, .gitattributes files in the shapes real projects write, and the glob patterns of git's
documentation.

    fuzz/make_seeds.py OUT      # writes OUT/<target>/<seed> for every target

Each seed is in the form its target reads: some targets take a few parameter bytes first (chunk
sizes, a base length); see fuzz/targets/*Fuzzer.cpp.
"""
import ast
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="Seed", GIT_AUTHOR_EMAIL="seed@example.com",
               GIT_COMMITTER_NAME="Seed", GIT_COMMITTER_EMAIL="seed@example.com",
               GIT_AUTHOR_DATE="2024-01-01T00:00:00Z", GIT_COMMITTER_DATE="2024-01-01T00:00:00Z",
               GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")


def git(*args, cwd=None, input=None):
    return subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, input=input, capture_output=True,
                          check=True).stdout


def pkt(data):
    data = data.encode() if isinstance(data, str) else data
    return b"%04x" % (len(data) + 4) + data


class Seeds:
    def __init__(self, out):
        self.out = Path(out)

    def add(self, target, data):
        directory = self.out / target
        directory.mkdir(parents=True, exist_ok=True)
        (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


def make_repository(path):
    """A repository whose history gives git reasons to write deltas, with a tag and a symlink."""
    git("init", "-q", "-b", "develop", str(path))
    lines = [f"line {i}: {'abcdefghij' * (i % 7)}\n" for i in range(300)]
    for step in range(4):
        (path / "src").mkdir(exist_ok=True)
        (path / "src" / "main.txt").write_text("".join(lines))
        (path / "README").write_text(f"readme, revision {step}\n" * 20)
        (path / "run.sh").write_text("#!/bin/sh\necho hi\n")
        (path / "run.sh").chmod(0o755)
        if not (path / "link").exists():
            os.symlink("README", path / "link")
        git("add", "-A", cwd=path)
        git("commit", "-q", "-m", f"step {step}", cwd=path)
        lines[step * 40:step * 40 + 5] = [f"changed {step}\n"] * 3
    git("tag", "-a", "-m", "release", "v1", cwd=path)
    git("branch", "master", cwd=path)
    return git("rev-parse", "HEAD", cwd=path).decode().strip()


def upload_pack(repo, request):
    """A whole protocol-v0 session with git upload-pack: (advertisement, answer)."""
    stream = subprocess.run(["git", "upload-pack", str(repo)], input=request, env=GIT_ENV,
                            capture_output=True, check=True).stdout
    end = stream.index(b"0000") + 4
    return stream[:end], stream[end:]


def pack_entries(pack):
    """(type, data, base offset or base id, offset) for each entry of a pack, inflated."""
    count = int.from_bytes(pack[8:12], "big")
    at, out = 12, []
    for _ in range(count):
        start = at
        byte = pack[at]
        at += 1
        kind, size, shift = (byte >> 4) & 7, byte & 15, 4
        while byte & 0x80:
            byte = pack[at]
            at += 1
            size |= (byte & 0x7f) << shift
            shift += 7
        base = None
        if kind == 6:
            byte = pack[at]
            at += 1
            distance = byte & 0x7f
            while byte & 0x80:
                byte = pack[at]
                at += 1
                distance = ((distance + 1) << 7) | (byte & 0x7f)
            base = start - distance
        elif kind == 7:
            base = pack[at:at + 20]
            at += 20
        inflater = zlib.decompressobj()
        data = inflater.decompress(pack[at:])
        at = len(pack) - len(inflater.unused_data)
        out.append((kind, data, base, start))
    return out


def apply_delta(base, delta):
    """git's delta format, for resolving chains of the packs we made ourselves."""
    def size(at):
        value, shift = 0, 0
        while True:
            byte = delta[at]
            at += 1
            value |= (byte & 0x7f) << shift
            shift += 7
            if not byte & 0x80:
                return value, at
    _, at = size(0)
    _, at = size(at)
    out = bytearray()
    while at < len(delta):
        op = delta[at]
        at += 1
        if op & 0x80:
            offset = length = 0
            for i in range(4):
                if op & (1 << i):
                    offset |= delta[at] << (8 * i)
                    at += 1
            for i in range(3):
                if op & (0x10 << i):
                    length |= delta[at] << (8 * i)
                    at += 1
            out += base[offset:offset + (length or 0x10000)]
        else:
            out += delta[at:at + op]
            at += op
    return bytes(out)


def manifest_texts():
    """YAML documents from the tests: the string literals of the decoder's unit tests that hold a
    line break, the example manifest, and the manifests of the end-to-end tests."""
    texts = []
    source = (ROOT / "src/lib/manifest/decode_test.cpp").read_text()
    # Adjacent C++ literals form one text; Python's literal syntax reads them the same way.
    for run in re.findall(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', source):
        try:
            text = ast.literal_eval("b" + re.sub(r'"\s*"', '" b"', run.strip()))
        except (SyntaxError, ValueError):
            continue
        if b"\n" in text:
            texts.append(text)
    texts.append((ROOT / "example/velmora.yml.in").read_bytes())
    for test in (ROOT / "tests").glob("test_*.py"):
        for literal in re.findall(rb'b"((?:[^"\\\n]|\\.)*\\n(?:[^"\\\n]|\\.)*)"', test.read_bytes()):
            try:
                texts.append(ast.literal_eval(b'b"' + literal + b'"'))
            except (SyntaxError, ValueError):
                pass
    return texts


URLS = [
    "https://github.com/org/repo.git", "https://u:p%40ss@host:8443/a%20b/r.git?x=1#frag",
    "http://alice:secret@127.0.0.1/r", "http://bob:@host/r", "git://127.0.0.1:9418/srv/r.git",
    "git://user:hunter2@[::1]:1234/r", "ssh://git:pw@host:2222/~alice/r.git", "file:///srv/my%20repo.git",
    "git@github.com:org/repo.git", "deploy@host:/srv/r.git", "host:~/r", "ftp://host/r",
    "https://u:git@github.com/x.git", "http://[::1:80/", "https://h:99999/r", "",
]


SSH_CONFIGS = [
    # config, then what it includes (a.conf, conf.d/b.conf, included), NUL-separated.
    "Host work-gh\n  HostName 127.0.0.1\n  Port 2222\n  User git\n  IdentityFile ~/.ssh/id_work\n"
    "  IdentitiesOnly yes\n  IdentityAgent \"~/Library/Group Containers/2BUA8C4S2C.com.1password/t/agent.sock\"\n",
    "Include a.conf conf.d/*.conf\nHost *\n  UserKnownHostsFile ~/.ssh/known_hosts %d/.ssh/hosts_%h_%p\n"
    "  GlobalKnownHostsFile /etc/ssh/ssh_known_hosts none\n\0Host h\n  Port 2200\n\0Match host 127.0.0.1\n"
    "  User team\n  Include included\n\0IdentityAgent ${HOME}/.agent-%r.sock\n",
    "Match originalhost work-gh exec \"test -S %d/agent\"\n  IdentityAgent SSH_AUTH_SOCK\n"
    "Match !final host 10.*,!10.0.0.1 user git\n  ProxyJump bastion:2022\nMatch canonical\n  Port 1\n"
    "Match final all\n  HostKeyAlias gitsrv\nMatch localuser root\n  IdentityAgent none\n",
    "Host behind-proxy\n  HostName unresolvable.invalid\n  ProxyCommand nc %h %p # %r %n 100%%\n"
    "Host q\n  ProxyCommand=sh -c \"exec nc '%h' 22\"  \r\nHost a\n  ProxyJump b\nHost b\n  ProxyJump a\n",
    "Include config config\n",
    "Match bogus x\n",
]


def ssh_seeds(seeds, work):
    """ssh_config texts (the system's own and configurations as developers write them), known_hosts
    files made with ssh-keygen (plain, hashed, patterns, markers), and a real ssh-agent's answers
    with the private key files ssh-keygen writes."""
    for config in SSH_CONFIGS:
        for choice in (0, 0x0b, 0x99):
            seeds.add("sshConfig", bytes([choice]) + config.encode())
    system = [Path("/etc/ssh/ssh_config"), *sorted(Path("/etc/ssh/ssh_config.d").glob("*.conf"))]
    texts = [p.read_bytes() for p in system if p.exists()]
    if texts:
        seeds.add("sshConfig", b"\x01" + b"\0".join(texts[:4]))

    keys = {}
    for kind in ("ed25519", "ecdsa", "rsa"):
        key = work / f"id_{kind}"
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", f"{kind}@seed", "-f", str(key)], check=True)
        keys[kind] = key
    locked = work / "id_locked"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "a passphrase", "-f", str(locked)], check=True)
    pem = work / "id_pem"
    subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "1024", "-m", "PEM", "-N", "", "-f", str(pem)], check=True)
    pub = {kind: key.with_suffix(".pub").read_text().split() for kind, key in keys.items()}
    lines = [f"127.0.0.1 {pub['ed25519'][0]} {pub['ed25519'][1]}",
             f"[127.0.0.1]:2222,[::1]:2222 {pub['ecdsa'][0]} {pub['ecdsa'][1]} comment",
             f"*.example.com,!bad.example.com {pub['rsa'][0]} {pub['rsa'][1]}",
             f"@cert-authority *.example.org {pub['ed25519'][0]} {pub['ed25519'][1]}",
             f"@revoked revoked.example.com {pub['rsa'][0]} {pub['rsa'][1]}",
             "# comment", ""]
    known = work / "known_hosts"
    known.write_text("\n".join(lines) + "\n")
    plain = known.read_bytes()
    subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(known)], check=True, capture_output=True)
    hashed = known.read_bytes()
    for name, kind in (("127.0.0.1", "ed25519"), ("[127.0.0.1]:2222", "ecdsa"), ("git.example.com", "rsa"),
                       ("git.example.org", "ed25519"), ("revoked.example.com", "rsa"), ("bad.example.com", "rsa")):
        head = f"{name}\n{pub[kind][1]}\n".encode()
        seeds.add("knownHosts", head + plain)
        seeds.add("knownHosts", head + hashed)
    for host_key in sorted(Path("/etc/ssh").glob("ssh_host_*_key.pub")):
        fields = host_key.read_text().split()
        seeds.add("knownHosts", f"localhost\n{fields[1]}\nlocalhost,127.0.0.1 {fields[0]} {fields[1]}\n".encode())

    for path in (*keys.values(), locked, pem):
        seeds.add("agentAnswer", b"\x80" + path.read_bytes())
        seeds.add("agentAnswer", b"\x80" + path.with_suffix(".pub").read_bytes())
    sock = work / "agent.sock"
    agent = subprocess.Popen(["ssh-agent", "-D", "-a", str(sock)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        import socket
        import time
        while not sock.exists():
            time.sleep(0.02)
        env = dict(os.environ, SSH_AUTH_SOCK=str(sock))

        def identities():
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(sock))
                s.sendall(b"\0\0\0\x01\x0b")
                answer = b""
                while len(answer) < 4 or len(answer) < 4 + int.from_bytes(answer[:4], "big"):
                    answer += s.recv(65536)
                return answer
        answers = [identities()]
        for kind in ("ed25519", "ecdsa", "rsa"):
            subprocess.run(["ssh-add", "-q", str(keys[kind])], env=env, check=True, capture_output=True)
            answers.append(identities())
        for answer in answers:
            for choice in (0, 0x23, 0x2e, 0x7f):
                seeds.add("agentAnswer", bytes([choice]) + answer)
        seeds.add("agentAnswer", b"\x21\0\0\0\x01\x05")  # the agent's failure answer
    finally:
        agent.terminate()
        agent.wait()


# .gitattributes files in the shapes real projects write them: line-ending policies, binary
# assets, Git LFS, linguist hints, export rules, macros, per-directory overrides.
GITATTRIBUTES = [
    "* text=auto\n",
    "* text=auto eol=lf\n*.{cmd,[cC][mM][dD]} text eol=crlf\n*.{bat,[bB][aA][tT]} text eol=crlf\n",
    "# Auto detect text files and perform LF normalization\n* text=auto\n\n"
    "*.cs     diff=csharp\n*.sln    merge=union\n*.csproj merge=union\n*.vbproj merge=union\n"
    "*.sln text eol=crlf\n*.png binary\n*.jpg binary\n*.ico binary\n",
    "*.psd filter=lfs diff=lfs merge=lfs -text\n*.zip filter=lfs diff=lfs merge=lfs -text\n"
    "assets/** filter=lfs diff=lfs merge=lfs -text\n",
    "docs/* linguist-documentation\nvendor/** linguist-vendored\n*.min.js linguist-generated=true\n"
    "/dist/ export-ignore\n.gitattributes export-ignore\n.github export-ignore\n",
    "[attr]binary -diff -merge -text\n[attr]lfs filter=lfs diff=lfs merge=lfs -text\n"
    "*.bin lfs\n*.dat binary\n!*.txt\n",
    "*.c\tident text\n*.h ident\n*.sh text eol=lf\n*.ps1 text working-tree-encoding=UTF-16LE eol=CRLF\n"
    "Makefile whitespace=-indent,trail,space\n",
    "*\t\ttext\n*.txt\t\t-text\n*.vcproj\teol=crlf\n*.sh\t\teol=lf\n*.jpg\t\t-text\n"
    "\"with space.txt\" text\n\"quoted\\tname\" -text\n",
    "abc\tfoo bar baz\nt/**/*.sh eol=lf\n**/build/ -text\nsub/**/deep/* crlf\n/Makefile -crlf\n"
    "[Rr]eadme* text\n*.[ch] diff=cpp\n\\!important.txt -text\n",
]

# Patterns and paths from git's documentation of gitignore(5) and gitattributes(5), with what they
# are said to match.
GLOBS = [
    ("**/foo", "foo"), ("**/foo", "a/b/foo"), ("**/foo/bar", "x/foo/bar"), ("abc/**", "abc/x/y"),
    ("a/**/b", "a/b"), ("a/**/b", "a/x/b"), ("a/**/b", "a/x/y/b"), ("/**", "a/b"), ("/*", "x"),
    ("hello.*", "hello.txt"), ("hello.*", "hello."), ("/hello.*", "a/hello.java"), ("doc/frotz", "doc/frotz"),
    ("foo/*", "foo/test.json"), ("foo/*", "foo/bar/hello.c"), ("[a-zA-Z]", "q"), ("\\!important!.txt",
    "!important!.txt"), ("*.html", "Documentation/git.html"), ("Documentation/*.html", "Documentation/git.html"),
    ("arch/*/kernel/vmlinux.lds.S", "arch/foo/kernel/vmlinux.lds.S"), ("[[:alpha:]][[:digit:]]?", "a1b"),
    ("[!a-c]*", "dog"), ("[^]]x", "ax"), ("[]-]", "-"), ("t[a-g]n", "ten"), ("*[[:upper:]]*", "aBc"),
    ("**/*.sh", "t/lib/x.sh"), ("*.[ch]", "src/main.c"), ("a\\*b", "a*b"), ("??", "ab"),
]

def main():
    out = Path(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    seeds = Seeds(out)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        repo = work / "repo"
        tip = make_repository(repo)
        empty = work / "empty"
        git("init", "-q", "--bare", str(empty))

        # Packs: every object with ofs deltas, with ref deltas, one commit deep as a clone gets it.
        objects = git("rev-list", "--objects", "--all", cwd=repo)
        names = b"\n".join(line.split(b" ")[0] for line in objects.splitlines()) + b"\n"
        packs = [git("pack-objects", "--stdout", "-q", "--delta-base-offset", cwd=repo, input=names),
                 git("pack-objects", "--stdout", "-q", cwd=repo, input=names),
                 git("pack-objects", "--stdout", "-q", "--depth=50", "--window=50", "--delta-base-offset",
                     cwd=repo, input=names)]
        blob = git("hash-object", "-w", "README", cwd=repo).strip()
        packs.append(git("pack-objects", "--stdout", "-q", cwd=repo, input=blob + b"\n"))
        packs.append(git("pack-objects", "--stdout", "-q", cwd=repo, input=b""))
        for pack in packs:
            for piece in (0, 9, 255):
                seeds.add("packIndexer", bytes([piece]) + pack)

        # Deltas out of those packs, each with its (whole) base.
        for pack in packs[:3]:
            entries = pack_entries(pack)
            whole = {}  # offset: the entry's object, its deltas applied
            for kind, data, base, offset in entries:
                if kind == 6 and base in whole:
                    if len(whole[base]) < 65536:
                        seeds.add("delta", len(whole[base]).to_bytes(2, "big") + whole[base] + data)
                    whole[offset] = apply_delta(whole[base], data)
                elif kind < 5:
                    whole[offset] = data

        # Advertisements and upload-pack answers.
        want = lambda caps: pkt(f"want {tip} {caps}\n") + pkt("deepen 1\n") + b"0000" + pkt("done\n")
        sessions = [
            (repo, want("multi_ack_detailed side-band-64k thin-pack ofs-delta shallow no-progress")),
            (repo, want("side-band-64k ofs-delta shallow")),
            (repo, want("side-band shallow include-tag")),
            (repo, want("ofs-delta shallow")),
        ]
        for index, (path, request) in enumerate(sessions):
            advertisement, answer = upload_pack(path, request)
            seeds.add("advertisement", advertisement)
            framing = 1 if index == 3 else 0  # the raw pack of a request without side band
            for chunk in (0, 1, 7):
                seeds.add("uploadResponse", bytes([chunk << 2 | 2 | framing]) + answer)
            seeds.add("pktLine", bytes([5, 255]) + advertisement + answer)
            seeds.add("pktLine", bytes([31, 3]) + advertisement + answer)
        advertisement = subprocess.run(["git", "upload-pack", "--advertise-refs", str(empty)], env=GIT_ENV,
                                       capture_output=True, check=True).stdout
        seeds.add("advertisement", advertisement)
        seeds.add("advertisement", pkt("ERR access denied or repository not exported: /x"))
        seeds.add("uploadResponse", b"\x00" + pkt("ERR upload-pack: not our ref"))

        for url in URLS:
            seeds.add("url", url.encode())
        for text in manifest_texts():
            seeds.add("manifest", text)

        for index, text in enumerate(GITATTRIBUTES):
            sub = GITATTRIBUTES[(index + 3) % len(GITATTRIBUTES)] if index % 2 else ""
            blob = (repo / "README").read_bytes() if index % 3 else b"#!/bin/sh\r\n# $Id$\necho hi\n"
            seeds.add("attributes", bytes([index & 1]) + text.encode() + b"\0" + sub.encode() +
                      b"\0a.txt\nsub/x/y.sh\nabc\nt/a/b.sh\0" + blob)
        for pattern, path in GLOBS:
            for flags in (1, 0, 3):
                seeds.add("glob", bytes([flags]) + pattern.encode() + b"\0" + path.encode())

        # Tree objects and commits, for the tree-entry parser, and reference names.
        for line in objects.splitlines():
            oid = line.split(b" ")[0].decode()
            kind = git("cat-file", "-t", oid, cwd=repo).strip()
            if kind in (b"tree", b"commit"):
                seeds.add("tree", kind[:1] + git("cat-file", kind.decode(), oid, cwd=repo))
        for name in ("refs/heads/develop", "refs/tags/v1", "HEAD", "refs/heads/../../x", "refs/heads/a.lock",
                     "refs/heads/feature/x"):
            seeds.add("tree", b"r" + name.encode())
        ssh_seeds(seeds, work)
    for target in sorted(os.listdir(out)):
        print(f"{target}: {len(os.listdir(out / target))} seeds")


if __name__ == "__main__":
    main()
