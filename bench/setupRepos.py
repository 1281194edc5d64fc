#!/usr/bin/env python3
"""Makes the service repositories of the setup benchmark: COUNT bare repositories of about FILES
files and 30-50 MB of work tree each, shaped like a web service (source, tests, docs, a vendored
bundle, images and fonts; a tenth of the text files start as edited copies of one of the same name elsewhere), with a main branch and a develop branch three commits deep that edits,
adds and removes files. Each is written with git fast-import and repacked with deltas, as a
server's repository would be; two are made at a time.

usage: setupRepos.py DIRECTORY [COUNT] [FILES]
"""
import multiprocessing
import os
import random
import subprocess
import sys

KEYWORDS = ["const", "let", "function", "return", "if", "else", "for", "await", "async", "import",
            "export", "from", "new", "this", "null", "true", "false", "throw", "try", "catch"]


def makeCorpus(seed):
    """Lines that read and compress roughly like source code (about 3x with zlib)."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9)))
             for _ in range(1500)]
    # A few words are very common, most are rare, as identifiers in a code base are.
    weights = [1 / (i + 1) for i in range(len(words))]
    lines = []
    for _ in range(150000):
        indent = "  " * rng.randint(0, 4)
        parts = rng.choices(words, weights, k=rng.randint(2, 9))
        if rng.random() < 0.5:
            parts[0] = rng.choice(KEYWORDS)
        tail = rng.choice([";", " {", "}", ");", ",", ""])
        lines.append((indent + " ".join(parts) + tail + "\n").encode())
    return lines


def textFile(rng, corpus, name, size):
    """Lines drawn from the whole corpus: two files share too little for a delta between them."""
    return f"// {name}\n".encode() + b"".join(rng.choices(corpus, k=max(1, size // 40)))


def edit(rng, corpus, data):
    """A change to a text file: a few lines replaced, a block inserted."""
    body = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(0, len(body))
        body[at:at + rng.randint(0, 200)] = b"".join(rng.choices(corpus, k=rng.randint(1, 10)))
    return bytes(body)


def plan(rng, files, megabytes):
    """Paths and sizes: about 8% of the files are binary and hold about 35% of the bytes."""
    total = megabytes * 1024 * 1024
    binaries = files * 8 // 100
    texts = files - binaries
    entries = []
    binaryMean = total * 0.35 / binaries
    for i in range(binaries):
        kind = rng.choice(["png", "png", "jpg", "woff2", "gif"])
        folder = "assets/fonts" if kind == "woff2" else f"assets/img/{rng.choice(['icons', 'photos', 'ui', 'banners'])}"
        entries.append((f"{folder}/b{i}.{kind}", "bin", min(int(rng.expovariate(1 / binaryMean)) + 64, 6 << 20)))
    textMean = total * 0.65 / texts
    areas = ["src/api", "src/models", "src/services", "src/util", "src/routes", "test/unit",
             "test/integration", "docs", "config", "scripts"]
    for i in range(texts):
        area = rng.choice(areas)
        ext = {"docs": "md", "config": "json", "scripts": "sh"}.get(area, "js")
        entries.append((f"{area}/m{i % 37}/f{i}.{ext}", "text", min(int(rng.expovariate(1 / textMean)) + 32, 1 << 20)))
    # One vendored bundle: long lines, large.
    entries.append(("vendor/bundle.min.js", "text", 1 << 20))
    entries.append(("package.json", "text", 600))
    entries.append(("README.md", "text", 3000))
    return entries


def makeRepository(args):
    directory, index, files = args
    rng = random.Random(7919 * index + 1)
    corpus = makeCorpus(index % 4)
    megabytes = rng.randint(30, 50)
    count = int(files * rng.uniform(0.95, 1.05))
    entries = plan(rng, count, megabytes)
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", directory], check=True)
    importer = subprocess.Popen(["git", "-C", directory, "fast-import", "--quiet"], stdin=subprocess.PIPE)
    out = importer.stdin
    mark = 0

    def blob(data):
        nonlocal mark
        mark += 1
        out.write(b"blob\nmark :%d\ndata %d\n" % (mark, len(data)))
        out.write(data)
        out.write(b"\n")
        return mark

    def commit(ref, message, when, changes, parent=None):
        nonlocal mark
        mark += 1
        msg = message.encode()
        out.write(b"commit %s\nmark :%d\ncommitter bench <bench@example.com> %d +0000\ndata %d\n%s\n"
                  % (ref, mark, when, len(msg), msg))
        if parent is not None:
            out.write(b"from :%d\n" % parent)
        for path, m in changes:
            if m is None:
                out.write(b"D %s\n" % path.encode())
            else:
                out.write(b"M 100644 :%d %s\n" % (m, path.encode()))
        out.write(b"\n")
        return mark

    contents = {}
    changes = []
    previous = []
    for path, kind, size in entries:
        if kind == "bin":
            data = rng.randbytes(size)
        elif previous and "/" in path and rng.random() < 0.1 and \
                (copy := f"{os.path.dirname(path)}/{os.path.basename(original := rng.choice(previous))}") not in contents:
            # Now and then a file starts as an edited copy of one of the same name elsewhere (an
            # index.js, a test from a template): these are what git finds deltas between in one commit.
            path = copy
            data = edit(rng, corpus, contents[original])
        else:
            data = textFile(rng, corpus, path, size)
        if kind == "text":
            previous.append(path)
        contents[path] = data
        changes.append((path, blob(data)))
    first = commit(b"refs/heads/main", "initial import", 1700000000, changes)
    parent = first
    for step in (1, 2):
        texts = [p for p, kind, _ in entries if kind == "text" and p in contents]
        changes = []
        for path in rng.sample(texts, len(texts) // (8 * step)):
            contents[path] = edit(rng, corpus, contents[path])
            changes.append((path, blob(contents[path])))
        for i in range(10):
            path = f"src/feature{step}/n{i}.js"
            contents[path] = textFile(rng, corpus, path, rng.randint(500, 20000))
            changes.append((path, blob(contents[path])))
        for path in rng.sample(texts, 5):
            del contents[path]
            changes.append((path, None))
        parent = commit(b"refs/heads/develop", f"develop step {step}", 1700000000 + 3600 * step, changes, parent)
    out.close()
    if importer.wait() != 0:
        sys.exit(f"fast-import failed in {directory}")
    subprocess.run(["git", "-C", directory, "repack", "-qadf", "--window=10", "--depth=50", "--threads=1"], check=True)
    return f"{os.path.basename(directory)}: {len(contents)} files, {sum(map(len, contents.values())) / 1048576:.1f} MB"


def main():
    directory = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    os.makedirs(directory, exist_ok=True)
    jobs = [(os.path.join(directory, f"svc{i:02d}.git"), i, files) for i in range(count)]
    with multiprocessing.Pool(2) as pool:
        for done in pool.imap_unordered(makeRepository, jobs):
            print(f"  {done}", flush=True)


if __name__ == "__main__":
    main()
