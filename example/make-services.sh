#!/usr/bin/env bash
# Creates the example product's service repositories under DIR (bare, each with a develop branch),
# some of them with a package.json, so that the example runs with no network.
set -euo pipefail
dir=${1:?usage: make-services.sh DIR}
mkdir -p "$dir"
export GIT_AUTHOR_NAME=Example GIT_AUTHOR_EMAIL=example@example.com
export GIT_COMMITTER_NAME=Example GIT_COMMITTER_EMAIL=example@example.com
make_service() {
  local name=$1 with_package=$2
  local src; src=$(mktemp -d)
  git -C "$src" init -q -b develop
  printf '# %s\n\nOne of the example product'"'"'s services.\n' "$name" > "$src/README.md"
  mkdir -p "$src/src"
  printf 'export const service = "%s";\n' "$name" > "$src/src/index.js"
  if [ "$with_package" = yes ]; then
    printf '{\n  "name": "%s",\n  "version": "1.0.0",\n  "private": true,\n  "license": "MIT"\n}\n' "$name" > "$src/package.json"
  fi
  git -C "$src" add -A && git -C "$src" commit -qm "Start $name"
  printf 'export const version = "1.0.0";\n' > "$src/src/version.js"
  git -C "$src" add -A && git -C "$src" commit -qm "Add version"
  rm -rf "$dir/$name.git"
  git clone -q --bare "$src" "$dir/$name.git"
  rm -rf "$src"
}
make_service accounts yes
make_service billing yes
make_service catalog no
make_service gateway yes
make_service docs no
