#!/usr/bin/env bash
# Memory for one large file, ours beside git's in the same run, over git:// (git daemon on
# loopback): `velmora develop setup --no-deps` against `git clone --depth 1 --single-branch -b
# develop` of the same repository.
#
#   bench/bigBlob.sh [WORK_DIRECTORY]
#
# The repositories, made once with git and kept in WORK_DIRECTORY:
#   eol-crlf  a 120 MB text file marked eol=crlf in .gitattributes (converted on checkout)
#   random    a 100 MB blob of random bytes (incompressible)
#   text      a 100 MB text file (compressible, about 2.5:1)
# For each: the peak resident set of the largest process (GNU time's %M, the kernel's ru_maxrss:
# mapped file pages count too) and the wall time; then, for the two 100 MB blobs, the outcome under
# `ulimit -v` limits of 250 MB and 150 MB, and the smallest limit (to 4 MB) under which each side
# clones. VELMORA_BIN names the program to measure; by default the bench build is made and used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench-bigblob}
source "$root/bench/lib.sh"

if [ -n "${VELMORA_BIN:-}" ]; then
  velmora=$VELMORA_BIN
else
  "$root/scripts/build.sh" bench >/dev/null
  velmora=$root/build-bench/velmora
fi

# make_big NAME KIND MEGABYTES [ATTRIBUTES]: a bare repository NAME.git whose develop branch holds
# big.bin (random) or big.txt (lines of words, LF endings) and a small file.
make_big() {
  local name=$1 kind=$2 megabytes=$3 attributes=${4:-}
  [ -d "$work/$name.git" ] && return
  echo "making $name ($megabytes MB, $kind)..."
  local src=$work/$name.src
  rm -rf "$src" "$work/$name.git"
  git init -q -b develop "$src"
  if [ "$kind" = random ]; then
    head -c $((megabytes * 1000000)) /dev/urandom >"$src/big.bin"
  else
    python3 - "$src/big.txt" $((megabytes * 1000000)) <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
r = random.Random(1)
words = ["".join(r.choice("abcdefghij") for _ in range(r.randint(2, 9))) for _ in range(5000)]
with open(path, "w") as out:
    written = 0
    while written < size:
        line = " ".join(r.choice(words) for _ in range(12)) + "\n"
        out.write(line)
        written += len(line)
PY
  fi
  [ -n "$attributes" ] && printf '%s\n' "$attributes" >"$src/.gitattributes"
  echo small >"$src/small.txt"
  git -C "$src" add -A
  git -C "$src" -c user.name=bench -c user.email=bench@example.com commit -qm "one large file"
  git clone -q --bare "$src" "$work/$name.git"
  git -C "$work/$name.git" repack -adq
  rm -rf "$src"
}

mkdir -p "$work"
make_big eol-crlf text 120 "big.txt eol=crlf"
make_big random random 100
make_big text text 100

repo=$work/random.git
scratch=$work/scratch
trap 'kill ${daemon:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
start_daemon

# The command line of one side (ours or git) cloning NAME into a fresh scratch directory.
side_command() {  # side, name
  rm -rf "$scratch"
  mkdir -p "$scratch/target"
  local url=git://127.0.0.1:$port/$2.git
  if [ "$1" = ours ]; then
    printf 'name: bench\nversion: "1"\ndependencies:\n  big:\n    repository: %s\n' "$url" >"$scratch/m.yml"
    command=("$velmora" develop setup --config "$scratch/m.yml" --target "$scratch/target" --no-deps)
  else
    command=(git clone -q --depth 1 --single-branch -b develop "$url" "$scratch/target/big")
  fi
}

# Runs one side under an address-space limit in KB (0: none); prints "ok", or its exit status and
# the line of its standard error that says why.
limited() {  # side, name, kilobytes
  side_command "$1" "$2"
  local status=0
  (if [ "$3" != 0 ]; then ulimit -v "$3"; fi; "${command[@]}" >/dev/null 2>"$scratch/err") || status=$?
  if [ $status = 0 ]; then echo "ok"; return; fi
  # git's first "error:" or "fatal:" line says why; ours is the last line.
  local why
  why=$(grep -m1 '^\(error\|fatal\):' "$scratch/err" || grep -v '^\(true\|false\)$' "$scratch/err" | grep . | tail -1)
  echo "exit $status: $why"
}

# The smallest limit, in MB to 4 MB, under which the side clones NAME (bisection).
smallest_limit() {  # side, name
  local low=32 high=512 middle
  while [ $((high - low)) -gt 4 ]; do
    middle=$(((low + high) / 2))
    if [ "$(limited "$1" "$2" $((middle * 1024)))" = ok ]; then high=$middle; else low=$middle; fi
  done
  echo "$high MB"
}

echo "peak resident set of the largest process (GNU time %M), wall time:"
for name in eol-crlf random text; do
  side_command ours "$name"
  o=$(measure "${command[@]}")
  side_command git "$name"
  g=$(measure "${command[@]}")
  report "$name" "$o" "$g"
done

echo "under an address-space limit (ulimit -v):"
for name in random text; do
  for megabytes in 250 150; do
    printf '  %-6s %3d MB  ours: %s\n' "$name" $megabytes "$(limited ours "$name" $((megabytes * 1024)))"
    printf '  %-6s %3d MB  git:  %s\n' "$name" $megabytes "$(limited git "$name" $((megabytes * 1024)))"
  done
  printf '  %-6s smallest limit that clones: ours %s, git %s\n' "$name" "$(smallest_limit ours "$name")" \
    "$(smallest_limit git "$name")"
done
