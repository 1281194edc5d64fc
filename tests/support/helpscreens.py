"""The command tree as the built program's help screens show it, for the tests that hold the manual
page and the shell completion to it."""
import re
from dataclasses import dataclass

from conftest import run_velmora

DEFAULT = re.compile(r'\(default: "((?:[^"\\]|\\.)*)"\)$')


@dataclass
class Entry:
    """One line of a COMMANDS or OPTIONS list: its left column and its right column."""
    left: str
    right: str

    @property
    def names(self):
        """The names as typed: "--branch value, -b value" gives --branch and -b."""
        return [part.split(" ")[0] for part in self.left.split(", ")]

    @property
    def usage(self):
        """The right column without its default part."""
        return DEFAULT.sub("", self.right).strip()

    @property
    def default(self):
        match = DEFAULT.search(self.right)
        return re.sub(r"\\(.)", r"\1", match.group(1)) if match else None


@dataclass
class Level:
    commands: list
    flags: list
    description: str = ""


HELP_SWITCH = Entry("--help, -h", "show help")
HELP_COMMAND_NAMES = ["help", "h"]


def sections(screen):
    """The entries of each section of a help screen, by heading."""
    found, heading = {}, None
    for line in screen.splitlines():
        if re.fullmatch(r"[A-Z ]+:", line):
            heading = line[:-1]
            found[heading] = []
        elif not line.strip():
            heading = None
        elif heading:
            left, _, right = line.strip().partition("  ")
            found[heading].append(Entry(left, right.strip()))
    return found


def help_screen(binary, *args):
    out = run_velmora([*args, "--help"] if args else ["--help"], binary=binary)
    assert out.returncode == 0, out
    return out.stdout.decode().split("\n", 1)[1]  # after the banner


def levels(binary):
    """The four levels: program, develop, setup and install-dependencies, each with the commands
    and flags its help screen lists."""
    program = sections(help_screen(binary))
    group = sections(help_screen(binary, "develop"))
    setup = sections(help_screen(binary, "develop", "setup"))
    install = sections(help_screen(binary, "develop", "install-dependencies"))
    return {
        "program": Level(program["COMMANDS"], program["GLOBAL OPTIONS"]),
        "develop": Level(group["COMMANDS"], group["OPTIONS"]),
        "setup": Level([], setup["OPTIONS"], setup["DESCRIPTION"][0].left),
        "install-dependencies": Level([], install["OPTIONS"], install["DESCRIPTION"][0].left),
    }
