#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan+UBSan+libFuzzer) in build-fuzz/ and runs each for the
# given number of seconds, starting from the seeds that fuzz/make_seeds.py makes with real git and
# the corpus that earlier runs grew in fuzz/corpus-run/.
#
#   fuzz/run.sh SECONDS [TARGET...]     # all targets when none is named, one after the other
#
# Prints one summary line per target (executions, coverage, corpus size); a crash, leak or sanitizer
# report stops the run with status 1, the reproducer left in fuzz/corpus-run/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build=${VELMORA_FUZZ_BUILD:-build-fuzz}
runs=fuzz/corpus-run

if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j "${VELMORA_FUZZ_BUILD_JOBS:-$(nproc)}" >/dev/null
if [[ ! -d $build/seeds || fuzz/make_seeds.py -nt $build/seeds ]]; then
  rm -rf "$build/seeds"
  /usr/bin/python3 fuzz/make_seeds.py "$build/seeds.tmp" >/dev/null
  mv "$build/seeds.tmp" "$build/seeds"
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for program in "$build"/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi

# The pack indexer target writes and syncs files on every input: keep them in memory when we can.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
mkdir -p "$runs/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target" "$build/seeds/$target"
  log=$build/fuzz-$target.log
  # Large packs are not what finds faults; keep inputs small enough for many executions a second.
  if "$build/fuzz_$target" "$runs/$target" "$build/seeds/$target" -max_total_time="$seconds" \
      -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$runs/artifacts/$target-" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  coverage=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/cov \1 ft \2 corpus \3/p' <<<"$done_line")
  echo "$target: $result, ${seconds}s, ${executions:-?} executions, ${coverage:-no stats}"
  if [[ $result == FAILED ]]; then
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/  /'
    echo "  full log: $log"
  fi
done
exit $status
