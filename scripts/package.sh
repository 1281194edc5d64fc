#!/usr/bin/env bash
# Builds the Debian package of velmora in build-package/ (an optimised build with Debian's
# hardening flags, installed under /usr) and prints the path of the .deb as its last line; the
# build's own output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package

# Debian's build flags, without -g: the package ships a stripped program.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Configured every time: the package version comes from the commit being built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$PWD/deb" >/dev/null)
debs=("$PWD/$build"/deb/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "package.sh: expected one .deb in $build/deb" >&2; exit 1; }
echo "${debs[0]}"
