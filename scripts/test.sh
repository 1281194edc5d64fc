#!/usr/bin/env bash
# Builds the sanitizer flavours and runs every test: unit tests and end-to-end tests under
# ASan+UBSan, the concurrency tests under TSan, and the install and package round trip; then the
# libc++ flavour with only the portable forms of the system calls (what macOS builds), its unit tests
# and the end-to-end suite on its binary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.py --self-test
scripts/check-layers.py
scripts/check-platform.py --self-test
scripts/check-platform.py
scripts/build.sh asan
scripts/build.sh tsan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
(cd build-asan && ctest --output-on-failure)
# The unit tests that run threads, under TSan: checkout workers, the streamed checkout's writer,
# the pack indexer's parallel delta resolution and its delta chains, the object store read from
# many threads, tasks and their WaitGroup, ParallelFor, the per-server transfer gate, the SSH agent
# filter's thread.
build-tsan/velmora_tests --gtest_filter='Checkout.*:StreamedCheckout.*:StagingWriter.*:GitPacks.*:PackIndexer.*:PackObjectStore.*:DeltaChain.*:WaitGroup.*:ParallelFor.*:TransferGate.*:AgentFilter.*'
fuzz/run.sh 4  # smoke run of every fuzz target (clang, build-fuzz/)
# The Debian package and `cmake --install`, installed on this machine and removed again.
scripts/package-test.sh
VELMORA_BIN=$PWD/build-asan/velmora VELMORA_TSAN_BIN=$PWD/build-tsan/velmora \
  /usr/bin/python3 -m pytest -q tests "$@"

# The libc++ flavour, optimised and without sanitizers. Its binary must not even import the glibc
# calls the portable forms replace.
scripts/build.sh libcxx
if nm -D --undefined-only build-libcxx/velmora | grep -E 'closefrom|strerrordesc_np'; then
  echo "build-libcxx/velmora uses a glibc-only call despite VELMORA_PORTABLE" >&2
  exit 1
fi
(cd build-libcxx && ctest --output-on-failure)
VELMORA_BIN=$PWD/build-libcxx/velmora VELMORA_CLONE_TOOL=$PWD/build-libcxx/velmora_clone_tool \
  /usr/bin/python3 -m pytest -x -q tests "$@"
