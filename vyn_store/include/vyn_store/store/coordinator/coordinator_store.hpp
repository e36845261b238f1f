#pragma once
// Typed access to the coordinator's rollup state over any blocking byte store (the
// journal, the facade, a plain LMDB file): the seven state trees read as of a
// checkpoint, the block states, checkpoint, contract and code records, the sync
// information and the public-key helper records.
//
// Every method is a coroutine that runs its store calls inline; the store must outlive
// the awaited task. Writers add nothing of their own to ordering or isolation.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "kvv/traits.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/hash/merkle/subtree_append.hpp"
#include "vyn_crypto/hash/merkle/utils/common.hpp"
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_store::store::coordinator {

using field::GoldilocksField;
using kvv::KVVBinaryStore;
using vyn_core::Task;
using vyn_core::VHashOut;
using vyn_core::VYNCheckpointGlobalStateRoots;
using vyn_core::VYNCheckpointSyncInfoCompact;
using vyn_core::VYNL2BlockState;
using vyn_data::vdata::ContractCodeDefinition;
using vyn_data::vdata::VYNCheckpointLeaf;
using vyn_data::vdata::VYNContractLeaf;
using vyn_data::vdata::VYNUserPublicKeyRecord;
using MerkleProofCore = vyn_core::MerkleProofCore<VHashOut>;
using DeltaMerkleProofCore = vyn_core::DeltaMerkleProofCore<VHashOut>;
using SubtreeAppendProof = vyn_crypto::hash::SubtreeAppendProof<VHashOut>;
using UpdateNCAProofsWithDependencies = vyn_crypto::hash::UpdateNCAProofsWithDependencies<VHashOut>;
using SimpleMerkleNodeKey = vyn_crypto::hash::SimpleMerkleNodeKey;

// Checkpoint ids used as "newest" bounds; each read keeps the bound it always had.
inline constexpr uint64_t LATEST_BLOCK_STATE_BOUND = 0x00FFFFFFFFFFFFFFULL;
inline constexpr uint64_t LATEST_RECORD_BOUND = 0xFFFFFFFFFFFFFFF1ULL;
inline constexpr uint64_t LATEST_USER_CAP_BOUND = 0xFFFFFFFFFFULL;

// The genesis state the caller has written into the trees at checkpoint 0.
struct GenesisStoreCheck {
  VHashOut user_tree_root;
  VHashOut contract_tree_root;
  VHashOut user_registration_tree_root;
  uint64_t next_user_id = 0;
  uint32_t next_contract_id = 0;
};

// The error text of a checkpoint that has no sync information at or below it.
inline constexpr const char* CHECKPOINT_NOT_FOUND = "not found";
inline bool is_checkpoint_not_found(const vyn_core::CoreError& e) { return e.message == CHECKPOINT_NOT_FOUND; }

struct VYNCoordinatorStoreReaderAsync {
  using F = GoldilocksField;
  using S = const KVVBinaryStore&;

  static Task<VHashOut> get_checkpoint_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_latest_checkpoint_tree_root(S store);
  static Task<VHashOut> get_checkpoint_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_checkpoint_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VHashOut> get_user_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_user_top_tree_cap_root(S store, uint64_t checkpoint_id, uint8_t level, uint64_t index);
  static Task<VHashOut> get_user_latest_top_tree_cap_root(S store, uint8_t level, uint64_t index);
  static Task<MerkleProofCore> get_user_top_tree_merkle_proof(S store, uint64_t checkpoint_id, uint8_t level, uint64_t index);
  static Task<MerkleProofCore> get_user_sub_tree_merkle_proof(S store, uint64_t checkpoint_id, uint8_t root_level,
                                                             uint8_t level, uint64_t index);
  static Task<VHashOut> get_contract_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_contract_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_contract_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VHashOut> get_contract_function_tree_root(S store, uint64_t checkpoint_id, uint32_t contract_id);
  static Task<VHashOut> get_contract_function_tree_leaf_hash(S store, uint64_t checkpoint_id, uint32_t contract_id,
                                                             uint32_t index);
  static Task<MerkleProofCore> get_contract_function_tree_merkle_proof(S store, uint64_t checkpoint_id,
                                                                      uint32_t contract_id, uint32_t index);
  static Task<VHashOut> get_deposit_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_deposit_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_deposit_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VHashOut> get_withdrawal_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_withdrawal_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_withdrawal_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VHashOut> get_user_registration_tree_root(S store, uint64_t checkpoint_id);
  static Task<VHashOut> get_user_registration_tree_leaf_hash(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<MerkleProofCore> get_user_registration_tree_merkle_proof(S store, uint64_t checkpoint_id, uint64_t index);
  static Task<VYNCheckpointGlobalStateRoots> get_checkpoint_global_state_roots(S store, uint64_t checkpoint_id);
  static Task<VYNL2BlockState> get_l2_block_state(S store, uint64_t checkpoint_id);
  static Task<VYNL2BlockState> get_latest_l2_block_state(S store);
  // The same with "no state yet" (nothing) apart from a failed read (an error).
  static Task<std::optional<VYNL2BlockState>> find_latest_l2_block_state(S store);
  static Task<VYNCheckpointLeaf> get_checkpoint_leaf_data(S store, uint64_t checkpoint_id);
  static Task<VYNContractLeaf> get_contract_leaf_data(S store, uint64_t contract_id);
  static Task<ContractCodeDefinition> get_contract_code_definition(S store, uint64_t contract_id);
  static Task<VYNCheckpointSyncInfoCompact> get_checkpoint_sync_info_compact(S store, uint64_t checkpoint_id);
  static Task<uint64_t> get_first_user_id(S store, const VHashOut& public_key);

  // Field-element twins: each argument reduced to its canonical value (low 32 bits
  // where the plain method takes a u32).
  static Task<VYNCheckpointLeaf> get_checkpoint_leaf_data_f(S store, F checkpoint_id);
  static Task<VHashOut> get_checkpoint_tree_leaf_hash_f(S store, F checkpoint_id, F index);
  static Task<MerkleProofCore> get_checkpoint_tree_merkle_proof_f(S store, F checkpoint_id, F index);
  static Task<VHashOut> get_checkpoint_tree_root_f(S store, F checkpoint_id);
  static Task<ContractCodeDefinition> get_contract_code_definition_f(S store, F contract_id);
  static Task<VHashOut> get_contract_function_tree_leaf_hash_f(S store, F checkpoint_id, F contract_id, F index);
  static Task<MerkleProofCore> get_contract_function_tree_merkle_proof_f(S store, F checkpoint_id, F contract_id, F index);
  static Task<VHashOut> get_contract_function_tree_root_f(S store, F checkpoint_id, F contract_id);
  static Task<VYNContractLeaf> get_contract_leaf_data_f(S store, F contract_id);
  static Task<VHashOut> get_contract_tree_leaf_hash_f(S store, F checkpoint_id, F index);
  static Task<MerkleProofCore> get_contract_tree_merkle_proof_f(S store, F checkpoint_id, F index);
  static Task<VHashOut> get_contract_tree_root_f(S store, F checkpoint_id);
  static Task<VHashOut> get_deposit_tree_leaf_hash_f(S store, F checkpoint_id, F index);
  static Task<MerkleProofCore> get_deposit_tree_merkle_proof_f(S store, F checkpoint_id, F index);
  static Task<VHashOut> get_deposit_tree_root_f(S store, F checkpoint_id);
  static Task<VYNL2BlockState> get_l2_block_state_f(S store, F checkpoint_id);
  static Task<VHashOut> get_user_registration_tree_leaf_hash_f(S store, F checkpoint_id, F index);
  static Task<MerkleProofCore> get_user_registration_tree_merkle_proof_f(S store, F checkpoint_id, F index);
  static Task<VHashOut> get_user_registration_tree_root_f(S store, F checkpoint_id);
  static Task<VHashOut> get_user_tree_root_f(S store, F checkpoint_id);
  static Task<VHashOut> get_withdrawal_tree_leaf_hash_f(S store, F checkpoint_id, F index);
  static Task<MerkleProofCore> get_withdrawal_tree_merkle_proof_f(S store, F checkpoint_id, F index);
  static Task<VHashOut> get_withdrawal_tree_root_f(S store, F checkpoint_id);
};

struct VYNCoordinatorStoreWriterAsyncImm {
  using S = KVVBinaryStore&;

  // Writes checkpoint 0 once, over trees that already hold the genesis state. A store
  // that has a block state is left alone; a failing or undecodable block-state read is
  // an error, so a store in trouble is never given a second genesis.
  static Task<void> initialize_store(S store, std::optional<GenesisStoreCheck> check);
  static Task<void> set_l2_block_state_imm(S store, const VYNL2BlockState& state);
  static Task<void> set_checkpoint_leaf_data_imm(S store, uint64_t checkpoint_id, const VYNCheckpointLeaf& leaf);
  static Task<void> set_contract_leaf_data_imm(S store, uint64_t checkpoint_id, uint64_t contract_id,
                                               const VYNContractLeaf& leaf);
  static Task<void> set_contract_code_definition_imm(S store, uint64_t checkpoint_id, uint64_t contract_id,
                                                     const ContractCodeDefinition& code);
  static Task<void> set_checkpoint_sync_info_imm(S store, VYNCheckpointSyncInfoCompact info);
  static Task<void> set_user_public_key_records(S store, std::vector<VYNUserPublicKeyRecord> records);
  static Task<DeltaMerkleProofCore> set_checkpoint_tree_leaf_hash_imm(S store, uint64_t checkpoint_id,
                                                                     const VHashOut& leaf_hash);
  static Task<DeltaMerkleProofCore> set_contract_tree_leaf_hash_imm(S store, uint64_t checkpoint_id, uint64_t contract_id,
                                                                   const VHashOut& leaf_hash);
  // Leaf i of the contract's function tree := hash i; the root after the last one (all
  // zero for an empty list).
  static Task<VHashOut> set_contract_function_whitelist_imm(S store, uint64_t checkpoint_id, uint64_t contract_id,
                                                            std::vector<VHashOut> function_hashes);
  static Task<std::vector<SubtreeAppendProof>> batch_append_contract_tree_imm(S store, uint64_t checkpoint_id,
                                                                             uint64_t start_index, uint8_t sub_tree_height,
                                                                             std::vector<VHashOut> leaves);
  static Task<std::vector<SubtreeAppendProof>> batch_append_user_registration_tree_imm(S store, uint64_t checkpoint_id,
                                                                                      uint64_t start_index,
                                                                                      uint8_t sub_tree_height,
                                                                                      std::vector<VHashOut> leaves);
  static Task<UpdateNCAProofsWithDependencies> injest_user_tree_nodes_imm(
      S store, uint64_t checkpoint_id, uint8_t top_level, std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes);
};

// Tasks that hold their own store handle, for callers that hand a task on before it is
// awaited (the developer tool).
namespace owned {
Task<void> initialize_store(std::shared_ptr<KVVBinaryStore> store, std::optional<GenesisStoreCheck> check);
Task<VYNCheckpointSyncInfoCompact> get_checkpoint_sync_info_compact(std::shared_ptr<const KVVBinaryStore> store,
                                                                    uint64_t checkpoint_id);
Task<VHashOut> get_user_registration_tree_leaf_hash(std::shared_ptr<const KVVBinaryStore> store, uint64_t checkpoint_id,
                                                    uint64_t index);
}  // namespace owned

}  // namespace vyn_store::store::coordinator
