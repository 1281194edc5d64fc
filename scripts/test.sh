#!/usr/bin/env bash
# Builds the sanitizer flavours and runs every test: unit tests and end-to-end tests under
# ASan+UBSan, the concurrency tests under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.py --self-test
scripts/check-layers.py
scripts/build.sh asan
scripts/build.sh tsan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
(cd build-asan && ctest --output-on-failure)
# The unit tests that run threads, under TSan: checkout workers, the streamed checkout's writer,
# the pack indexer's parallel delta resolution, the object store read from many threads, tasks and
# their WaitGroup, ParallelFor.
build-tsan/velmora_tests --gtest_filter='Checkout.*:StreamedCheckout.*:GitPacks.*:PackIndexer.*:PackObjectStore.*:WaitGroup.*:ParallelFor.*'
fuzz/run.sh 4  # smoke run of every fuzz target (clang, build-fuzz/)
VELMORA_BIN=$PWD/build-asan/velmora VELMORA_TSAN_BIN=$PWD/build-tsan/velmora \
  /usr/bin/python3 -m pytest -q tests "$@"
