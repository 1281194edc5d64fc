#!/usr/bin/env python3
"""Makes the many-small-files benchmark repository: a documentation-like tree of FILES pages of
about 500 bytes (a title, a line of description, a few examples with commands) in FOLDERS folders,
one commit, written with git fast-import and repacked with deltas as a server's repository would be.
Pages of one name in different folders (translations, platforms) resemble one another, so git
finds deltas between them, as it does in such trees.

usage: docsRepo.py DIRECTORY [FILES] [FOLDERS]
"""
import random
import sys

from oneCommit import import_one_commit, random_words

directory = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 40000
folders = int(sys.argv[3]) if len(sys.argv) > 3 else 400

random.seed(20261217)
words = random_words(3000, 9)


def sentence(low, high):
    return " ".join(random.choice(words) for _ in range(random.randint(low, high)))


def page(name):
    lines = [f"# {name}", "", f"> {sentence(6, 14).capitalize()}.", f"> More information: <https://example.org/{name}>.", ""]
    for _ in range(random.randint(3, 5)):
        lines.append(f"- {sentence(4, 9).capitalize()}:")
        lines.append("")
        lines.append(f"`{name} --{random.choice(words)} {{{{{random.choice(words)}}}}}`")
        lines.append("")
    return "\n".join(lines).encode()


per_folder = files // folders
names = [f"{random.choice(words)}-{random.choice(words)}" for _ in range(per_folder)]
templates = {name: page(name) for name in names}


def made():
    for i in range(files):
        folder, slot = divmod(i, per_folder)
        name = names[slot % len(names)]
        body = bytearray(templates[name])
        # A folder's page differs from its siblings elsewhere by a few words.
        for _ in range(3):
            at = random.randrange(0, len(body))
            body[at:at + 6] = random.choice(words).encode()
        yield f"pages/{'lang%03d' % folder}/{name}.md", bytes(body)


import_one_commit(directory, made(), "docs")
