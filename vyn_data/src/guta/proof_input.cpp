/*
 * Computes the node transitions and headers that result from joining proofs over the global user
 * tree, and checks witnesses by recomputing checkpoint roots. Two children are hashed in tree
 * order at their nearest common ancestor, and a header can be lifted further up along given
 * siblings. One checkpoint proof yields two roots, historical and current; joined sides may start
 * from different historical roots but must share the current one. The functions that build headers
 * compare nothing, so the check_witness methods have to be run separately.
 */
#include "vyn_data/guta/proof_input.hpp"

#include "vyn_crypto/hash/merkle/core.hpp"

namespace vyn_data::guta::proof_input {

using vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt;
using vyn_crypto::hash::fold_merkle_path;

namespace {
// Hashes the two child roots with the left one first, whichever of a and b that is. Levels count
// down from the root: with the ancestor at level 10 and 3 siblings, the child's top is at level 11
// and its starting node at 3 + 10 + 1 = 14. Giving the roots in a fixed a, b order would yield a
// wrong parent whenever a lies on the right.
VHashOut nca_value(const NCAProof& p, const VHashOut& a_root, const VHashOut& b_root) {
  const auto level = [&](const DeltaMerkleProofCore<>& c) {
    return static_cast<uint8_t>(c.siblings.size() + p.nearest_common_ancestor_level + 1);
  };
  const vyn_crypto::hash::SimpleMerkleNodeKey ka{p.child_a.index, level(p.child_a)};
  const vyn_crypto::hash::SimpleMerkleNodeKey kb{p.child_b.index, level(p.child_b)};
  using H = vyn_crypto::hash::PoseidonHash;
  return ka.is_on_the_right_of(kb) ? H::v_two_to_one(b_root, a_root) : H::v_two_to_one(a_root, b_root);
}
}  // namespace

VHashOut compute_old_nca_value(const NCAProof& p) { return nca_value(p, p.child_a.old_root, p.child_b.old_root); }
VHashOut compute_new_nca_value(const NCAProof& p) { return nca_value(p, p.child_a.new_root, p.child_b.new_root); }

vyn_core::SubTreeNodeStateTransition nca_state_transition(const NCAProof& p) {
  // The siblings climb to the child's top and one more step reaches the ancestor. Index 45 with 3
  // siblings gives 45 >> 4 = 2. A shift of 64 or more is undefined in C++, so that case yields 0
  // explicitly. child_a suffices, since both children share the ancestor.
  const uint64_t shift = p.child_a.siblings.size() + 1;
  return {compute_old_nca_value(p), compute_new_nca_value(p),
          GoldilocksField{shift >= 64 ? 0 : (p.child_a.index >> shift)}, GoldilocksField{p.nearest_common_ancestor_level}};
}

// Takes the checkpoint root from a_end_cap alone, which stands for both sides only if
// check_witness() has found the two equal.
GlobalUserTreeAggregatorHeader VerifyTwoEndCapCircuitInput::get_new_guta_header() const {
  return {guta_circuit_whitelist, a_end_cap.checkpoint_historical_merkle_proof.root, nca_state_transition(nca_proof),
          a_end_cap.guta_stats.combine_with(b_end_cap.guta_stats)};
}

DataResult<void> VerifyEndCapSimpleStandardInput::check_witness() const {
  const auto [historical, current] = compute_historical_and_current_merkle_roots_core_gt(checkpoint_historical_merkle_proof);
  if (!(checkpoint_root == historical)) return data_error("end result historical root not match");
  // Ties the stored root field to the path. VerifyTwoEndCapCircuitInput compares these fields
  // directly and relies on this step.
  if (!(checkpoint_historical_merkle_proof.root == current)) return data_error("end result current root not match");
  return {};
}

DataResult<void> VerifyTwoEndCapCircuitInput::check_witness() const {
  if (auto r = a_end_cap.check_witness(); !r) return r;
  if (auto r = b_end_cap.check_witness(); !r) return r;
  if (!(a_end_cap.checkpoint_historical_merkle_proof.root == b_end_cap.checkpoint_historical_merkle_proof.root))
    return data_error("two endcap current checkpoint root not match");
  return {};
}

// Checks the end cap in full, then requires its current root to be checkpoint_tree_root, so that
// both sides of the join refer to the same checkpoint. The historical root may be another one.
DataResult<void> VerifyLeftEndCapRightGUTAInputSimple::check_witness() const {
  if (auto r = a_end_cap.check_witness(); !r) return r;
  const auto current = compute_historical_and_current_merkle_roots_core_gt(a_end_cap.checkpoint_historical_merkle_proof).second;
  if (!(current == checkpoint_tree_root)) return data_error("left endcap right guta checkpoint tree root not match");
  return {};
}

DataResult<void> VerifyLeftGUTARightEndCapInputSimple::check_witness() const {
  if (auto r = b_end_cap.check_witness(); !r) return r;
  const auto current = compute_historical_and_current_merkle_roots_core_gt(b_end_cap.checkpoint_historical_merkle_proof).second;
  if (!(current == checkpoint_tree_root)) return data_error("left guta right endcap checkpoint tree root not match");
  return {};
}

// The two historical roots are not compared, since each side may come from its own checkpoint;
// only the current roots must agree.
DataResult<void> VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple::check_witness() const {
  const auto a = compute_historical_and_current_merkle_roots_core_gt(historical_checkpoint_proof_a);
  const auto b = compute_historical_and_current_merkle_roots_core_gt(historical_checkpoint_proof_b);
  if (!(a.second == historical_checkpoint_proof_a.root))
    return data_error("two guta upgrade checkpoint historical_checkpoint_proof_a not match");
  if (!(b.second == historical_checkpoint_proof_b.root))
    return data_error("two guta upgrade checkpoint historical_checkpoint_proof_b not match");
  if (!(a.second == b.second)) return data_error("two guta upgrade checkpoint current checkpoint root not match");
  return {};
}

// Sets the path lengths, 24 for the registration tree and h for the user tree, and the two values
// x and y. No root is computed, so the result serves for its shape and not as a consistent proof.
GUTARegisterUserFullInput GUTARegisterUserFullInput::new_dummy(uint64_t h, const VHashOut& x, const VHashOut& y) {
  GUTARegisterUserFullInput d;
  d.user_registration_tree_merkle_proof.siblings.assign(24, VHashOut{});
  d.user_registration_tree_merkle_proof.value = y;
  d.global_user_tree_update_proof.siblings.assign(h, VHashOut{});
  d.global_user_tree_update_proof.new_value = x;
  return d;
}

// Moves a transition k levels towards the root, folding the old and new values along the same
// siblings because nothing beside the path changes. Index 13 at level 10 with 2 siblings becomes
// index 3 at level 8. The other header members are copied as they are.
GlobalUserTreeAggregatorHeader lift_guta_header(const GlobalUserTreeAggregatorHeader& header,
                                                const std::vector<VHashOut>& top_line_siblings) {
  GlobalUserTreeAggregatorHeader out = header;
  const size_t k = top_line_siblings.size();
  if (k == 0) return out;
  auto& st = out.state_transition;
  // Read before node_index is overwritten: the bits of the original index decide the side at each
  // step of both folds.
  const uint64_t index = st.node_index.to_canonical_u64();
  st.old_node_value = fold_merkle_path<VHashOut>(st.old_node_value, index, top_line_siblings);
  st.new_node_value = fold_merkle_path<VHashOut>(st.new_node_value, index, top_line_siblings);
  st.node_index = GoldilocksField{vyn_crypto::hash::shr(index, k)};
  // This is field subtraction, so k must not exceed node_level; a larger k would wrap to a value
  // near the modulus instead of going negative.
  st.node_level = GoldilocksField{st.node_level.to_canonical_u64()} - GoldilocksField{k};
  return out;
}

GlobalUserTreeAggregatorHeader VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple::get_new_guta_header() const {
  auto out = lift_guta_header(guta_proof_header, top_line_siblings);
  // Set after the lift, which copies the old checkpoint root from the incoming header.
  out.checkpoint_tree_root = historical_checkpoint_proof.root;
  return out;
}

// Rebuilds child b's header as it was before the checkpoint upgrade: the historical root instead
// of the current one, and the child's own values and index instead of the roots at the top of its
// path.
GlobalUserTreeAggregatorHeader VerifyTwoGUTAProofUpgradeCheckpointStandardInput::get_guta_header_b_ho() const {
  GlobalUserTreeAggregatorHeader h;
  h.guta_circuit_whitelist = guta_whitelist_proof_b.root;
  h.checkpoint_tree_root = compute_historical_and_current_merkle_roots_core_gt(simple.historical_checkpoint_proof_b).first;
  h.stats = simple.stats_b;
  const auto& b = simple.nca_proof.child_b;
  h.state_transition.old_node_value = b.old_value;
  h.state_transition.new_node_value = b.new_value;
  h.state_transition.node_index = GoldilocksField{b.index};
  // Same sum as in nca_value, so the header and the ancestor computation place child b at the same
  // level.
  h.state_transition.node_level =
      GoldilocksField{static_cast<uint8_t>(simple.nca_proof.nearest_common_ancestor_level + b.siblings.size() + 1)};
  return h;
}

}  // namespace vyn_data::guta::proof_input
