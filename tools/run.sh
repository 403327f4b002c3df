#!/usr/bin/env bash
# Sets up, builds and runs Tovrin. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovrin-ccache}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tovrin
exec build/app/tovrin "$@"
