/*
 * Verifies a child aggregation proof inside the circuit and exposes its header to the parent. The
 * child's verifier data is a witness, so its fingerprint must be a leaf of the whitelist tree, and
 * the header must hash to the value the child published. VerifyGUTAProofToLineGadget then raises
 * the verified transition along a line of siblings and builds a new header from it. Witness
 * setters follow the same nesting, and the outer one fills the inner gadget first.
 */
#include "vyn_rollup_circuit/guta/verify.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"

namespace vyn_rollup_circuit::guta {

VerifierCircuitTarget add_virtual_verifier_data(CircuitBuilder& builder, uint64_t cap_height) {
  VerifierCircuitTarget vd;
  // A Merkle cap of height h has 2^h hashes, so a cap_height of 4 allocates 16. The value has to
  // fit the cap of the child circuits.
  for (size_t i = 0; i < (size_t{1} << cap_height); ++i) vd.constants_sigmas_cap.hashes.push_back(builder.new_virtual_hash());
  vd.circuit_digest = builder.new_virtual_hash();
  return vd;
}

WitnessResult set_verifier_data(WitnessWrite& witness, const VerifierCircuitTarget& t, const VerifierOnlyCircuitData& d) {
  // The smaller size keeps both index accesses in range if the two caps differ in length.
  const size_t n = std::min(t.constants_sigmas_cap.hashes.size(), d.constants_sigmas_cap.hashes.size());
  for (size_t i = 0; i < n; ++i)
    if (auto r = witness.set_hash_target(t.constants_sigmas_cap.hashes[i], d.constants_sigmas_cap.hashes[i]); !r)
      return common::circuit_error(std::move(r));
  if (auto r = witness.set_hash_target(t.circuit_digest, d.circuit_digest); !r) return common::circuit_error(std::move(r));
  return {};
}

HashOutTarget child_reward_node(CircuitBuilder& builder, std::span<const Target> pis) {
  // Reads the first eight public inputs, so the span must hold at least that many. They do not
  // overlap the header hash, which occupies positions 11 to 14.
  return hash_targets(builder, pis.subspan(0, 8));
}

std::string header_json(const GlobalUserTreeAggregatorHeader& header) { return vyn_core::to_json_value(header).dump(2); }

VerifyGUTAProofGadget VerifyGUTAProofGadget::add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& child_common,
                                                            uint64_t cap_height) {
  VerifyGUTAProofGadget g;
  // Kept for the shape check in set_witness; the shared pointer lets copies of the gadget use one
  // instance.
  g.child_common = std::make_shared<const CommonCircuitData>(child_common);
  g.verifier_data = add_virtual_verifier_data(builder, cap_height);
  g.proof_target = varnak2::add_virtual_proof_with_pis(builder, child_common);
  // child_common is fixed at build time while the verifier data is not. Different child circuits
  // can therefore be verified here as long as they share the same common data.
  varnak2::verify_proof(builder, g.proof_target, g.verifier_data, child_common);
  const HashOutTarget fingerprint = vyn_common_circuit::treeprover::vrecursion::verifier_data_fingerprint(builder, g.verifier_data);
  g.guta_whitelist_merkle_proof = MerkleProofGadget::add_virtual_to(builder, GUTA_WHITELIST_TREE_HEIGHT);
  g.guta_proof_header_gadget = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(builder);
  // The whitelist root is the one named in the child's own header, so it travels upwards with the
  // header and parents can compare it.
  connect_hash(builder, g.guta_proof_header_gadget.guta_circuit_whitelist, g.guta_whitelist_merkle_proof.root);
  const HashOutTarget expected = g.guta_proof_header_gadget.to_hash(builder);
  // The header hash takes the last four of the 15 inputs, 11 + 4 = 15, so another count would make
  // the read below hit the wrong elements.
  VYN_ASSERT(g.proof_target.public_inputs.size() == GUTA_PUBLIC_INPUTS, "GUTA proofs should have 15 public inputs");
  const HashOutTarget published = hash_at(g.proof_target.public_inputs, 11);
  spdlog::debug("🎯 GUTA gadget - guta_proof_header_gadget: {}", g.guta_proof_header_gadget.debug_string());
  spdlog::debug("🎯 GUTA gadget - expected_proof_public_inputs_hash targets: {}", expected.to_debug_string());
  spdlog::debug("🎯 GUTA gadget - proof_public_input_hash targets: {}", published.to_debug_string());
  // The header is supplied as a witness. This equality is what ties its fields to the verified
  // proof; without it a prover could pair a valid proof with any header.
  connect_hash(builder, expected, published);
  // Verification alone shows that some circuit accepted the proof. Requiring its fingerprint as
  // the proven whitelist leaf restricts this to the listed circuits.
  connect_hash(builder, g.guta_whitelist_merkle_proof.value, fingerprint);
  return g;
}

WitnessResult VerifyGUTAProofGadget::set_witness(WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof,
                                                 const GlobalUserTreeAggregatorHeader& header,
                                                 const ProofWithPublicInputs& proof,
                                                 const VerifierOnlyCircuitData& vd) const {
  // The shape is checked before the witness is touched, so a proof that does not fit the child's
  // common data fails early with no partial assignment.
  VYN_CIRCUIT_TRY(check_dependency_shape(proof, *child_common));
  // The guard avoids building the JSON text when debug output is off.
  if (spdlog::should_log(spdlog::level::debug)) {
    nlohmann::ordered_json pis = nlohmann::ordered_json::array();
    for (const auto& x : proof.public_inputs) pis.push_back(x.to_canonical_u64());
    spdlog::debug("🎯 Verify GUTA Proof set_witness - guta_proof_header: {}, public_inputs: {}", header_json(header), pis.dump());
  }
  if (auto r = guta_whitelist_merkle_proof.set_witness_proof(witness, whitelist_proof); !r) return common::circuit_error(std::move(r));
  VYN_CIRCUIT_TRY(guta_proof_header_gadget.set_witness(witness, header));
  if (auto r = varnak2::set_proof_with_pis_target(witness, proof_target, proof); !r) return common::circuit_error(std::move(r));
  return set_verifier_data(witness, verifier_data, vd);
}

std::string VerifyGUTAProofGadget::debug_string() const {
  return "VerifyGUTAProofGadget { guta_proof_header_gadget: " + guta_proof_header_gadget.debug_string() +
         ", guta_whitelist_merkle_proof: " + guta_whitelist_merkle_proof.debug_string() + " }";
}

VerifyGUTAProofToLineGadget VerifyGUTAProofToLineGadget::add_virtual_to(CircuitBuilder& builder,
                                                                        const CommonCircuitData& child_common,
                                                                        uint64_t cap_height, size_t top_line_siblings,
                                                                        size_t level_bound) {
  VerifyGUTAProofToLineGadget g;
  g.verify_guta_proof_gadget = VerifyGUTAProofGadget::add_virtual_to(builder, child_common, cap_height);
  const auto& child = g.verify_guta_proof_gadget.guta_proof_header_gadget;
  // Takes the child's transition targets directly as the start of the line, so the raised
  // transition cannot begin from anything but the verified one.
  g.header_line_gadget.top_line_gadget =
      SubTreeNodeTopLineGadget::add_virtual_to_full(builder, top_line_siblings, level_bound, child.state_transition);
  // Only the transition changes on the way up; whitelist, checkpoint root and stats pass through
  // from the child.
  g.header_line_gadget.new_guta_header = {child.guta_circuit_whitelist, child.checkpoint_tree_root,
                                          g.header_line_gadget.top_line_gadget.new_state_transition, child.stats};
  spdlog::debug("📊 header_line_gadget.new_guta_header: {}", g.header_line_gadget.new_guta_header.debug_string());
  spdlog::debug("📏 GUTA Line - new_guta_header: {}", g.header_line_gadget.new_guta_header.debug_string());
  return g;
}

WitnessResult VerifyGUTAProofToLineGadget::set_witness(WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof,
                                                       const GlobalUserTreeAggregatorHeader& header,
                                                       const ProofWithPublicInputs& proof,
                                                       const VerifierOnlyCircuitData& vd,
                                                       std::span<const VHashOut> top_line_siblings) const {
  VYN_CIRCUIT_TRY(verify_guta_proof_gadget.set_witness(witness, whitelist_proof, header, proof, vd));
  // The siblings are assigned after the child, and an error from the shared gadget is converted to
  // this module's error type.
  if (auto r = header_line_gadget.top_line_gadget.set_witness_params(witness, top_line_siblings); !r)
    return common::circuit_error(std::move(r));
  return {};
}

std::string VerifyGUTAProofToLineGadget::debug_string() const {
  return "VerifyGUTAProofToLineGadget { verify_guta_proof_gadget: " + verify_guta_proof_gadget.debug_string() +
         ", header_line_gadget: { top_line_gadget: " + header_line_gadget.top_line_gadget.debug_string() +
         ", new_guta_header: " + header_line_gadget.new_guta_header.debug_string() + " } }";
}

}  // namespace vyn_rollup_circuit::guta
