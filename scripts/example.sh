#!/usr/bin/env bash
# Builds velmora and runs it on the bundled example product.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
./build-release/velmora "$@"
