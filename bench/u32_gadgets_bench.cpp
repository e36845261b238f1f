// The 32-bit gadgets at full size: a circuit of 2^13 rows under the standard
// configuration (3,000 AND/XOR, 3,000 multiply-adds, 3,000 subtractions, 400 32-bit
// comparisons, 200 range checks of seven values) built, proven and verified, and the
// base-field batch evaluation of each 32-bit gate per row. With info enabled
// (SPDLOG_LEVEL) the timing tree of one proof is logged.

#include <benchmark/benchmark.h>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <random>
#include <vector>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/quotient.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"
#include "vyn_common_circuit/u32/gates/add_many_u32.hpp"
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace u32_gadgets_bench {

namespace {

using F = field::GoldilocksField;
using namespace vyn_common_circuit::u32;
using gadgets::U32Target;

// Pairs the builder with the witness that fills its inputs. The witness names targets made by this
// builder, so the two have to travel together.
struct GadgetCircuit {
  varnak2::CircuitBuilder builder{varnak2::CircuitConfig::standard_recursion_config()};
  varnak2::PartialWitness witness;
};

// Writes the same circuit and witness on every call, since the generator's seed is fixed. The
// build benchmark and built() therefore work on the same statement.
GadgetCircuit write_gadget_circuit() {
  GadgetCircuit c;
  auto& b = c.builder;
  std::mt19937_64 rng(11);
  std::vector<U32Target> pool;
  for (int i = 0; i < 256; ++i) {
    // The pool holds 256 input targets. Each value is masked to its low 32 bits, as the gadgets
    // below take their operands for 32-bit numbers.
    pool.push_back(U32Target{b.new_virtual_target()});
    (void)c.witness.set_target(pool.back().target, F{rng() & 0xFFFFFFFFULL});
  }
  // Indices wrap round the pool, so callers may count past its end: pick(256) is pool[0] and
  // pick(300) is pool[44].
  const auto pick = [&](size_t i) { return pool[i % pool.size()]; };
  for (size_t i = 0; i < 3000; ++i) {
    const auto [a, x] = gadgets::and_xor_u32_to_u32(b, pick(i), pick(i + 1));
    // Each step feeds the next: the results of the AND/XOR go in here, and both halves of this
    // result go into the subtraction. A product of two 32-bit values plus a third is at most (2^32
    // - 1)^2 + 2^32 - 1 = 2^64 - 2^32, one below the Goldilocks modulus, so such a sum never wraps
    // in the field.
    const auto [lo, hi] = gadgets::mul_add_u32(b, a, pick(i + 2), x);
    const auto [d, borrow] = gadgets::sub_u32(b, lo, hi, U32Target{b.zero()});
    // Exposes every 64th difference: i = 0, 64, ..., 2944, which makes 47 public inputs. The
    // comparisons below add 400 more, 447 in all.
    if (i % 64 == 0) b.append_public_input(d.target);
  }
  // Compares lists of one element each, at 32 bits. The last round, i = 399, takes indices 1197
  // and 1198, which wrap to pool entries 173 and 174.
  for (size_t i = 0; i < 400; ++i)
    b.append_public_input(gadgets::list_lte_circuit(b, {pick(3 * i).target}, {pick(3 * i + 1).target}, 32).target);
  for (size_t i = 0; i < 200; ++i) {
    std::vector<U32Target> values;
    // Takes consecutive windows of seven: round 0 covers entries 0 to 6, and round 36 starts at
    // 252 and wraps, covering 252 to 255 and then 0 to 2.
    for (size_t j = 0; j < 7; ++j) values.push_back(pick(7 * i + j));
    gadgets::range_check_u32_circuit(b, values);
  }
  return c;
}

struct Built {
  varnak2::CircuitData data;
  varnak2::PartialWitness witness;
};

// Builds the circuit on the first call and hands the same object to later callers. Prove and
// verify call it ahead of their timing loops, so neither measures the build.
const Built& built() {
  static const std::unique_ptr<Built> b = [] {
    GadgetCircuit c = write_gadget_circuit();
    auto out = std::make_unique<Built>();
    out->witness = c.witness;
    out->data = c.builder.build(std::make_shared<varnak2::SeededRandomSource>(1));
    return out;
  }();
  return *b;
}

void BM_U32GadgetCircuitBuild(benchmark::State& state) {
  // One random source serves all iterations of a run. The timed part covers writing the gadgets as
  // well as building the circuit.
  auto rng = std::make_shared<varnak2::SeededRandomSource>(1);
  for (auto _ : state) {
    GadgetCircuit c = write_gadget_circuit();
    varnak2::CircuitData data = c.builder.build(rng);
    benchmark::DoNotOptimize(data.verifier_data.circuit_digest);
    state.counters["degree_bits"] = static_cast<double>(data.common_data.degree_bits());
    // The circuit data is moved into a block that closes while the clock is stopped, so freeing it
    // does not count as build time.
    state.PauseTiming();
    { varnak2::CircuitData drop = std::move(data); }
    state.ResumeTiming();
  }
}
// Wall time is reported, because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_U32GadgetCircuitBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void log_timing_tree(const Built& c) {
  spdlog::cfg::load_env_levels();
  // Leaves before any proving unless info is enabled, so an ordinary run does not pay for the
  // extra proof. The environment levels have to be loaded first for this test to see them.
  if (!spdlog::default_logger()->should_log(spdlog::level::info)) return;
  varnak2::TimingTree timing;
  varnak2::SeededRandomSource rng(3);
  const auto proof = varnak2::prover::prove(c.data.prover_data, c.data.common_data, c.witness, timing, &rng);
  timing.pop();
  if (!proof) return;
  spdlog::info("timing tree of one proof of the 32-bit gadget circuit (2^{} rows):", c.data.common_data.degree_bits());
  auto logger = varnak2::target_logger("varnak2::util::timing");
  // The level is raised to debug for the print alone and then put back, so the measured proofs
  // that follow log as they did before.
  const auto previous = logger->level();
  logger->set_level(spdlog::level::debug);
  timing.print();
  logger->set_level(previous);
}

void BM_U32GadgetCircuitProve(benchmark::State& state) {
  const Built& c = built();
  // The library may call this function several times while it settles on an iteration count. The
  // static flag limits the extra proof to one per process, and being set beforehand it also rules
  // out a second try after a failure.
  static bool logged = false;
  if (!logged) {
    logged = true;
    log_timing_tree(c);
  }
  varnak2::SeededRandomSource rng(2);
  for (auto _ : state) {
    auto proof = varnak2::prove(c.data, c.witness, &rng);
    if (!proof) {
      state.SkipWithError(proof.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(proof->public_inputs);
  }
  state.counters["degree_bits"] = static_cast<double>(c.data.common_data.degree_bits());
}
BENCHMARK(BM_U32GadgetCircuitProve)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_U32GadgetCircuitVerify(benchmark::State& state) {
  const Built& c = built();
  varnak2::SeededRandomSource rng(2);
  // The proof is made once, before the loop, so only its verification is timed.
  const auto proof = varnak2::prove(c.data, c.witness, &rng);
  if (!proof) {
    state.SkipWithError(proof.error().what().c_str());
    return;
  }
  for (auto _ : state) {
    auto ok = varnak2::verify_standard_proof(*proof, c.data.verifier_data, c.data.common_data);
    if (!ok) state.SkipWithError("proof did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_U32GadgetCircuitVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- base-field batch evaluation, per row --------------------------------------------

// Batches of the prover's own size.
template <class G>
void gate_batch(benchmark::State& state, const G& gate) {
  const size_t n = varnak2::QUOTIENT_BATCH_SIZE;
  std::mt19937_64 rng(5);
  // Every wire gets a random value for each of the n rows. The rows need not satisfy the gate,
  // because the evaluation yields constraint values whether or not they are zero.
  std::vector<F> wires(gate.num_wires() * n);
  // The remainder brings a 64-bit draw into the field's range: 2^64 - 1 becomes 2^32 - 2.
  for (F& w : wires) w = F{rng() % F::ORDER};
  const varnak2::HashOut hash{};
  // The empty argument supplies no gate constants, so this helper suits only gates that do not
  // read them.
  const varnak2::EvaluationVarsBaseBatch vars(n, {}, wires, hash);
  for (auto _ : state) {
    auto res = gate.eval_unfiltered_base_batch(vars);
    benchmark::DoNotOptimize(res.data());
  }
  // The two flags turn the row count into seconds per row. With n = 32, say, a million iterations
  // in 0.64 s are 50 million rows per second, which inverts to 20 ns.
  state.counters["per_row"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const varnak2::CircuitConfig STD = varnak2::CircuitConfig::standard_recursion_config();

void BM_GateBatch_U32Arithmetic(benchmark::State& s) { gate_batch(s, gates::U32ArithmeticGate::new_from_config(STD)); }
void BM_GateBatch_U32AddMany3(benchmark::State& s) { gate_batch(s, gates::U32AddManyGate::new_from_config(STD, 3)); }
void BM_GateBatch_U32Subtraction(benchmark::State& s) {
  gate_batch(s, gates::U32SubtractionGate::new_from_config(STD));
}
// Seven values per gate, the same number the circuit above passes to each range check.
void BM_GateBatch_U32RangeCheck7(benchmark::State& s) { gate_batch(s, gates::U32RangeCheckGate(7)); }
void BM_GateBatch_Comparison32_16(benchmark::State& s) { gate_batch(s, gates::ComparisonGate(32, 16)); }
void BM_GateBatch_U32Interleave(benchmark::State& s) { gate_batch(s, gates::U32InterleaveGate::new_from_config(STD)); }
void BM_GateBatch_UninterleaveToU32(benchmark::State& s) {
  gate_batch(s, gates::UninterleaveToU32Gate::new_from_config(STD));
}
// The gate benchmarks keep the library's defaults, nanoseconds and CPU time, as one batch is a
// short computation on the calling thread.
BENCHMARK(BM_GateBatch_U32Arithmetic);
BENCHMARK(BM_GateBatch_U32AddMany3);
BENCHMARK(BM_GateBatch_U32Subtraction);
BENCHMARK(BM_GateBatch_U32RangeCheck7);
BENCHMARK(BM_GateBatch_Comparison32_16);
BENCHMARK(BM_GateBatch_U32Interleave);
BENCHMARK(BM_GateBatch_UninterleaveToU32);

}  // namespace

}  // namespace u32_gadgets_bench
