#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, bottom to top: the base units in src/lib/*.{h,cpp}; the YAML reader and the manifest on
it; the git client's folders (object, wire, transport, protocol, pack, attributes, worktree, then
clone); the command-line layer; the commands; the entry point. Each entry of LAYERS names the folders a layer
may include besides its own.

The build gives every layer a static library (velmora_layer() in CMakeLists.txt) that names the
layers it uses; the check also fails when a library names a layer it may not use, or a file
includes a layer that its library does not name. `--self-test` checks the checker on planted
violations.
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
    "lib/git/attributes": [BASE, GIT, "lib/git/object"],
    "lib/git/worktree": [BASE, GIT, "lib/git/object", "lib/git/attributes"],
    "lib/git/clone": [BASE, GIT, "lib/git/object", "lib/git/wire", "lib/git/transport",
                      "lib/git/protocol", "lib/git/pack", "lib/git/attributes", "lib/git/worktree"],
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


# CMakeLists.txt: velmora_layer(NAME USES...), NAME as velmora_NAME without the prefix.
LAYER_CALL = re.compile(r"^velmora_layer\(([^)]*)\)", re.M)
CMAKE_NAMES = {"base": BASE, "yaml": "lib/yaml", "manifest": "lib/manifest", "git": GIT,
               "cmdline": "cmdline", "commands": "commands"}


def cmake_layer(name):
    return CMAKE_NAMES.get(name) or ("lib/git/" + name[4:] if name.startswith("git_") else name)


def declared_layers(cmake_text):
    """{layer: the layers its library names} from the velmora_layer() calls."""
    declared = {}
    for call in LAYER_CALL.findall(cmake_text):
        name, *uses = call.split()
        declared[cmake_layer(name)] = {cmake_layer(u[len("velmora_"):]) for u in uses if u.startswith("velmora_")}
    return declared


def build_violations(files, declared):
    """Libraries missing or naming a layer they may not use; includes of a layer the library does not name."""
    for layer in LAYERS:
        if layer != "main" and layer not in declared:
            yield f"CMakeLists.txt: no library for the layer {layer}"
    for layer, uses in sorted(declared.items()):
        if layer not in LAYERS:
            yield f"CMakeLists.txt: the library of {layer} is in no layer"
            continue
        for used in sorted(uses - {layer}):
            if "*" not in LAYERS[layer] and used not in LAYERS[layer]:
                yield f"CMakeLists.txt: the library of {layer} names {used}, a layer it may not use"
    for path, text in sorted(files.items()):
        own = layer_of(path)
        # A unit test is in no layer's library: the test program links every layer.
        if own not in declared or Path(path).stem.endswith("_test"):
            continue
        for header in INCLUDE.findall(text):
            target = layer_of(header)
            if target in LAYERS and target != own and target not in declared[own]:
                yield f"{path}: includes {header}, but the library of {own} does not name {target}"


def self_test():
    planted = {
        "lib/git/pack/indexer.cpp": '#include "lib/git/worktree/checkout.h"\n',   # sideways/up
        "lib/git/wire/pktLine.h": '#include "lib/git/transport/transport.h"\n',   # up
        "lib/path.cpp": '#include "lib/git/errors.h"\n',                          # base reaching up
        "lib/git/attributes/attributes.cpp": '#include "lib/git/worktree/leafWriter.h"\n',  # up
        "lib/git/worktree/leafWriter.h": '#include "lib/git/attributes/checkoutFilter.h"\n',
        "lib/git/object/oid.cpp": '#include "lib/git/object/oid.h"\n#include "lib/systemIo.h"\n',
    }
    found = list(violations(planted))
    assert len(found) == 4 and not any(v.startswith(("lib/git/object/", "lib/git/worktree/")) for v in found), found
    cmake = "velmora_layer(base Threads::Threads)\nvelmora_layer(git velmora_base)\n" + "".join(
        f"velmora_layer({name})\n" for name in ("yaml", "manifest", "git_object", "git_wire", "git_transport",
                                                "git_protocol", "git_pack", "git_attributes", "git_worktree",
                                                "git_clone",
                                                "cmdline")) + "velmora_layer(commands velmora_git_pack)\n"
    built = list(build_violations({"lib/git/errors.cpp": '#include "lib/path.h"\n',
                                   "lib/git/wire/pktLine.cpp": '#include "lib/git/errors.h"\n'},
                                  declared_layers(cmake)))
    assert built == ["lib/git/wire/pktLine.cpp: includes lib/git/errors.h, but the library of lib/git/wire "
                     "does not name lib/git"], built
    built = list(build_violations({}, declared_layers(cmake.replace("(git velmora_base)", "(git velmora_cmdline)"))))
    assert built == ["CMakeLists.txt: the library of lib/git names cmdline, a layer it may not use"], built
    print("layer check self-test: the 4 planted upward includes were caught, and the 2 planted build faults")


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = Path(__file__).resolve().parent.parent
    src = root / "src"
    files = {str(p.relative_to(src)): p.read_text() for p in src.rglob("*") if p.suffix in (".h", ".cpp")}
    found = list(violations(files))
    built = list(build_violations(files, declared_layers((root / "CMakeLists.txt").read_text())))
    for v in found + built:
        print(v, file=sys.stderr)
    if found:
        sys.exit(f"layer check: {len(found)} include(s) reach a higher layer")
    if built:
        sys.exit(f"layer check: {len(built)} fault(s) between the includes and the layers' libraries")
    print(f"layer check: {len(files)} files, no include reaches a higher layer or a layer its library does not name")


if __name__ == "__main__":
    main()
