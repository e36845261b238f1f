// A whole proof under the standard configuration (28 queries, 16 work bits) of a
// circuit of 2^12 or 2^13 rows, nearly all Poseidon rows: the prover's end-to-end speed.
// The timing tree of one 2^13-row proof goes to standard error.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/util/timing.hpp"

namespace prover_bench {

namespace {

using F = field::GoldilocksField;

// Times whole proofs and witness generation alone. The chain circuit is built once per size,
// cached and shared by the first two benchmarks, and its two inputs are set anew for each run. A
// second, wide circuit of independent hashes shows how witness generation gains from threads,
// which the chain cannot show because each hash waits for the one before.
struct BenchCircuit {
  varnak2::Target x, y;
  varnak2::CircuitData data;

  varnak2::PartialWitness witness() const {
    varnak2::PartialWitness w;
    (void)w.set_target(x, F::from_canonical_u64(3));
    (void)w.set_target(y, F::from_canonical_u64(4));
    return w;
  }
};

// A Poseidon chain with a short arithmetic head, sized to just fit 2^degree_bits rows.
const BenchCircuit& circuit(size_t degree_bits) {
  // Lives for the whole process, since the library may call a benchmark function several times.
  // The unique_ptr keeps each circuit at a fixed address, so returned references stay valid as
  // sizes are added.
  static std::map<size_t, std::unique_ptr<BenchCircuit>> cache;
  auto& slot = cache[degree_bits];
  if (slot) return *slot;
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  auto c = std::make_unique<BenchCircuit>();
  c->x = b.new_virtual_target();
  c->y = b.new_virtual_target();
  varnak2::Target acc = c->x;
  // Each step takes the previous result, so the head is a dependency chain as well.
  for (int i = 0; i < 200; ++i) acc = b.arithmetic(F::ONE, F::ONE, acc, c->y, c->x);
  varnak2::HashOutTarget h = varnak2::hash_n_to_hash_no_pad(b, std::vector<varnak2::Target>{c->x, c->y, acc});
  // Holds back 64 rows for everything but the chain: 4096 - 64 = 4032 hashes for degree_bits 12,
  // and 8128 for 13. degree_bits must be at least 6, or the unsigned subtraction wraps.
  const size_t hashes = (size_t{1} << degree_bits) - 64;
  for (size_t i = 0; i < hashes; ++i) h = varnak2::hash_n_to_hash_no_pad(b, h.elements);
  for (const varnak2::Target& t : h.elements) b.append_public_input(t);
  // A fixed seed makes the build repeatable.
  c->data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
  // Stored only once complete, so a filled slot means a usable circuit.
  slot = std::move(c);
  return *slot;
}

void log_timing_tree(const BenchCircuit& c) {
  varnak2::TimingTree timing;
  // Calls the prover with the two halves of the circuit data, which lets it pass in a timing tree.
  // BM_Prove uses the shorter call without one.
  const auto proof = varnak2::prover::prove(c.data.prover_data, c.data.common_data, c.witness(), timing);
  timing.pop();
  // The tree is extra output, so a failed proof prints nothing and leaves the benchmark result
  // alone.
  if (!proof) return;
  fmt::print(stderr, "timing tree of one proof of 2^{} rows:\n", c.data.common_data.degree_bits());
  vyn_bench::print_timing_tree(timing);
}

void BM_Prove(benchmark::State& state) {
  const size_t degree_bits = static_cast<size_t>(state.range(0));
  const BenchCircuit& c = circuit(degree_bits);
  // The row count follows from what the builder placed. If the chain outgrew its allowance, the
  // circuit would have another power of two of rows, and its time would appear under the wrong
  // size.
  if (c.data.common_data.degree_bits() != degree_bits) {
    state.SkipWithError(("circuit has 2^" + std::to_string(c.data.common_data.degree_bits()) + " rows").c_str());
    return;
  }
  for (auto _ : state) {
    auto proof = varnak2::prove(c.data, c.witness());
    if (!proof) {
      state.SkipWithError(proof.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(proof);
  }
  // Static because the library may run this function repeatedly while it settles the iteration
  // count. The extra proof comes after the timed loop and is made once, for 2^13 rows.
  static bool logged = false;
  if (degree_bits == 13 && !logged) {
    logged = true;
    log_timing_tree(c);
  }
}
BENCHMARK(BM_Prove)->Arg(12)->Arg(13)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Witness generation alone: every generator of the benchmark circuit to the fixed point.
void BM_GeneratePartialWitness(benchmark::State& state) {
  // The cached circuit of BM_Prove at the same size, so this time can be set against the whole
  // proof's.
  const BenchCircuit& c = circuit(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto w = varnak2::generate_partial_witness(c.witness(), c.data.prover_data, c.data.common_data);
    if (!w) {
      state.SkipWithError(w.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(w);
  }
  state.counters["generators"] = static_cast<double>(c.data.prover_data.generators.size());
}
BENCHMARK(BM_GeneratePartialWitness)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();

// Witness generation of 8,000 independent hashes (2^13 rows), on one thread (arg 1) or
// on the whole pool (arg 0): the generators that are ready together run side by side.
void BM_GeneratePartialWitnessWide(benchmark::State& state) {
  struct Wide {
    std::vector<varnak2::Target> inputs;
    varnak2::CircuitData data;
  };
  // Built once and shared by both thread settings, so they work on the same circuit.
  static const Wide wide = [] {
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    Wide w;
    for (size_t i = 0; i < 8000; ++i) {
      const varnak2::Target x = b.new_virtual_target();
      w.inputs.push_back(x);
      const varnak2::HashOutTarget h = varnak2::hash_n_to_hash_no_pad(b, std::vector<varnak2::Target>{x});
      // Exposes one hash in a thousand, i = 0, 1000, up to 7000, which gives 8 public inputs.
      if (i % 1000 == 0) b.append_public_input(h.elements[0]);
    }
    w.data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
    return w;
  }();
  const int threads = state.range(0) == 0 ? tbb::task_arena::automatic : static_cast<int>(state.range(0));
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    // Generation consumes the witness by move, so each round fills a new one. That filling is part
    // of the measured time.
    varnak2::PartialWitness pw;
    for (size_t i = 0; i < wide.inputs.size(); ++i) (void)pw.set_target(wide.inputs[i], F::from_canonical_u64(i));
    // Parallel work started inside execute stays in this arena, so the thread limit holds for
    // generation.
    auto w = arena.execute(
        [&] { return varnak2::generate_partial_witness(std::move(pw), wide.data.prover_data, wide.data.common_data); });
    if (!w) {
      state.SkipWithError(w.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(w);
  }
  state.counters["rows"] = static_cast<double>(wide.data.common_data.degree());
}
BENCHMARK(BM_GeneratePartialWitnessWide)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace prover_bench
