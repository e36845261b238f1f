/*
 * Verifies an end cap proof inside a circuit and exposes what it proved as a GUTA header. The
 * chain of constraints runs from the proof to its verifier data, on to a fixed fingerprint, and
 * from its public inputs to the result and statistics. A historical Merkle proof then links the
 * checkpoint root the session used to the root placed in the header. Proving goes through
 * set_witness, which fills the targets that add_virtual_to made.
 */
#include "vyn_rollup_circuit/guta/end_cap_verify.hpp"

#include <spdlog/spdlog.h>

#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;

namespace {
// 13 fresh targets in field order.
UPSEndCapResultCompactGadget add_virtual_end_cap_result(CircuitBuilder& builder) {
  // The order is part of the layout: three hashes of four and one id give 13.
  UPSEndCapResultCompactGadget r;
  r.start_user_leaf_hash = builder.new_virtual_hash();
  r.end_user_leaf_hash = builder.new_virtual_hash();
  r.checkpoint_tree_root_hash = builder.new_virtual_hash();
  r.user_id = builder.new_virtual_target();
  return r;
}
}  // namespace

VerifyEndCapProofGadget VerifyEndCapProofGadget::add_virtual_to(CircuitBuilder& builder,
                                                                const CommonCircuitData& end_cap_common,
                                                                uint64_t cap_height, const HashOutTarget& fingerprint) {
  VerifyEndCapProofGadget g;
  // A copy is kept because set_witness needs it at proving time to check the shape of the incoming
  // proof.
  g.end_cap_common = std::make_shared<const CommonCircuitData>(end_cap_common);
  g.verifier_data = add_virtual_verifier_data(builder, cap_height);
  g.proof_target = varnak2::add_virtual_proof_with_pis(builder, end_cap_common);
  varnak2::verify_proof(builder, g.proof_target, g.verifier_data, end_cap_common);
  // The verifier data is a witness, so verify_proof alone would accept a proof from another
  // circuit with the same common data. This connect limits it to the circuit with the expected
  // fingerprint.
  connect_hash(builder, vyn_common_circuit::treeprover::vrecursion::verifier_data_fingerprint(builder, g.verifier_data),
               fingerprint);
  g.checkpoint_historical_merkle_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(builder, CHECKPOINT_TREE_HEIGHT);
  g.end_cap_result_gadget = add_virtual_end_cap_result(builder);
  g.guta_stats = GUTAStatsGadget::add_virtual_to(builder);
  spdlog::debug("🔒 end_cap_result_gadget: {}, guta_stats: {}", g.end_cap_result_gadget.debug_string(),
                g.guta_stats.debug_string());
  const HashOutTarget result_hash = g.end_cap_result_gadget.to_hash(builder);
  const auto s = g.guta_stats.to_targets();
  // The four statistics fill exactly one hash, so they are paired with the result hash directly,
  // without being hashed first.
  const HashOutTarget expected = hash_two(builder, result_hash, HashOutTarget{{s[0], s[1], s[2], s[3]}});
  spdlog::debug("🔍 expected_proof_public_inputs_hash: {}", expected.to_debug_string());
  VYN_ASSERT(g.proof_target.public_inputs.size() == END_CAP_PUBLIC_INPUTS, "children proofs should have 4 public inputs");
  const HashOutTarget published = hash_at(g.proof_target.public_inputs, 0);
  spdlog::debug("🔍 proof_public_input_hash: {}", published.to_debug_string());
  // Result and statistics are free targets up to here. This equality forces them to be the values
  // the end cap proof committed to.
  connect_hash(builder, expected, published);
  spdlog::debug("🌳 checkpoint_historical_merkle_proof.historical_root: {}, end_cap_result_gadget.checkpoint_tree_root_hash: {}",
                g.checkpoint_historical_merkle_proof.historical_root.to_debug_string(),
                g.end_cap_result_gadget.checkpoint_tree_root_hash.to_debug_string());
  // The end cap may have been proven against an earlier checkpoint. Its root must be the
  // historical root of the Merkle proof, while to_header publishes that proof's other root.
  connect_hash(builder, g.checkpoint_historical_merkle_proof.historical_root, g.end_cap_result_gadget.checkpoint_tree_root_hash);
  return g;
}

WitnessResult VerifyEndCapProofGadget::set_witness(WitnessWrite& witness, const UPSEndCapResultCompact& result,
                                                   const GUTAStats& stats, const MerkleProofCore<>& historical,
                                                   const ProofWithPublicInputs& proof,
                                                   const VerifierOnlyCircuitData& vd) const {
  // Checked before any write, so a proof of the wrong shape is reported as such and does not fail
  // later while its targets are filled.
  VYN_CIRCUIT_TRY(check_dependency_shape(proof, *end_cap_common));
  // Log arguments are evaluated even when the message is dropped, so this test avoids building the
  // JSON for nothing.
  if (spdlog::should_log(spdlog::level::debug)) {
    const auto j = vyn_core::to_json_value(result);
    spdlog::debug("🔒 Verify End Cap set_witness - end_cap_result: {}, user_id: {}, checkpoint_tree_root: {}", j.dump(),
                  j["user_id"].dump(), j["checkpoint_tree_root_hash"].dump());
  }
  if (auto r = end_cap_result_gadget.set_witness(witness, result); !r) return common::circuit_error(std::move(r));
  VYN_CIRCUIT_TRY(guta_stats.set_witness(witness, stats));
  if (auto r = checkpoint_historical_merkle_proof.set_witness_proof_core(witness, historical); !r)
    return common::circuit_error(std::move(r));
  if (auto r = varnak2::set_proof_with_pis_target(witness, proof_target, proof); !r) return common::circuit_error(std::move(r));
  return set_verifier_data(witness, verifier_data, vd);
}

// Reuses the constrained targets and adds just one constant. The user id serves as the node index,
// and the level is the full tree height because the transition is that of a single leaf.
GlobalUserTreeAggregatorHeaderGadget VerifyEndCapProofGadget::to_header(CircuitBuilder& builder,
                                                                        const HashOutTarget& whitelist) const {
  return {whitelist,
          checkpoint_historical_merkle_proof.root,
          {end_cap_result_gadget.start_user_leaf_hash, end_cap_result_gadget.end_user_leaf_hash,
           end_cap_result_gadget.user_id, builder.constant(F{GLOBAL_USER_TREE_HEIGHT})},
          guta_stats};
}

}  // namespace vyn_rollup_circuit::guta
