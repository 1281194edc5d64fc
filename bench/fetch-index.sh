#!/usr/bin/env bash
# Times storing and indexing a large depth-1 pack, our client side by side with git in the same run,
# and prints the ratios of wall time and peak memory (ours / git's; below 1 is better).
#
#   bench/fetch-index.sh [WORK_DIRECTORY] [FILES] [MEGABYTES] [ROUNDS]
#
# The repository (FILES files, about MEGABYTES of work tree) is made once by fetchIndexRepo.py and
# kept in WORK_DIRECTORY for later runs.
#   index: `git index-pack --stdin` and our PackIndexer on the same pack, read from standard input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench}
files=${2:-31000}
megabytes=${3:-570}
rounds=${4:-3}
repo=$work/repo-$files-$megabytes

"$root/scripts/build.sh" bench >/dev/null
ours=$root/build-bench/bench_fetchIndexBench

mkdir -p "$work"
if [ ! -d "$repo" ]; then
  echo "making $repo ($files files, about $megabytes MB)..."
  python3 "$root/bench/fetchIndexRepo.py" "$repo.tmp" "$files" "$megabytes"
  mv "$repo.tmp" "$repo"
fi
pack=$work/depth1-$files-$megabytes.pack
if [ ! -f "$pack" ]; then
  git -C "$repo" rev-parse develop | git -C "$repo" pack-objects -q --revs --stdout --delta-base-offset >"$pack"
fi
echo "pack: $(du -h "$pack" | cut -f1), $(git -C "$repo" ls-tree -r develop | wc -l) files, work tree $(git -C "$repo" ls-tree -r -l develop | awk '{s+=$4} END {printf "%d MB", s/1048576}')"

# Runs a command under /usr/bin/time -v; prints "seconds kilobytes".
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.2f %d\n", s, kb }' "$log"
  rm -f "$log"
}

report() {  # name, our "s kb", git's "s kb"
  read -r os ok <<<"$2"
  read -r gs gk <<<"$3"
  awk -v n="$1" -v os="$os" -v ok="$ok" -v gs="$gs" -v gk="$gk" 'BEGIN {
    printf "%-6s ours %6.2f s %7.1f MB | git %6.2f s %7.1f MB | wall %.2fx  peak RSS %.2fx\n",
           n, os, ok / 1024, gs, gk / 1024, os / gs, ok / gk }'
}

scratch=$work/scratch
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch"
  git init -q "$scratch/git"
  g=$(measure git -C "$scratch/git" index-pack --stdin <"$pack")
  o=$(measure "$ours" index "$scratch/ours/objects/pack" <"$pack")
  cmp -s "$scratch"/git/.git/objects/pack/*.idx "$scratch"/ours/objects/pack/*.idx || { echo "idx differs from git's" >&2; exit 1; }
  report "index" "$o" "$g"
done
rm -rf "$scratch"
