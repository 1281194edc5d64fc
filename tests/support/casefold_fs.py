#!/usr/bin/python3
"""A case-insensitive, case-preserving file system over a directory, as macOS's default one behaves.

    casefold_fs.py MOUNTPOINT -o root=BACKING [-f] [-s] [-o OPTIONS]

A FUSE passthrough (Debian's python3-fuse): every name is looked up as it stands and, when the
backing directory has no entry of exactly that name, as any entry whose name is equal ignoring case,
so README and readme are one file and whichever was made first keeps its spelling. Made for the
end-to-end tests; run it as root, single-threaded (-s), with no caching of names (see mount()).
"""
import errno
import os
import sys

import fuse

fuse.fuse_python_api = (0, 2)


class OpenFile:
    def __init__(self, fd):
        self.fd = fd


class CaseFoldFs(fuse.Fuse):
    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.root = None
        self.backing = None

    def real(self, path):
        """The backing path of path, each element matched ignoring case when not found as it stands."""
        here = self.backing
        for part in [p for p in path.split("/") if p]:
            candidate = os.path.join(here, part)
            if not os.path.lexists(candidate) and os.path.isdir(here):
                folded = part.casefold()
                match = next((n for n in sorted(os.listdir(here)) if n.casefold() == folded), None)
                if match is not None:
                    candidate = os.path.join(here, match)
            here = candidate
        return here

    # Names and attributes.
    def getattr(self, path):
        return os.lstat(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def readdir(self, path, offset):
        real = self.real(path)
        for name in [".", ".."] + sorted(os.listdir(real)):
            ino = os.lstat(os.path.join(real, name)).st_ino if name not in (".", "..") else 0
            yield fuse.Direntry(name, ino=ino)

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            return -errno.EACCES

    def statfs(self):
        return os.statvfs(self.backing)

    # Changes to names.
    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def symlink(self, target, path):
        os.symlink(target, self.real(path))

    def link(self, target, path):
        os.link(self.real(target), self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode, follow_symlinks=False)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid, follow_symlinks=False)

    def truncate(self, path, size):
        os.truncate(self.real(path), size)

    def utimens(self, path, ts_acc, ts_mod):
        times = (ts_acc.tv_sec * 10**9 + ts_acc.tv_nsec, ts_mod.tv_sec * 10**9 + ts_mod.tv_nsec)
        os.utime(self.real(path), ns=times, follow_symlinks=False)

    # Open files.
    def open(self, path, flags):
        return OpenFile(os.open(self.real(path), flags))

    def create(self, path, flags, mode):
        return OpenFile(os.open(self.real(path), flags | os.O_CREAT, mode))

    def read(self, path, size, offset, fh):
        return os.pread(fh.fd, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh.fd, data, offset)

    def fgetattr(self, path, fh):
        return os.fstat(fh.fd)

    def ftruncate(self, path, size, fh):
        os.ftruncate(fh.fd, size)

    def fsync(self, path, datasync, fh):
        os.fsync(fh.fd)

    def flush(self, path, fh):
        return 0

    def release(self, path, flags, fh):
        os.close(fh.fd)


def main():
    fs = CaseFoldFs(usage=__doc__, dash_s_do="setsingle")
    fs.parser.add_option(mountopt="root", metavar="BACKING", default=None, help="the directory shown")
    fs.parse(values=fs, errex=1)
    if not fs.root:
        sys.exit("casefold_fs.py: -o root=BACKING is required")
    fs.backing = os.path.abspath(fs.root)
    fs.main()


if __name__ == "__main__":
    main()
