// The user-session circuits: build time of each circuit and of the whole session set,
// and for each circuit the witness (writers plus generator run) and proving times over a
// small native session (start, one call, the fee burn, the end cap through its chain).
// Counters: gates before the build and degree bits.

#include <benchmark/benchmark.h>

#include <memory>

#include "ups_session_fixture.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/random.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

namespace rollup_session_bench {

namespace {

using namespace vyn_rollup_circuit::ups;
using ups_fixture::SessionFixture;

// Member order matters here: C++ initialises members in declaration order, and fx is built from
// fingerprints of set and stand_in, so both must stay above it. The inputs and the aggregate start
// out empty and are filled by the constructor body.
struct BenchSession {
  UPSSessionCircuitSet set = UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID);
  ups_fixture::StandInCircuit stand_in = ups_fixture::StandInCircuit::create();
  // The three fingerprints go in the order start, standard, deferred. They come from the very
  // circuits the benchmarks prove with, so the recorded session inputs belong to this set.
  SessionFixture fx{{set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                     set.deferred_circuit.built.fingerprint},
                    stand_in.built.fingerprint, set.network_id};
  vyn_data::ups::UPSEndCapFromProofTreeGadgetInput end_input;
  vyn_data::ups::UPSCFCDeferredTransactionCircuitInput deferred_input;
  std::optional<UPSEndCapAggregateInput> aggregate;

  // Runs one whole session natively and keeps what the benchmarks replay. The order is fixed: the
  // end cap is signed after both calls, and the leaves can be proved and aggregated only once the
  // session is complete.
  BenchSession() {
    fx.start();
    fx.standard_call(SessionFixture::simple_call(1));
    fx.standard_call(SessionFixture::fee_burn());
    end_input = fx.sign_and_end(SessionFixture::kStartNonce + 1, 3);
    std::vector<varnak2::ProofWithPublicInputs> proofs;
    // Proofs are pushed in the order fx.leaves() returns them, and aggregate_session receives them
    // in that same order next to the fixture they came from.
    for (const auto& leaf : fx.leaves()) proofs.push_back(*ups_fixture::prove_leaf(set, stand_in, fx, leaf));
    // Held in an optional because it depends on proofs made in this body. It is set before
    // session() can return, which is why the end cap benchmarks can dereference it.
    aggregate = ups_fixture::aggregate_session(set, stand_in, fx, proofs);

    // A second session for the deferred step: one call that defers another, then it.
    SessionFixture d{{set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                      set.deferred_circuit.built.fingerprint},
                     stand_in.built.fingerprint, set.network_id};
    d.start();
    d.defer_then_pay(1);
    // Taken into a member because d is local and is destroyed when the constructor ends.
    deferred_input = d.deferred_inputs[0];
  }
};

// The first caller pays for the whole circuit set, the leaf proofs and the aggregation, so
// benchmarks must call this before their timing loop. The object is built once and is not
// destroyed, so references into it hold until the process exits.
const BenchSession& session() {
  static const auto* s = new BenchSession();
  return *s;
}

// Counters are assigned, not accumulated, so calling this in each pass of a build loop just leaves
// the values of the last circuit.
void shape_counters(benchmark::State& state, const BuiltCircuit& c) {
  state.counters["gates"] = static_cast<double>(c.gates_before_build);
  state.counters["degree_bits"] = static_cast<double>(c.circuit_data->common_data.degree_bits());
}

// ---- build ----------------------------------------------------------------------------

void BM_UpsBuildStart(benchmark::State& state) {
  // The circuit is local to the loop body, so its destruction is timed along with its
  // construction.
  for (auto _ : state) {
    // This circuit is configured with the zero hash for the proof tree height, while the two
    // transaction circuits below take the heights themselves.
    auto c = UPSStartSessionCircuit::new_with_config(vyn_crypto::hash::get_zero_hash<VHashOut>(UPS_PROOF_TREE_HEIGHT));
    shape_counters(state, c.built);
  }
}
// The fixed iteration count stops the library from choosing its own for such slow work. Wall time
// is reported because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_UpsBuildStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UpsBuildStandard(benchmark::State& state) {
  for (auto _ : state) {
    auto c = UPSCFCStandardTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT);
    shape_counters(state, c.built);
  }
}
BENCHMARK(BM_UpsBuildStandard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UpsBuildDeferred(benchmark::State& state) {
  for (auto _ : state) {
    auto c = UPSCFCDeferredTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT);
    shape_counters(state, c.built);
  }
}
BENCHMARK(BM_UpsBuildDeferred)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UpsBuildEndCapWithChain(benchmark::State& state) {
  const auto& set = session().set;
  // The end cap verifies an aggregate proof, so it is configured from the common data of the
  // aggregation circuit. Reading it through session() here keeps the building of that set out of
  // the measured time.
  const auto& agg_common = set.recursion_circuits.circuits().two_agg_circuit.circuit_data->common_data;
  for (auto _ : state) {
    auto c = UPSStandardEndCapCircuit::new_with_config(agg_common, agg_common.degree_bits(), UPS_PROOF_TREE_HEIGHT,
                                                       UPS_STEP_WHITELIST_HEIGHT, set.network_id, set.step_whitelist.root,
                                                       set.tree_whitelist().circuit_whitelist_tree_root, true);
    shape_counters(state, c.built);
    // Two sizes are reported: shape_counters gives the base circuit's degree, and this gives that
    // of the circuit whose proof comes out of the chain.
    state.counters["chain_degree_bits"] = static_cast<double>(c.output_circuit_data().common_data.degree_bits());
  }
}
BENCHMARK(BM_UpsBuildEndCapWithChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UpsBuildSessionSet(benchmark::State& state) {
  for (auto _ : state) {
    // Builds a fresh set on purpose instead of using session(), whose set already exists and would
    // leave nothing to time.
    auto set = UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID);
    benchmark::DoNotOptimize(set.end_cap_circuit.output_fingerprint());
  }
}
BENCHMARK(BM_UpsBuildSessionSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- witness: writers, then the generators ---------------------------------------------

template <class Fill>
void witness_bench(benchmark::State& state, const BuiltCircuit& built, Fill&& fill) {
  // Shared body of the witness benchmarks: fill writes the inputs into pw and returns whether that
  // succeeded, then the generators derive the remaining values. No proof is made. The shape
  // counters are set once, outside the timing.
  shape_counters(state, built);
  for (auto _ : state) {
    // A new witness is needed in each pass because the generator run below takes it by move.
    varnak2::PartialWitness pw;
    if (!fill(pw)) state.SkipWithError("witness refused");
    auto done = varnak2::generate_partial_witness(std::move(pw), built.circuit_data->prover_data,
                                                  built.circuit_data->common_data);
    if (!done) state.SkipWithError(done.error().what().c_str());
    benchmark::DoNotOptimize(done);
  }
}

void BM_UpsWitnessStart(benchmark::State& state) {
  const auto& s = session();
  witness_bench(state, s.set.start_circuit.built,
                [&](auto& pw) { return s.set.start_circuit.set_witness(pw, s.fx.start_inputs[0]).has_value(); });
}
BENCHMARK(BM_UpsWitnessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsWitnessStandard(benchmark::State& state) {
  const auto& s = session();
  witness_bench(state, s.set.standard_circuit.built,
                [&](auto& pw) { return s.set.standard_circuit.set_witness(pw, s.fx.standard_inputs[0]).has_value(); });
}
BENCHMARK(BM_UpsWitnessStandard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsWitnessDeferred(benchmark::State& state) {
  const auto& s = session();
  witness_bench(state, s.set.deferred_circuit.built,
                [&](auto& pw) { return s.set.deferred_circuit.set_witness(pw, s.deferred_input).has_value(); });
}
BENCHMARK(BM_UpsWitnessDeferred)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsWitnessEndCap(benchmark::State& state) {
  const auto& s = session();
  const auto& a = *s.aggregate;
  // The end cap witness joins two sources: the signed end input of the session and the four parts
  // of the aggregate, namely whitelist proof, header, proof and verifier data.
  witness_bench(state, s.set.end_cap_circuit.built, [&](auto& pw) {
    return s.set.end_cap_circuit
        .set_witness(pw, s.end_input, a.agg_whitelist_proof, a.agg_header, a.agg_proof, a.agg_verifier_data)
        .has_value();
  });
}
BENCHMARK(BM_UpsWitnessEndCap)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- prove ------------------------------------------------------------------------------

template <class Prove>
void prove_bench(benchmark::State& state, const BuiltCircuit& built, Prove&& prove) {
  // Shared body of the proving benchmarks. The callables passed in start from the raw step input
  // and not from a filled witness, so these times include the work that witness_bench measures
  // alone.
  shape_counters(state, built);
  for (auto _ : state) {
    auto proof = prove();
    if (!proof) state.SkipWithError(proof.error().what().c_str());
    benchmark::DoNotOptimize(proof);
  }
}

void BM_UpsProveStart(benchmark::State& state) {
  const auto& s = session();
  prove_bench(state, s.set.start_circuit.built,
              [&] { return s.set.start_circuit.prove_base_inner(s.fx.start_inputs[0]); });
}
BENCHMARK(BM_UpsProveStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsProveStandard(benchmark::State& state) {
  const auto& s = session();
  prove_bench(state, s.set.standard_circuit.built,
              [&] { return s.set.standard_circuit.prove_base_inner(s.fx.standard_inputs[0]); });
}
BENCHMARK(BM_UpsProveStandard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsProveDeferred(benchmark::State& state) {
  const auto& s = session();
  prove_bench(state, s.set.deferred_circuit.built,
              [&] { return s.set.deferred_circuit.prove_base_inner(s.deferred_input); });
}
BENCHMARK(BM_UpsProveDeferred)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsProveEndCapWithChain(benchmark::State& state) {
  const auto& s = session();
  const auto& a = *s.aggregate;
  // Takes the same arguments as the base-only benchmark below, so the difference between the two
  // times is the cost of the chain. Both report the shape of the base circuit, as that is what
  // they hand to prove_bench.
  prove_bench(state, s.set.end_cap_circuit.built, [&] {
    return s.set.end_cap_circuit.prove_base(s.end_input, a.agg_whitelist_proof, a.agg_header, a.agg_proof,
                                            a.agg_verifier_data);
  });
}
BENCHMARK(BM_UpsProveEndCapWithChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsProveEndCapBaseOnly(benchmark::State& state) {
  const auto& s = session();
  const auto& a = *s.aggregate;
  prove_bench(state, s.set.end_cap_circuit.built, [&] {
    return s.set.end_cap_circuit.prove_base_inner(s.end_input, a.agg_whitelist_proof, a.agg_header, a.agg_proof,
                                                  a.agg_verifier_data);
  });
}
BENCHMARK(BM_UpsProveEndCapBaseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace rollup_session_bench
