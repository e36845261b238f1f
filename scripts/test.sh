#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
source scripts/test-resources.sh
source scripts/test-costs.sh
source scripts/discover-tests.sh
BUILD_DIR=${BUILD_DIR:-build}
export CCACHE_PREFIX=${CCACHE_PREFIX-$PWD/scripts/compile-gate.sh}
build_stage "plain build" "$BUILD_DIR" bash scripts/build.sh
# Written after the build, when the compilers have given their memory back.
RESOURCE_FILE="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
write_test_resources "$RESOURCE_FILE"
seed_test_costs "$BUILD_DIR" plain
stage "plain tests" run_ctest "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" \
  --resource-spec-file "$RESOURCE_FILE" "$@"

# On a CPU with AVX-512 the plain build never runs the AVX2 paths: build the field, hashing,
# gate-evaluation and prover tests once more with AVX-512 off and run those.
AVX2_TESTS=(
  field_fft_test field_goldilocks_test field_extension_test field_polynomial_test
  varnak2_poseidon_test varnak2_poseidon_single_state_test varnak2_hashing_test varnak2_merkle_test
  varnak2_challenger_test varnak2_poseidon_gate_test varnak2_poseidon_mds_gate_test
  varnak2_vanishing_poly_test varnak2_prover_test varnak2_seeded_proof_bytes_test
  varnak2_circuit_data_test
)
# Runs each of those test programs whole, side by side; only they are built in that folder,
# so ctest's list (which holds every test of the tree) is not used.
run_avx2_tests() {
  local t exe failed=0 pids=() names=()
  for t in "${AVX2_TESTS[@]}"; do
    exe=$(find build-avx2 -type f -perm -u+x -name "$t" -print -quit)
    if [ -z "$exe" ]; then echo "missing test program: $t"; return 1; fi
    "$exe" --gtest_brief=1 > "build-avx2/$t.log" 2>&1 &
    pids+=("$!"); names+=("$t")
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "FAILED: ${names[$i]}"; cat "build-avx2/${names[$i]}.log"; failed=1
    fi
  done
  [ "$failed" -eq 0 ] && echo "AVX2 paths: ${#names[@]} test programs passed"
  return "$failed"
}
avx2_stage() {
  # Chained: `stage` runs this where a failing step would not stop the function.
  cmake -S . -B build-avx2 -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYN_AVX512=OFF \
    -DVYN_BUILD_BENCH=OFF -DVYN_HEAVY_TESTS=OFF &&
    cmake --build build-avx2 --parallel "$(nproc)" --target "${AVX2_TESTS[@]}" &&
    run_avx2_tests
}
if grep -qw avx512f /proc/cpuinfo; then
  build_stage "AVX2 paths (AVX-512 off)" build-avx2 avx2_stage
else
  echo "AVX2 stage skipped: this CPU has no AVX-512, so the plain tests already ran the AVX2 paths"
fi
