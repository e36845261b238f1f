/*
 * Builds the circuit set with its whitelist, and runs the queue that turns ingested leaf proofs
 * into one aggregate. The circuits' fingerprints go into a small Merkle tree, whose paths let a
 * parent accept a child by circuit type. The manager inserts each leaf into its proof tree, keeps
 * the insertion delta beside the proof, and then merges neighbours step by step through the prover
 * interface. Both queues run from left to right in insertion order, which the root links inside
 * the circuits depend on.
 */
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"

#include <spdlog/spdlog.h>

#include <bit>
#include <utility>

#include "util/assert.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

using T = VStandardBinaryTreeCircuitType;

// ---- circuit sets -------------------------------------------------------------------

VStandardBinaryRecursionTreeCircuitSet VStandardBinaryRecursionTreeCircuitSet::create(
    uint64_t tree_height, uint64_t leaf_circuit_config_id, uint64_t leaf_cap_height,
    const CommonCircuitData& leaf_common) {
  auto single = VRecursionStandardSingleLeafCircuit::create(tree_height, leaf_cap_height, leaf_common);
  // The two-leaf circuit has to exist before the three that take aggregates, because its common
  // data and cap length define the child shape they verify.
  auto two_leaf = VRecursionStandardTwoLeafCircuit::create(tree_height, leaf_cap_height, leaf_common);
  const size_t cap_len = two_leaf.circuit_data->verifier_data.constants_sigmas_cap.hashes.size();
  VYN_ASSERT(std::has_single_bit(cap_len), "aggregate cap length is not a power of two");
  // For a power of two the count of trailing zero bits is its logarithm: a cap of 16 hashes gives
  // height 4. The assertion above also rules out an empty cap.
  const uint64_t agg_cap_height = std::countr_zero(cap_len);
  // Refers to data owned through the circuit's shared pointer, which moving two_leaf at the end
  // does not relocate.
  const CommonCircuitData& agg_common = two_leaf.circuit_data->common_data;
  auto llra = VRecursionStandardLeftLeafRightAggCircuit::new_multi(tree_height, leaf_cap_height, leaf_common,
                                                                   agg_cap_height, agg_common);
  auto lalr = VRecursionStandardLeftAggRightLeafCircuit::new_multi(tree_height, leaf_cap_height, leaf_common,
                                                                   agg_cap_height, agg_common);
  auto two_agg = VRecursionStandardTwoAggCircuit::create(agg_cap_height, agg_common);
  // Positional initialisation: the last three values are all uint64_t, so the compiler would not
  // notice if they were swapped.
  return VStandardBinaryRecursionTreeCircuitSet{std::move(single), std::move(two_leaf), std::move(two_agg),
                                                std::move(llra),   std::move(lalr),     leaf_circuit_config_id,
                                                leaf_cap_height,   agg_cap_height};
}

PortableVTreeRecursionCircuits PortableVTreeRecursionCircuits::create(uint64_t tree_height,
                                                                      uint64_t leaf_circuit_config_id,
                                                                      uint64_t leaf_cap_height,
                                                                      const CommonCircuitData& leaf_common) {
  PortableVTreeRecursionCircuits p;
  p.set_ = VStandardBinaryRecursionTreeCircuitSet::create(tree_height, leaf_circuit_config_id, leaf_cap_height,
                                                          leaf_common);
  // Eight slots, the same height that VerifyAggProofGadget hard-codes. Slots 1 to 5 are filled and
  // 0, 6 and 7 are left unset. Moving a fingerprint to another slot changes the whitelist root,
  // and with it every header hash.
  vyn_crypto::hash::SimpleMerkleTree<> tree(3);
  tree.set_leaf(1, p.set_.single_leaf_circuit.fingerprint);
  tree.set_leaf(2, p.set_.two_leaf_circuit.fingerprint);
  tree.set_leaf(3, p.set_.two_agg_circuit.fingerprint);
  tree.set_leaf(5, p.set_.left_agg_right_leaf_circuit.fingerprint);
  tree.set_leaf(4, p.set_.left_leaf_right_agg_circuit.fingerprint);
  // Paths are read only after all five fingerprints are in, because each insertion changes the
  // root and the siblings on other paths.
  p.inclusion_.single_leaf_circuit_merkle_proof = tree.get_leaf(1);
  p.inclusion_.two_leaf_circuit_merkle_proof = tree.get_leaf(2);
  p.inclusion_.two_agg_circuit_merkle_proof = tree.get_leaf(3);
  p.inclusion_.left_leaf_right_agg_circuit_merkle_proof = tree.get_leaf(4);
  p.inclusion_.left_agg_right_leaf_circuit_merkle_proof = tree.get_leaf(5);
  p.inclusion_.circuit_whitelist_tree_root = tree.root();
  return p;
}

namespace {

// Returns a reference into the set, so the set must outlive it. None and Root stand for no circuit
// here and end in a fatal error. There is no default label, which lets compilers warn when a new
// type is not handled.
const varnak2::CircuitData& data_by_type(const VStandardBinaryRecursionTreeCircuitSet& s, T t) {
  switch (t) {
    case T::SingleLeaf: return *s.single_leaf_circuit.circuit_data;
    case T::TwoLeaf: return *s.two_leaf_circuit.circuit_data;
    case T::TwoAgg: return *s.two_agg_circuit.circuit_data;
    case T::LeftLeafRightAgg: return *s.left_leaf_right_agg_circuit.circuit_data;
    case T::LeftAggRightLeaf: return *s.left_agg_right_leaf_circuit.circuit_data;
    case T::None: util::fatal("tried to get verifier data for a circuit with type None");
    case T::Root: break;
  }
  util::fatal("tried to get verifier data for a circuit with type Root");
}

}  // namespace

// The path returned proves the fingerprint of type t under circuit_whitelist_tree_root. It is a
// reference into p, and None and Root are fatal as above.
const MerkleProof& inclusion_proof_by_type(const SimpleVTreeRecursionManagerInclusionProofs& p, T t) {
  switch (t) {
    case T::SingleLeaf: return p.single_leaf_circuit_merkle_proof;
    case T::TwoLeaf: return p.two_leaf_circuit_merkle_proof;
    case T::TwoAgg: return p.two_agg_circuit_merkle_proof;
    case T::LeftLeafRightAgg: return p.left_leaf_right_agg_circuit_merkle_proof;
    case T::LeftAggRightLeaf: return p.left_agg_right_leaf_circuit_merkle_proof;
    case T::None: util::fatal("tried to get an inclusion proof for circuit type 'None'");
    case T::Root: break;
  }
  util::fatal("tried to get an inclusion proof for circuit type 'Root'");
}

// Hands out a copy, unlike data_by_type, so the result does not depend on the lifetime of the set.
VerifierOnlyCircuitData PortableVTreeRecursionCircuits::get_verifier_data_by_type(T t) const {
  return data_by_type(set_, t).verifier_data;
}

// Gives the same values that were placed in the whitelist tree, so a record's fingerprint matches
// the inclusion proof for its type.
VHashOut PortableVTreeRecursionCircuits::fingerprint_by_type(T t) const {
  switch (t) {
    case T::SingleLeaf: return set_.single_leaf_circuit.fingerprint;
    case T::TwoLeaf: return set_.two_leaf_circuit.fingerprint;
    case T::TwoAgg: return set_.two_agg_circuit.fingerprint;
    case T::LeftLeafRightAgg: return set_.left_leaf_right_agg_circuit.fingerprint;
    case T::LeftAggRightLeaf: return set_.left_agg_right_leaf_circuit.fingerprint;
    case T::None: util::fatal("tried to get a fingerprint for a circuit with type None");
    case T::Root: break;
  }
  util::fatal("tried to get a fingerprint for a circuit with type Root");
}

// These forwarding methods keep the argument order of prove_base: everything for the left child,
// then everything for the right. Both sides often have the same types, so a swap compiles and
// shows up only when proving.
ProveResult PortableVTreeRecursionCircuits::prove_single_leaf_circuit(const VHashOut& w, const DeltaProof& d,
                                                                      const ProofWithPublicInputs& p,
                                                                      const VerifierOnlyCircuitData& vd) const {
  return set_.single_leaf_circuit.prove_base(w, d, p, vd);
}
ProveResult PortableVTreeRecursionCircuits::prove_two_leaf_circuit(const VHashOut& w, const DeltaProof& ld,
                                                                   const ProofWithPublicInputs& lp,
                                                                   const VerifierOnlyCircuitData& lvd,
                                                                   const DeltaProof& rd, const ProofWithPublicInputs& rp,
                                                                   const VerifierOnlyCircuitData& rvd) const {
  return set_.two_leaf_circuit.prove_base(w, ld, lp, lvd, rd, rp, rvd);
}
ProveResult PortableVTreeRecursionCircuits::prove_two_agg_circuit(
    const MerkleProof& lw, const VRecursionAggStandardHeader& lh, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const MerkleProof& rw, const VRecursionAggStandardHeader& rh,
    const ProofWithPublicInputs& rp, const VerifierOnlyCircuitData& rvd) const {
  return set_.two_agg_circuit.prove_base(lw, lh, lp, lvd, rw, rh, rp, rvd);
}
ProveResult PortableVTreeRecursionCircuits::prove_left_agg_right_leaf_circuit(
    const MerkleProof& lw, const VRecursionAggStandardHeader& lh, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const DeltaProof& rd, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  return set_.left_agg_right_leaf_circuit.prove_base(lw, lh, lp, lvd, rd, rp, rvd);
}

// ---- manager ------------------------------------------------------------------------

PortableVTreeRecursionManager::PortableVTreeRecursionManager(uint8_t height)
    : proof_tree_(height), capacity_(uint64_t{1} << height), height_(height) {}

// Both checks come before any change, so a rejected proof leaves the manager as it was. With
// height 3 the capacity is 8 and indices 0 to 6 are accepted; the next call finds 7 + 1 >= 8 and
// is refused. The proof itself is not verified here; that happens when a circuit takes it as a
// child.
std::expected<uint64_t, TreeManagerError> PortableVTreeRecursionManager::injest_single_leaf_proof(LeafProofInput leaf) {
  if (leaf.proof.public_inputs.size() != 4)
    return std::unexpected(TreeManagerError{TreeManagerErrorKind::LeafPublicInputs,
                                            "leaf proofs should have 4 public inputs, got " +
                                                std::to_string(leaf.proof.public_inputs.size())});
  // One position always stays free: it proves the current root as a historical root.
  if (next_index_ + 1 >= capacity_)
    return std::unexpected(
        TreeManagerError{TreeManagerErrorKind::Capacity, "added more proofs than the tree has capacity for"});
  VHashOut p;
  for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = leaf.proof.public_inputs[j];
  // Must equal the leaf hash computed in VerifyLeafProofGadget, fingerprint first, or the
  // insertion cannot be proven.
  const VHashOut leaf_hash = vyn_crypto::hash::PoseidonHash::v_two_to_one(leaf.fingerprint, p);
  const uint64_t i = next_index_;
  // If the same leaf hash is ingested twice, the map keeps the later index.
  leaf_index_by_hash_[leaf_hash] = i;
  DeltaProof delta = proof_tree_.set_leaf(i, leaf_hash);
  // Entry i is the root before leaf i went in, that is, with leaves 0 to i - 1 present. It has to
  // be read here, before delta is moved into the record below.
  historical_roots_.push_back(delta.old_root);
  leaf_proofs_.push_back(LeafProofRecord{std::move(delta), std::move(leaf.proof), std::move(leaf.verifier_data),
                                         leaf.tag, leaf.fingerprint});
  next_index_ = i + 1;
  return i;
}

// Finds the slot that was the first free one when the tree had the given root, and returns that
// slot's path in the tree as it stands now. After three insertions the current root maps to slot
// 3, and the root that held two leaves maps to slot 2. The search is linear in the number of
// leaves, and an unknown root gives nullopt.
std::optional<MerkleProof> PortableVTreeRecursionManager::find_zero_hash_proof_for_historical_root(
    const VHashOut& root) const {
  // The current root is not yet in historical_roots_, so it is handled first. next_index_ is a
  // valid slot because ingestion keeps one position free.
  if (root == proof_tree_.root()) return proof_tree_.get_leaf(next_index_);
  for (size_t i = 0; i < historical_roots_.size(); ++i)
    if (historical_roots_[i] == root) return proof_tree_.get_leaf(i);
  return std::nullopt;
}

std::optional<uint64_t> PortableVTreeRecursionManager::leaf_index_by_hash(const VHashOut& h) const {
  auto it = leaf_index_by_hash_.find(h);
  if (it == leaf_index_by_hash_.end()) return std::nullopt;
  return it->second;
}

namespace {
std::unexpected<TreeManagerError> prove_error(const varnak2::ProverError& e) {
  return std::unexpected(TreeManagerError{TreeManagerErrorKind::Prove, e.message});
}
}  // namespace

// Makes at most one proof and returns true, or returns false when nothing can be merged. Pairs of
// leaves come first, then pairs of aggregates, then a last leaf onto a lone aggregate. With five
// leaves: 0-1, 2-3, then 0-3, then 0-4, then false. On failure the queues are unchanged, so the
// same step can be tried again.
std::expected<bool, TreeManagerError> PortableVTreeRecursionManager::prove_one_step_simple_serial(
    const PortableVTreeRecursionCircuitsProveTrait& prover) {
  const auto& incl = prover.circuit_inclusion_proofs();
  const VHashOut& w = incl.circuit_whitelist_tree_root;
  // Children are taken off the queues only once their parent proof exists.
  if (leaf_proofs_.size() >= 2) {
    const LeafProofRecord& l = leaf_proofs_[0];
    const LeafProofRecord& r = leaf_proofs_[1];
    auto proof = prover.prove_two_leaf_circuit(w, l.insert_leaf_proof, l.proof, l.verifier_data, r.insert_leaf_proof,
                                               r.proof, r.verifier_data);
    if (!proof) return prove_error(proof.error());
    // l and r still point into leaf_proofs_, which this push does not touch; they become invalid
    // with the pops below. The stored header must equal the one the circuit hashed, since the next
    // parent uses it as a witness.
    agg_proofs_.push_back(AggProofRecord{std::move(*proof), prover.fingerprint_by_type(T::TwoLeaf),
                                         {l.insert_leaf_proof.old_root, r.insert_leaf_proof.new_root, w},
                                         T::TwoLeaf});
    leaf_proofs_.pop_front();
    leaf_proofs_.pop_front();
    return true;
  }
  if (agg_proofs_.size() >= 2) {
    // The two newest aggregates are merged, the older one on the left. They are neighbours, as
    // aggregates are appended in leaf order. With three of them over 0-1, 2-3 and 4-5, the first
    // merge gives 2-5, and the next joins 0-1 to it.
    const AggProofRecord& r = agg_proofs_[agg_proofs_.size() - 1];
    const AggProofRecord& l = agg_proofs_[agg_proofs_.size() - 2];
    // The child's type selects both its whitelist path and its verifier data. The two must belong
    // to the same circuit, because the parent compares the fingerprint of one with the leaf of the
    // other.
    const MerkleProof& l_incl = inclusion_proof_by_type(incl, l.circuit_type);
    const VerifierOnlyCircuitData l_vd = prover.get_verifier_data_by_type(l.circuit_type);
    const MerkleProof& r_incl = inclusion_proof_by_type(incl, r.circuit_type);
    const VerifierOnlyCircuitData r_vd = prover.get_verifier_data_by_type(r.circuit_type);
    auto proof = prover.prove_two_agg_circuit(l_incl, l.agg_header, l.proof, l_vd, r_incl, r.agg_header, r.proof, r_vd);
    if (!proof) return prove_error(proof.error());
    // Built before the pops because it reads the headers through l and r, which refer to the
    // elements about to be removed.
    AggProofRecord rec{std::move(*proof), prover.fingerprint_by_type(T::TwoAgg),
                       {l.agg_header.state_transition_start, r.agg_header.state_transition_end, w}, T::TwoAgg};
    agg_proofs_.pop_back();
    agg_proofs_.pop_back();
    agg_proofs_.push_back(std::move(rec));
    return true;
  }
  // Leaves are consumed from the front, so an aggregate covers older leaves than any still queued.
  // That is why the aggregate is the left child here.
  if (leaf_proofs_.size() == 1 && agg_proofs_.size() == 1) {
    const AggProofRecord& a = agg_proofs_[0];
    const LeafProofRecord& l = leaf_proofs_[0];
    const VerifierOnlyCircuitData a_vd = prover.get_verifier_data_by_type(a.circuit_type);
    auto proof = prover.prove_left_agg_right_leaf_circuit(inclusion_proof_by_type(incl, a.circuit_type), a.agg_header,
                                                          a.proof, a_vd, l.insert_leaf_proof, l.proof, l.verifier_data);
    if (!proof) return prove_error(proof.error());
    // The record takes its start root from a, so it must be complete before clear destroys that
    // element.
    AggProofRecord rec{std::move(*proof), prover.fingerprint_by_type(T::LeftAggRightLeaf),
                       {a.agg_header.state_transition_start, l.insert_leaf_proof.new_root, w}, T::LeftAggRightLeaf};
    agg_proofs_.clear();
    agg_proofs_.push_back(std::move(rec));
    leaf_proofs_.pop_front();
    return true;
  }
  return false;
}

// Merges until no step is left. Each step replaces two queued proofs with one, so n queued proofs
// need n - 1 steps and the loop ends. If nothing is queued, it succeeds without producing an
// aggregate. After an error, the merges already finished are kept and a later call goes on from
// there.
std::expected<void, TreeManagerError> PortableVTreeRecursionManager::finalize_tree(
    const PortableVTreeRecursionCircuitsProveTrait& prover) {
  for (;;) {
    auto step = prove_one_step_simple_serial(prover);
    if (!step) return std::unexpected(std::move(step.error()));
    if (!*step) break;
  }
  // A leaf can remain only when there is no aggregate, as the last merge case would have taken it
  // otherwise. It is wrapped by itself, so the result is an aggregate record even for one leaf. If
  // more leaves arrive later, that record can serve as a left child like the others.
  if (leaf_proofs_.size() == 1) {
    spdlog::debug("prove_single_leaf");
    const VHashOut& w = prover.circuit_inclusion_proofs().circuit_whitelist_tree_root;
    const LeafProofRecord& l = leaf_proofs_.front();
    auto proof = prover.prove_single_leaf_circuit(w, l.insert_leaf_proof, l.proof, l.verifier_data);
    if (!proof) return prove_error(proof.error());
    agg_proofs_.push_back(AggProofRecord{std::move(*proof), prover.fingerprint_by_type(T::SingleLeaf),
                                         {l.insert_leaf_proof.old_root, l.insert_leaf_proof.new_root, w},
                                         T::SingleLeaf});
    // Removed last, since l refers to this element while the record is being built.
    leaf_proofs_.pop_front();
  }
  return {};
}

}  // namespace vyn_common_circuit::treeprover::vrecursion
