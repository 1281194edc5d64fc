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
source "$root/bench/lib.sh"

"$root/scripts/build.sh" bench >/dev/null
ours=$root/build-bench/bench_cloneBench

make_repo
tree_summary

trap 'kill ${daemon:-} 2>/dev/null || true; rm -rf "$work/clone-scratch"' EXIT
start_daemon
url=git://127.0.0.1:$port/$(basename "$repo")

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
