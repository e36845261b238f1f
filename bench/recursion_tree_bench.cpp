// Recursion trees, minifiers and state-transition aggregation under the standard
// configuration: circuit-set build, one node proof, finalising a 16-leaf tree (15
// serial node proofs), one minifier step, and the aggregation job and dummy.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "recursion_leaf.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace {

using namespace vyn_common_circuit::treeprover::vrecursion;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using F = GoldilocksField;

using vyn_common_circuit::testing::recursion_leaf;
inline LeafProofInput bench_leaf_input(uint64_t x) { return vyn_common_circuit::testing::recursion_leaf_input(x); }
const PortableVTreeRecursionCircuits& bench_set() {
  static const PortableVTreeRecursionCircuits c =
      PortableVTreeRecursionCircuits::create(16, 1, 4, recursion_leaf().data.common_data);
  return c;
}

void BM_RecursionTreeBuildCircuitSet(benchmark::State& state) {
  const auto& common = recursion_leaf().data.common_data;
  for (auto _ : state) {
    auto set = PortableVTreeRecursionCircuits::create(16, 1, 4, common);
    benchmark::DoNotOptimize(set.circuit_inclusion_proofs().circuit_whitelist_tree_root);
  }
}
BENCHMARK(BM_RecursionTreeBuildCircuitSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RecursionTreeTwoLeafProof(benchmark::State& state) {
  const auto& set = bench_set();
  const LeafProofInput a = bench_leaf_input(1), b = bench_leaf_input(2);
  vyn_crypto::hash::SimpleMerkleTree<> tree(16);
  auto lh = [](const LeafProofInput& l) {
    VHashOut p;
    for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = l.proof.public_inputs[j];
    return vyn_crypto::hash::PoseidonHash::v_two_to_one(l.fingerprint, p);
  };
  const auto d0 = tree.set_leaf(0, lh(a));
  const auto d1 = tree.set_leaf(1, lh(b));
  const VHashOut w = set.circuit_inclusion_proofs().circuit_whitelist_tree_root;
  for (auto _ : state) {
    auto p = set.prove_two_leaf_circuit(w, d0, a.proof, a.verifier_data, d1, b.proof, b.verifier_data);
    if (!p) state.SkipWithError(p.error().what().c_str());
  }
}
BENCHMARK(BM_RecursionTreeTwoLeafProof)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RecursionTreeFinalize16(benchmark::State& state) {
  const auto& set = bench_set();
  std::vector<LeafProofInput> leaves;
  for (uint64_t i = 0; i < 16; ++i) leaves.push_back(bench_leaf_input(i + 1));
  for (auto _ : state) {
    state.PauseTiming();
    PortableVTreeRecursionManager m(16);
    for (const auto& l : leaves) (void)m.injest_single_leaf_proof(l);
    state.ResumeTiming();
    auto r = m.finalize_tree(set);
    if (!r) state.SkipWithError(r.error().what().c_str());
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_RecursionTreeFinalize16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MinifierStepBuild(benchmark::State& state) {
  const auto& leaf = recursion_leaf();
  for (auto _ : state) {
    auto m = vyn_common_circuit::proof_minifier::VYNProofMinifier::new_with_cfg(
        CircuitConfig::standard_recursion_config(), leaf.data.verifier_data, leaf.data.common_data, std::nullopt);
    benchmark::DoNotOptimize(m.fingerprint());
  }
}
BENCHMARK(BM_MinifierStepBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MinifierStepProve(benchmark::State& state) {
  const auto& leaf = recursion_leaf();
  const auto m = vyn_common_circuit::proof_minifier::VYNProofMinifier::new_with_cfg(
      CircuitConfig::standard_recursion_config(), leaf.data.verifier_data, leaf.data.common_data, std::nullopt);
  const auto inner = bench_leaf_input(5).proof;
  for (auto _ : state) {
    auto p = m.prove(inner);
    if (!p) state.SkipWithError(p.error().what().c_str());
  }
}
BENCHMARK(BM_MinifierStepProve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

namespace agg = vyn_common_circuit::treeprover::aggregation;

const agg::AggStateTransitionDummyCircuit& bench_dummy() {
  static const auto d = agg::AggStateTransitionDummyCircuit::create();
  return d;
}

void BM_AggregationDummyProve(benchmark::State& state) {
  const auto& d = bench_dummy();
  const vyn_crypto::hash::DummyAggStateTransition in{VHashOut::from_elements(1, 2, 3, 4),
                                                     VHashOut::from_elements(5, 6, 7, 8), true, false};
  for (auto _ : state) {
    auto p = d.prove(in, VHashOut::from_elements(9, 9, 9, 9));
    if (!p) state.SkipWithError(p.error().what().c_str());
  }
}
BENCHMARK(BM_AggregationDummyProve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Two dummies (the dummy is one of the tree's allowed circuits only through the
// coordinator gadget), so the children here are aggregation proofs made from dummies'
// shape: the job is proved over two leaf-kind children with the dummy's verifier data.
void BM_AggregationJobProve(benchmark::State& state) {
  const auto& d = bench_dummy();
  const auto a = agg::AggStateTransitionCircuit::new_base(d.circuit_data->common_data, 4);
  // The dummy stands in for the leaf circuit: its proofs of R -> R chain with themselves.
  const VHashOut r = VHashOut::from_elements(1, 2, 3, 4);
  const VHashOut w = vyn_crypto::hash::PoseidonHash::v_two_to_one(d.fingerprint, a.fingerprint);
  const auto p = d.prove({r, w, true, false}, VHashOut::from_elements(9, 9, 9, 9));
  const vyn_crypto::hash::AggStateTransitionInput in{{r, r}, {r, r}, true, true};
  for (auto _ : state) {
    auto out = a.prove_base(a.fingerprint, a.circuit_data->verifier_data, d.fingerprint, d.circuit_data->verifier_data,
                            VHashOut::from_elements(7, 7, 7, 7), *p, *p, in);
    if (!out) state.SkipWithError(out.error().what().c_str());
  }
}
BENCHMARK(BM_AggregationJobProve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
