/*
 * Supplies the in-circuit parts used to verify child proofs and to show that a proof is recorded
 * in the tree. Each add_virtual_to lays out targets and constraints once, and set_witness later
 * writes values into those same targets. A verified child is reduced to a fingerprint of its
 * verifier data, which is then bound either to a leaf being inserted or to a slot in the circuit
 * whitelist. Hash order here must match the native code that produces the same leaves, headers and
 * fingerprints.
 */
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"

#include <algorithm>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "treeprover/verifier_targets.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

namespace {

using varnak2::Target;

HashOutTarget virtual_hash(CircuitBuilder& b) { return b.new_virtual_hash(); }

// The overloads bring three library result types down to one, keeping only the message, so that
// TREE_TRY can wrap any of these calls.
TreeWitnessResult lift(varnak2::WitnessResult r) {
  if (!r) return std::unexpected(TreeWitnessError{r.error().message});
  return {};
}
TreeWitnessResult lift(GadgetWitnessResult r) {
  if (!r) return std::unexpected(TreeWitnessError{r.error().message});
  return {};
}
TreeWitnessResult lift(varnak2::ProofWitnessResult r) {
  if (!r) return std::unexpected(TreeWitnessError{r.error().message});
  return {};
}

// Usable only in functions that return TreeWitnessResult. Targets written before the failure stay
// written, so the caller should drop the witness.
#define TREE_TRY(expr)                         \
  do {                                         \
    if (auto r_ = lift(expr); !r_) return r_; \
  } while (0)

TreeWitnessResult set_verifier_data(WitnessWrite& w, const VerifierCircuitTarget& t, const VerifierOnlyCircuitData& d) {
  // A shorter cap leaves targets unwritten: proving fails later.
  const size_t n = std::min(t.constants_sigmas_cap.hashes.size(), d.constants_sigmas_cap.hashes.size());
  for (size_t i = 0; i < n; ++i) TREE_TRY(w.set_hash_target(t.constants_sigmas_cap.hashes[i], d.constants_sigmas_cap.hashes[i]));
  TREE_TRY(w.set_hash_target(t.circuit_digest, d.circuit_digest));
  return {};
}

// Reads four elements without checking, so callers assert the public input count first.
HashOutTarget pis_hash(const ProofWithPublicInputsTarget& p) {
  HashOutTarget h;
  std::copy_n(p.public_inputs.begin(), 4, h.elements.begin());
  return h;
}

}  // namespace

// Start and end are hashed first, then the whitelist root goes on the left of that result.
// combined_header_hash repeats this order natively.
HashOutTarget VRecursionAggStandardHeaderGadget::get_combined_hash(CircuitBuilder& builder) const {
  const HashOutTarget first = builder::hash_two_to_one(builder, state_transition_start, state_transition_end);
  return builder::hash_two_to_one(builder, agg_circuit_whitelist_root, first);
}

TreeWitnessResult VRecursionAggStandardHeaderGadget::set_witness(WitnessWrite& witness,
                                                                 const VRecursionAggStandardHeader& header) const {
  TREE_TRY(witness.set_hash_target(state_transition_start, header.state_transition_start.hash));
  TREE_TRY(witness.set_hash_target(state_transition_end, header.state_transition_end.hash));
  TREE_TRY(witness.set_hash_target(agg_circuit_whitelist_root, header.agg_circuit_whitelist_root.hash));
  return {};
}

// Hashes the cap, then the digest, as one flat list. A cap height of 4 gives 16 hashes, so 4 * (16
// + 1) = 68 elements go in and 4 come out. No padding marks the length, which is fixed by the cap
// height when the circuit is built. The result must agree with the native circuit fingerprint, or
// whitelisted children would be rejected.
HashOutTarget verifier_data_fingerprint(CircuitBuilder& builder, const VerifierCircuitTarget& vd) {
  std::vector<Target> in;
  in.reserve(4 * (vd.constants_sigmas_cap.hashes.size() + 1));
  for (const auto& h : vd.constants_sigmas_cap.hashes) in.insert(in.end(), h.elements.begin(), h.elements.end());
  in.insert(in.end(), vd.circuit_digest.elements.begin(), vd.circuit_digest.elements.end());
  const std::vector<Target> out = builder.hash_n_to_m_no_pad(in, 4);
  HashOutTarget h;
  std::copy(out.begin(), out.end(), h.elements.begin());
  return h;
}

VerifyLeafProofGadget VerifyLeafProofGadget::add_virtual_to(CircuitBuilder& builder, uint64_t tree_height,
                                                            const CommonCircuitData& common_data, uint64_t cap_height) {
  VerifyLeafProofGadget g;
  // The verifier data is a witness, not a constant, so different leaf circuits can be verified
  // here as long as they share common_data. Which one was used is not lost: its fingerprint goes
  // into the leaf hash.
  g.verifier_data = virtual_verifier_data(builder, cap_height);
  g.proof = varnak2::add_virtual_proof_with_pis(builder, common_data);
  varnak2::verify_proof(builder, g.proof, g.verifier_data, common_data);
  g.fingerprint = verifier_data_fingerprint(builder, g.verifier_data);
  VYN_ASSERT(g.proof.public_inputs.size() == 4, "leaf proofs should have 4 public inputs");
  g.public_inputs_hash = pis_hash(g.proof);
  // The order is fingerprint, then public inputs; the manager hashes its native leaf the same way.
  g.leaf_hash = builder::hash_two_to_one(builder, g.fingerprint, g.public_inputs_hash);
  g.insert_leaf_proof = DeltaMerkleProofGadget::add_virtual_to_append_only(builder, tree_height);
  // Ties the insertion to the proof checked above. Without it, an unrelated value could be put in
  // the tree while some other proof is verified.
  builder.connect_hashes(g.leaf_hash, g.insert_leaf_proof.new_value);
  return g;
}

// The fingerprint, public inputs hash and leaf hash need no values here, since the circuit derives
// them from the proof and the verifier data. The inserted value must already equal that leaf hash.
TreeWitnessResult VerifyLeafProofGadget::set_witness(WitnessWrite& witness,
                                                     const vyn_core::DeltaMerkleProofCore<VHashOut>& insert_leaf_proof_value,
                                                     const ProofWithPublicInputs& proof_value,
                                                     const VerifierOnlyCircuitData& verifier_data_value) const {
  TREE_TRY(insert_leaf_proof.set_witness_proof(witness, insert_leaf_proof_value));
  TREE_TRY(varnak2::set_proof_with_pis_target(witness, proof, proof_value));
  return set_verifier_data(witness, verifier_data, verifier_data_value);
}

VerifyAggProofGadget VerifyAggProofGadget::add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& common_data,
                                                          uint64_t cap_height) {
  VerifyAggProofGadget g;
  g.verifier_data = virtual_verifier_data(builder, cap_height);
  g.proof = varnak2::add_virtual_proof_with_pis(builder, common_data);
  varnak2::verify_proof(builder, g.proof, g.verifier_data, common_data);
  const HashOutTarget fingerprint = verifier_data_fingerprint(builder, g.verifier_data);
  // Height 3 gives 2^3 = 8 slots and must match the whitelist tree the manager builds. The root
  // cannot be a constant: it depends on the fingerprints of the aggregation circuits themselves,
  // so it is passed up through the headers instead.
  g.whitelist_merkle_proof = MerkleProofGadget::add_virtual_to(builder, 3);
  // A child publishes only the hash of its header. The three roots are therefore supplied as
  // witnesses and checked by rehashing them against the child's public inputs.
  g.header.state_transition_start = virtual_hash(builder);
  g.header.state_transition_end = virtual_hash(builder);
  g.header.agg_circuit_whitelist_root = virtual_hash(builder);
  builder.connect_hashes(g.header.agg_circuit_whitelist_root, g.whitelist_merkle_proof.root);
  const HashOutTarget combined = g.header.get_combined_hash(builder);
  VYN_ASSERT(g.proof.public_inputs.size() == 4, "children proofs should have 4 public inputs");
  for (size_t j = 0; j < 4; ++j) builder.connect(combined.elements[j], g.proof.public_inputs[j]);
  // Completes the whitelist check: the leaf proven under the root must be the fingerprint of the
  // circuit that made the child proof.
  builder.connect_hashes(g.whitelist_merkle_proof.value, fingerprint);
  return g;
}

TreeWitnessResult VerifyAggProofGadget::set_witness(WitnessWrite& witness,
                                                    const vyn_core::MerkleProofCore<VHashOut>& whitelist_proof,
                                                    const VRecursionAggStandardHeader& header_value,
                                                    const ProofWithPublicInputs& proof_value,
                                                    const VerifierOnlyCircuitData& verifier_data_value) const {
  TREE_TRY(whitelist_merkle_proof.set_witness_proof(witness, whitelist_proof));
  // This call already returns a TreeWitnessResult, so it needs no lift. The header's whitelist
  // root must equal the root of the inclusion proof written just before.
  if (auto r = header.set_witness(witness, header_value); !r) return r;
  TREE_TRY(varnak2::set_proof_with_pis_target(witness, proof, proof_value));
  return set_verifier_data(witness, verifier_data, verifier_data_value);
}

// Shows that a proof with the given fingerprint and public inputs hash was recorded as a leaf. It
// does not verify that proof again; it relies on the leaf layout set by VerifyLeafProofGadget. The
// root is an output, and the claim means something only once the caller ties it to a known tree
// root.
AttestProofInTreeGadget AttestProofInTreeGadget::add_virtual_to(CircuitBuilder& builder, uint64_t tree_height) {
  AttestProofInTreeGadget g;
  g.fingerprint = virtual_hash(builder);
  g.public_inputs_hash = virtual_hash(builder);
  g.inclusion_proof = MerkleProofGadget::add_virtual_to(builder, tree_height);
  const HashOutTarget leaf = builder::hash_two_to_one(builder, g.fingerprint, g.public_inputs_hash);
  builder.connect_hashes(g.inclusion_proof.value, leaf);
  g.root = g.inclusion_proof.root;
  return g;
}

TreeWitnessResult AttestProofInTreeGadget::set_witness(WitnessWrite& witness, const AttestProofInTreeInput& input) const {
  TREE_TRY(witness.set_hash_target(fingerprint, input.fingerprint.hash));
  TREE_TRY(witness.set_hash_target(public_inputs_hash, input.public_inputs_hash.hash));
  TREE_TRY(inclusion_proof.set_witness_proof(witness, input.inclusion_proof));
  return {};
}

// Variant for proofs whose public inputs hash itself contains an earlier root of the same tree.
AttestTreeAwareProofInTreeGadget AttestTreeAwareProofInTreeGadget::add_virtual_to(CircuitBuilder& builder,
                                                                                  uint64_t tree_height) {
  AttestTreeAwareProofInTreeGadget g;
  g.fingerprint = virtual_hash(builder);
  g.inner_public_inputs_hash = virtual_hash(builder);
  g.inclusion_proof = MerkleProofGadget::add_virtual_to(builder, tree_height);
  g.historical_root_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(builder, tree_height);
  // Both paths must end in the same current root, so the earlier root belongs to the history of
  // the very tree that holds the leaf.
  builder.connect_hashes(g.inclusion_proof.root, g.historical_root_proof.root);
  // The public inputs hash is computed as H(historical root, inner hash) and not taken as a
  // witness, so the leaf match below also fixes the historical root.
  g.public_inputs_hash =
      builder::hash_two_to_one(builder, g.historical_root_proof.historical_root, g.inner_public_inputs_hash);
  const HashOutTarget leaf = builder::hash_two_to_one(builder, g.fingerprint, g.public_inputs_hash);
  builder.connect_hashes(g.inclusion_proof.value, leaf);
  g.root = g.inclusion_proof.root;
  return g;
}

}  // namespace vyn_common_circuit::treeprover::vrecursion
