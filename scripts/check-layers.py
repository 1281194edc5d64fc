#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, bottom to top: the base units in src/lib/*.{h,cpp}; the YAML reader and the manifest on
it; the git client's folders (object, wire, transport, protocol, pack, worktree, then clone); the
command-line layer; the commands; the entry point. Each entry of LAYERS names the folders a layer
may include besides its own. `--self-test` checks the checker on planted violations.
"""
import re
import sys
from pathlib import Path

BASE = "lib"  # the units directly in src/lib
GIT = "lib/git"
LAYERS = {
    # layer: what it may include (itself always)
    BASE: [],
    "lib/yaml": [BASE],
    "lib/manifest": [BASE, "lib/yaml"],
    GIT: [BASE],  # errors.h, beneath every git layer
    "lib/git/object": [BASE, GIT],
    "lib/git/wire": [BASE, GIT],
    "lib/git/transport": [BASE, GIT, "lib/git/wire"],
    "lib/git/protocol": [BASE, GIT, "lib/git/wire", "lib/git/transport", "lib/git/object"],
    "lib/git/pack": [BASE, GIT, "lib/git/object"],
    "lib/git/worktree": [BASE, GIT, "lib/git/object"],
    "lib/git/clone": [BASE, GIT, "lib/git/object", "lib/git/wire", "lib/git/transport",
                      "lib/git/protocol", "lib/git/pack", "lib/git/worktree"],
    "cmdline": [BASE],
    "commands": ["*"],
    "main": ["*"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    """The layer of a path relative to src/ (a file or an included header)."""
    parts = path.split("/")
    if path in ("main.cpp", "buildInfo.h"):
        return "main" if path == "main.cpp" else BASE
    if parts[0] in ("commands", "cmdline"):
        return parts[0]
    if parts[0] != "lib":
        return None
    if len(parts) == 2:
        return BASE
    if parts[1] != "git":
        return "lib/" + parts[1]
    if len(parts) == 3:
        return "lib/git/clone" if parts[2].startswith("clone") else GIT
    return "lib/git/" + parts[2]


def violations(files):
    """files: {path relative to src/: text}. Yields "file: includes header (layer → layer)"."""
    for path, text in sorted(files.items()):
        own = layer_of(path)
        if own is None or own not in LAYERS:
            yield f"{path}: not in any layer"
            continue
        allowed = LAYERS[own]
        for header in INCLUDE.findall(text):
            target = layer_of(header)
            if target is None or target not in LAYERS:
                yield f"{path}: includes {header}, which is in no layer"
            elif target != own and "*" not in allowed and target not in allowed:
                yield f"{path}: includes {header} ({own} may not include {target})"


def self_test():
    planted = {
        "lib/git/pack/indexer.cpp": '#include "lib/git/worktree/checkout.h"\n',   # sideways/up
        "lib/git/wire/pktLine.h": '#include "lib/git/transport/transport.h"\n',   # up
        "lib/path.cpp": '#include "lib/git/errors.h"\n',                          # base reaching up
        "lib/git/object/oid.cpp": '#include "lib/git/object/oid.h"\n#include "lib/systemIo.h"\n',
    }
    found = list(violations(planted))
    assert len(found) == 3 and not any("oid.cpp" in v for v in found), found
    print("layer check self-test: the 3 planted upward includes were caught")


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    src = Path(__file__).resolve().parent.parent / "src"
    files = {str(p.relative_to(src)): p.read_text() for p in src.rglob("*") if p.suffix in (".h", ".cpp")}
    found = list(violations(files))
    for v in found:
        print(v, file=sys.stderr)
    if found:
        sys.exit(f"layer check: {len(found)} include(s) reach a higher layer")
    print(f"layer check: {len(files)} files, no include reaches a higher layer")


if __name__ == "__main__":
    main()
