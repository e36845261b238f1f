// Whole proofs of large standard-configuration circuits (2^15 to 2^17 rows: an
// arithmetic head of 1/256 of the rows, then one Poseidon chain), the size of the
// signature circuits users prove on their own machines. Counters: the peak resident set
// while proving (circuit data included), the resident set before proving (mostly the
// circuit data) and the time per row; the timing tree of each
// size's first proof goes to standard error.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/util/timing.hpp"

namespace large_circuit_bench {

namespace {

using F = field::GoldilocksField;

struct LargeCircuit {
  size_t degree_bits = 0;
  varnak2::Target x, y;
  varnak2::CircuitData data;

  varnak2::PartialWitness witness() const {
    varnak2::PartialWitness w;
    (void)w.set_target(x, F::from_canonical_u64(3));
    (void)w.set_target(y, F::from_canonical_u64(4));
    return w;
  }
};

// One size at a time stays resident, so each size's memory is its own.
const LargeCircuit& circuit(size_t degree_bits) {
  static std::unique_ptr<LargeCircuit> current;
  if (current && current->degree_bits == degree_bits) return *current;
  current.reset();
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  auto c = std::make_unique<LargeCircuit>();
  c->degree_bits = degree_bits;
  c->x = b.new_virtual_target();
  c->y = b.new_virtual_target();
  const size_t rows = size_t{1} << degree_bits;
  const size_t arithmetic_rows = rows / 256;
  varnak2::Target acc = c->x;
  for (size_t i = 0; i < 20 * arithmetic_rows; ++i) acc = b.arithmetic(F::ONE, F::ONE, acc, c->y, c->x);
  varnak2::HashOutTarget h = varnak2::hash_n_to_hash_no_pad(b, std::vector<varnak2::Target>{c->x, c->y, acc});
  const size_t hashes = rows - arithmetic_rows - 54;
  for (size_t i = 0; i < hashes; ++i) h = varnak2::hash_n_to_hash_no_pad(b, h.elements);
  for (const varnak2::Target& t : h.elements) b.append_public_input(t);
  c->data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
  current = std::move(c);
  return *current;
}

void BM_ProveLarge(benchmark::State& state) {
  const size_t degree_bits = static_cast<size_t>(state.range(0));
  const LargeCircuit& c = circuit(degree_bits);
  if (c.data.common_data.degree_bits() != degree_bits) {
    state.SkipWithError(("circuit has 2^" + std::to_string(c.data.common_data.degree_bits()) + " rows").c_str());
    return;
  }
  static size_t tree_printed_for = 0;
  vyn_bench::reset_peak_rss();
  const size_t resident_before = vyn_bench::rss_bytes();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    varnak2::TimingTree timing;
    auto proof = varnak2::prover::prove(c.data.prover_data, c.data.common_data, c.witness(), timing);
    timing.pop();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!proof) {
      state.SkipWithError(proof.error().what().c_str());
      return;
    }
    if (tree_printed_for != degree_bits) {
      tree_printed_for = degree_bits;
      fmt::print(stderr, "timing tree of one proof of 2^{} rows:\n", degree_bits);
      vyn_bench::print_timing_tree(timing);
    }
    benchmark::DoNotOptimize(proof);
  }
  state.counters["peak_rss_MB"] = static_cast<double>(vyn_bench::peak_rss_bytes()) / (1024.0 * 1024.0);
  state.counters["circuit_rss_MB"] = static_cast<double>(resident_before) / (1024.0 * 1024.0);
  state.counters["rows"] = static_cast<double>(size_t{1} << degree_bits);
  state.counters["us_per_row"] =
      1e6 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(size_t{1} << degree_bits);
}
BENCHMARK(BM_ProveLarge)
    ->Arg(15)
    ->Arg(16)
    ->Arg(17)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

}  // namespace large_circuit_bench
