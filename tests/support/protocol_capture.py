"""Servers that speak protocol version 0 only, and the captures that show which version a session
spoke.

Every upload-pack the tests start can trace its packets (GIT_TRACE_PACKET=<file>): a version-2
session's trace has "upload-pack> version 2" and "upload-pack< command=ls-refs" lines, a version-0
one has the references advertised with their capabilities after a NUL.
"""
import os
from pathlib import Path

GIT_CORE = Path("/usr/lib/git-core")


def version0_exec_path(directory, log):
    """A GIT_EXEC_PATH for `git daemon` under which every git program it starts (its per-connection
    daemon, upload-pack) runs without GIT_PROTOCOL, as an upload-pack that predates version 2 would
    answer. Each start is recorded in log with the GIT_PROTOCOL it was asked for."""
    directory = Path(directory)
    directory.mkdir(parents=True)
    for program in GIT_CORE.iterdir():
        if program.name != "git":
            os.symlink(program, directory / program.name)
    wrapper = directory / "git"
    wrapper.write_text(f'#!/bin/sh\necho "GIT_PROTOCOL=$GIT_PROTOCOL $*" >> "{log}"\n'
                       f'unset GIT_PROTOCOL\nexec {GIT_CORE / "git"} "$@"\n')
    wrapper.chmod(0o755)
    return str(directory)


def upload_pack_wrapper(directory, traces):
    """A directory to put first on PATH for file:// clones: its git-upload-pack traces each session
    to traces/<repository name>.trace and, for a repository under a directory named v0, runs without
    GIT_PROTOCOL (a version-0 server)."""
    directory = Path(directory)
    directory.mkdir(parents=True)
    Path(traces).mkdir(parents=True, exist_ok=True)
    wrapper = directory / "git-upload-pack"
    wrapper.write_text(f"""#!/bin/sh
GIT_TRACE_PACKET="{traces}/$(basename "$1").trace"
export GIT_TRACE_PACKET
case "$1" in */v0/*) unset GIT_PROTOCOL ;; esac
exec {GIT_CORE / "git-upload-pack"} "$@"
""")
    wrapper.chmod(0o755)
    return str(directory)


def spoken_version(trace):
    """2 or 0: the version the one upload-pack session in the trace file spoke."""
    text = Path(trace).read_text(errors="replace")
    if "upload-pack> version 2" in text:
        assert "upload-pack< command=ls-refs" in text and "upload-pack< command=fetch" in text, text
        return 2
    assert "upload-pack> " in text and "\\0" in text, text  # references with capabilities after a NUL
    return 0
