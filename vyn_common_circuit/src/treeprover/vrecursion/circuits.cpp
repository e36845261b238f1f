/*
 * Builds five recursion circuits that fold one or two child proofs into a new proof, and fills in
 * and proves each of them. Creation places one verifying gadget per child, joins the children's
 * tree roots so that one state transition starts where the other ends, publishes a single header
 * hash and derives the circuit's fingerprint. The targets stored in the struct are the ones
 * prove_base later writes, so they belong to the circuit data built beside them. A leaf child
 * comes with its tree insertion, an aggregate child with its header and a whitelist proof.
 */
#include "vyn_common_circuit/treeprover/vrecursion/circuits.hpp"

#include <utility>

#include "util/assert.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

namespace {

using varnak2::CircuitConfig;
using varnak2::ProverError;
using varnak2::ProverErrorKind;

// Publishes the header as one hash of four field elements instead of its three separate roots. The
// count matters: VerifyAggProofGadget asserts that a child has exactly four public inputs and
// matches each against the header hash it recomputes. Callers fill the header by position as start
// root, end root, whitelist root, and swapping two of them would still compile.
void register_header(CircuitBuilder& b, const VRecursionAggStandardHeaderGadget& header) {
  const HashOutTarget combined = header.get_combined_hash(b);
  for (const auto& t : combined.elements) b.append_public_input(t);
}

// Puts the constant gate type in the gate set even if no row uses it. Parents verify aggregate
// children against the common data of the two-leaf circuit, and the gate set is part of that data,
// so circuits that serve as children have to agree on it.
void add_constant_gate(CircuitBuilder& b) {
  b.add_gate_to_gate_set(varnak2::GateRef::make<varnak2::ConstantGate>(b.config().num_constants));
}

// Consumes the builder, so gates and public inputs must be complete before the call. A failed
// build ends at the assertion and is not reported to the caller. The fingerprint is hashed from
// the finished verifier data; it is the value the whitelist tree stores, and a parent recomputes
// it in-circuit with verifier_data_fingerprint.
std::pair<std::shared_ptr<const varnak2::CircuitData>, VHashOut> build(CircuitBuilder&& b) {
  auto [data, ok] = b.try_build_with_options(true);
  VYN_ASSERT(ok, "Failed to build circuit");
  auto shared = std::make_shared<const varnak2::CircuitData>(std::move(data));
  const VHashOut fp{vyn_crypto::common::get_circuit_fingerprint_generic(shared->verifier_data)};
  return {std::move(shared), fp};
}

// Keeps the gadget's message and files it under the Witness kind, so callers see one error type
// for both witness and proving failures.
std::unexpected<ProverError> witness_error(const TreeWitnessError& e) {
  return std::unexpected(ProverError{ProverErrorKind::Witness, e.message});
}

// Leaves the enclosing function at the first failed write, so the prover is not started on a
// partly filled witness. The expression is evaluated once, and the enclosing function must return
// ProveResult.
#define NODE_TRY(expr)                             \
  do {                                             \
    if (auto r_ = (expr); !r_) return witness_error(r_.error()); \
  } while (0)

}  // namespace

// Native counterpart of get_combined_hash in the header gadget: H(whitelist root, H(start, end)).
// Nesting and argument order must stay the same in both, or the value computed here would differ
// from the four public inputs an aggregation proof carries.
VHashOut combined_header_hash(const VRecursionAggStandardHeader& h) {
  using vyn_crypto::hash::PoseidonHash;
  return PoseidonHash::v_two_to_one(h.agg_circuit_whitelist_root,
                                    PoseidonHash::v_two_to_one(h.state_transition_start, h.state_transition_end));
}

// ---- single leaf --------------------------------------------------------------------

VRecursionStandardSingleLeafCircuit VRecursionStandardSingleLeafCircuit::create(uint64_t tree_height,
                                                                                uint64_t leaf_cap_height,
                                                                                const CommonCircuitData& leaf_common) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  VRecursionStandardSingleLeafCircuit c;
  c.single = VerifyLeafProofGadget::add_virtual_to(b, tree_height, leaf_common, leaf_cap_height);
  // Nothing in this circuit restricts the whitelist root; it is a free witness that goes into the
  // header hash. A parent settles it, because it reopens this header and requires the root to be
  // the one under which it proves the child's fingerprint.
  c.agg_circuit_whitelist_root = b.new_virtual_hash();
  // The header covers a single insertion, from the root before it to the root after it. The loop
  // below then adds no-op rows up to SINGLE_LEAF_MIN_GATES. It has to run before build, since
  // circuit size is part of the common data a parent expects of its child.
  register_header(b, {c.single.insert_leaf_proof.old_root, c.single.insert_leaf_proof.new_root,
                      c.agg_circuit_whitelist_root});
  while (b.row_count() < SINGLE_LEAF_MIN_GATES) b.add_gate(varnak2::NoopGate{}, {});
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

ProveResult VRecursionStandardSingleLeafCircuit::prove_base(const VHashOut& whitelist_root, const DeltaProof& insert,
                                                            const ProofWithPublicInputs& proof,
                                                            const VerifierOnlyCircuitData& vd,
                                                            varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  // The leaf gadget knows nothing of the whitelist, so its root is written separately here.
  if (auto r = pw.set_hash_target(agg_circuit_whitelist_root, whitelist_root.hash); !r)
    return std::unexpected(ProverError::from_witness(r.error()));
  NODE_TRY(single.set_witness(pw, insert, proof, vd));
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

// ---- two leaves ---------------------------------------------------------------------

VRecursionStandardTwoLeafCircuit VRecursionStandardTwoLeafCircuit::create(uint64_t tree_height, uint64_t leaf_cap_height,
                                                                          const CommonCircuitData& leaf_common) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  VRecursionStandardTwoLeafCircuit c;
  c.left = VerifyLeafProofGadget::add_virtual_to(b, tree_height, leaf_common, leaf_cap_height);
  c.right = VerifyLeafProofGadget::add_virtual_to(b, tree_height, leaf_common, leaf_cap_height);
  // The right insertion must start from the root the left one produced. Without this link the
  // header could claim a transition that skips or replaces the state in between.
  b.connect_hashes(c.left.insert_leaf_proof.new_root, c.right.insert_leaf_proof.old_root);
  const varnak2::Target one = b.one();
  // Computes 1 * index * 1 + 1, the position after the left leaf. If the left leaf went in at 6,
  // the right one must be at 7. The left index may be odd too, as in the pair 1 and 2.
  const varnak2::Target next = b.arithmetic(field::GoldilocksField::ONE, field::GoldilocksField::ONE,
                                            c.left.insert_leaf_proof.index, b.one(), one);
  b.connect(c.right.insert_leaf_proof.index, next);
  c.agg_circuit_whitelist_root = b.new_virtual_hash();
  // The joined middle root drops out: with insertions R0 to R1 and R1 to R2, the header says R0 to
  // R2.
  c.header = {c.left.insert_leaf_proof.old_root, c.right.insert_leaf_proof.new_root, c.agg_circuit_whitelist_root};
  register_header(b, c.header);
  add_constant_gate(b);
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

// The leaves must be passed in insertion order. Swapped arguments break both the root link and the
// index link, so no valid witness exists.
ProveResult VRecursionStandardTwoLeafCircuit::prove_base(const VHashOut& whitelist_root, const DeltaProof& left_insert,
                                                         const ProofWithPublicInputs& left_proof,
                                                         const VerifierOnlyCircuitData& left_vd,
                                                         const DeltaProof& right_insert,
                                                         const ProofWithPublicInputs& right_proof,
                                                         const VerifierOnlyCircuitData& right_vd,
                                                         varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  if (auto r = pw.set_hash_target(agg_circuit_whitelist_root, whitelist_root.hash); !r)
    return std::unexpected(ProverError::from_witness(r.error()));
  NODE_TRY(left.set_witness(pw, left_insert, left_proof, left_vd));
  NODE_TRY(right.set_witness(pw, right_insert, right_proof, right_vd));
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

// ---- two aggregates -----------------------------------------------------------------

VRecursionStandardTwoAggCircuit VRecursionStandardTwoAggCircuit::create(uint64_t agg_cap_height,
                                                                        const CommonCircuitData& agg_common) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  VRecursionStandardTwoAggCircuit c;
  // agg_common and agg_cap_height describe the children, not the circuit being built. One gadget
  // shape serves every aggregate kind because the whitelist proof, not the circuit's structure,
  // decides which fingerprints are accepted.
  c.left = VerifyAggProofGadget::add_virtual_to(b, agg_common, agg_cap_height);
  c.right = VerifyAggProofGadget::add_virtual_to(b, agg_common, agg_cap_height);
  b.connect_hashes(c.left.header.state_transition_end, c.right.header.state_transition_start);
  // Both children must name the same whitelist, so the header can carry the left root for the
  // pair. Otherwise the right subtree could rest on another set of circuits unnoticed.
  b.connect_hashes(c.left.whitelist_merkle_proof.root, c.right.whitelist_merkle_proof.root);
  register_header(b, {c.left.header.state_transition_start, c.right.header.state_transition_end,
                      c.left.header.agg_circuit_whitelist_root});
  add_constant_gate(b);
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

// No whitelist root is passed separately, as each header brings its own. The two must be equal,
// and the left end root must equal the right start root.
ProveResult VRecursionStandardTwoAggCircuit::prove_base(const MerkleProof& left_wl, const VRecursionAggStandardHeader& left_h,
                                                        const ProofWithPublicInputs& left_proof,
                                                        const VerifierOnlyCircuitData& left_vd, const MerkleProof& right_wl,
                                                        const VRecursionAggStandardHeader& right_h,
                                                        const ProofWithPublicInputs& right_proof,
                                                        const VerifierOnlyCircuitData& right_vd,
                                                        varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  NODE_TRY(left.set_witness(pw, left_wl, left_h, left_proof, left_vd));
  NODE_TRY(right.set_witness(pw, right_wl, right_h, right_proof, right_vd));
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

// ---- left aggregate, right leaf -----------------------------------------------------

VRecursionStandardLeftAggRightLeafCircuit VRecursionStandardLeftAggRightLeafCircuit::new_multi(
    uint64_t tree_height, uint64_t leaf_cap_height, const CommonCircuitData& leaf_common, uint64_t agg_cap_height,
    const CommonCircuitData& agg_common) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  VRecursionStandardLeftAggRightLeafCircuit c;
  c.left = VerifyAggProofGadget::add_virtual_to(b, agg_common, agg_cap_height);
  c.right = VerifyLeafProofGadget::add_virtual_to(b, tree_height, leaf_common, leaf_cap_height);
  // Only roots join the children here, because an aggregate's header carries no leaf index.
  b.connect_hashes(c.left.header.state_transition_end, c.right.insert_leaf_proof.old_root);
  // The gadget already ties this Merkle root to the whitelist root in the left header, so either
  // target would give the same header.
  c.header = {c.left.header.state_transition_start, c.right.insert_leaf_proof.new_root, c.left.whitelist_merkle_proof.root};
  register_header(b, c.header);
  add_constant_gate(b);
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

ProveResult VRecursionStandardLeftAggRightLeafCircuit::prove_base(
    const MerkleProof& left_wl, const VRecursionAggStandardHeader& left_h, const ProofWithPublicInputs& left_proof,
    const VerifierOnlyCircuitData& left_vd, const DeltaProof& right_insert, const ProofWithPublicInputs& right_proof,
    const VerifierOnlyCircuitData& right_vd, varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  NODE_TRY(left.set_witness(pw, left_wl, left_h, left_proof, left_vd));
  NODE_TRY(right.set_witness(pw, right_insert, right_proof, right_vd));
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

// ---- left leaf, right aggregate -----------------------------------------------------

VRecursionStandardLeftLeafRightAggCircuit VRecursionStandardLeftLeafRightAggCircuit::new_multi(
    uint64_t tree_height, uint64_t leaf_cap_height, const CommonCircuitData& leaf_common, uint64_t agg_cap_height,
    const CommonCircuitData& agg_common) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  VRecursionStandardLeftLeafRightAggCircuit c;
  c.left = VerifyLeafProofGadget::add_virtual_to(b, tree_height, leaf_common, leaf_cap_height);
  c.right = VerifyAggProofGadget::add_virtual_to(b, agg_common, agg_cap_height);
  // Mirror case: the single insertion comes first and the aggregate continues from its new root.
  b.connect_hashes(c.left.insert_leaf_proof.new_root, c.right.header.state_transition_start);
  // The whitelist root comes from the right child, the only one that has a whitelist proof.
  c.header = {c.left.insert_leaf_proof.old_root, c.right.header.state_transition_end, c.right.whitelist_merkle_proof.root};
  register_header(b, c.header);
  add_constant_gate(b);
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

ProveResult VRecursionStandardLeftLeafRightAggCircuit::prove_base(
    const DeltaProof& left_insert, const ProofWithPublicInputs& left_proof, const VerifierOnlyCircuitData& left_vd,
    const MerkleProof& right_wl, const VRecursionAggStandardHeader& right_h, const ProofWithPublicInputs& right_proof,
    const VerifierOnlyCircuitData& right_vd, varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  NODE_TRY(left.set_witness(pw, left_insert, left_proof, left_vd));
  NODE_TRY(right.set_witness(pw, right_wl, right_h, right_proof, right_vd));
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

}  // namespace vyn_common_circuit::treeprover::vrecursion
