#!/usr/bin/env bash
# Times the product's main job: `velmora develop setup --no-deps` (release build) on a manifest of
# COUNT medium service repositories, side by side in the same run with COUNT
# `git clone --depth 1 --single-branch -b develop` processes started at once, all served by one
# git daemon on loopback (or over file://), and prints the ratios (ours / git's; below 1 is better)
# of wall time, total CPU of the client side and peak memory of the client side. Beside them, the
# floor measured in the same round: the server's pack generation alone for every repository (git
# upload-pack answering the same depth-1 request, its output thrown away) and `tar -x` of every
# tree, all started at once as the clones are. A client that neither inflated nor hashed anything
# would take about that long on this machine.
#
#   bench/setup.sh [WORK_DIRECTORY] [ROUNDS] [COUNT] [FILES] [SCHEME]
#
# The repositories (made once by setupRepos.py, about FILES files and 30-50 MB of work tree each)
# are kept in WORK_DIRECTORY. SCHEME is git (default), file, http or https; over file:// each client
# starts its own git-upload-pack, whose CPU then counts on both sides (its memory does not); over
# http(s) lighttpd runs git http-backend (bench/httpServe.py), whose CPU counts as the server's.
# Memory: the total of the client's process tree, sampled every 50 ms (for git, the 20 clones with
# their index-pack children; for us, the one process), as resident set (pages shared between git's
# processes count once per process) and as proportional set (they count once), and the largest
# single process. The server's CPU (the git daemon's tree) is shown beside each side, not in it.
# Every round checks the copies: same files as git's, `git status` clean and the same commit in all,
# and `git fsck --full` on two of ours.
#
# With VELMORA_BENCH_SPLIT=1 (git:// and http(s), two CPUs or more) the server runs on the first CPU
# and the clients on the others, as they would with the server on another machine: by default both
# share every CPU, and the server's fixed share of them weighs on both sides' wall time alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench-setup}
rounds=${2:-3}
count=${3:-20}
files=${4:-2000}
scheme=${5:-git}
repos=$work/repos-$count-$files-v2  # bump the suffix when setupRepos.py changes what it makes
source "$root/bench/lib.sh"

"$root/scripts/build.sh" bench >/dev/null
velmora=$root/build-bench/velmora
python=$(command -v /usr/bin/python3 || command -v python3)
measure="$python $root/bench/setupMeasure.py"
onServer=()
if [ "${VELMORA_BENCH_SPLIT:-0}" = 1 ]; then
  cpus=$(nproc)
  [ "$cpus" -ge 2 ] && [ "$scheme" != file ] ||
    { echo "VELMORA_BENCH_SPLIT needs two CPUs or more and a server of its own (not file://)" >&2; exit 2; }
  clientCpus=1-$((cpus - 1))
  onServer=(taskset -c 0)
  measure="taskset -c $clientCpus $measure"  # every client, and the sampler beside it
fi

make_service_repos
git -C "$repos/${names[0]}.git" ls-tree -r -l develop | awk -v n="${#names[@]}" \
  '{ s += $4; f++ } END { printf "%d repositories, the first: %d files, %.1f MB work tree\n", n, f, s / 1048576 }'

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${onServer[@]}" git daemon --reuseaddr --export-all --base-path="$repos" --listen=127.0.0.1 --port="$port" \
  --max-connections=0 "$repos" 2>/dev/null &
daemon=$!
scratch=$work/scratch
trap 'kill $daemon ${http:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
if [ "$scheme" = http ] || [ "$scheme" = https ]; then
  start_http "$repos" "${onServer[@]}"
fi

# The floor's inputs, made once beside the repositories: each tree as tar writes it, and the request
# upload-pack answers for a depth-1 clone of develop.
floor_inputs=$repos.floor
if [ ! -d "$floor_inputs" ]; then
  rm -rf "$floor_inputs.tmp" && mkdir -p "$floor_inputs.tmp"
  for n in "${names[@]}"; do
    git -C "$repos/$n.git" archive --format=tar develop >"$floor_inputs.tmp/$n.tar"
    depth1_request "$(git -C "$repos/$n.git" rev-parse develop)" >"$floor_inputs.tmp/$n.request"
  done
  mv "$floor_inputs.tmp" "$floor_inputs"
fi

urls=()
for n in "${names[@]}"; do
  case $scheme in
    file) urls+=("file://$repos/$n.git") ;;
    http) urls+=("http://127.0.0.1:$http_port/git/$n.git") ;;
    https) urls+=("https://127.0.0.1:$https_port/git/$n.git") ;;
    *) urls+=("git://127.0.0.1:$port/$n.git") ;;
  esac
done
manifest=$work/velmora.yml
write_manifest "$manifest"

export VELMORA_BENCH_SERVER=$daemon
case $scheme in file) VELMORA_BENCH_SERVER=0 ;; http | https) VELMORA_BENCH_SERVER=$http ;; esac

runOurs() {
  mkdir -p "$scratch/ours"
  $measure run "$velmora" develop setup --no-deps --config "$manifest" --target "$scratch/ours" 2>"$scratch/ours.err" ||
    { cat "$scratch/ours.err" >&2; return 1; }
}
runFloor() {
  mkdir -p "$scratch/floor"
  VELMORA_BENCH_SERVER=0 $measure run bash -c '
    inputs=$1 repos=$2 out=$3 server=$4; shift 4; pids=()
    for n; do $server git upload-pack --stateless-rpc "$repos/$n.git" <"$inputs/$n.request" >/dev/null & pids+=($!); done
    for n; do { mkdir "$out/$n" && tar -xf "$inputs/$n.tar" -C "$out/$n"; } & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || exit 1; done' floor "$floor_inputs" "$repos" "$scratch/floor" \
    "${onServer[*]}" "${names[@]}"
  rm -rf "$scratch/floor"
}
runGit() {
  mkdir -p "$scratch/git"
  $measure git "$scratch/git" "${urls[@]}"
}

# Our copies hold what git's hold, git takes them as clean, and two pass a full fsck.
check() {
  local round=$1 i=0 n out
  [ "$(sort "$scratch/ours/.gitignore")" = "$(printf '%s\n' "${names[@]}" | sort)" ] ||
    { echo "ignore list does not name every dependency once" >&2; return 1; }
  for n in "${names[@]}"; do
    [ "$(git -C "$scratch/ours/$n" rev-parse HEAD)" = "$(git -C "$scratch/git/$n" rev-parse HEAD)" ] ||
      { echo "$n: not git's commit" >&2; return 1; }
    [ -z "$(git -C "$scratch/ours/$n" status --porcelain)" ] || { echo "$n: our copy is not clean" >&2; return 1; }
    diff -r -q --exclude=.git "$scratch/git/$n" "$scratch/ours/$n" >/dev/null || { echo "$n: trees differ" >&2; return 1; }
    if [ $(((i + round) % (${#names[@]} / 2))) = 0 ]; then
      out=$(git -C "$scratch/ours/$n" fsck --full --no-progress 2>&1) && [ -z "$out" ] ||
        { echo "$n: fsck complains: $out" >&2; return 1; }
      fsckd+=("$n")
    fi
    i=$((i + 1))
  done
}

# Prints one round's figures and ratios, and keeps the ratios for the summary.
ratios=$work/ratios
: >"$ratios"
report() {  # round, our figures, git's figures, the floor's
  awk -v r="$1" -v o="$2" -v g="$3" -v fl="$4" -v out="$ratios" 'BEGIN {
    split(o, a, " "); split(g, b, " "); split(fl, c, " ")
    printf "round %s: floor %.2f s (cpu %.2f s)\n", r, c[1], c[2]
    f = "  %-5s wall %6.2f s  cpu %6.2f s (user %6.2f sys %5.2f)  peak rss %6.1f MB  pss %6.1f MB  largest %6.1f MB  %3d procs  server cpu %5.2f s  sampler cpu %4.2f s\n"
    printf f, "ours", a[1], a[2], a[3], a[4], a[5] / 1024, a[6] / 1024, a[7] / 1024, a[8], a[9], a[10]
    printf f, "git", b[1], b[2], b[3], b[4], b[5] / 1024, b[6] / 1024, b[7] / 1024, b[8], b[9], b[10]
    printf "  ratio wall %.2fx git, %.2fx floor (git %.2fx floor)  cpu %.2fx  peak memory %.2fx (rss) %.2fx (pss)\n", a[1] / b[1], a[1] / c[1], b[1] / c[1], a[2] / b[2], a[5] / b[5], a[6] / b[6]
    printf "%f %f %f %f %f\n", a[1] / b[1], a[2] / b[2], a[5] / b[5], a[6] / b[6], a[1] / c[1] >> out
  }'
}

echo "over $scheme://, $rounds rounds, targets: wall <= 0.45x, cpu <= 0.5x, peak memory <= 0.3x"
[ ${#onServer[@]} = 0 ] || echo "server on CPU 0, clients on CPU(s) $clientCpus"
# One unmeasured round first. On a virtual machine that hands memory left free for a while back to
# its host, the first writes into such pages cost several times more; without it the first round's
# last side (ours, by the alternation below) paid for taking over 1.2 GB of them, and every later
# round reuses the page cache that the deletion before it freed.
rm -rf "$scratch" && mkdir -p "$scratch"
runGit >/dev/null && runOurs >/dev/null
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch"
  f=$(runFloor)
  # Alternate who goes first, so that neither always meets a warm or a busy machine.
  if [ $((round % 2)) = 1 ]; then
    g=$(runGit); o=$(runOurs)
  else
    o=$(runOurs); g=$(runGit)
  fi
  fsckd=()
  check "$round"
  report "$round" "$o" "$g" "$f"
  echo "  checked: ${#names[@]} copies match git's and are clean; fsck --full clean on ${fsckd[*]}"
done
awk 'NR == 1 { for (i = 1; i <= 5; i++) lo[i] = hi[i] = $i }
     { for (i = 1; i <= 5; i++) { s[i] += $i; if ($i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i } }
     END { split("wall cpu rss pss wall/floor", k, " ")
           printf "mean ratios over %d rounds (lowest-highest):", NR
           for (i = 1; i <= 5; i++) printf "  %s %.2fx (%.2f-%.2f)", k[i], s[i] / NR, lo[i], hi[i]
           printf "\n" }' "$ratios"
echo "median ratios over $rounds rounds:"
median_ratios "$ratios" wall cpu rss pss wall/floor
