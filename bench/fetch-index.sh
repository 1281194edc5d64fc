#!/usr/bin/env bash
# Times storing and indexing a large depth-1 pack, our client side by side with git in the same run,
# and prints the ratios of wall time and peak memory (ours / git's; below 1 is better).
#
#   bench/fetch-index.sh [WORK_DIRECTORY] [FILES] [MEGABYTES] [ROUNDS]
#
# The repository (FILES files, about MEGABYTES of work tree) is made once by fetchIndexRepo.py and
# kept in WORK_DIRECTORY for later runs.
#   index: `git index-pack --stdin` and our PackIndexer on the same pack, read from standard input.
#   file:  `git clone --depth 1 --single-branch --no-checkout` and our fetch+index over file://.
#          Peak RSS is the largest process of each tree, and both trees hold the server
#          (git-upload-pack, pack-objects), so this ratio mostly shows the server.
#   git:   the same over git:// from a git daemon on loopback: only the client side is measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench}
files=${2:-31000}
megabytes=${3:-570}
rounds=${4:-3}
repo=$work/repo-$files-$megabytes
source "$root/bench/lib.sh"

# The bench flavour of scripts/build.sh, building only this driver.
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target bench_fetchIndexBench >/dev/null
ours=$root/build-bench/bench_fetchIndexBench

make_repo
pack=$work/depth1-$files-$megabytes.pack
if [ ! -f "$pack" ]; then
  git -C "$repo" rev-parse develop | git -C "$repo" pack-objects -q --revs --stdout --delta-base-offset >"$pack"
fi
echo "pack: $(du -h "$pack" | cut -f1), $(tree_summary)"

trap 'kill ${daemon:-} 2>/dev/null || true' EXIT
start_daemon

scratch=$work/scratch
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch"
  git init -q "$scratch/git"
  g=$(measure git -C "$scratch/git" index-pack --stdin <"$pack")
  o=$(measure "$ours" index "$scratch/ours/objects/pack" <"$pack")
  cmp -s "$scratch"/git/.git/objects/pack/*.idx "$scratch"/ours/objects/pack/*.idx || { echo "idx differs from git's" >&2; exit 1; }
  report "index" "$o" "$g"

  for scheme in file git; do
    if [ $scheme = file ]; then url=file://$repo; else url=git://127.0.0.1:$port/$(basename "$repo"); fi
    rm -rf "$scratch/clone" "$scratch/fetch"
    # Alternate who goes first, so that neither always meets a warm or a busy machine.
    if [ $((round % 2)) = 1 ]; then
      g=$(measure git clone -q --depth 1 --single-branch --no-checkout -b develop "$url" "$scratch/clone")
      o=$(measure "$ours" fetch "$url" refs/heads/develop "$scratch/fetch/objects/pack")
    else
      o=$(measure "$ours" fetch "$url" refs/heads/develop "$scratch/fetch/objects/pack")
      g=$(measure git clone -q --depth 1 --single-branch --no-checkout -b develop "$url" "$scratch/clone")
    fi
    cmp -s "$scratch"/clone/.git/objects/pack/*.idx "$scratch"/fetch/objects/pack/*.idx ||
      { echo "fetched idx differs from git's" >&2; exit 1; }
    report "$scheme" "$o" "$g"
  done
done
rm -rf "$scratch"
