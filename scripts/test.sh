#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
stage "plain build" bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
stage "plain tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
