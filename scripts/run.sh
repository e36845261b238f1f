#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the benchmark suite in its
# short mode, which prints the figures of the hot paths.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/bench/vyn_bench" --benchmark_min_time=0.05 "$@"
