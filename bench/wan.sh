#!/usr/bin/env bash
# Times the clone as users meet it, over a wide-area link: the medium corpus (COUNT service
# repositories, made once by setupRepos.py as bench/setup.sh makes them) served by git daemon
# behind bench/wanlink.py, an emulated link of RATE Mbit/s with DELAY ms each way (the kernel here
# has no netem). In each round `velmora develop setup --no-deps` over the COUNT repositories and
# COUNT `git clone --depth 1 --single-branch -b develop` started at once take turns; each side's wall
# time is shown against its floor, the bytes the link carried from the server to that side divided
# by the bandwidth: what no client can beat on that link.
#
#   bench/wan.sh [WORK_DIRECTORY] [ROUNDS] [COUNT] [FILES] [RATE_MBIT] [DELAY_MS]
#
# Defaults: /tmp/velmora-wan, 3 rounds, 20 repositories of about 2000 files, 100 Mbit/s, 40 ms.
# Every round checks that our copies hold git's commit and files and that git takes them as clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/velmora-wan}
rounds=${2:-3}
count=${3:-20}
files=${4:-2000}
rate=${5:-100}
delay=${6:-40}
repos=$work/repos-$count-$files-v2  # the same suffix as bench/setup.sh's corpus

[ -x "$root/build-bench/velmora" ] || "$root/scripts/build.sh" bench >/dev/null
velmora=$root/build-bench/velmora
source "$root/bench/lib.sh"
python=$(command -v /usr/bin/python3 || command -v python3)
measure="$python $root/bench/setupMeasure.py"

make_service_repos

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
git daemon --reuseaddr --export-all --base-path="$repos" --listen=127.0.0.1 --port="$port" \
  --max-connections=0 "$repos" 2>/dev/null &
daemon=$!
link_port=$(free_port)
stats=$work/link-bytes
# The link's delay is per direction: the round trip is twice DELAY.
"$python" "$root/bench/wanlink.py" --listen "127.0.0.1:$link_port" --to "127.0.0.1:$port" \
  --rate-mbit "$rate" --rtt-ms $((2 * delay)) --stats "$stats" &
link=$!
scratch=$work/scratch
trap 'kill $daemon $link 2>/dev/null || true; rm -rf "$scratch"' EXIT
for p in "$port" "$link_port"; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$p") 2>/dev/null && break; sleep 0.1; done
done

urls=()
for n in "${names[@]}"; do urls+=("git://127.0.0.1:$link_port/$n.git"); done
manifest=$work/velmora.yml
write_manifest "$manifest"

# The bytes the link has carried from the server so far.
carried() {
  rm -f "$stats"
  kill -USR1 "$link"
  for _ in $(seq 100); do [ -s "$stats" ] && break; sleep 0.02; done
  cat "$stats"
}

# One side: prints "WALL BYTES".
side() {  # ours | git
  local before after figures
  before=$(carried)
  if [ "$1" = ours ]; then
    mkdir -p "$scratch/ours"
    figures=$($measure run "$velmora" develop setup --no-deps --config "$manifest" --target "$scratch/ours" \
      2>"$scratch/ours.err") || { cat "$scratch/ours.err" >&2; return 1; }
  else
    mkdir -p "$scratch/git"
    figures=$($measure git "$scratch/git" "${urls[@]}")
  fi
  after=$(carried)
  echo "${figures%% *} $((after - before))"
}

check() {
  local n
  for n in "${names[@]}"; do
    [ "$(git -C "$scratch/ours/$n" rev-parse HEAD)" = "$(git -C "$scratch/git/$n" rev-parse HEAD)" ] ||
      { echo "$n: not git's commit" >&2; return 1; }
    [ -z "$(git -C "$scratch/ours/$n" status --porcelain)" ] || { echo "$n: our copy is not clean" >&2; return 1; }
    diff -r -q --exclude=.git "$scratch/git/$n" "$scratch/ours/$n" >/dev/null || { echo "$n: trees differ" >&2; return 1; }
  done
}

results=$work/wan-results
: >"$results"
echo "$count repositories over git:// through a $rate Mbit/s link, $delay ms each way; $rounds rounds"
for round in $(seq "$rounds"); do
  rm -rf "$scratch" && mkdir -p "$scratch"
  # Alternate who goes first, so that neither always meets a warm or a busy machine.
  if [ $((round % 2)) = 1 ]; then
    g=$(side git); o=$(side ours)
  else
    o=$(side ours); g=$(side git)
  fi
  check
  awk -v r="$round" -v o="$o" -v g="$g" -v rate="$rate" -v out="$results" 'BEGIN {
    split(o, a, " "); split(g, b, " ")
    fa = a[2] * 8 / (rate * 1e6); fb = b[2] * 8 / (rate * 1e6)
    printf "round %d\n", r
    printf "  ours wall %6.2f s  %7.1f MB on the wire  floor %6.2f s  %.3fx the floor\n", a[1], a[2] / 1e6, fa, a[1] / fa
    printf "  git  wall %6.2f s  %7.1f MB on the wire  floor %6.2f s  %.3fx the floor\n", b[1], b[2] / 1e6, fb, b[1] / fb
    printf "  ratio wall ours/git %.2fx\n", a[1] / b[1]
    printf "%f %f %f\n", a[1] / fa, b[1] / fb, a[1] / b[1] >> out }'
done
awk 'NR == 1 { for (i = 1; i <= 3; i++) lo[i] = hi[i] = $i }
     { for (i = 1; i <= 3; i++) { s[i] += $i; if ($i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i } }
     END { split("ours/floor git/floor ours/git", k, " ")
           printf "mean over %d rounds (lowest-highest):", NR
           for (i = 1; i <= 3; i++) printf "  %s %.3fx (%.3f-%.3f)", k[i], s[i] / NR, lo[i], hi[i]
           printf "\n" }' "$results"
