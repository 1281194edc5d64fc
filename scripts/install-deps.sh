#!/usr/bin/env bash
# Installs everything the build, the example and the tests need on a fresh Debian machine.
# Idempotent; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git git-doc clang libclang-rt-dev
  googletest libgtest-dev libgmock-dev libc++-dev libc++abi-dev
  libyaml-dev libcurl4-openssl-dev libssh-dev zlib1g-dev libisal-dev libssl-dev
  python3 python3-pytest python3-fuse fuse3
  lighttpd lighttpd-mod-openssl openssh-server openssh-client openssl
  lighttpd-mod-deflate jgit-cli python3-dulwich
  nodejs npm procps time
  scdoc dpkg-dev lintian man-db bash-completion zsh
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  # A nodejs that bundles its own npm (NodeSource's) conflicts with Debian's npm package.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# yarn 1.x, the package manager the installation step runs, comes from the npm registry as users get it.
if ! command -v yarn >/dev/null 2>&1 || ! yarn --version 2>/dev/null | grep -q '^1\.'; then
  as_root npm install -g --silent yarn@1 >/dev/null
fi

# sshd wants its privilege-separation directory even when started by hand.
as_root mkdir -p /run/sshd
