// The coordinator circuits: building the manager (the user-tree aggregation circuits
// included) and the whole built-in library, each circuit's build, the witness fill of the
// coordinator circuits, proving one job of each type from its stored input, and the
// native check of a job. Counters: gate rows and degree bits of the proofs a type yields.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "coordinator_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace coordinator_bench {

namespace {

using namespace coordinator_fixture;
namespace co = vyn_rollup_circuit::coordinator;
namespace vw = vyn_rollup_circuit::verify_witness;

// Worker key shared by the world's circuits and BM_CoordinatorManagerBuild, so that the manager
// built there takes the same key as the one the library came from.
const VHashOut BENCH_WORKER = hash_of(42);

// Members are initialised in declaration order, and library is serialized from circuits, so
// circuits has to stay first. The verifier needs both and is made in the constructor body.
struct BenchWorld {
  co::BuiltinCircuits circuits = co::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, BENCH_WORKER);
  SimpleCircuitLibrary library = SimpleCircuitLibrary::from_serialized(*co::build_builtin_circuit_library(circuits));
  std::unique_ptr<GenericCircuitVerifier> verifier;
  MemoryStore store;
  // One record per type: a later job of a type replaces the earlier one. The benchmarks look types
  // up with at(), which throws for a type that the constructor ran no job of.
  std::map<T, checkpoint_flow::JobRecord> jobs;
  // Stored inputs of the coordinator jobs, for the witness benchmarks.
  ci::VCAppendUserRegistrationTreeCircuitInput in0;
  ci::VCBatchDeployContractsCircuitInput in18;
  ci::VCVYNCheckpointStateTransitionInput in32;

  // Proves a whole small checkpoint once, so that the benchmarks find stored inputs and finished
  // proofs to work on. Any failure aborts the process, since no later figure would mean anything
  // without these jobs. The coordinator and its tree world are locals; what outlives them is the
  // store, the job records and the decoded inputs.
  BenchWorld() {
    // The end cap's circuit data come from the session circuit, not from the manager, so this
    // entry is set by hand and the loop below skips that type. The pointers refer into circuits,
    // which lives as long as the verifier.
    std::vector<std::pair<T, const CommonCircuitData*>> types{
        {T::UserEndCap, &circuits.session->end_cap_circuit.output_circuit_data().common_data}};
    for (const auto& [t, _] : co::builtin_library_entries(circuits))
      if (t != T::UserEndCap) types.emplace_back(t, &circuits.manager->common_data_of(t));
    verifier = std::make_unique<GenericCircuitVerifier>(verifier_of(library, types));
    checkpoint_flow::Coordinator<MemoryStore> c(*circuits.manager, library, *verifier, store);
    // Set before the first job is run, so that the dummy children are recorded as well.
    c.on_job = [this](const checkpoint_flow::JobRecord& r) { jobs[r.type] = r; };
    checkpoint_flow::World w = checkpoint_flow::World::small();
    auto d48 = checkpoint_flow::dummy_child(c, w.registrations.root(), false);
    auto d54 = checkpoint_flow::dummy_child(c, w.contracts.root(), true);
    auto out = checkpoint_flow::run_checkpoint(c, w);
    if (!d48 || !d54 || !out) std::abort();
    // A registration aggregate over two more appends.
    const auto whitelist = *library.get_agg_whitelist(T::AppendUserRegistrationTree);
    // The root is read before, between and after the two appends, which gives the chained
    // transitions r0 to r1 and r1 to r2. The aggregate below joins them at r1, so moving a read
    // across an append would break the chain.
    const VHashOut r0 = w.registrations.root();
    const auto a = append_in_subtree(w.registrations, 256, {hash_of(51)});
    const VHashOut r1 = w.registrations.root();
    const auto b = append_in_subtree(w.registrations, 512, {hash_of(52)});
    const VHashOut r2 = w.registrations.root();
    VProvingJobDataID ia, ib;
    // The operands run left to right and stop at the first failure, so ia and ib are filled before
    // the aggregate names them as its dependencies.
    if (!c.publish_bare_and_prove(T::AppendUserRegistrationTree, ci::VCAppendUserRegistrationTreeCircuitInput{whitelist, {a}}, &ia) ||
        !c.publish_bare_and_prove(T::AppendUserRegistrationTree, ci::VCAppendUserRegistrationTreeCircuitInput{whitelist, {b}}, &ib) ||
        !c.publish_and_prove(T::AppendUserRegistrationTreeAggregate,
                             vyn_crypto::hash::AggStateTransitionInput{{r0, r1}, {r1, r2}, true, true}, {ia, ib}))
      std::abort();
    // Goes from a type to its recorded job, from the job's id to the id of its input, and from
    // there to the stored bytes.
    const auto input_of = [&](T t) { return store.bytes.at(checkpoint_flow::Coordinator<MemoryStore>::input_id(jobs.at(t).id).to_fixed_bytes()); };
    in0 = *vyn_core::decode_record<ci::VCAppendUserRegistrationTreeCircuitInput>(input_of(T::AppendUserRegistrationTree));
    in18 = *vyn_core::decode_record<ci::VCBatchDeployContractsCircuitInput>(input_of(T::BatchDeployContracts));
    // This job's input is stored wrapped together with its dependencies. Only the inner input is
    // kept, as BM_CoordinatorWitness takes the child proof from jobs instead.
    in32 = vyn_core::decode_record<vyn_crypto::hash::CircuitInputWithDependencies<ci::VCVYNCheckpointStateTransitionInput>>(
               input_of(T::GenerateRollupStateTransitionProof))
               ->input;
  }
};

// Built on the first call and never deleted. Callers fetch it ahead of their timing loop, so its
// long construction stays out of the figures.
BenchWorld& world() {
  static auto* w = new BenchWorld();
  return *w;
}

// Rows are two to the power of the degree bits: 13 bits give 8192 rows. The sizes are those of the
// world's circuit for the type, not of anything built inside a timing loop.
void shape(benchmark::State& state, T t) {
  const auto& common = world().circuits.manager->common_data_of(t);
  state.counters["gate_rows"] = static_cast<double>(size_t{1} << common.degree_bits());
  state.counters["degree_bits"] = static_cast<double>(common.degree_bits());
}

void BM_CoordinatorManagerBuild(benchmark::State& state) {
  const auto& w = world();
  for (auto _ : state) {
    auto m = VYNCoordinatorCircuitManager::new_with_library(w.library, BENCH_WORKER);
    benchmark::DoNotOptimize(m.worker_public_key);
  }
}
BENCHMARK(BM_CoordinatorManagerBuild)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Doesn't touch world(): circuits, library and the JSON text are all made anew inside the timed
// loop.
void BM_CircuitLibraryGenerator(benchmark::State& state) {
  for (auto _ : state) {
    const auto c = co::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, VHashOut{});
    auto lib = co::build_builtin_circuit_library(c);
    benchmark::DoNotOptimize(lib->to_json_string());
  }
}
BENCHMARK(BM_CircuitLibraryGenerator)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Builds a single circuit per run. What it needs of its child circuits, such as common data and
// fingerprints, is read from the world's manager, so building the children isn't timed.
void BM_CoordinatorCircuitBuild(benchmark::State& state) {
  const auto& m = *world().circuits.manager;
  const T t = static_cast<T>(state.range(0));
  const auto& reg = *m.register_users->circuit_data;
  const auto& dep = *m.deploy_contracts->circuit_data;
  for (auto _ : state) {
    switch (t) {
      case T::AppendUserRegistrationTree:
        benchmark::DoNotOptimize(co::BatchAppendUserRegistrationTreeCircuit::create(24, 8, 4).fingerprint);
        break;
      case T::BatchDeployContracts: benchmark::DoNotOptimize(co::BatchDeployContractsCircuit::create(24, 8).fingerprint); break;
      case T::AppendUserRegistrationTreeAggregate:
        benchmark::DoNotOptimize(agg::AggStateTransitionCircuit::new_base(reg.common_data, co::cap_height_of(reg.verifier_data)).fingerprint);
        break;
      case T::DummyAppendUserRegistrationTreeAggregate:
        benchmark::DoNotOptimize(agg::AggStateTransitionDummyCircuit::create().fingerprint);
        break;
      case T::AggUserRegisterDeployContractsGUTA: {
        // The registration and deployment sides differ in their leaf fingerprint only; both name
        // the same aggregation and dummy circuits.
        const co::StateTransitionVerifyParams rp{m.register_users->fingerprint, m.state_transition_agg->fingerprint,
                                                 m.state_transition_dummy->fingerprint, 4};
        const co::StateTransitionVerifyParams dp{m.deploy_contracts->fingerprint, m.state_transition_agg->fingerprint,
                                                 m.state_transition_dummy->fingerprint, 4};
        const auto& g = *m.guta_manager;
        benchmark::DoNotOptimize(co::VerifyAggUserRegistartionDeployContractsGUTACircuit::create(
                                     reg.common_data, rp, dep.common_data, dp, g.guta_common_data, g.guta_cap_height,
                                     g.guta_whitelist_root)
                                     .fingerprint);
        break;
      }
      // Meant for type 32. Any type without a case of its own lands here too, so a new Arg needs a
      // case, or shape would report sizes of a circuit other than the one timed.
      default: {
        const auto& last = m.agg_register_deploy_guta->final_circuit_data();
        benchmark::DoNotOptimize(co::VYNCheckpointStateTransitionCircuit::create(last.common_data, 4, m.agg_register_deploy_guta->fingerprint).fingerprint);
      }
    }
  }
  shape(state, t);
}
BENCHMARK(BM_CoordinatorCircuitBuild)
    ->Arg(0)->Arg(18)->Arg(1)->Arg(48)->Arg(40)->Arg(32)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Times filling the witness alone, with no proof made. Each iteration starts from an empty
// PartialWitness, so no target is already set by the round before.
void BM_CoordinatorWitness(benchmark::State& state) {
  auto& w = world();
  const auto& m = *w.circuits.manager;
  const T t = static_cast<T>(state.range(0));
  for (auto _ : state) {
    varnak2::PartialWitness pw;
    bool ok = true;
    switch (t) {
      case T::AppendUserRegistrationTree: ok = m.register_users->gadget.set_witness_params(pw, w.in0.subtree_append_proofs).has_value(); break;
      case T::BatchDeployContracts:
        ok = m.deploy_contracts->gadget.set_witness_params(pw, w.in18.subtree_append_proof, w.in18.contract_leaves).has_value();
        break;
      default: {
        const auto& child = w.jobs.at(T::AggUserRegisterDeployContractsGUTA).proof;
        const auto& c = *m.checkpoint_state_transition;
        // The child gadget and the core each fill their own part of the one witness; if the child
        // fails, the core is not tried.
        ok = c.child.set_witness_params(pw, w.in32.partial, child, m.verifier_data_of(T::AggUserRegisterDeployContractsGUTA)).has_value() &&
             c.core.set_witness_params(pw, w.in32.append_checkpoint_tree_proof, w.in32.previous_checkpoint_proof).has_value();
      }
    }
    // SkipWithError doesn't leave the loop body, it only stops further iterations, so the line
    // below still runs.
    if (!ok) state.SkipWithError("witness failed");
    benchmark::DoNotOptimize(pw);
  }
  shape(state, t);
}
BENCHMARK(BM_CoordinatorWitness)->Arg(0)->Arg(18)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// One job from its stored input: decode, dependency reads, witness, proof (type 40:
// base proof and both minifiers).
void BM_CoordinatorProveJob(benchmark::State& state) {
  auto& w = world();
  const T t = static_cast<T>(state.range(0));
  const VProvingJobDataID id = w.jobs.at(t).id;
  for (auto _ : state) {
    // The job is named by id only, so each iteration reads its input from the store again instead
    // of using the decoded copies in BenchWorld.
    auto p = run(w.circuits.manager->worker_prove_mut_async(w.store, w.library, id));
    if (!p) state.SkipWithError(p.error().message.c_str());
    benchmark::DoNotOptimize(p);
  }
  shape(state, t);
}
// Each Arg has to be a type that the BenchWorld constructor ran a job of, or the lookup by type
// throws.
BENCHMARK(BM_CoordinatorProveJob)
    ->Arg(0)->Arg(18)->Arg(1)->Arg(48)->Arg(54)->Arg(15)->Arg(40)->Arg(32)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Checks the proof recorded when the world was built against its job's id and stored data; no
// proof is made here. It sets no size counters.
void BM_VerifyWitnessAndProof(benchmark::State& state) {
  auto& w = world();
  const T t = static_cast<T>(state.range(0));
  const auto& rec = w.jobs.at(t);
  for (auto _ : state) {
    auto r = run(vw::verify_witness_and_proof(*w.verifier, w.store, rec.proof, rec.id));
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_VerifyWitnessAndProof)->Arg(0)->Arg(40)->Arg(32)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace coordinator_bench
