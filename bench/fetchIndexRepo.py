#!/usr/bin/env python3
"""Makes the benchmark repository: one commit of many files (text in small families of similar
files, so that git finds deltas between them, plus incompressible binary files), written straight into a pack with
git fast-import and then repacked with deltas, as a server's repository would be.

usage: fetchIndexRepo.py DIRECTORY [FILES] [MEGABYTES]
"""
import random
import sys

from oneCommit import import_one_commit, random_words

directory = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 31000
megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 570

random.seed(20240601)
words = random_words(4000, 10)
lines = []
for _ in range(250000):
    lines.append(" ".join(random.choice(words) for _ in range(random.randint(3, 12))))
corpus = ("\n".join(lines) + "\n").encode()

average = megabytes * 1024 * 1024 // files


def made():
    template = b""
    variants = 0
    for i in range(files):
        size = min(int(random.expovariate(1 / average)) + 16, 8 * 1024 * 1024)
        if i % 10 == 0:
            yield f"assets/a{i % 97}/blob{i}.bin", random.randbytes(size)
            continue
        # Text files come in small families of variants with one name in different directories,
        # as copies of a module in several services would: git finds deltas within a family.
        if variants == 0:
            variants = random.randint(1, 4)
            family = i
            start = random.randrange(0, len(corpus) - size) if size < len(corpus) else 0
            template = corpus[start:start + size]
        variants -= 1
        body = bytearray(template)
        for _ in range(4):
            at = random.randrange(0, len(body))
            body[at:at + 8] = random.choice(words).encode()
        yield (f"src/d{i % 211}/m{i % 13}/module{family}.{'js' if family % 3 else 'txt'}",
               f"// file {i}\n".encode() + bytes(body))


import_one_commit(directory, made(), "large")
