#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a recursion demonstration
# (prove a small circuit, then circuits that verify proofs inside themselves, every proof
# checked natively), then a local network of the node program's roles as processes, driven
# by the user tool and pelko: a token compiled, two users registered, the token deployed,
# two sessions proven and submitted, each carried into a checkpoint and read back; then
# the benchmark suite in a short mode.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR/bench/vyn_recursion_demo"
echo
"$BUILD_DIR/vyn_rollup_cli/tests/network/vyn_local_network"
echo
# The largest benchmarks (2^15 to 2^17-row proofs, the secp256k1 circuits, batched tree
# ingestion) take minutes: they run when VYN_BENCH_FILTER selects them, e.g. VYN_BENCH_FILTER=all.
filter=${VYN_BENCH_FILTER:--BM_ProveLarge|BM_Secp256k1|BM_MerkleNcaIngest}
[ "$filter" = all ] && filter=.
exec "$BUILD_DIR/bench/vyn_bench" --benchmark_min_time=0.05 --benchmark_filter="$filter" "$@"
