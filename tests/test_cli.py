"""The command-line front end through the built binary: banner, exit statuses, streams, colour."""
import os
import re
import subprocess
import tty

import pytest

from conftest import binary_path, run_velmora

BANNER = re.compile(rb"velmora v([0-9a-f]{7}) \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}\)")
CATCHY = bytes.fromhex("1b5b313b33366d")  # ESC [ 1 ; 3 6 m
RESET = bytes.fromhex("1b5b306d")  # ESC [ 0 m


def split_banner(stdout):
    first, _, rest = stdout.partition(b"\n")
    assert BANNER.fullmatch(first), first
    return rest


@pytest.mark.parametrize("args, status, starts", [
    ([], 0, b"NAME:\n   velmora - a tool which helps"),
    (["-v"], 0, b"velmora version "),
    (["-v", "develop", "setup"], 0, b"velmora version "),
    (["--help"], 0, b"NAME:\n   velmora - "),
    (["develop"], 0, b"NAME:\n   velmora develop - run a task"),
    (["develop", "help"], 0, b"NAME:\n   velmora develop - run a task"),
    (["help", "develop"], 0, b"NAME:\n   velmora develop - run a task"),
    (["develop", "setup", "--help"], 0, b"NAME:\n   velmora develop setup - "),
    (["d", "id", "-h"], 0, b"NAME:\n   velmora develop install-dependencies - "),
    (["-x"], 1, b"Incorrect Usage. flag provided but not defined: -x\n\nNAME:\n   velmora - "),
    (["-h", "--help"], 1, b"Cannot use two forms of the same flag: h help\nNAME:\n"),
    (["develop", "-v"], 1, b"Incorrect Usage. flag provided but not defined: -v\n\nNAME:\n   velmora develop - "),
    (["develop", "--config", "a.yml", "setup"], 1, b"Incorrect Usage. flag provided but not defined: -config\n\n"),
    (["develop", "setup", "-c"], 1,
     b"Incorrect Usage: flag needs an argument: -c\n\nNAME:\n   velmora develop setup - "),
    (["develop", "setup", "--progress=maybe"], 1,
     b'Incorrect Usage: invalid boolean value "maybe" for -progress: parse error\n\n'),
    (["develop", "setup", "-c", "a.yml", "--config", "b.yml"], 1,
     b"Cannot use two forms of the same flag: c config\n\nNAME:\n   velmora develop setup - "),
])
def test_banner_first_then_screen_and_status(args, status, starts):
    out = run_velmora(args)
    assert out.returncode == status, out
    assert split_banner(out.stdout).startswith(starts)
    assert out.stderr == b""


@pytest.mark.parametrize("args, word", [
    (["foo"], b"foo"),
    (["help", "setup"], b"setup"),
    (["develop", "foo"], b"foo"),
    (["develop", "help", "nothing"], b"nothing"),
])
def test_unknown_name_goes_to_stderr_with_status_3(args, word):
    out = run_velmora(args)
    assert out.returncode == 3
    assert out.stderr == b"No help topic for '" + word + b"'\n"
    assert split_banner(out.stdout) == b""


def test_version_line_matches_banner():
    out = run_velmora(["--version"])
    version = BANNER.match(out.stdout).group(1)
    assert split_banner(out.stdout) == b"velmora version " + version + b"\n"


def test_another_executable_name(tmp_path):
    link = tmp_path / "vm"
    link.symlink_to(os.path.abspath(binary_path()))
    out = run_velmora([], binary=str(link))
    screen = split_banner(out.stdout)
    assert b"\n   velmora - a tool" in screen
    assert b"\n   vm [global options] command [command options] [arguments...]\n" in screen
    out = run_velmora(["develop", "help"], binary=str(link))
    screen = split_banner(out.stdout)
    assert screen.startswith(b"NAME:\n   velmora develop - ")
    assert b"\n   vm develop [global options] command [command options]  \n" in screen


def clean_env(**overrides):
    env = {k: v for k, v in os.environ.items() if k != "TERM"}
    env.update(overrides)
    return env


def run_on_terminal(args, env, stderr=subprocess.PIPE):
    """Runs the program with fd 1 on a pseudo-terminal in raw mode; returns what it wrote there."""
    master, slave = os.openpty()
    tty.setraw(slave)  # no "\n" -> "\r\n" translation: the bytes arrive as written
    try:
        proc = subprocess.Popen([binary_path(), *args], stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=stderr, env=env)
    finally:
        os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO once the program has closed its end
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    if proc.stderr:
        proc.stderr.close()
    assert proc.wait(timeout=60) == 0
    return b"".join(chunks)


@pytest.mark.parametrize("term", [None, "xterm-256color", "DUMB", "dumb "])
def test_banner_styled_on_a_terminal(term):
    env = clean_env() if term is None else clean_env(TERM=term)
    out = run_on_terminal(["-v"], env)
    assert out.startswith(CATCHY + b"velmora v")
    end = out.index(RESET) + len(RESET)
    assert BANNER.fullmatch(out[len(CATCHY):end - len(RESET) - 1])
    assert out[:end].endswith(b")\n" + RESET)
    # Help and version texts are never styled.
    assert out[end:].startswith(b"velmora version ")
    assert b"\x1b" not in out[end:]


@pytest.mark.parametrize("stderr", [subprocess.DEVNULL, subprocess.PIPE, "file"])
def test_stderr_plays_no_part(stderr, tmp_path):
    if stderr == "file":
        with open(tmp_path / "err", "wb") as f:
            out = run_on_terminal([], clean_env(TERM="xterm"), stderr=f)
    else:
        out = run_on_terminal([], clean_env(TERM="xterm"), stderr=stderr)
    assert out.startswith(CATCHY)


def test_no_style_with_term_dumb_on_a_terminal():
    out = run_on_terminal([], clean_env(TERM="dumb"))
    assert BANNER.fullmatch(out.split(b"\n", 1)[0])
    assert b"\x1b" not in out


def test_no_style_when_stdout_is_a_pipe_or_file(tmp_path):
    assert b"\x1b" not in run_velmora([], env={"TERM": "xterm"}).stdout
    # Standard error on a terminal does not make the pipe styled.
    master, slave = os.openpty()
    try:
        out = subprocess.run([binary_path()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=slave, env=clean_env(TERM="xterm"), timeout=60)
    finally:
        os.close(slave)
        os.close(master)
    assert out.stdout.startswith(b"velmora v") and b"\x1b" not in out.stdout
    with open(tmp_path / "out", "wb") as f:
        subprocess.run([binary_path(), "-v"], stdin=subprocess.DEVNULL, stdout=f, env=clean_env(TERM="xterm"),
                       timeout=60, check=True)
    written = (tmp_path / "out").read_bytes()
    assert BANNER.fullmatch(written.split(b"\n", 1)[0]) and b"\x1b" not in written
