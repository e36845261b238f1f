#pragma once
// Typed access to a realm's copy of the rollup state over any blocking byte store: its
// users' leaves and user-tree part, the per-user contract and contract state trees, the
// checkpoint tree, and the coordinator's sync information of every applied checkpoint,
// from which global roots and block states are answered.
//
// Coroutines that run their store calls inline; the store must outlive the awaited task.

#include <cstdint>
#include <vector>

#include "vyn_data/vstore/cst_update.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_store::store::realm {

using coordinator::DeltaMerkleProofCore;
using coordinator::MerkleProofCore;
using coordinator::SimpleMerkleNodeKey;
using coordinator::UpdateNCAProofsWithDependencies;
using field::GoldilocksField;
using kvv::KVVBinaryStore;
using vyn_core::Task;
using vyn_core::VHashOut;
using vyn_core::VYNCheckpointGlobalStateRoots;
using vyn_core::VYNL2BlockState;
using vyn_data::vdata::VYNCheckpointLeaf;
using vyn_data::vdata::VYNUserLeaf;
using vyn_data::vstore::CSTUserUpdate;
using vyn_data::vsync::coordinator::VYNCheckpointSyncInfo;

// The error text of a user the store holds no leaf of.
inline constexpr const char* USER_NOT_FOUND = "User not found";
inline bool is_user_not_found(const vyn_core::CoreError& e) { return e.message == USER_NOT_FOUND; }

struct VYNRealmStoreReaderAsync {
  using F = GoldilocksField;
  using S = const KVVBinaryStore&;

  static Task<VHashOut> get_checkpoint_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_latest_checkpoint_tree_root(S store);
  static Task<VHashOut> get_checkpoint_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_checkpoint_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VYNCheckpointLeaf> get_checkpoint_leaf_data(S store, uint64_t checkpoint_id);
  // From the sync information of the newest applied checkpoint at or below the one
  // asked for; none applied: "not found" (coordinator::is_checkpoint_not_found).
  static Task<VYNCheckpointGlobalStateRoots> get_checkpoint_global_state_roots(S store, uint64_t checkpoint_id);
  static Task<VYNL2BlockState> get_l2_block_state(S store, uint64_t checkpoint_id);
  static Task<VYNL2BlockState> get_latest_l2_block_state(S store);
  // The same with "no checkpoint applied yet" (nothing) apart from a failed read (an error).
  static Task<std::optional<VYNL2BlockState>> find_latest_l2_block_state(S store);
  static Task<VHashOut> get_user_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_user_registration_tree_root(S store, uint64_t checkpoint_id);
  static Task<MerkleProofCore> get_user_registration_tree_merkle_proof(S store, uint64_t checkpoint_id,
                                                                      uint64_t registration_id);
  static Task<VHashOut> get_user_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t user_id);
  static Task<MerkleProofCore> get_user_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t user_id);
  static Task<MerkleProofCore> get_user_sub_tree_merkle_proof(S store, uint64_t checkpoint_id, uint8_t root_level,
                                                             uint8_t level, uint64_t index);
  static Task<MerkleProofCore> get_user_bottom_tree_merkle_proof(S store, uint64_t checkpoint_id, uint8_t root_level,
                                                                uint64_t index);
  static Task<VYNUserLeaf> get_user_leaf_data(S store, uint64_t checkpoint_id, uint64_t user_id);
  static Task<VHashOut> get_user_contract_tree_root(S store, uint64_t checkpoint_id, uint64_t user_id);
  static Task<VHashOut> get_user_contract_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t user_id,
                                                         uint32_t contract_id);
  static Task<MerkleProofCore> get_user_contract_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t user_id,
                                                                  uint32_t contract_id);
  // The user contract tree leaf of the contract: the state tree's root.
  static Task<VHashOut> get_user_contract_state_tree_root(S store, uint64_t checkpoint_id, uint64_t user_id,
                                                          uint32_t contract_id);
  static Task<VHashOut> get_user_contract_state_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t user_id,
                                                               uint32_t contract_id, uint8_t height, uint64_t index);
  static Task<MerkleProofCore> get_user_contract_state_tree_merkle_proof(S store, uint64_t checkpoint_id,
                                                                        uint64_t user_id, uint32_t contract_id,
                                                                        uint8_t height, uint64_t index);

  static Task<VHashOut> get_user_contract_tree_leaf_hash_f(S store, F checkpoint_id, F user_id, F contract_id);
  static Task<MerkleProofCore> get_user_contract_tree_merkle_proof_f(S store, F checkpoint_id, F user_id, F contract_id);
  static Task<VHashOut> get_user_contract_state_tree_leaf_hash_f(S store, F checkpoint_id, F user_id, F contract_id,
                                                                 uint8_t height, F index);
  static Task<MerkleProofCore> get_user_contract_state_tree_merkle_proof_f(S store, F checkpoint_id, F user_id,
                                                                          F contract_id, uint8_t height, F index);
};

struct VYNRealmStoreWriterAsyncImm {
  using S = KVVBinaryStore&;

  static Task<UpdateNCAProofsWithDependencies> injest_user_tree_nodes_imm(
      S store, uint64_t checkpoint_id, uint8_t top_level, std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes);
  // Stores the leaves and sets their hashes in the user tree, rehashing up to
  // `top_level`; each leaf's writes land before the next leaf's path is read.
  static Task<std::vector<DeltaMerkleProofCore>> injest_user_leaves_imm(S store, uint64_t checkpoint_id,
                                                                       uint8_t top_level,
                                                                       std::vector<VYNUserLeaf> leaves);
  static Task<void> injest_user_leaves_batch_imm(S store, uint64_t checkpoint_id, std::vector<VYNUserLeaf> leaves);
  // Writes contract state and user contract tree nodes the caller has already checked,
  // all under `checkpoint_id` (the block taking them): an update taken a block late
  // must not land under the checkpoint it was submitted for, which is committed by then.
  static Task<void> injest_checked_cst_nodes_imm(S store, uint64_t checkpoint_id, std::vector<CSTUserUpdate> updates);
  // Applies one coordinator checkpoint. The update is checked before anything is
  // written: 32 siblings, an index inside the tree, the new root it gives equal to the
  // sync info's, and no more registered users than the block state's next user id.
  static Task<void> injest_checkpoint_sync_data_imm(S store, VYNCheckpointSyncInfo info);
  // Appends to checkpoint 0's registration tree the genesis registrations (`keys`, the
  // users' public keys in registration order) that its sync record did not carry, and
  // checks that the tree then has that checkpoint's registration root: later
  // registrations are proven against this tree.
  static Task<void> injest_genesis_registrations_imm(S store, std::vector<VHashOut> keys);
};

}  // namespace vyn_store::store::realm
