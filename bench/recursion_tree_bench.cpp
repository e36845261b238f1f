// Recursion trees, minifiers and state-transition aggregation under the standard
// configuration: circuit-set build, one node proof, finalising a 16-leaf tree (15
// serial node proofs), one minifier step, and the aggregation job and dummy.

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "memory_proof_store.hpp"
#include "recursion_leaf.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_common_circuit/treeprover/aggregation/prove_with_proof_store.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace recursion_tree_bench {

namespace {

using namespace vyn_common_circuit::treeprover::vrecursion;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using F = GoldilocksField;

using vyn_common_circuit::testing::recursion_leaf;
inline LeafProofInput bench_leaf_input(uint64_t x) { return vyn_common_circuit::testing::recursion_leaf_input(x); }
// Built once on first use and shared by the two-leaf and 16-leaf benchmarks, which call it before
// their loops so that the build is not timed. The common data comes from the test leaf circuit, so
// the leaves proven against this set must have that shape.
const PortableVTreeRecursionCircuits& bench_set() {
  static const PortableVTreeRecursionCircuits c =
      PortableVTreeRecursionCircuits::create(16, 1, 4, recursion_leaf().data.common_data);
  return c;
}

void BM_RecursionTreeBuildCircuitSet(benchmark::State& state) {
  // The leaf circuit is fetched before the loop, which leaves the creation of the set as the timed
  // work.
  const auto& common = recursion_leaf().data.common_data;
  for (auto _ : state) {
    // A new set is created in each pass instead of using bench_set(), whose cached result would
    // leave nothing to measure.
    auto set = PortableVTreeRecursionCircuits::create(16, 1, 4, common);
    benchmark::DoNotOptimize(set.circuit_inclusion_proofs().circuit_whitelist_tree_root);
  }
}
// UseRealTime() reports wall-clock time and not the CPU time of the calling thread, so work done
// on other threads is reflected too.
BENCHMARK(BM_RecursionTreeBuildCircuitSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RecursionTreeTwoLeafProof(benchmark::State& state) {
  const auto& set = bench_set();
  const LeafProofInput a = bench_leaf_input(1), b = bench_leaf_input(2);
  // The height of 16 is the same number that bench_set() passes as its first argument; the tree
  // and the circuits have to agree on it.
  vyn_crypto::hash::SimpleMerkleTree<> tree(16);
  // The leaf value hashes the circuit's fingerprint together with the first four public inputs,
  // taken as one hash. It therefore depends on which circuit made the proof as well as on what was
  // proven. The proof must have at least four public inputs.
  auto lh = [](const LeafProofInput& l) {
    VHashOut p;
    for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = l.proof.public_inputs[j];
    return vyn_crypto::hash::PoseidonHash::v_two_to_one(l.fingerprint, p);
  };
  // The order matters: slot 1 is set on the tree that already holds slot 0, so the second delta
  // starts at the root where the first one ends, and the two can be joined in one node proof.
  const auto d0 = tree.set_leaf(0, lh(a));
  const auto d1 = tree.set_leaf(1, lh(b));
  const VHashOut w = set.circuit_inclusion_proofs().circuit_whitelist_tree_root;
  for (auto _ : state) {
    auto p = set.prove_two_leaf_circuit(w, d0, a.proof, a.verifier_data, d1, b.proof, b.verifier_data);
    if (!p) state.SkipWithError(p.error().what().c_str());
  }
}
BENCHMARK(BM_RecursionTreeTwoLeafProof)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Forwards to the local circuits and keeps how long each node proof took, by kind.
class TimedProver final : public PortableVTreeRecursionCircuitsProveTrait {
 public:
  // Keeps a reference and does not own the circuits, so the wrapped set must outlive this object.
  // bench_set() returns a static, which satisfies that.
  explicit TimedProver(const PortableVTreeRecursionCircuits& inner) : inner_(inner) {}
  // Mutable because the trait's proving methods are const, yet each one appends here. There is no
  // lock, so node proofs must be made one after another through the same prover.
  mutable std::vector<std::pair<VStandardBinaryTreeCircuitType, double>> steps;

  // Lookups of verifier data, inclusion proofs and fingerprints are passed on without a timing
  // entry; steps therefore holds proofs alone.
  VerifierOnlyCircuitData get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const override {
    return inner_.get_verifier_data_by_type(t);
  }
  ProveResult prove_single_leaf_circuit(const VHashOut& w, const DeltaProof& d, const ProofWithPublicInputs& p,
                                        const VerifierOnlyCircuitData& vd) const override {
    // The lambda captures the arguments by reference, which is fine because timed() calls it
    // before returning.
    return timed(VStandardBinaryTreeCircuitType::SingleLeaf, [&] { return inner_.prove_single_leaf_circuit(w, d, p, vd); });
  }
  ProveResult prove_two_leaf_circuit(const VHashOut& w, const DeltaProof& a, const ProofWithPublicInputs& b,
                                     const VerifierOnlyCircuitData& c, const DeltaProof& d, const ProofWithPublicInputs& e,
                                     const VerifierOnlyCircuitData& f) const override {
    return timed(VStandardBinaryTreeCircuitType::TwoLeaf, [&] { return inner_.prove_two_leaf_circuit(w, a, b, c, d, e, f); });
  }
  ProveResult prove_two_agg_circuit(const MerkleProof& a, const VRecursionAggStandardHeader& b,
                                    const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d, const MerkleProof& e,
                                    const VRecursionAggStandardHeader& f, const ProofWithPublicInputs& g,
                                    const VerifierOnlyCircuitData& h) const override {
    return timed(VStandardBinaryTreeCircuitType::TwoAgg, [&] { return inner_.prove_two_agg_circuit(a, b, c, d, e, f, g, h); });
  }
  ProveResult prove_left_agg_right_leaf_circuit(const MerkleProof& a, const VRecursionAggStandardHeader& b,
                                                const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d,
                                                const DeltaProof& e, const ProofWithPublicInputs& f,
                                                const VerifierOnlyCircuitData& g) const override {
    return timed(VStandardBinaryTreeCircuitType::LeftAggRightLeaf,
                 [&] { return inner_.prove_left_agg_right_leaf_circuit(a, b, c, d, e, f, g); });
  }
  const SimpleVTreeRecursionManagerInclusionProofs& circuit_inclusion_proofs() const override {
    return inner_.circuit_inclusion_proofs();
  }
  VHashOut fingerprint_by_type(VStandardBinaryTreeCircuitType t) const override { return inner_.fingerprint_by_type(t); }

 private:
  // F names the callable here and hides the field alias F of the enclosing namespace.
  template <class F>
  ProveResult timed(VStandardBinaryTreeCircuitType t, F&& f) const {
    // The call is bracketed by a monotonic clock and stored as fractional milliseconds. The result
    // is returned unchanged, and a proof that fails is recorded too, so steps counts attempts.
    const auto start = std::chrono::steady_clock::now();
    ProveResult r = f();
    steps.emplace_back(t, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return r;
  }
  const PortableVTreeRecursionCircuits& inner_;
};

// Kilobytes of a "VmRSS:"/"VmHWM:" line of /proc/self/status.
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The number is read from just behind the key. stod skips the leading blanks and stops at the
  // unit, so a line with 204800 kB gives 200 after the division by 1024.
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  // Also reached when the file cannot be opened, since the loop then never runs. A result of 0
  // means that no figure was found.
  return 0;
}
// Restarts the peak-RSS count from the current RSS.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Per step: "<kind>:<ms>" in proving order (16 leaves: 8 two-leaf, then 7 two-aggregate
// proofs). peak_rss_mb is the process's peak during finalize_tree, rss_before_mb what it
// held when the call began (the circuits, the 16 queued leaves).
void BM_RecursionTreeFinalize16(benchmark::State& state) {
  const auto& set = bench_set();
  // The leaf proofs are made once, from inputs 1 to 16, outside the loop, so neither their time
  // nor their peak memory counts towards the tree.
  std::vector<LeafProofInput> leaves;
  for (uint64_t i = 0; i < 16; ++i) leaves.push_back(bench_leaf_input(i + 1));
  TimedProver prover(set);
  double before = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new manager is filled in each pass while the timer is stopped, as finalize_tree() is meant
    // to start from 16 queued leaves.
    PortableVTreeRecursionManager m(16);
    for (const auto& l : leaves) (void)m.injest_single_leaf_proof(l);
    // Entries from an earlier pass are dropped, so the label and the proof count below describe
    // the last pass and not a sum.
    prover.steps.clear();
    // The current RSS is read first and the peak is reset after it, just before the timed call.
    // VmHWM then starts near this value, and the difference between the two counters shows what
    // finalising added.
    before = status_mb("VmRSS:");
    reset_peak_rss();
    state.ResumeTiming();
    // Sixteen leaves pair up into 8 nodes, then 4, 2 and 1, which makes the 15 node proofs that
    // pass through the timing wrapper.
    auto r = m.finalize_tree(prover);
    if (!r) state.SkipWithError(r.error().what().c_str());
    // Read while the manager and the result are still alive and before anything else can raise the
    // peak.
    peak = status_mb("VmHWM:");
  }
  std::string label;
  for (const auto& [t, ms] : prover.steps) {
    if (!label.empty()) label += ' ';
    // Adding 0.5 before the cast rounds to the nearest millisecond: 1234.6 becomes 1235, where the
    // cast alone would give 1234.
    label += std::string(name(t)) + ":" + std::to_string(static_cast<int>(ms + 0.5));
  }
  state.SetLabel(label);
  state.counters["peak_rss_mb"] = peak;
  state.counters["rss_before_mb"] = before;
  // Taken from the recorded steps and not from a constant, so a change in how the tree is split
  // shows up in the figure.
  state.counters["node_proofs"] = static_cast<double>(prover.steps.size());
}
BENCHMARK(BM_RecursionTreeFinalize16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MinifierStepBuild(benchmark::State& state) {
  const auto& leaf = recursion_leaf();
  for (auto _ : state) {
    auto m = vyn_common_circuit::proof_minifier::VYNProofMinifier::new_with_cfg(
        CircuitConfig::standard_recursion_config(), leaf.data.verifier_data, leaf.data.common_data, std::nullopt);
    // Using the fingerprint keeps the compiler from discarding the freshly built minifier.
    benchmark::DoNotOptimize(m.fingerprint());
  }
}
BENCHMARK(BM_MinifierStepBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MinifierStepProve(benchmark::State& state) {
  const auto& leaf = recursion_leaf();
  // The minifier is built for the verifier and common data of this one leaf circuit, so the inner
  // proof has to come from the same circuit. Building it ahead of the loop leaves prove() as the
  // timed step.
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

// Shared by the two aggregation benchmarks, so the dummy circuit is built once per process, on
// first use.
const agg::AggStateTransitionDummyCircuit& bench_dummy() {
  static const auto d = agg::AggStateTransitionDummyCircuit::create();
  return d;
}

void BM_AggregationDummyProve(benchmark::State& state) {
  const auto& d = bench_dummy();
  // The second hash is an arbitrary value for this lone proof. In the job benchmark below its
  // place is taken by a hash over the fingerprints of the circuits involved.
  const vyn_crypto::hash::DummyAggStateTransition in{VHashOut::from_elements(1, 2, 3, 4),
                                                     VHashOut::from_elements(5, 6, 7, 8), true, false};
  for (auto _ : state) {
    auto p = d.prove(in, VHashOut::from_elements(9, 9, 9, 9));
    if (!p) state.SkipWithError(p.error().what().c_str());
  }
}
BENCHMARK(BM_AggregationDummyProve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One aggregation job as a worker proves it: input and children from the proof store,
// the leaf circuit from the library. The dummy stands in for the batch leaf circuit (it
// has the family's common data): its proofs of R -> R chain with themselves.
void BM_AggregationJobProve(benchmark::State& state) {
  using vyn_core::ProvingJobCircuitType;
  const auto& d = bench_dummy();
  // The aggregation circuit is built from the dummy's common data, so the child proofs it takes
  // must have that shape.
  const auto a = agg::AggStateTransitionCircuit::new_base(d.circuit_data->common_data, 4);
  const VHashOut r = VHashOut::from_elements(1, 2, 3, 4);
  // Combines the fingerprints with the leaf circuit first and the aggregation circuit second. Both
  // child proofs below carry this value, so swapping the operands would yield a different one.
  const VHashOut w = vyn_crypto::hash::PoseidonHash::v_two_to_one(d.fingerprint, a.fingerprint);
  vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
  // The dummy is registered under the circuit type that the two child ids carry, so looking up
  // that type leads to the verifier data their proofs were made with.
  ser.circuits.push_back({ProvingJobCircuitType::AppendUserRegistrationTree, d.fingerprint,
                          vyn_core::AltVerifierOnlyCircuitData::from(d.circuit_data->verifier_data)});
  const auto library = vyn_crypto::common::SimpleCircuitLibrary::from_serialized(ser);
  // Sets the type and the task index and leaves the other fields at their defaults. Left and right
  // differ by task, 0 and 1; the job reuses task 0 but has another type, so the three ids stay
  // distinct.
  auto id = [](ProvingJobCircuitType t, uint32_t task) {
    vyn_core::VProvingJobDataID i;
    i.circuit_type = t;
    i.task_index = task;
    return i;
  };
  vyn_common_circuit::testing::MemoryProofStore store;
  const auto left = id(ProvingJobCircuitType::AppendUserRegistrationTree, 0);
  const auto right = id(ProvingJobCircuitType::AppendUserRegistrationTree, 1);
  const auto job = id(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 0);
  // The children are stored under the byte form of their ids. They share the state and the
  // fingerprint hash but have opposite flags and different final hashes, so they are two distinct
  // proofs.
  store.proofs[left.to_fixed_bytes()] = *d.prove({r, w, true, false}, VHashOut::from_elements(9, 9, 9, 9));
  store.proofs[right.to_fixed_bytes()] = *d.prove({r, w, false, true}, VHashOut::from_elements(8, 8, 8, 8));
  using Input = vyn_crypto::hash::CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput>;
  // Both transitions go from r to r, so the left one ends where the right one starts. The
  // dependency list names the children in the same left, right order.
  store.bytes[job.to_fixed_bytes()] =
      vyn_core::encode_record(Input{{{r, r}, {r, r}, true, true}, {left, right}});
  for (auto _ : state) {
    // A new context is made for each pass because run() leaves a context stopped once its work is
    // done, and it would need a restart before it could be used again.
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(
        io, agg::prove_with_proof_store_async(a, store, library, job, VHashOut::from_elements(7, 7, 7, 7)),
        boost::asio::use_future);
    // run() returns when the coroutine has finished, so get() does not wait. It hands over the
    // result, or rethrows an exception that left the coroutine.
    io.run();
    auto out = fut.get();
    if (!out) state.SkipWithError(out.error().what().c_str());
  }
}
BENCHMARK(BM_AggregationJobProve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace recursion_tree_bench
