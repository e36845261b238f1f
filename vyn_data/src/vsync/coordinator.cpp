/*
 * Expands a compact checkpoint sync record into its full form and rebuilds the Merkle proofs of
 * the users it registered, computing hashes and roots from the record's own data.
 */
#include "vyn_data/vsync/coordinator.hpp"

#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/append_only_merkle_tree.hpp"

namespace vyn_data::vsync::coordinator {

VYNCheckpointSyncInfo to_sync_info(VYNCheckpointSyncInfoCompact compact) {
  VYNCheckpointSyncInfo out;
  out.checkpoint_leaf = vdata::VYNCheckpointLeaf{compact.state_roots.vfhash(), compact.stats};
  out.new_checkpoint_leaf_hash = out.checkpoint_leaf.vfhash();
  // The proof is for the leaf at index checkpoint_id and needs the new leaf hash computed just
  // above; the new tree root is then taken from this proof.
  out.checkpoint_tree_update_proof = vyn_crypto::hash::delta_merkle_proof_from_params<VHashOut>(
      compact.l2_block_state.checkpoint_id, compact.old_checkpoint_leaf_hash, out.new_checkpoint_leaf_hash,
      std::move(compact.checkpoint_tree_update_siblings));
  out.new_checkpoint_tree_root = out.checkpoint_tree_update_proof.new_root;
  out.regsitered_users_start_pivot_siblings = std::move(compact.regsitered_users_start_pivot_siblings);
  out.registered_users = std::move(compact.registered_users);
  out.l2_block_state = compact.l2_block_state;
  out.state_roots = compact.state_roots;
  out.slot = compact.slot;
  return out;
}

DataResult<std::vector<MerkleProofCore<>>> get_registered_user_merkle_proofs(const VYNCheckpointSyncInfoCompact& compact) {
  const uint64_t n = compact.registered_users.size();
  const uint64_t next = compact.l2_block_state.next_user_id;
  // Registered users hold the last n ids below next_user_id: with next 10 and n 3 the first leaf
  // index is 7. A larger n would make the unsigned next - n wrap around.
  if (n > next)
    return data_error("registered users (" + std::to_string(n) + ") exceed next_user_id (" + std::to_string(next) + ")");
  std::vector<VHashOut> leaves;
  leaves.reserve(n);
  for (const auto& u : compact.registered_users) leaves.push_back(u.vfhash());
  auto proofs = vyn_crypto::hash::get_merkle_proofs_for_compact<>(next - n, compact.regsitered_users_start_pivot_siblings, leaves);
  if (!proofs) return data_error(proofs.error().message);
  return std::move(*proofs);
}

}  // namespace vyn_data::vsync::coordinator
