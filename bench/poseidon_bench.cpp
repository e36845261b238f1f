// Poseidon permutation: one state (latency), many states scalar vs vector (throughput,
// one core), and the sponge/compression built on it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/keccak.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace poseidon_bench {

namespace {

using field::GoldilocksField;
using varnak2::PoseidonState;

// Times the Poseidon permutation in its several forms, then the hashes built on it, with
// Keccak-256 beside them. States come from fixed seeds, so runs see the same input. Most
// single-state loops feed each result into the next call, which measures latency, while the
// many-state loops permute a whole vector per round and count states per second.
PoseidonState random_state(std::mt19937_64& rng) {
  PoseidonState s;
  for (auto& x : s) x = GoldilocksField{rng() % GoldilocksField::ORDER};
  return s;
}

void BM_PoseidonPermuteOne(benchmark::State& st) {
  std::mt19937_64 rng(1);
  PoseidonState s = random_state(rng);
  for (auto _ : st) {
    // Each call needs the previous result, so successive permutations cannot overlap in the
    // processor.
    s = varnak2::poseidon_permute(s);
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PoseidonPermuteOne);

// The portable rounds the vector path replaces, for comparison in the same run.
void BM_PoseidonPermuteOneScalar(benchmark::State& st) {
  std::mt19937_64 rng(1);
  // Raw words instead of field elements, as the native round functions take them. The modulo
  // starts each word below the field order.
  std::array<uint64_t, varnak2::SPONGE_WIDTH> s;
  for (auto& x : s) x = rng() % GoldilocksField::ORDER;
  for (auto _ : st) {
    // The round index runs on through the whole permutation: the first full rounds take 0 up to
    // HALF_N_FULL_ROUNDS, and the last ones resume after the partial rounds. Restarting the index
    // would select the wrong rounds.
    for (size_t r = 0; r < varnak2::HALF_N_FULL_ROUNDS; ++r) varnak2::poseidon_detail::full_round_native(s, r);
    varnak2::poseidon_detail::partial_rounds_native(s);
    for (size_t r = varnak2::HALF_N_FULL_ROUNDS + varnak2::N_PARTIAL_ROUNDS; r < varnak2::N_ROUNDS; ++r)
      varnak2::poseidon_detail::full_round_native(s, r);
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PoseidonPermuteOneScalar);

// The form a Poseidon gate row's witness is generated from.
void BM_PoseidonPermuteTraced(benchmark::State& st) {
  std::mt19937_64 rng(1);
  std::array<uint64_t, varnak2::SPONGE_WIDTH> s;
  for (auto& x : s) x = rng() % GoldilocksField::ORDER;
  // One trace object serves all rounds, so its storage is set up once. It is passed to
  // DoNotOptimize as well, so that the compiler keeps the writes of intermediate values.
  varnak2::PoseidonTrace trace;
  for (auto _ : st) {
    varnak2::poseidon_permute_traced(s, trace);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(trace);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PoseidonPermuteTraced);

// The same chained loop as BM_PoseidonPermuteOne, over permute_plain, so the two figures compare
// directly.
void BM_PoseidonPermutePlain(benchmark::State& st) {
  std::mt19937_64 rng(1);
  PoseidonState s = random_state(rng);
  for (auto _ : st) {
    s = varnak2::Poseidon::permute_plain(s);
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PoseidonPermutePlain);

// The path is chosen at compile time, so the timed loop holds no branch between scalar and vector.
// Both instances start from the same seeded states.
template <bool Vector>
void BM_PoseidonPermuteMany(benchmark::State& st) {
  std::mt19937_64 rng(2);
  std::vector<PoseidonState> states(static_cast<size_t>(st.range(0)));
  for (auto& s : states) s = random_state(rng);
  for (auto _ : st) {
    if constexpr (Vector) {
      varnak2::poseidon_permute_many(states);
    } else {
      varnak2::poseidon_permute_many_scalar(states);
    }
    // The results live in the vector's heap memory. The clobber makes the compiler treat those
    // writes as observed.
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));  // items/s = states/s on one core
}
BENCHMARK(BM_PoseidonPermuteMany<false>)->Name("BM_PoseidonPermuteManyScalar")->Arg(1024);
// 16 and 32: the batch widths callers hand over (a bench's batch, a Merkle tree's).
BENCHMARK(BM_PoseidonPermuteMany<true>)->Name("BM_PoseidonPermuteManyVector")->Arg(16)->Arg(32)->Arg(1024);

void BM_PoseidonTwoToOne(benchmark::State& st) {
  // The output becomes the next left input while b stays zero, so compressions form a chain.
  varnak2::HashOut a{}, b{};
  a.elements[0] = GoldilocksField{1};
  for (auto _ : st) {
    a = varnak2::PoseidonHash::two_to_one(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_PoseidonTwoToOne);

void BM_PoseidonHashNoPad(benchmark::State& st) {
  std::vector<GoldilocksField> in(static_cast<size_t>(st.range(0)), GoldilocksField{3});
  for (auto _ : st) benchmark::DoNotOptimize(varnak2::PoseidonHash::hash_no_pad(in));
  // Items are field elements, not hashes: with Arg(135) one round counts 135.
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_PoseidonHashNoPad)->Arg(8)->Arg(135);

void BM_Keccak256(benchmark::State& st) {
  std::vector<uint8_t> in(static_cast<size_t>(st.range(0)), 0xab);
  for (auto _ : st) benchmark::DoNotOptimize(varnak2::keccak256(in));
  // Reported as bytes per second, so the short and the long input can be compared by throughput.
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(4096);

}  // namespace

}  // namespace poseidon_bench
