#!/usr/bin/env bash
# Times the whole depth-1 clone with checkout, ours side by side with
# `git clone --depth 1 --single-branch -b develop` in the same rounds, over each transport, and
# beside the floor: the server's pack generation alone (git upload-pack answering the same depth-1
# request, output discarded) plus `tar -x` of the same tree. Prints each side's wall time, CPU and
# peak memory, and the ratios (ours / git's, ours / floor; below 1 is better).
#
#   bench/clone.sh [WORK_DIRECTORY] [FILES] [MEGABYTES] [ROUNDS] [SCHEMES]
#   bench/clone.sh --docs [WORK_DIRECTORY] [PAGES] [FOLDERS] [ROUNDS] [SCHEMES]
#
# SCHEMES: a space-separated list of file, git, http, https (default all four). The repository is
# the one bench/fetch-index.sh uses (made by fetchIndexRepo.py, kept in WORK_DIRECTORY); with
# --docs, the many-small-files tree of docsRepo.py (40,000 pages of about 500 bytes in 400 folders
# by default), where the client's CPU per file is what counts (over git:// the server's is not in
# it). Both sides are measured by setupMeasure.py: wall time, CPU of the client's process tree,
# and its peak resident memory sampled every 50 ms with the server's processes left out (file://
# starts git-upload-pack under the client; it counts in CPU and wall on both sides, not in memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
generator=fetchIndexRepo.py kind=repo
if [ "${1:-}" = --docs ]; then generator=docsRepo.py kind=docs; shift; fi
work=${1:-/tmp/velmora-bench}
files=${2:-$([ $kind = docs ] && echo 40000 || echo 31000)}
megabytes=${3:-$([ $kind = docs ] && echo 400 || echo 570)}
rounds=${4:-3}
schemes=${5:-file git http https}
repo=$work/$kind-$files-$megabytes
source "$root/bench/lib.sh"
python=$(command -v /usr/bin/python3 || command -v python3)
measure="$python $root/bench/setupMeasure.py"

"$root/scripts/build.sh" bench >/dev/null
ours=$root/build-bench/bench_cloneBench

make_repo
tree_summary
scratch=$work/clone-scratch
trap 'kill ${daemon:-} ${http:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
start_daemon
start_http "$work"

# The tree as tar writes it, made once; the request upload-pack answers for a depth-1 clone.
tarball=$work/tree-$kind-$files-$megabytes.tar
[ -f "$tarball" ] || git -C "$repo" archive --format=tar develop >"$tarball"
tip=$(git -C "$repo" rev-parse develop)
request=$work/depth1-request-$kind
depth1_request "$tip" >"$request"

url_for() {
  case $1 in
    file) echo "file://$repo" ;;
    git) echo "git://127.0.0.1:$port/$(basename "$repo")" ;;
    http) echo "http://127.0.0.1:$http_port/git/$(basename "$repo")" ;;
    https) echo "https://127.0.0.1:$https_port/git/$(basename "$repo")" ;;
  esac
}

side() {  # label, "wall cpu user sys rss pss ..."
  awk -v n="$1" -v f="$2" 'BEGIN { split(f, a, " ")
    printf "  %-6s wall %6.2f s  cpu %6.2f s  peak %7.1f MB (tree, sampled), largest process %7.1f MB\n", n, a[1], a[2], a[5] / 1024, a[7] / 1024 }'
}

# The floor's two halves, each measured alone.
floorUploadPack() { $measure run sh -c "git upload-pack --stateless-rpc '$repo' <'$request' >/dev/null"; }
floorTar() { $measure run tar -xf "$tarball" -C "$scratch/floor"; }

results=$work/clone-results
: >"$results"
echo "rounds: $rounds; targets: wall <= 0.4x git's and <= 1.2x the floor; peak memory <= 0.2x git's; with --docs, client cpu <= 0.8x git's"
# One unmeasured pass first, of the floor and both clients: the first runs after a pause meet a
# cold page cache and memory that the machine has handed back to its host (see setup.sh), which
# made the first round's floor alone up to half again as long as the rounds after it.
rm -rf "$scratch" && mkdir -p "$scratch/floor"
warm=$(url_for "${schemes%% *}")
floorUploadPack >/dev/null && floorTar >/dev/null
$measure git "$scratch/git" "$warm" >/dev/null && $measure run "$ours" "$warm" "$scratch/ours" >/dev/null
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch/floor"
  f_up=$(floorUploadPack)
  f_tar=$(floorTar)
  floor=$(awk -v a="$f_up" -v b="$f_tar" 'BEGIN { split(a, x, " "); split(b, y, " "); print x[1] + y[1] }')
  echo "round $round: floor $floor s (upload-pack $(echo "$f_up" | cut -d' ' -f1) s + tar -x $(echo "$f_tar" | cut -d' ' -f1) s)"
  rm -rf "$scratch/floor"
  for scheme in $schemes; do
    url=$(url_for "$scheme")
    rm -rf "$scratch/git" "$scratch/ours"
    # Alternate who goes first, so that neither always meets a warm or a busy machine.
    if [ $((round % 2)) = 1 ]; then
      g=$($measure git "$scratch/git" "$url"); o=$($measure run "$ours" "$url" "$scratch/ours")
    else
      o=$($measure run "$ours" "$url" "$scratch/ours"); g=$($measure git "$scratch/git" "$url")
    fi
    name=$(basename "$repo" .git)
    # Same files, and git takes our copy as clean.
    [ -z "$(git -C "$scratch/ours" status --porcelain)" ] || { echo "our copy is not clean" >&2; exit 1; }
    diff -r -q --exclude=.git "$scratch/git/$name" "$scratch/ours" >/dev/null || { echo "trees differ" >&2; exit 1; }
    echo " $scheme://"
    side ours "$o"
    side git "$g"
    awk -v s="$scheme" -v o="$o" -v g="$g" -v fl="$floor" -v out="$results" 'BEGIN {
      split(o, a, " "); split(g, b, " ")
      printf "  ratio wall %.2fx git, %.2fx floor  cpu %.2fx  peak memory %.2fx\n", a[1] / b[1], a[1] / fl, a[2] / b[2], a[5] / b[5]
      printf "%s %f %f %f %f\n", s, a[1] / b[1], a[1] / fl, a[2] / b[2], a[5] / b[5] >> out }'
  done
done
echo "mean ratios over $rounds rounds:"
awk '{ n[$1]++; w[$1] += $2; f[$1] += $3; c[$1] += $4; m[$1] += $5 }
     END { for (s in n) printf "  %-6s wall %.2fx git, %.2fx floor  cpu %.2fx  peak memory %.2fx\n", s, w[s] / n[s], f[s] / n[s], c[s] / n[s], m[s] / n[s] }' "$results"
echo "median ratios over $rounds rounds:"
median_ratios "$results" "wall/git" "wall/floor" cpu "peak memory"
