#!/usr/bin/env bash
# Builds one flavour into build-FLAVOUR: release (plain, optimised), asan (ASan+UBSan, the test
# build), tsan (ThreadSanitizer, for the concurrency tests), bench, or libcxx (clang with libc++, the
# C++ library of macOS, and only the portable forms of the system calls; optimised, with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF) ;;
  bench) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=address) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=thread) ;;
  libcxx)
    # GoogleTest is built from its sources with the same C++ library (Debian's googletest package).
    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
          -DVELMORA_PORTABLE=ON -DVELMORA_GTEST_SOURCE_DIR=/usr/src/googletest) ;;
  *) echo "usage: $0 [release|bench|asan|tsan|libcxx]" >&2; exit 2 ;;
esac
# Homebrew keeps OpenSSL out of its main prefix; both go on the search path when brew is there.
if command -v brew >/dev/null 2>&1; then
  export CMAKE_PREFIX_PATH="$(brew --prefix openssl@3):$(brew --prefix)${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"
fi
cmake -S . -B "build-$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build-$flavour" -j "$(getconf _NPROCESSORS_ONLN)"
