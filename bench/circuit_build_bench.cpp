// Building a circuit of 2^13 rows under the standard configuration: 8,000 chained
// Poseidon permutations, so the forest, the sigma polynomials, the constants-sigmas
// commitment and the watch index all work at full size.

#include <benchmark/benchmark.h>

#include <memory>

#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace circuit_build_bench {

namespace {

varnak2::CircuitBuilder poseidon_chain(size_t permutations) {
  varnak2::CircuitBuilder builder{varnak2::CircuitConfig{}};
  varnak2::StateTarget state;
  for (auto& t : state) t = builder.new_virtual_target();
  for (size_t i = 0; i < permutations; ++i) state = varnak2::permute(builder, state);
  for (size_t i = 0; i < 4; ++i) builder.append_public_input(state[i]);
  return builder;
}

void BM_CircuitBuildPoseidon(benchmark::State& state) {
  const size_t permutations = static_cast<size_t>(state.range(0));
  auto rng = std::make_shared<varnak2::SeededRandomSource>(1);
  for (auto _ : state) {
    state.PauseTiming();
    varnak2::CircuitBuilder builder = poseidon_chain(permutations);
    state.ResumeTiming();
    varnak2::CircuitData data = builder.build(rng);
    benchmark::DoNotOptimize(data.verifier_data.circuit_digest);
    state.PauseTiming();
    { varnak2::CircuitData drop = std::move(data); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CircuitBuildPoseidon)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace circuit_build_bench
