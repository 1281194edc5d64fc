#!/usr/bin/env bash
# Times the whole depth-1 clone with checkout, ours side by side with
# `git clone --depth 1 --single-branch -b develop` in the same run, both from one git daemon on
# loopback, and prints the ratios of wall time and peak memory (ours / git's; below 1 is better).
#
#   bench/clone.sh [WORK_DIRECTORY] [FILES] [MEGABYTES] [ROUNDS]
#
# The repository is the one bench/fetch-index.sh uses (made by fetchIndexRepo.py, kept in
# WORK_DIRECTORY). The server runs outside the measured processes: git's figure is its client side
# (git clone and index-pack, the larger of their peaks), ours is the one process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench}
files=${2:-31000}
megabytes=${3:-570}
rounds=${4:-3}
repo=$work/repo-$files-$megabytes

"$root/scripts/build.sh" bench >/dev/null
ours=$root/build-bench/bench_cloneBench

mkdir -p "$work"
if [ ! -d "$repo" ]; then
  echo "making $repo ($files files, about $megabytes MB)..."
  python3 "$root/bench/fetchIndexRepo.py" "$repo.tmp" "$files" "$megabytes"
  mv "$repo.tmp" "$repo"
fi
echo "$(git -C "$repo" ls-tree -r develop | wc -l) files, work tree $(git -C "$repo" ls-tree -r -l develop | awk '{s+=$4} END {printf "%d MB", s/1048576}')"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
git daemon --reuseaddr --export-all --base-path="$work" --listen=127.0.0.1 --port="$port" "$work" 2>/dev/null &
daemon=$!
trap 'kill $daemon 2>/dev/null || true; rm -rf "$work/clone-scratch"' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
url=git://127.0.0.1:$port/$(basename "$repo")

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

scratch=$work/clone-scratch
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch"
  g=$(measure git clone -q --depth 1 --single-branch -b develop "$url" "$scratch/git")
  o=$(measure "$ours" "$url" "$scratch/ours")
  # Same files, and git takes our copy as clean.
  [ -z "$(git -C "$scratch/ours" status --porcelain)" ] || { echo "our copy is not clean" >&2; exit 1; }
  diff -r -q --exclude=.git "$scratch/git" "$scratch/ours" >/dev/null || { echo "trees differ" >&2; exit 1; }
  report "clone" "$o" "$g"
done
