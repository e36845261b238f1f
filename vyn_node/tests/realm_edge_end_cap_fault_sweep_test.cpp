// The realm edge's end-cap intake with each of its store commands failing once, refused or
// with its reply lost: the user sends its end cap again until it is answered "ok" (or
// "already submitted", the answer to a resend of a stored one), and then it is queued
// once, its proof stored.

#include <gtest/gtest.h>

#include "support/end_cap_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "support/realm_edge_fixture.hpp"

namespace {

using namespace vyn_edge_test;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory;
using field::GoldilocksField;

struct EndCap {
  SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
};

Json submit(InProcessEdge& edge, const EndCap& e) {
  Json proof;
  to_json(proof, e.proof);
  return edge.call("vyn_submit_user_end_cap",
                   Json{{"userEcInput", Json(vyn_core::to_json_value(e.input))}, {"proof", proof}});
}

// An end cap of user `start.user_id` from its stored leaf `start`, proven by the small
// circuit against checkpoint `e` as of the latest checkpoint `latest`, ending at `nonce`.
EndCap end_cap_from(InProcessEdge& edge, const SmallEndCapCircuit& circuit, const vyn_data::vdata::VYNUserLeaf& start,
                    uint64_t latest, uint64_t e, uint64_t nonce) {
  using RR = vyn_store::store::realm::VYNRealmStoreReaderAsync;
  EndCap out;
  auto& core = out.input.core;
  core.checkpoint_id = GoldilocksField::from_canonical_u64(e);
  core.new_user_leaf = start;
  core.new_user_leaf.nonce = nonce;
  core.new_user_leaf.last_checkpoint_id = e;
  core.state_transition.user_id = GoldilocksField::from_canonical_u64(start.user_id);
  core.state_transition.start_user_leaf_hash = start.vfhash();
  core.state_transition.end_user_leaf_hash = core.new_user_leaf.vfhash();
  const auto proof = edge.runner.run(RR::get_checkpoint_tree_merkle_proof(*edge.store, latest, e));
  if (!proof) throw std::runtime_error(proof.error().message);
  core.state_transition.checkpoint_tree_root_hash = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*proof).first;
  out.input.contract_state_updates.push_back(vyn_edge_test::untouched_contracts());
  out.proof = circuit.prove(core.get_proof_public_inputs_hash());
  return out;
}

TEST(RealmEdgeSweep, AnEndCapWithEachStoreCommandFailingOnce) {
  const SmallEndCapCircuit circuit;
  auto redis = vyn_test::RedisServer::start();
  const auto coordinator = deployed_coordinator();
  constexpr uint64_t C = EndCapWorld::CHECKPOINT, USER = 40;
  std::unique_ptr<InProcessEdge> edge;
  std::optional<EndCap> cap;
  bool answered_ok = false;
  std::string last_answer;
  const auto send = [&] {
    const Json r = submit(*edge, *cap);
    last_answer = r.dump();
    // A resend of an end cap already stored is answered so: it is in, as "ok" says.
    const bool stored = r.contains("error") && r["error"].value("message", "").rfind("already submitted proof ", 0) == 0;
    return (r.contains("result") && r["result"] == "ok") || stored;
  };
  bool first_world = true;
  const auto world = [&] {
    edge.reset();
    redis->flush_all();
    edge = std::make_unique<InProcessEdge>(redis->url(), 0, whitelist_json(false), coordinator->url(), 3,
                                           circuit.verifier());
    vyn_store::store::VYNStore writable = *edge->store;
    EndCapWorld(USER, 1).seed(writable, edge->runner);
    if (!cap) cap = end_cap_from(*edge, circuit, EndCapWorld::stored_leaf(USER), C, C, 1);
    answered_ok = false;
  };
  vyn_test::SweepPath p;
  p.fresh = [&] {
    // The process's first end cap issues a command the later ones do not (a script's
    // load): one is sent before the clean run counts.
    if (first_world) {
      first_world = false;
      world();
      ASSERT_TRUE(send()) << last_answer;
    }
    world();
  };
  p.path = [&] { answered_ok = send(); };
  p.run_on = [&] {
    for (int retry = 0; retry < 5 && !answered_ok; ++retry) answered_ok = send();
  };
  p.check = [&] {
    ASSERT_TRUE(answered_ok) << last_answer;
    vyn_test::RawRedis raw(redis->admin_port());
    EXPECT_EQ(raw.integer({"LLEN", edge->proof_store->drain_list_key(edge->context->realm_config.guta_channel_id)}), 1);
    EXPECT_EQ(raw.integer({"LLEN", edge->proof_store->drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL)}), 1);
    EXPECT_TRUE(edge->runner.run(edge->proof_store->contains_id(EndCapWorld::proof_id(USER, 0, 1))).value());
  };
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

}  // namespace
