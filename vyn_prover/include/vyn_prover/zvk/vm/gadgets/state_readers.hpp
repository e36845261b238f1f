#pragma once
// The state reader of a contract function circuit: every state command becomes Merkle
// proof gadgets tied to the roots of the call's input context, keyed by the references of
// the command that made them, so that repeated reads reuse one gadget and witness
// assignment finds each gadget again. It keeps the running contract state root and
// deferred transaction debt root that writes move forward.

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/zvk/error.hpp"
#include "vyn_prover/zvk/vm/ops.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_prover::zvk {

using vyn_common_circuit::hash::merkle::gadgets::DeltaMerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::HistoricalRootMerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::MerkleProofGadget;
using vyn_rollup_circuit::gadgets::vdata::VYNCheckpointGlobalStateRootsGadget;
using vyn_rollup_circuit::gadgets::vdata::VYNCheckpointLeafStatsGadget;
using vyn_rollup_circuit::gadgets::vdata::VYNUserLeafGadget;
using vynlang_core::ZVKStateCmdU64;

inline constexpr std::size_t USER_CONTRACT_TREE_HEIGHT = 24;
inline constexpr std::size_t GLOBAL_USER_TREE_HEIGHT = 24;
inline constexpr std::size_t CHECKPOINT_TREE_HEIGHT = 32;
inline constexpr std::size_t DEFERRED_TX_DEBT_TREE_HEIGHT = 16;
// No deployed contract has a taller state tree (its leaf holds the height to 32).
inline constexpr std::size_t MAX_CONTRACT_STATE_TREE_HEIGHT = 32;
// Sub-slots one range command may read or write: far above any circuit shape in use, and
// it keeps a damaged length from allocating without bound.
inline constexpr std::size_t MAX_RANGE_LENGTH = 4096;

enum class StateReaderReferenceKeyType : std::uint8_t {
  MerkleProof = 0,
  DeltaMerkleProof = 1,
  UserLeaf = 2,
  CheckpointStats = 3,
  CheckpointStateRoots = 4,
  HistoricalProof = 5,
  ClearEntireTree = 6,
};
std::string_view key_type_name(StateReaderReferenceKeyType t);

// The identity of one deferred call; its hash is over the input-argument references, so
// it only tells commands apart.
struct CKInvokeDeferredMethodCall {
  std::array<std::uint8_t, 32> inputs_hash{};
  std::uint64_t condition = 0;
  std::uint64_t contract_id = 0;
  std::uint64_t method_id = 0;
  std::uint32_t index = 0;

  static CKInvokeDeferredMethodCall create(std::uint64_t condition, std::uint64_t contract_id, std::uint64_t method_id,
                                           std::uint32_t index, std::span<const std::uint64_t> input_args);
  friend bool operator==(const CKInvokeDeferredMethodCall&, const CKInvokeDeferredMethodCall&) = default;
};

// A tagged key: the variant and its fields in table order (references as raw words).
struct StateReaderReferenceKey {
  enum class Tag : std::uint8_t {
    InvokeDeferredMethodCall = 0,
    SelfSlotHash = 1,
    SelfSlotSingle = 2,
    SelfSlotRange = 3,
    SetSlotHash = 4,
    SetSlotSingle = 5,
    SetSlotRange = 6,
    UserContractRoot = 7,
    ExternalSlotHash = 8,
    ExternalSlotSingle = 9,
    ExternalSlotRange = 10,
    OtherUserTreeLeaf = 11,
    OtherUserLeaf = 12,
    OtherUserContractRoot = 13,
    OtherSlotHash = 14,
    OtherSlotRange = 15,
    OtherSlotSingle = 16,
    CheckpointStatsRead = 17,
    ClearTreeWrite = 18,
  };
  Tag tag = Tag::SelfSlotHash;
  std::array<std::uint64_t, 8> fields{};

  static StateReaderReferenceKey make(Tag tag, std::initializer_list<std::uint64_t> fields);
  static StateReaderReferenceKey deferred(const CKInvokeDeferredMethodCall& ck);
  friend bool operator==(const StateReaderReferenceKey&, const StateReaderReferenceKey&) = default;
};

struct StateReaderReferenceKeyHash {
  std::size_t operator()(const StateReaderReferenceKey& k) const noexcept;
};

struct ZVKClearEntireTreeGadget {
  Target state_tree_height;
  HashOutTarget zero_hash;
};

struct StateReaderGadget {
  using Key = StateReaderReferenceKey;
  using KeyType = StateReaderReferenceKeyType;

  HashOutTarget start_contract_state_tree_root;
  HashOutTarget contract_state_tree_root;
  HashOutTarget user_contract_tree_root;
  VYNCheckpointGlobalStateRootsGadget state_roots;
  VYNCheckpointLeafStatsGadget checkpoint_leaf_stats;
  HashOutTarget checkpoint_tree_root;
  HashOutTarget start_deferred_tx_debt_tree_root;
  HashOutTarget deferred_tx_debt_tree_root;
  HashOutTarget session_proof_tree_root;

  std::vector<MerkleProofGadget> merkle_proofs;
  std::vector<DeltaMerkleProofGadget> delta_merkle_proofs;
  std::vector<VYNUserLeafGadget> user_leaves;
  std::vector<VYNCheckpointLeafStatsGadget> checkpoint_stats;
  std::vector<VYNCheckpointGlobalStateRootsGadget> checkpoint_state_roots;
  std::vector<HistoricalRootMerkleProofGadget> historical_proofs;
  std::vector<ZVKClearEntireTreeGadget> clear_entire_tree_gadgets;
  std::unordered_map<Key, std::pair<std::size_t, KeyType>, StateReaderReferenceKeyHash> reference_map;
  std::unordered_map<Key, std::vector<Target>, StateReaderReferenceKeyHash> output_cache;
  std::map<std::pair<std::size_t, std::size_t>, HashOutTarget> leaf_state_roots;

  std::uint64_t contract_state_tree_height = 0;
  std::uint64_t session_proof_tree_height = 0;
  bool force_four_align = false;
  std::uint32_t external_state_version = 0;
  std::uint32_t deferred_call_index = 0;
  std::uint32_t write_version = 0;

  // Adds nothing to the circuit; the running roots start as the start roots' targets.
  static StateReaderGadget create(VYNCheckpointGlobalStateRootsGadget state_roots, HashOutTarget user_contract_tree_root,
                                  HashOutTarget start_deferred_tx_debt_tree_root,
                                  HashOutTarget start_contract_state_tree_root, std::uint64_t contract_state_tree_height,
                                  HashOutTarget session_proof_tree_root, std::uint64_t session_proof_tree_height,
                                  bool force_four_align, VYNCheckpointLeafStatsGadget checkpoint_leaf_stats,
                                  HashOutTarget checkpoint_tree_root);

  std::pair<std::size_t, KeyType> insert_merkle_proof_gadget(const Key& key, MerkleProofGadget g);
  std::pair<std::size_t, KeyType> insert_delta_merkle_proof_gadget(const Key& key, DeltaMerkleProofGadget g);
  std::pair<std::size_t, KeyType> insert_user_leaf_gadget(const Key& key, VYNUserLeafGadget g);
  std::pair<std::size_t, KeyType> insert_checkpoint_stats_gadget(const Key& key, VYNCheckpointLeafStatsGadget stats,
                                                                  VYNCheckpointGlobalStateRootsGadget roots,
                                                                  HistoricalRootMerkleProofGadget proof);
  // (created by this call, position in merkle_proofs).
  std::pair<bool, std::size_t> resolve_or_insert_merkle_proof_gadget(CircuitBuilder& builder, const Key& key,
                                                                     std::size_t height);

  // The state roots of a contract the calling user or another user holds, in a state tree of
  // `height`: a contract-tree leaf nobody wrote stands for the empty tree of that height.
  ZVKCircuitResult<HashOutTarget> get_self_user_external_contract_root(CircuitBuilder& builder, SimpleZVKBuilder& zvk,
                                                                       std::uint64_t contract_id, std::size_t height);
  ZVKCircuitResult<HashOutTarget> get_other_user_contract_state_root(CircuitBuilder& builder, SimpleZVKBuilder& zvk,
                                                                     std::uint64_t user_id, std::uint64_t contract_id,
                                                                     std::size_t height);
  // A contract-tree proof's leaf as the state root it stands for, one per (proof, height).
  HashOutTarget leaf_state_root(CircuitBuilder& builder, std::size_t proof, std::size_t height);

  // The command's result targets.
  ZVKCircuitResult<std::vector<Target>> injest_symbolic_state_command(CircuitBuilder& builder, SimpleZVKBuilder& zvk,
                                                                      const ZVKStateCmdU64& cmd);

  // Writes every gadget's witness from the executed call; the first failure ends it.
  ZVKCircuitResult<void> set_witness(varnak2::WitnessWrite& witness,
                                     const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input,
                                     const vynlang_core::ZVKFunctionCircuitDefinition& definition) const;

  ZVKCircuitResult<void> set_witness_for_key_dmp(varnak2::WitnessWrite& witness, const Key& key,
                                                 const vyn_core::DeltaMerkleProofCore<>& proof) const;
  ZVKCircuitResult<void> set_witness_for_key_mp(varnak2::WitnessWrite& witness, const Key& key,
                                                const vyn_core::MerkleProofCore<>& proof) const;
  ZVKCircuitResult<void> set_witness_for_key_user_leaf(varnak2::WitnessWrite& witness, const Key& key,
                                                       const vyn_data::vdata::VYNUserLeaf& leaf) const;
};

}  // namespace vyn_prover::zvk
