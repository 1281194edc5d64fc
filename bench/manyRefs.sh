#!/usr/bin/env bash
# Times a depth-1 clone of develop from a repository that also holds 2 x PULLS references
# (refs/pull/N/head and refs/pull/N/merge, as busy hosting sites keep one per pull request), ours
# (release build, asking for protocol version 2) beside `git clone --depth 1 --single-branch -b
# develop` in the same run, over file://, git:// (git daemon) and http:// (lighttpd running git
# http-backend), and prints the ratios (ours / git's; below 1 is better) of wall time and peak
# memory. The same clones of a copy holding develop alone give the small-repository figures beside.
#
#   bench/manyRefs.sh [WORK_DIRECTORY] [ROUNDS] [PULLS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-bench-refs}
rounds=${2:-5}
pulls=${3:-100000}
source "$root/bench/lib.sh"

"$root/scripts/build.sh" bench >/dev/null
ours=$root/build-bench/bench_cloneBench
python=$(command -v /usr/bin/python3 || command -v python3)

repos=$work/repos-$pulls
if [ ! -d "$repos" ]; then
  echo "making $repos ($pulls pull requests, once)..."
  rm -rf "$repos.tmp" && mkdir -p "$repos.tmp"
  "$python" "$root/bench/manyRefsRepo.py" "$repos.tmp" "$pulls"
  mv "$repos.tmp" "$repos"
fi
echo "$(grep -c . "$repos/refs.git/packed-refs") references; develop: $(git -C "$repos/refs.git" ls-tree -r develop | wc -l) files"

scratch=$work/scratch
trap 'kill ${daemon:-} ${http:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
work=$repos repo=$repos/refs.git start_daemon

# lighttpd running git http-backend as CGI, which passes the client's Git-Protocol header on
# (HTTP_GIT_PROTOCOL).
start_http "$repos"

url() {  # scheme, repository name
  case $1 in
    file) echo "file://$repos/$2" ;;
    git) echo "git://127.0.0.1:$port/$2" ;;
    http) echo "http://127.0.0.1:$http_port/git/$2" ;;
  esac
}

for round in $(seq "$rounds"); do
  echo "round $round"
  for scheme in file git http; do
    for name in small.git refs.git; do
      rm -rf "$scratch" && mkdir -p "$scratch"
      u=$(url "$scheme" "$name")
      # Alternate who goes first, so that neither always meets a warm or a busy machine.
      if [ $((round % 2)) = 1 ]; then
        g=$(measure git clone -q --depth 1 --single-branch -b develop "$u" "$scratch/git")
        o=$(measure "$ours" "$u" "$scratch/ours")
      else
        o=$(measure "$ours" "$u" "$scratch/ours")
        g=$(measure git clone -q --depth 1 --single-branch -b develop "$u" "$scratch/git")
      fi
      [ "$(git -C "$scratch/ours" rev-parse HEAD)" = "$(git -C "$scratch/git" rev-parse HEAD)" ] ||
        { echo "not git's commit" >&2; exit 1; }
      [ -z "$(git -C "$scratch/ours" status --porcelain)" ] || { echo "our copy is not clean" >&2; exit 1; }
      report "$scheme ${name%.git}" "$o" "$g"
    done
  done
done
