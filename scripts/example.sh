#!/usr/bin/env bash
# Builds velmora and runs its main job on the bundled example product: the services are created
# locally under example/work/repos, served over file:// and a git daemon on loopback, and set up
# into example/work/product.
#
# VELMORA_BIN names the program to run (an installed /usr/bin/velmora, say); without it the script
# builds build-release/velmora and runs that.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [[ -n ${VELMORA_BIN:-} ]]; then
  velmora=$(command -v "$VELMORA_BIN") || { echo "example.sh: no program $VELMORA_BIN" >&2; exit 2; }
  [[ $velmora == /* ]] || velmora=$PWD/$velmora
else
  scripts/build.sh release
  velmora=$PWD/build-release/velmora
fi
work=$PWD/example/work
rm -rf "$work" && mkdir -p "$work/product"
example/make-services.sh "$work/repos"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
git daemon --reuseaddr --export-all --base-path="$work/repos" --listen=127.0.0.1 --port="$port" "$work/repos" &
daemon=$!
trap 'kill $daemon 2>/dev/null || true' EXIT
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
sed -e "s|@REPOS@|$work/repos|g" -e "s|@PORT@|$port|g" example/velmora.yml.in > "$work/product/velmora.yml"
cd "$work/product"
"$velmora" develop setup "$@"
echo
echo "== $work/product"
ls -A
echo "== .gitignore"
cat .gitignore
