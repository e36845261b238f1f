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
# The largest benchmarks take minutes each and run when VYN_BENCH_FILTER selects them
# (VYN_BENCH_FILTER=all): the 2^15 to 2^17-row proofs, the secp256k1 and L1 signature
# circuits, batched tree ingestion, and the whole-program runs: every circuit built at once
# (the coordinator manager, the circuit library, a worker's start), the user tool's and the
# wallet's sessions, the pipelines and the API service's feed to a thousand clients. The
# hot paths, each circuit's build and proof among them, stay in the short mode.
long='BM_ProveLarge|BM_Secp256k1|BM_MerkleNcaIngest|BM_L1Signature|BM_CoordinatorManagerBuild|BM_CircuitLibraryGenerator'
long+='|BM_WorkerToStarted|BM_UserCliSubmit|BM_WalletSession|BM_Pipeline|BM_WorkerFeedFanOut'
filter=${VYN_BENCH_FILTER:--$long}
[ "$filter" = all ] && filter=.
# VYN_BENCH_MIN_TIME (seconds) lowers or raises each benchmark's minimum time; benchmarks
# that fix their own iterations or time keep them.
exec "$BUILD_DIR/bench/vyn_bench" --benchmark_min_time="${VYN_BENCH_MIN_TIME:-0.05}" --benchmark_filter="$filter" "$@"
