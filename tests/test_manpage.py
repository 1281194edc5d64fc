"""The manual page against the built program's help screens: every command and flag the help lists
is in the page, with the same usage text and default, and the page lists nothing the program lacks."""
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import binary_path
from helpscreens import HELP_COMMAND_NAMES, HELP_SWITCH, levels

# The page's subsections that hold each level's commands and flags.
COMMAND_SECTIONS = {"program": ("COMMANDS", None), "develop": ("COMMANDS", "Subcommands of develop")}
FLAG_SECTIONS = {
    "program": "Global options",
    "develop": "Options of develop",
    "setup": "Options of develop setup",
    "install-dependencies": "Options of develop install-dependencies",
}


def manpage_path():
    path = os.environ.get("VELMORA_MANPAGE") or str(Path(binary_path()).parent / "velmora.1")
    if not os.path.exists(path):
        pytest.fail(f"manual page not found at {path}; it is built beside the program")
    return path


@pytest.fixture(scope="module")
def page():
    """The rendered page, as (section, subsection) -> list of (term, description)."""
    env = dict(os.environ, MANWIDTH="250", LC_ALL="C.UTF-8")
    out = subprocess.run(["man", "-E", "ascii", "-l", manpage_path()], env=env, capture_output=True,
                         text=True, check=True)
    assert "\b" not in out.stdout
    entries, section, subsection, current = {}, None, None, None
    for line in out.stdout.splitlines():
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip():
            continue
        if indent == 0:
            section, subsection, current = line.strip(), None, None
        elif indent == 3:
            subsection, current = line.strip(), None
        elif indent == 7:
            current = [line.strip(), ""]
            entries.setdefault((section, subsection), []).append(current)
        elif current is not None:
            current[1] += " " + line.strip()
    # A term is a line with an indented description under it; the rest is running text.
    return {key: [entry for entry in listed if entry[1]] for key, listed in entries.items()}


@pytest.fixture(scope="module")
def tree():
    return levels(binary_path())


@pytest.mark.parametrize("level", FLAG_SECTIONS)
def test_flags_and_defaults_match_help(page, tree, level):
    listed = {term: text.strip() for term, text in page[("OPTIONS", FLAG_SECTIONS[level])]}
    expected = {flag.left: flag for flag in tree[level].flags}
    expected.setdefault(HELP_SWITCH.left, HELP_SWITCH)  # help lists it only where it is global
    assert sorted(listed) == sorted(expected)
    for term, flag in expected.items():
        text = listed[term]
        assert text.startswith(flag.usage), (term, text)
        defaults = re.findall(r'Default: "((?:[^"\\]|\\.)*)"', text)
        assert defaults == ([flag.default] if flag.default is not None else []), (term, text)


@pytest.mark.parametrize("level", COMMAND_SECTIONS)
def test_commands_match_help(page, tree, level):
    listed = {term: text.strip() for term, text in page[COMMAND_SECTIONS[level]]}
    expected = [command.left for command in tree[level].commands]
    if level == "develop":  # the group's help command is not on its help screen
        expected.append(", ".join(HELP_COMMAND_NAMES))
    assert list(listed) == expected
    # What each command does opens with the program's own words for it.
    for command in tree[level].commands:
        words = command.usage if level == "program" else tree[command.names[0]].description
        assert listed[command.left].startswith(words), (command.left, listed[command.left])
