"""Shell completion in bash and zsh against the built program's help screens: the commands, aliases
and flags of each level, the end of the flags, and file names for --config and directories for
--target. Each case is a command line typed up to the cursor and the candidates a TAB offers."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT, binary_path
from helpscreens import HELP_COMMAND_NAMES, HELP_SWITCH, levels

BASH_COMPLETION = os.environ.get("VELMORA_BASH_COMPLETION") or str(ROOT / "completions" / "velmora.bash")
ZSH_COMPLETION = os.environ.get("VELMORA_ZSH_COMPLETION") or str(ROOT / "completions" / "velmora.zsh")
ZSH_DRIVER = ROOT / "tests" / "tools" / "zshComplete.zsh"

# Calls the function that the completion file registers for velmora, as bash does on TAB: the words
# of the line (split as readline splits them) in COMP_WORDS, the cursor on the last one.
BASH_DRIVER = r"""
source "$1" || exit 2
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
spec=$(complete -p velmora) || exit 2
function=${spec##*-F }
function=${function%% *}
"$function" velmora "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""


def readline_words(line):
    """The words bash hands a completion function: blanks separate words, and "=" (one of
    COMP_WORDBREAKS) stands as a word of its own; a line ending in a blank adds an empty word."""
    words = []
    for word in line.split(" "):
        parts = [part for part in re.split(r"(=)", word) if part]
        words.extend(parts or [""])
    return words


def bash_complete(line, cwd):
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", BASH_COMPLETION,
                          *readline_words(line)], cwd=cwd, capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return {candidate for candidate in out.stdout.splitlines() if candidate}


@pytest.fixture(scope="module")
def zsh_functions(tmp_path_factory):
    directory = tmp_path_factory.mktemp("zsh-functions")
    shutil.copy(ZSH_COMPLETION, directory / "_velmora")
    return directory


def zsh_complete(line, cwd, functions):
    out = subprocess.run(["zsh", "-f", str(ZSH_DRIVER), str(functions), line], cwd=cwd,
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    # As the word will read: "--config=" before a file name is the part of the word already typed,
    # and blanks in file names come quoted.
    word = line.split(" ")[-1]
    prefix = word[:word.index("=") + 1] if "=" in word else ""
    return {candidate.removeprefix(prefix).replace("\\", "") for candidate in out.stdout.splitlines()}


@pytest.fixture(scope="module")
def tree():
    return levels(binary_path())


def command_names(tree, level):
    names = [name for command in tree[level].commands for name in command.names]
    return names + HELP_COMMAND_NAMES if level == "develop" else names


def flag_names(tree, level, without=()):
    flags = tree[level].flags + ([] if HELP_SWITCH.left in [f.left for f in tree[level].flags] else [HELP_SWITCH])
    return [name for flag in flags if not set(flag.names) & set(without) for name in flag.names]


# Each case: the line up to the cursor, and the candidates as the help screens give them.
CASES = [
    ("velmora ", lambda t: command_names(t, "program")),
    ("velmora -", lambda t: flag_names(t, "program")),
    ("velmora d", lambda t: ["develop", "d"]),
    ("velmora develop ", lambda t: command_names(t, "develop")),
    ("velmora develop s", lambda t: ["setup"]),
    ("velmora d i", lambda t: ["install-dependencies", "install-deps", "id"]),
    ("velmora develop -", lambda t: flag_names(t, "develop")),
    ("velmora help ", lambda t: command_names(t, "program")),
    ("velmora develop help ", lambda t: command_names(t, "develop")),
    ("velmora develop setup -", lambda t: flag_names(t, "setup")),
    ("velmora d id -", lambda t: flag_names(t, "install-dependencies")),
    ("velmora develop install-deps --t", lambda t: ["--target"]),
    # A flag given once is not offered again under any of its names.
    ("velmora develop setup -c a.yml --progress -", lambda t: flag_names(t, "setup", ["-c", "-p"])),
    ("velmora develop setup -progress --c a.yml -", lambda t: flag_names(t, "setup", ["-c", "-p"])),
    # Words before the first flag are ignored; after a flag, the first such word ends the flags.
    ("velmora develop setup here -", lambda t: flag_names(t, "setup")),
    ("velmora develop setup --progress here -", lambda t: []),
    ("velmora develop setup -- -", lambda t: []),
    # A value after "=" stays with its flag.
    ("velmora develop setup --config=a.yml --progress=true -", lambda t: flag_names(t, "setup", ["-c", "-p"])),
    # A text flag takes the next word, whatever it is.
    ("velmora develop setup -c --progress -", lambda t: flag_names(t, "setup", ["-c"])),
    ("velmora develop setup --branch ", lambda t: []),
    ("velmora develop setup --config ", lambda t: ["a.yml", "my dir", "sub"]),
    ("velmora develop setup -c=", lambda t: ["a.yml", "my dir", "sub"]),
    ("velmora develop setup --config=a", lambda t: ["a.yml"]),
    ("velmora develop setup -t ", lambda t: ["my dir", "sub"]),
    ("velmora d id --target=m", lambda t: ["my dir"]),
]


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    """A directory with a manifest, another file and two directories, one named with a blank."""
    directory = tmp_path_factory.mktemp("completion")
    (directory / "a.yml").write_text("name: a\n")
    (directory / "notes.txt").write_text("")
    (directory / "sub").mkdir()
    (directory / "my dir").mkdir()
    return directory


@pytest.mark.parametrize("line, expected", CASES, ids=[line for line, _ in CASES])
def test_bash(tree, workdir, line, expected):
    assert bash_complete(line, workdir) == set(expected(tree))


@pytest.mark.parametrize("line, expected", CASES, ids=[line for line, _ in CASES])
def test_zsh(tree, workdir, zsh_functions, line, expected):
    assert zsh_complete(line, workdir, zsh_functions) == set(expected(tree))
