// The aggregation circuits of the global user tree: building the manager (eleven
// circuits, the type-55 minifier and the end-cap look-alike) with its resident memory,
// and one job of each type proven from in-memory inputs, then verified natively. The
// machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "bench_support.hpp"
#include "guta_fixture.hpp"
#include "vyn_crypto/common/user_id.hpp"

namespace guta_bench {

namespace {

using namespace guta_fixture;
namespace pi = vyn_data::guta::proof_input;

const GUTAStats STATS_A{F{1}, F{2}, F{3}, F{4}};
const GUTAStats STATS_B{F{5}, F{6}, F{7}, F{8}};

// Proves and verifies a staged job, then files the proof under the job's id, where a parent job
// that names this id as a child finds it. A failure asserts, as later stages build on it. The
// store gets its copy before the proof is moved out to the caller.
ProofWithPublicInputs stored(Env& e, const VProvingJobDataID& id) {
  auto p = e.prove_verified(id);
  VYN_ASSERT(p.has_value(), "staging " + std::string(vyn_core::name(id.circuit_type)) + ": " + p.error().message);
  e.store.proofs[id.to_fixed_bytes()] = *p;
  return std::move(*p);
}

// One registration of a new user under the node `k` levels above its leaf.
GUTARegisterUserFullInput register_one(Tree& users, const Tree& registrations, uint64_t r, size_t k) {
  // The user's leaf index is derived from the registration index r, while the public key is read
  // from the registration leaf itself.
  const uint64_t uid = vyn_crypto::common::get_user_id_from_registration_id(r);
  const VHashOut pk = registrations.get_leaf(r).value;
  vyn_data::vdata::VYNUserLeaf leaf;
  leaf.public_key = pk;
  leaf.user_state_tree_root = default_user_state_root();
  leaf.user_id = uid;
  // set_leaf changes the caller's tree in place, so the old state is copied first; cut needs the
  // tree on both sides of the change to shorten the path to k levels.
  const Tree before = users;
  const auto d = users.set_leaf(uid, leaf.vfhash());
  return {registrations.get_leaf(r), cut(d, k, before, users)};
}

// Env with one staged job of every type; the children are proven while staging.
struct Staged {
  Env env;
  std::map<T, VProvingJobDataID> jobs;

  // The order of the steps matters: e.users changes along the way, and each input must describe
  // the tree as it stood when its child was made.
  Staged() {
    Env& e = env;
    const VHashOut R = e.checkpoints.root();
    // 101 ^ 102 = 3, so the two leaves differ in their low two bits only and their paths meet two
    // levels up, at node 25 (101 >> 2).
    const Join j = change_two(e.users, 101, seeded(101), 102, seeded(102));
    const auto ea = e.make_end_cap(j.nca.child_a, e.checkpoints, 2, STATS_A);
    const auto eb = e.make_end_cap(j.nca.child_b, e.checkpoints, 2, STATS_B);
    // The same two changes again, now as aggregation jobs. Circuits that take an end cap use ea
    // and eb, those that take an aggregated proof use a and b; child ids are listed left, then
    // right.
    const auto a = e.single(j.nca.child_a, e.checkpoints, 2, STATS_A);
    const auto b = e.single(j.nca.child_b, e.checkpoints, 2, STATS_B);
    jobs[T::GUTASingleEndCap] = a.id;
    jobs[T::GUTATwoEndCap] = e.put_job(T::GUTATwoEndCap, pi::VerifyTwoEndCapCircuitInput{e.manager->guta_whitelist_root, ea.input, eb.input, j.nca}, {ea.id, eb.id});
    const pi::VerifyTwoGUTAProofGadgetStandardInputSimple two{R, R, STATS_A, STATS_B, j.nca};
    jobs[T::GUTATwoGUTA] = e.put_job(T::GUTATwoGUTA, two, {a.id, b.id});
    // The proof must be in the store before the job to the cap, which names it as its child, can
    // be proven.
    const auto p8 = stored(e, jobs[T::GUTATwoGUTA]);
    // The header restates what the two-proof job shows: the common node going from its old to its
    // new value, with the stats of both children combined. The siblings then climb from j.level,
    // one per level, up to the root.
    const GlobalUserTreeAggregatorHeader h8{e.manager->guta_whitelist_root, R,
                                            {j.old_value, j.new_value, F{j.index}, F{j.level}}, STATS_A.combine_with(STATS_B)};
    jobs[T::GUTAVerifyToCap] = e.put_job(T::GUTAVerifyToCap, pi::VerifyGUTAToCapCircuitInputSimple{h8, line_siblings(j.after, j.index, j.level, j.level)}, {jobs[T::GUTATwoGUTA]});
    jobs[T::GUTALeftEndCapRightGUTA] = e.put_job(T::GUTALeftEndCapRightGUTA, pi::VerifyLeftEndCapRightGUTAInputSimple{R, STATS_B, ea.input, j.nca}, {ea.id, b.id});
    jobs[T::GUTALeftGUTARightEndCap] = e.put_job(T::GUTALeftGUTARightEndCap, pi::VerifyLeftGUTARightEndCapInputSimple{R, STATS_A, eb.input, j.nca}, {a.id, eb.id});

    constexpr size_t K = 11;
    const uint64_t u5 = vyn_crypto::common::get_user_id_from_registration_id(5);
    // Flipping the low two bits gives another leaf that shares u5's ancestor two levels up, and so
    // also the one K levels up, where the child's change and the registration have to meet.
    const uint64_t c = u5 ^ 3;
    const auto dc = e.users.set_leaf(c, seeded(c));
    const auto child = e.single(dc, e.checkpoints, 2, STATS_A);
    // Read after leaf c is set but before user 5 is registered: u5 lies under c's second sibling,
    // so the registration would change that hash.
    const auto siblings = line_siblings(e.users, c, 24, K);
    const std::vector<GUTARegisterUserFullInput> regs{register_one(e.users, e.registrations, 5, K)};
    jobs[T::GUTARegisterUsers] = e.put_job(T::GUTARegisterUsers, e.at_last_checkpoint(pi::VerifyGUTARegisterUsersCircuitInputSimple{child.header, siblings, regs}), {child.id});
    // User 5 is already in e.users by now, so the job that only registers starts from an empty
    // tree. It has no child proof, hence put_bare_job.
    Tree fresh(24);
    const std::vector<GUTARegisterUserFullInput> fresh_regs{register_one(fresh, e.registrations, 5, K)};
    jobs[T::GUTAOnlyRegisterUsers] = e.put_bare_job(T::GUTAOnlyRegisterUsers, e.at_last_checkpoint(pi::GUTAOnlyRegisterUsersInput{R, fresh_regs}));
    jobs[T::GUTANoChange] = e.put_bare_job(T::GUTANoChange, pi::GUTANoChangeFullInput{e.checkpoints.get_leaf(2), e.last_leaf});

    // These children are made against the older checkpoint tree at leaf 1, while the upgrade
    // inputs carry the proof of leaf 1 from the current tree.
    const auto a_old = e.single(j.nca.child_a, e.checkpoints_old, 1, STATS_A);
    const auto b_old = e.single(j.nca.child_b, e.checkpoints_old, 1, STATS_B);
    jobs[T::GUTATwoGUTAWithCheckpointUpgrade] = e.put_job(
        T::GUTATwoGUTAWithCheckpointUpgrade,
        pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple{e.checkpoints.get_leaf(1), e.checkpoints.get_leaf(1),
                                                                   STATS_A, STATS_B, j.nca},
        {a_old.id, b_old.id});
    // Leaf 102 sits at level 24, so 24 siblings reach the root. They come from the tree with both
    // changes, because 101 lies under one of them.
    jobs[T::GUTAVerifyToCapWithCheckpointUpgrade] = e.put_job(
        T::GUTAVerifyToCapWithCheckpointUpgrade,
        pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple{b_old.header, line_siblings(j.after, 102, 24, 24),
                                                               e.checkpoints.get_leaf(1)},
        {b_old.id});
  }
};

// Built on first use and shared by the benchmarks, which call it ahead of their timed loops, so
// staging is not measured. It is never deleted, so no destructor runs at exit.
Staged& staged() {
  static Staged* s = new Staged();
  return *s;
}

// The staged Env already holds a manager, so the growth is that of one more. A single iteration
// keeps the figure meaningful, as a second could reuse memory freed by the first.
void BM_GutaManagerBuild(benchmark::State& state) {
  const SimpleCircuitLibrary& library = staged().env.base_library;
  for (auto _ : state) {
    const size_t before = vyn_bench::rss_bytes();
    auto m = std::make_unique<VYNGUTACircuitManager>(VYNGUTACircuitManager::new_with_library(library, WORKER_KEY));
    state.counters["rss_growth_MiB"] = static_cast<double>(vyn_bench::rss_bytes() - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(m->guta_whitelist_root);
  }
}
BENCHMARK(BM_GutaManagerBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The argument is the numeric value of the circuit type; at() throws for a type that has no staged
// job.
void BM_GutaProveJob(benchmark::State& state) {
  Staged& s = staged();
  const T t = static_cast<T>(state.range(0));
  const VProvingJobDataID id = s.jobs.at(t);
  state.SetLabel(std::string(vyn_core::name(t)));
  const auto& common = s.env.manager->common_data_of(t);
  double verify_ms = 0;
  for (auto _ : state) {
    auto p = s.env.prove(id);
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      return;
    }
    // Verification is kept out of the proving time and has its own clock; the counter reports the
    // last iteration's value.
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto v = s.env.verify(*p, t);
    verify_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!v) state.SkipWithError(v.error().message.c_str());
    state.ResumeTiming();
  }
  state.counters["degree_bits"] = static_cast<double>(common.degree_bits());
  state.counters["gate_kinds"] = static_cast<double>(common.gates.size());
  state.counters["verify_ms"] = verify_ms;
  if (t == T::GUTATwoGUTAWithCheckpointUpgrade)
    state.counters["base_degree_bits"] =
        static_cast<double>(s.env.manager->two_guta_upgrade.base_circuit_data->common_data.degree_bits());
}
// Each argument needs an entry in Staged::jobs, so a new type has to be staged there before it is
// added here.
BENCHMARK(BM_GutaProveJob)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(7)->Arg(8)->Arg(9)->Arg(10)->Arg(11)->Arg(12)->Arg(13)->Arg(14)->Arg(15)->Arg(55)->Arg(56);

}  // namespace

}  // namespace guta_bench
