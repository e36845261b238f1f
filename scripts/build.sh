#!/usr/bin/env bash
# Configures and builds the project (Release) into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# A compile the cache cannot answer waits for room in memory (scripts/compile-gate.sh).
export CCACHE_PREFIX=${CCACHE_PREFIX-$PWD/scripts/compile-gate.sh}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYN_UNITY_BATCH="${VYN_UNITY_BATCH:-0}"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "$@"
