#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a recursion demonstration
# (prove a small circuit, then circuits that verify proofs inside themselves, every proof
# checked natively), followed by the benchmark suite in a short mode.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR/bench/vyn_recursion_demo"
echo
exec "$BUILD_DIR/bench/vyn_bench" --benchmark_min_time=0.05 "$@"
