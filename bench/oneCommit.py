"""What the single-commit benchmark repositories share: a word list, and writing one commit of many
files straight into a pack with git fast-import, then repacking it with deltas, as a server's
repository would be."""
import random
import subprocess
import sys


def random_words(count, longest):
    """count words of 2 to longest lowercase letters, drawn from the module's random generator."""
    return ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, longest)))
            for _ in range(count)]


def import_one_commit(directory, files, message):
    """A new repository at directory whose develop is one commit of files, (path, bytes) pairs taken
    one at a time as they are made."""
    subprocess.run(["git", "init", "-q", "-b", "develop", directory], check=True)
    importer = subprocess.Popen(["git", "-C", directory, "fast-import", "--quiet"], stdin=subprocess.PIPE)
    out = importer.stdin
    paths = []
    for mark, (path, data) in enumerate(files, 1):
        out.write(b"blob\nmark :%d\ndata %d\n" % (mark, len(data)))
        out.write(data)
        out.write(b"\n")
        paths.append(path)
    text = message.encode() + b"\n"
    out.write(b"commit refs/heads/develop\ncommitter bench <bench@example.com> 1700000000 +0000\n")
    out.write(b"data %d\n%s" % (len(text), text))
    for mark, path in enumerate(paths, 1):
        out.write(b"M 100644 :%d %s\n" % (mark, path.encode()))
    out.write(b"\n")
    out.close()
    if importer.wait() != 0:
        sys.exit("fast-import failed")
    subprocess.run(["git", "-C", directory, "repack", "-qadf", "--window=10", "--depth=50"], check=True)
    subprocess.run(["git", "-C", directory, "symbolic-ref", "HEAD", "refs/heads/develop"], check=True)
