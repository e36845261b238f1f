#pragma once
// A user's session carried to a checkpoint proof: the session (start, a call, the fee
// burn, the end cap through its chain) proven with the built session circuits, then in
// the realm a single-end-cap aggregate (type 11) lifted to the user tree's root (type 13),
// then the coordinator's dummies for the unchanged registration and contract trees, the
// checkpoint aggregation (type 40) and the checkpoint proof (type 32) appending leaf
// n + 1. No test framework: the main job runs it too.

#include "checkpoint_flow.hpp"
#include "ups_session_fixture.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace session_checkpoint {

using namespace checkpoint_flow;
using ups_fixture::SessionFixture;

struct SessionOutcome {
  CheckpointResult checkpoint;
  uint64_t old_checkpoint_id = 0;
  uint64_t new_checkpoint_id = 0;
  double session_seconds = 0;
};

// The session's fixture over the built session circuits and its stand-in contract circuit.
inline const ups_fixture::StandInCircuit& stand_in_circuit() {
  static const auto* stand_in = new ups_fixture::StandInCircuit(ups_fixture::StandInCircuit::create());
  return *stand_in;
}
inline SessionFixture session_fixture(const vyn_rollup_circuit::ups::UPSSessionCircuitSet& set) {
  return SessionFixture({set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                         set.deferred_circuit.built.fingerprint},
                        stand_in_circuit().built.fingerprint, set.network_id);
}

inline constexpr uint64_t SESSION_END_NONCE = SessionFixture::kStartNonce + 1;
inline constexpr uint64_t SESSION_SLOTS = 3;

// The session (start, a call, the fee burn) proven step by step, folded and closed by its
// end cap.
inline CircuitResult<ProofWithPublicInputs> prove_session_end_cap(const vyn_rollup_circuit::ups::UPSSessionCircuitSet& set,
                                                                  SessionFixture& fx) {
  fx.start();
  fx.standard_call(SessionFixture::simple_call(1));
  fx.standard_call(SessionFixture::fee_burn());
  const auto end_input = fx.sign_and_end(SESSION_END_NONCE, SESSION_SLOTS);
  auto end_cap = ups_fixture::prove_end_cap(set, stand_in_circuit(), fx, end_input);
  if (!end_cap) return std::unexpected(CircuitError{std::move(end_cap.error())});
  return std::move(*end_cap);
}

// The realm's single-end-cap job (type 11) over the proven session's end cap.
inline CircuitResult<vyn_data::guta::proof_input::VerifySingleEndCapInput> single_end_cap_input(
    const SimpleCircuitLibrary& library, const SessionFixture& fx) {
  auto whitelist = library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  if (!whitelist) return vyn_rollup_circuit::common::circuit_error(std::move(whitelist));
  auto end_leaf = fx.header().current_state.user_leaf;
  end_leaf.nonce = SESSION_END_NONCE;
  const vyn_core::GUTAStats stats{F{vyn_rollup_circuit::ups::FEE_BURN_AMOUNT}, F::ONE, fx.header().current_state.tx_count,
                                  F{SESSION_SLOTS}};
  const auto& cp = fx.checkpoint_proof();
  const VHashOut historical = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(cp).first;
  return vyn_data::guta::proof_input::VerifySingleEndCapInput{
      whitelist->root, {stats, historical, cp}, fx.start_user_leaf().vfhash(), end_leaf.vfhash(), F{SessionFixture::kUserId}};
}

template <class Store, class R>
CircuitResult<SessionOutcome> run_session_checkpoint(Coordinator<Store, R>& c, const vyn_rollup_circuit::ups::UPSSessionCircuitSet& set) {
  const auto fail = [](std::string m) { return std::unexpected(CircuitError{std::move(m)}); };
  const auto t0 = std::chrono::steady_clock::now();
  SessionFixture fx = session_fixture(set);
  auto end_cap = prove_session_end_cap(set, fx);
  if (!end_cap) return std::unexpected(std::move(end_cap.error()));
  SessionOutcome out;
  out.session_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // The user submits the end cap to the realm edge, which stores it.
  const VProvingJobDataID end_cap_id = c.new_id(T::UserEndCap);
  if (auto r = c.run_on(c.store.set_proof_by_id(end_cap_id, *end_cap)); !r)
    return vyn_rollup_circuit::common::circuit_error(std::move(r));

  auto single = single_end_cap_input(c.library, fx);
  if (!single) return std::unexpected(std::move(single.error()));
  const auto& in11 = *single;
  const auto& stats = in11.a_end_cap.guta_stats;
  const auto& cp = fx.checkpoint_proof();
  VProvingJobDataID id11, id13;
  auto p11 = c.publish_and_prove(T::GUTASingleEndCap, in11, {end_cap_id}, &id11);
  if (!p11) return std::unexpected(std::move(p11.error()));
  const vyn_core::GlobalUserTreeAggregatorHeader h11{
      in11.guta_circuit_whitelist, cp.root, {in11.start_user_leaf_hash, in11.end_user_leaf_hash, F{SessionFixture::kUserId}, F{24}}, stats};
  const vyn_data::guta::proof_input::VerifyGUTAToCapCircuitInputSimple in13{h11, fx.user_proof().siblings};
  auto p13 = c.publish_and_prove(T::GUTAVerifyToCap, in13, {id11}, &id13);
  if (!p13) return std::unexpected(std::move(p13.error()));
  const auto h13 = in13.get_new_guta_header();

  // The coordinator's view of checkpoint n: the session's.
  World w;
  w.checkpoints.set_leaf(0, ups_fixture::hv(100));
  w.checkpoints.set_leaf(1, ups_fixture::hv(101));
  w.checkpoint_id = SessionFixture::kCheckpointId;
  w.stats = fx.checkpoint_leaf().stats;
  w.checkpoints.set_leaf(w.checkpoint_id, fx.checkpoint_leaf().vfhash());
  if (!(w.checkpoints.root() == cp.root)) return fail("the checkpoint tree does not match the session's");
  const auto& roots = fx.state_roots();
  auto reg = dummy_child(c, roots.user_registration_tree_root, false);
  if (!reg) return std::unexpected(std::move(reg.error()));
  auto dep = dummy_child(c, roots.contract_tree_root, true);
  if (!dep) return std::unexpected(std::move(dep.error()));
  out.old_checkpoint_id = w.checkpoint_id;
  auto closed = close_checkpoint(c, w, *reg, *dep, id13, h13, w.stats.block_time + 1, word_hash(3, 3, 3, 3));
  if (!closed) return std::unexpected(std::move(closed.error()));
  out.new_checkpoint_id = w.checkpoint_id;
  out.checkpoint = std::move(*closed);
  return out;
}

}  // namespace session_checkpoint
