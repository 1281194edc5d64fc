# Shared by the benchmark scripts: sourced after they set root, work, files, megabytes and repo.

# Makes the repository once and keeps it in the work directory for later runs: by default with
# fetchIndexRepo.py (FILES files, about MEGABYTES of work tree); with generator=docsRepo.py the
# many-small-files tree (FILES pages in MEGABYTES folders).
make_repo() {
  mkdir -p "$work"
  if [ ! -d "$repo" ]; then
    echo "making $repo ($files files, $megabytes)..."
    python3 "$root/bench/${generator:-fetchIndexRepo.py}" "$repo.tmp" "$files" "$megabytes"
    mv "$repo.tmp" "$repo"
  fi
}

# Makes the medium corpus (COUNT service repositories of about FILES files, by setupRepos.py) once
# in $repos and keeps it for later runs; sets names to the repositories' names.
make_service_repos() {
  mkdir -p "$work"
  if [ ! -d "$repos" ]; then
    echo "making $count repositories in $repos (once)..."
    rm -rf "$repos.tmp"
    "$python" "$root/bench/setupRepos.py" "$repos.tmp" "$count" "$files"
    mv "$repos.tmp" "$repos"
  fi
  names=()
  for r in "$repos"/*.git; do names+=("$(basename "$r" .git)"); done
}

# Writes the product manifest at $1 naming each of names[] with the URL at the same place in urls[].
write_manifest() {
  {
    echo "name: bench-product"
    echo 'version: "1.0.0"'
    echo "dependencies:"
    for i in "${!names[@]}"; do
      printf '  %s:\n    repository: %s\n' "${names[$i]}" "${urls[$i]}"
    done
  } >"$1"
}

# Writes the request upload-pack answers for a depth-1 clone of commit $1, as the clients send it
# (`git upload-pack --stateless-rpc` reads it without the advertisement before it).
depth1_request() {
  local line
  for line in "want $1 multi_ack_detailed side-band-64k thin-pack no-progress ofs-delta shallow" \
    "deepen 1" "" "done"; do
    if [ -z "$line" ]; then printf 0000; else printf '%04x%s\n' $((${#line} + 5)) "$line"; fi
  done
}

# The size of the work tree on the develop branch, as "N files, work tree M MB".
tree_summary() {
  echo "$(git -C "$repo" ls-tree -r develop | wc -l) files, work tree $(git -C "$repo" ls-tree -r -l develop | awk '{s+=$4} END {printf "%d MB", s/1048576}')"
}

# Starts a quiet git daemon on a free loopback port serving the work directory; sets port and
# daemon (its pid) and returns once the repository answers. The caller's EXIT trap stops it.
start_daemon() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  git daemon --reuseaddr --export-all --base-path="$work" --listen=127.0.0.1 --port="$port" "$work" 2>/dev/null &
  daemon=$!
  for _ in $(seq 100); do
    git ls-remote "git://127.0.0.1:$port/$(basename "$repo")" >/dev/null 2>&1 && break
    sleep 0.1
  done
}

# Starts lighttpd running git http-backend over HTTP and HTTPS (bench/httpServe.py) for the
# repositories under DIRECTORY, under the command given after it if any (taskset ...); sets http
# (its pid), http_port, https_port and ca_dir, points git and OpenSSL at the test CA, and returns
# once both listeners answer. The caller's EXIT trap stops it.
start_http() {
  local info
  info=$(mktemp)
  local directory=$1
  shift
  "$@" "${python:-python3}" "$root/bench/httpServe.py" "$directory" "$info" &
  http=$!
  for _ in $(seq 100); do [ -s "$info" ] && break; sleep 0.1; done
  read -r http_port https_port ca_dir <"$info"
  rm -f "$info"
  export GIT_SSL_CAINFO=$ca_dir/ca.pem SSL_CERT_DIR=$ca_dir
}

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

# Prints the median of each column of a file of ratios, one row per round; where a row starts with
# a name (the scheme), one line per name. The columns are labelled in order by the labels given.
median_ratios() {  # file, labels...
  python3 - "$@" <<'PY'
import statistics
import sys

path, labels = sys.argv[1], sys.argv[2:]
groups = {}
with open(path) as rows:
    for row in rows:
        fields = row.split()
        name = "" if fields[0][0].isdigit() else fields.pop(0)
        groups.setdefault(name, []).append([float(f) for f in fields])
for name, rounds in groups.items():
    medians = [statistics.median(column) for column in zip(*rounds)]
    cells = "  ".join(f"{label} {m:.2f}x" for label, m in zip(labels, medians))
    print(f"  {name:<6} {cells}" if name else f"  {cells}")
PY
}
