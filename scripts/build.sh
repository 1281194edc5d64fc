#!/usr/bin/env bash
# Builds one flavour into build-FLAVOUR: release (plain, optimised), asan (ASan+UBSan, the test
# build) or tsan (ThreadSanitizer, for the concurrency tests).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF) ;;
  bench) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=address) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=thread) ;;
  *) echo "usage: $0 [release|bench|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "build-$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build-$flavour" -j "$(nproc)"
