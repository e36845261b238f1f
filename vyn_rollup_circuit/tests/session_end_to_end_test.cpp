// One user session proven end to end with the session circuit set: start, one call, the
// fee burn, the session tree, the end cap through its minifier chain; and the set's
// determinism and network binding.

#include <gtest/gtest.h>

#include <memory>

#include "ups_session_fixture.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

namespace {

using namespace vyn_rollup_circuit::ups;
using ups_fixture::SessionFixture;
using F = field::GoldilocksField;

const UPSSessionCircuitSet& session_set() {
  static const auto* set = new UPSSessionCircuitSet(UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID));
  return *set;
}

// Every caller gets the same instance, so the fingerprint given to a fixture and the verifier data
// used for its leaf proofs come from one build.
const ups_fixture::StandInCircuit& stand_in() {
  static const auto* c = new ups_fixture::StandInCircuit(ups_fixture::StandInCircuit::create());
  return *c;
}

TEST(SessionEndToEnd, OneSessionProvesAndVerifies) {
  const auto& set = session_set();
  ASSERT_TRUE(stand_in().built.circuit_data->common_data == set.deferred_circuit.built.circuit_data->common_data);

  // Fingerprints go in the order start, standard, deferred; the root check below fails if the
  // fixture's step whitelist differs from the set's.
  SessionFixture fx({set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                     set.deferred_circuit.built.fingerprint},
                    stand_in().built.fingerprint, set.network_id);
  ASSERT_EQ(fx.step_whitelist().front().root, set.step_whitelist.root);
  fx.start();
  fx.standard_call(SessionFixture::simple_call(1));
  fx.standard_call(SessionFixture::fee_burn());
  // The same nonce and slot count must go into signing here and into the expected public inputs
  // further down, or the final comparison fails.
  constexpr uint64_t kNonce = SessionFixture::kStartNonce + 1, kSlots = 3;
  const auto end_input = fx.sign_and_end(kNonce, kSlots);

  // A fixed seed makes runs repeatable. The one source is passed to each proof in turn, so adding
  // or reordering proofs changes the randomness of later ones.
  varnak2::SeededRandomSource rng(5);
  std::vector<varnak2::ProofWithPublicInputs> proofs;
  for (const auto& leaf : fx.leaves()) {
    auto proof = ups_fixture::prove_leaf(set, stand_in(), fx, leaf, &rng);
    ASSERT_TRUE(proof.has_value()) << proof.error().what();
    ASSERT_EQ(proof->public_inputs.size(), 4u);
    // The proof exposes only the four elements of the leaf's public input hash, so this ties it to
    // the step the fixture recorded.
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(proof->public_inputs[j], leaf.public_inputs.hash.elements[j]);
    proofs.push_back(std::move(*proof));
  }
  const auto agg = ups_fixture::aggregate_session(set, stand_in(), fx, proofs);
  ASSERT_TRUE(agg.has_value());
  // The fold must end at the root the fixture computed on its own, which shows that no leaf was
  // dropped from the end or altered.
  EXPECT_EQ(agg->agg_header.state_transition_end, fx.proof_tree().root());

  const auto& cap = set.end_cap_circuit;
  const auto end = cap.prove_base(end_input, agg->agg_whitelist_proof, agg->agg_header, agg->agg_proof,
                                  agg->agg_verifier_data, &rng);
  ASSERT_TRUE(end.has_value()) << end.error().what();
  // The proof returned by prove_base is checked against the output circuit, the last of the chain,
  // and not against the end cap's own built circuit.
  const auto& out = cap.output_circuit_data();
  EXPECT_TRUE(varnak2::verify_standard_proof(*end, out.verifier_data, out.common_data).has_value());
  const VHashOut expected = fx.end_cap_public_inputs(kNonce, kSlots);
  ASSERT_EQ(end->public_inputs.size(), 4u);
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(end->public_inputs[j], expected.hash.elements[j]);

  // The chain's last proof has the shape the realm verifies end caps with.
  const auto lookalike = vyn_common_circuit::circuits::get_lookalike_custom(4, 12, 4);
  EXPECT_EQ(out.common_data.degree_bits(), 12u);
  EXPECT_TRUE(out.common_data == lookalike.common_data);

  // A nonce the user did not sign is refused by the prover, not by an abort.
  auto replay = end_input;
  // Only the nonce differs from the accepted input: the signature was made for kStartNonce + 1 and
  // this claims kStartNonce + 2.
  replay.nonce = F{SessionFixture::kStartNonce + 2};
  const auto refused = cap.prove_base_inner(replay, agg->agg_whitelist_proof, agg->agg_header, agg->agg_proof,
                                            agg->agg_verifier_data, &rng);
  EXPECT_FALSE(refused.has_value());
}

// An aggregate that leaves out the session's first leaf is a real proof of a real
// transition, ending at the session tree's root; only its start is not the empty tree.
// The end cap's own constraints must refuse it.
TEST(SessionEndToEnd, AnAggregateNotStartingAtTheEmptyTreeIsRefused) {
  namespace vr = vyn_common_circuit::treeprover::vrecursion;
  const auto& set = session_set();
  SessionFixture fx({set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                     set.deferred_circuit.built.fingerprint},
                    stand_in().built.fingerprint, set.network_id);
  fx.start();
  fx.standard_call(SessionFixture::simple_call(1));
  fx.standard_call(SessionFixture::fee_burn());
  constexpr uint64_t kNonce = SessionFixture::kStartNonce + 1, kSlots = 3;
  const auto end_input = fx.sign_and_end(kNonce, kSlots);

  varnak2::SeededRandomSource rng(6);
  // The manager records for each leaf the tree root before and after its insertion; the hand-built
  // aggregate below relies on those roots.
  vr::PortableVTreeRecursionManager manager(UPS_PROOF_TREE_HEIGHT);
  for (size_t i = 0; i < fx.leaves().size(); ++i) {
    const auto& leaf = fx.leaves()[i];
    auto proof = ups_fixture::prove_leaf(set, stand_in(), fx, leaf, &rng);
    ASSERT_TRUE(proof.has_value()) << proof.error().what();
    ASSERT_TRUE(manager
                    .injest_single_leaf_proof(
                        {std::move(*proof), ups_fixture::leaf_verifier_data(set, stand_in(), leaf), i, leaf.fingerprint})
                    .has_value());
  }

  // Every leaf but the first, aggregated as the manager would the whole list.
  const auto& leaves = manager.leaf_proofs();
  // Leaf 0 is skipped and the two-leaf circuit takes leaves 1 and 2, so at least three are needed.
  ASSERT_GE(leaves.size(), 3u);
  const auto& rc = set.recursion_circuits;
  const auto& incl = rc.circuit_inclusion_proofs();
  const VHashOut& w = incl.circuit_whitelist_tree_root;
  using Type = vr::VStandardBinaryTreeCircuitType;
  auto first = rc.prove_two_leaf_circuit(w, leaves[1].insert_leaf_proof, leaves[1].proof, leaves[1].verifier_data,
                                         leaves[2].insert_leaf_proof, leaves[2].proof, leaves[2].verifier_data);
  ASSERT_TRUE(first.has_value()) << first.error().what();
  // The header runs from the root before leaf 1 to the root after leaf 2. With R0 the empty tree
  // and Rk the root after k leaves, that is R1 to R3.
  vr::AggProofRecord record{std::move(*first), rc.fingerprint_by_type(Type::TwoLeaf),
                            {leaves[1].insert_leaf_proof.old_root, leaves[2].insert_leaf_proof.new_root, w},
                            Type::TwoLeaf};
  for (size_t i = 3; i < leaves.size(); ++i) {
    // The inclusion proof must belong to the circuit that made the left proof: the two-leaf one at
    // i = 3, the left-aggregate one from i = 4 on.
    const auto& l_incl =
        record.circuit_type == Type::TwoLeaf ? incl.two_leaf_circuit_merkle_proof : incl.left_agg_right_leaf_circuit_merkle_proof;
    auto next = rc.prove_left_agg_right_leaf_circuit(l_incl, record.agg_header, record.proof,
                                                     rc.get_verifier_data_by_type(record.circuit_type),
                                                     leaves[i].insert_leaf_proof, leaves[i].proof, leaves[i].verifier_data);
    ASSERT_TRUE(next.has_value()) << next.error().what();
    // The start root is carried over and only the end root advances. The new record is complete
    // before it is assigned, so reading the old header here is sound.
    record = {std::move(*next), rc.fingerprint_by_type(Type::LeftAggRightLeaf),
              {record.agg_header.state_transition_start, leaves[i].insert_leaf_proof.new_root, w},
              Type::LeftAggRightLeaf};
  }
  const auto& out_common = record.circuit_type == Type::TwoLeaf
                               ? rc.circuits().two_leaf_circuit.circuit_data->common_data
                               : rc.circuits().left_agg_right_leaf_circuit.circuit_data->common_data;
  // Shows that the shortened aggregate verifies by itself, so the refusal below cannot come from a
  // broken proof.
  ASSERT_TRUE(varnak2::verify_standard_proof(record.proof, rc.get_verifier_data_by_type(record.circuit_type), out_common)
                  .has_value());
  ASSERT_EQ(record.agg_header.state_transition_end, fx.proof_tree().root());
  // The start is R1, the root after leaf 0, where a full aggregate would start at R0.
  ASSERT_EQ(record.agg_header.state_transition_start, leaves[0].insert_leaf_proof.new_root);
  ASSERT_NE(record.agg_header.state_transition_start, leaves[0].insert_leaf_proof.old_root);
  // Preparing the input succeeds even for this aggregate, which leaves the refusal to the end cap
  // prover.
  const auto agg = set.end_cap_aggregate_input(record);
  ASSERT_TRUE(agg.has_value());

  const auto& cap = set.end_cap_circuit;
  const auto refused = cap.prove_base_inner(end_input, agg->agg_whitelist_proof, agg->agg_header, agg->agg_proof,
                                            agg->agg_verifier_data, &rng);
  EXPECT_FALSE(refused.has_value());

  // The same leaves aggregated from the first one are accepted with the same end input.
  ASSERT_TRUE(manager.finalize_tree(rc).has_value());
  // Finalizing must leave a single proof covering the whole list, since the end cap takes just one
  // aggregate.
  ASSERT_EQ(manager.agg_proofs().size(), 1u);
  const auto honest = set.end_cap_aggregate_input(manager.agg_proofs().front());
  ASSERT_TRUE(honest.has_value());
  // The control case: with end input and circuit unchanged, acceptance here pins the earlier
  // refusal on the aggregate.
  const auto accepted = cap.prove_base_inner(end_input, honest->agg_whitelist_proof, honest->agg_header,
                                             honest->agg_proof, honest->agg_verifier_data, &rng);
  EXPECT_TRUE(accepted.has_value()) << accepted.error().what();
}

// Rebuilds circuits from the same parameters and compares fingerprints, then changes the network
// id alone to see which of them move.
TEST(SessionEndToEnd, BuildsAreDeterministicAndTheNetworkIdEntersOnlyTheEndCap) {
  const auto& set = session_set();
  EXPECT_EQ(set.step_whitelist.inclusion_proofs[2].index, 2u);
  // Eight siblings mean a whitelist tree of 2^8 = 256 slots, while the three siblings below mean
  // 2^3 = 8, with slot 5 in range.
  EXPECT_EQ(set.step_whitelist.inclusion_proofs[2].siblings.size(), 8u);
  EXPECT_EQ(set.tree_whitelist().left_agg_right_leaf_circuit_merkle_proof.index, 5u);
  EXPECT_EQ(set.tree_whitelist().left_agg_right_leaf_circuit_merkle_proof.siblings.size(), 3u);

  // The step circuits are built from the two tree heights and take no network id, so their
  // fingerprints do not depend on the network.
  const auto standard = UPSCFCStandardTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT);
  const auto deferred = UPSCFCDeferredTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT);
  EXPECT_EQ(standard.built.fingerprint, set.standard_circuit.built.fingerprint);
  EXPECT_EQ(deferred.built.fingerprint, set.deferred_circuit.built.fingerprint);

  const auto& agg_common = set.recursion_circuits.circuits().two_agg_circuit.circuit_data->common_data;
  // Everything but the network id is held fixed, so a difference between two results can come only
  // from that argument.
  const auto end_cap = [&](uint64_t network) {
    return UPSStandardEndCapCircuit::new_with_config(agg_common, agg_common.degree_bits(), UPS_PROOF_TREE_HEIGHT,
                                                     UPS_STEP_WHITELIST_HEIGHT, network, set.step_whitelist.root,
                                                     set.tree_whitelist().circuit_whitelist_tree_root, true);
  };
  const auto same = end_cap(set.network_id);
  EXPECT_EQ(same.built.fingerprint, set.end_cap_circuit.built.fingerprint);
  EXPECT_EQ(same.output_fingerprint(), set.end_cap_circuit.output_fingerprint());
  const auto other = end_cap(set.network_id + 1);
  EXPECT_NE(other.built.fingerprint, set.end_cap_circuit.built.fingerprint);
  // The change must also reach the end of the chain, because the output fingerprint identifies the
  // circuit whose proof is handed on.
  EXPECT_NE(other.output_fingerprint(), set.end_cap_circuit.output_fingerprint());
}

}  // namespace
