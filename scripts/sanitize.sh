#!/usr/bin/env bash
# Builds the tests and the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer
# in their own build folder and runs them: the unit tests, and every fuzz target over its
# seed corpus plus a bounded number of mutations (the tests labelled "fuzz").
#
#   SAN_BUILD_DIR  build folder (default build-asan)
#   FUZZ_RUNS      mutations per fuzz target (default 3000; a quarter for the proof and
#                  store targets, whose inputs cost more)
#   JOBS           build and test parallelism (default nproc)
#   SAN_SKIP       a ctest pattern of tests to leave out (default: none)
#
# The heavy test files (whole checkpoints, every aggregation type, 2^17-row signatures,
# the circuit library's rebuild) are not built here: the plain run has them, and their
# code paths are sanitized by the smaller cases. Nor are the hostile-source and hostile-client
# tables, which hold programs to seconds and a memory bound (instrumented, they keep neither),
# nor the roles' descriptor rows, which hold each role to a descriptor room, a share of a core
# and seconds (instrumented, a role's closes lag and it reaches its limit at the stranger's
# peak; the fit itself is sanitized by the in-process fit case).
# Nor are the programs no test here runs
# (the local network's main job, the circuit library generator).
#
# What is sanitized is the code under test: the libraries, the programs and the fuzz targets
# (VYN_CODE_SOURCE_OPTIONS). The tests' own sources (under tests/ folders) are compiled as in
# the plain build, uninstrumented, so that after the plain build of the same checkout the
# compiler cache answers them; they call into sanitized code, which is what the checks are for.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# A compile the cache cannot answer waits for room in memory (scripts/compile-gate.sh).
export CCACHE_PREFIX=${CCACHE_PREFIX-$PWD/scripts/compile-gate.sh}
BUILD_DIR=${SAN_BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
FUZZ_RUNS=${FUZZ_RUNS:-3000}
SAN_SKIP=${SAN_SKIP-}
# -O1: the instrumented build compiles about twice as fast as at -O3 and still runs the
# tests in reasonable time. A ;-list: CMake puts it on each source outside tests/.
SAN_FLAGS="-fsanitize=address,undefined;-fno-sanitize-recover=undefined;-fno-omit-frame-pointer;-g1;-O1"
# The services, stores and tools at -O0: their tests wait on sockets, processes and files, not
# on arithmetic, and their instrumented sources compile about a third faster (the RPC server
# 266 -> 129 s, the realm processor 144 -> 97 s). The proof system, the field, the hashes, the
# circuits, the prover (its tests build circuits), the compiler (its budget tests interpret
# millions of steps, six to ten times slower at -O0: the loop bound's case 446 -> 79 s) and
# the fuzz targets (their runs are counted in inputs) stay at -O1.
# Their globals carry no redzones (asan-globals=0): at -O0 nearly all of them are the
# compiler's own records of each UBSan check and string literals, which ASan padded and
# registered one by one: four times the data, twice the relocations, and a shared library
# applies those at every start of every test (a node test's start 0.93 -> 0.41 s).
SAN_IO_FOLDERS="vyn_node;vyn_store;vyn_api_services;vyn_rollup_utils;vyn_rollup_cli;vyn_user_cli;vyn_dev_cli"
# The libraries are shared here: linked statically, every test program held its own copy of
# the instrumented tree (up to 377 MB a program, 45 GB in all; a CI machine ran out of disk).
# Shared: about 4 GB, and the links take a seventh of the time. The test programs themselves:
# the C++ library goes first, so that a prebuilt archive (GoogleTest) that asks for a
# std::string member finds it there; without PIE their own relocations are resolved at link;
# compressed line tables still symbolize.
SAN_SHARED_LINK_FLAGS="-fsanitize=address,undefined -Wl,--compress-debug-sections=zlib"
SAN_LINK_FLAGS="-fsanitize=address,undefined -no-pie -Wl,--compress-debug-sections=zlib -Wl,--push-state,--no-as-needed -lstdc++ -Wl,--pop-state"

# Configured every time: the run count is a cache setting. The build type's own flags and the
# tests' source options stay the plain build's (see above).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVYN_BUILD_BENCH=OFF -DVYN_BUILD_FUZZ=ON -DVYN_HEAVY_TESTS=OFF -DVYN_BUILD_TOOLS=OFF \
  -DVYN_FUZZ_RUNS="$FUZZ_RUNS" -DVYN_HEAVY_TEST_WEIGHT=6 \
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
  -DVYN_TEST_SOURCE_OPTIONS=-Og -DVYN_CODE_SOURCE_OPTIONS="$SAN_FLAGS" \
  -DVYN_IO_FOLDERS="$SAN_IO_FOLDERS" -DVYN_IO_SOURCE_OPTIONS="-O0;--param=asan-globals=0" -DVYN_UNITY_BATCH="${VYN_UNITY_BATCH:-0}" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN_LINK_FLAGS" -DVYN_LIBRARY_TYPE=SHARED \
  -DCMAKE_SHARED_LINKER_FLAGS="$SAN_SHARED_LINK_FLAGS" >/dev/null
source scripts/stage.sh
source scripts/test-resources.sh
source scripts/test-costs.sh
source scripts/discover-tests.sh
build_stage "sanitizer build" "$BUILD_DIR" cmake --build "$BUILD_DIR" --parallel "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests that hold a program to a time, a memory figure or an address-space cap read this:
# instrumented code runs several times slower, takes more memory, and reserves shadow memory
# no cap leaves room for.
export VYN_SANITIZED=1

RESOURCE_FILE="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
write_test_resources "$RESOURCE_FILE"
seed_test_costs "$BUILD_DIR" sanitizer
stage "sanitizer tests" run_ctest "$BUILD_DIR" --output-on-failure --parallel "$JOBS" \
  --resource-spec-file "$RESOURCE_FILE" ${SAN_SKIP:+-E "$SAN_SKIP"}
