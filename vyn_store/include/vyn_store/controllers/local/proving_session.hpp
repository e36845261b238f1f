#pragma once
// The in-process state of one user's proving session at checkpoint C: the pieces of
// checkpoint state its calls touch, fetched once through a memoising command store and
// kept in private in-memory Merkle trees, the session's own writes on top of them, its
// transactions and its deferred-call debts. Checkpoint state is stored at C, the
// session's writes at C + 1, and the session trees are read as of C + 1. Nothing is
// written outside the process.
//
// The store also resolves the contract machine's state commands: each command's
// results and the witness the contract-function circuit needs to prove the access.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "field/goldilocks.hpp"
#include "kvv/shared_store.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/ups/end_cap.hpp"
#include "vyn_data/ups/header.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/vstore/cached_store.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_data/zvk/method_call.hpp"
#include "vyn_data/zvk/state_cmd_witness.hpp"
#include "vynlang_core/zvk/contract/state_cmd.hpp"
#include "vyn_store/controllers/local/error.hpp"
#include "vyn_store/controllers/local/session_store/tx_tree.hpp"
#include "vyn_store/controllers/local/state_tracker.hpp"

namespace vyn_store::controllers::local {

using field::GoldilocksField;
using vyn_core::MerkleProofCore;
using vyn_data::ups::UserProvingSessionStartContext;
using vyn_data::ups::VYNContractFunctionInclusionProof;
using vyn_data::vdata::VYNCheckpointGlobalStateRoots;
using vyn_data::vdata::VYNCheckpointLeaf;
using vyn_data::vdata::VYNContractLeaf;
using vyn_data::vdata::VYNUserLeaf;
using vyn_data::zvk::VYNLocalTransactionRecord;
using vyn_data::zvk::ZorvikCFCProvingSessionStartContext;
using vyn_data::zvk::ZorvikCFCUserTransactionCallStartContext;
using vyn_data::zvk::ZVKReadOtherUserLeafMerkleProof;
using vyn_data::zvk::ZVKStateCmdWitness;
namespace vstore = vyn_data::vstore;

// Where the session's trees sit in its in-memory store.
inline constexpr uint16_t USER_CONTRACT_TREE_TABLE = 8;
inline constexpr uint8_t USER_CONTRACT_TREE_ID = 7;
inline constexpr uint8_t USER_CONTRACT_TREE_HEIGHT = 24;
inline constexpr uint16_t CONTRACT_STATE_TREE_TABLE = 9;
inline constexpr uint8_t CONTRACT_STATE_TREE_ID = 8;
inline constexpr uint8_t INLINE_TX_TREE_HEIGHT = 16;

// The checkpoint reads a session makes, over the memoising command store.
class SessionStateReads {
 public:
  virtual ~SessionStateReads() = default;
  virtual vyn_data::DataResult<VHashOut> resolve_get_hash_mut(const vstore::VSRHashCmd& cmd) = 0;
  virtual vyn_data::DataResult<MerkleProofCore<>> resolve_get_merkle_proof_mut(const vstore::VSRMerkleCmd& cmd) = 0;
  virtual vyn_data::DataResult<VYNUserLeaf> resolve_get_user_leaf_mut(const vstore::VSRCmdGetUserLeafData& cmd) = 0;
  virtual vyn_data::DataResult<VYNContractLeaf> resolve_get_contract_leaf_mut(uint64_t contract_id) = 0;
  virtual vyn_data::DataResult<VYNCheckpointLeaf> resolve_get_checkpoint_leaf_mut(uint64_t checkpoint_id) = 0;
};

template <vstore::StateReaderSync R>
class CmdStoreReads final : public SessionStateReads {
 public:
  explicit CmdStoreReads(vstore::VYNCmdStoreWithCache<R> store) : store(std::move(store)) {}
  vyn_data::DataResult<VHashOut> resolve_get_hash_mut(const vstore::VSRHashCmd& cmd) override {
    return store.resolve_get_hash_mut(cmd);
  }
  vyn_data::DataResult<MerkleProofCore<>> resolve_get_merkle_proof_mut(const vstore::VSRMerkleCmd& cmd) override {
    return store.resolve_get_merkle_proof_mut(cmd);
  }
  vyn_data::DataResult<VYNUserLeaf> resolve_get_user_leaf_mut(const vstore::VSRCmdGetUserLeafData& cmd) override {
    return store.resolve_get_user_leaf_mut(cmd);
  }
  vyn_data::DataResult<VYNContractLeaf> resolve_get_contract_leaf_mut(uint64_t contract_id) override {
    return store.resolve_get_contract_leaf_mut(contract_id);
  }
  vyn_data::DataResult<VYNCheckpointLeaf> resolve_get_checkpoint_leaf_mut(uint64_t checkpoint_id) override {
    return store.resolve_get_checkpoint_leaf_mut(checkpoint_id);
  }

  vstore::VYNCmdStoreWithCache<R> store;
};

// A state reader that is also a key-value store, read directly for the newest block.
template <class R>
concept KVStoreStateReader = vstore::StateReaderSync<R> && requires(const R& r) {
  { r.store() } -> std::convertible_to<const kvv::KVVBinaryStore&>;
};

// One resolved state command: the command, the witness of its access and its results.
struct VYNCmdWithInputAndWitness {
  vynlang_core::ZVKStateCmdU64 state_cmd;
  ZVKStateCmdWitness witness;
  std::vector<GoldilocksField> result;
  friend bool operator==(const VYNCmdWithInputAndWitness&, const VYNCmdWithInputAndWitness&) = default;
};

// Everything of a session that does not depend on the reader's type.
class VYNLocalProvingSessionCore {
 public:
  VYNLocalProvingSessionCore(VYNLocalProvingSessionCore&&) noexcept = default;
  VYNLocalProvingSessionCore& operator=(VYNLocalProvingSessionCore&&) noexcept = default;

  // ---- session-level reads -----------------------------------------------------------
  SessionResult<UserProvingSessionStartContext> get_ups_start_ctx();
  SessionResult<ZorvikCFCProvingSessionStartContext> get_fresh_start_ctx_for_user(GoldilocksField user_id);
  SessionResult<VYNCheckpointGlobalStateRoots> get_global_state_tree_roots(uint64_t checkpoint_id);
  SessionResult<ZVKReadOtherUserLeafMerkleProof> get_external_user_leaf_proof(GoldilocksField user_id);
  SessionResult<VYNContractFunctionInclusionProof> get_contract_function_inclusion_proof(uint32_t contract_id, uint32_t method_id);
  // The session keeps no inline transactions: the leaf of an empty height-16 tree.
  static MerkleProofCore<> get_inline_tx_tree_leaf(uint64_t index);

  // ---- transactions and state slots --------------------------------------------------
  SessionResult<void> init_transaction(vyn_data::zvk::ZVKProvingSessionSimpleMethodCall call);
  SessionResult<ZorvikCFCUserTransactionCallStartContext> get_call_start_data(uint64_t contract_id, uint64_t method_id,
                                                                              std::span<const GoldilocksField> inputs);
  SessionResult<void> finalize_transaction();
  SessionResult<MerkleProofCore<>> get_self_user_contract_tree_leaf(uint64_t contract_id);
  // The height of a deployed contract's state trees.
  SessionResult<uint8_t> contract_state_tree_height(uint64_t contract_id) { return state_tree_height(contract_id); }
  SessionResult<MerkleProofCore<>> get_contract_state_slot(uint64_t contract_id, uint64_t slot_index);
  // The tracked write.
  SessionResult<DeltaMerkleProofCore<>> set_contract_state_slot(uint64_t contract_id, uint64_t slot_index, const VHashOut& value);
  SessionResult<DeltaMerkleProofCore<>> set_contract_state_slot_inner(uint64_t contract_id, uint64_t slot_index,
                                                                      const VHashOut& value);
  SessionResult<DeltaMerkleProofCore<>> update_contract_state_root_in_user_contract_tree(uint64_t contract_id);
  // Brings the trees back to the session start and replays each contract's net
  // changes, so that every contract's updates form one chain of delta proofs.
  SessionResult<VYNUserSessionUpdateHistory> get_all_state_updates();

  // ---- the contract machine's state commands -----------------------------------------
  // Resolves one command whose operands are evaluated; its writes land at once.
  SessionResult<VYNCmdWithInputAndWitness> resolve_vec(const vynlang_core::ZVKStateCmdU64& cmd);

  SessionStateReads& cmd_reads() { return *reads_; }

  // ---- session fields ----------------------------------------------------------------
  std::vector<VYNLocalTransactionRecord> transactions;
  TransactionDebtTreeRef debt_tree;
  VYNLocalTransactionRecord current_transaction;
  VYNLocalStateTracker state_tracker;
  kvv::KVVSimpleMemoryBackingStore session_trees;
  kvv::KVVSimpleMemoryBackingStore debt_store;
  GoldilocksField checkpoint_id;
  GoldilocksField write_checkpoint_id;
  uint64_t checkpoint_id_u64 = 0;
  uint64_t write_checkpoint_id_u64 = 0;
  GoldilocksField user_id;
  uint64_t user_id_u64 = 0;
  GoldilocksField nonce;
  VHashOut session_proof_tree_root;
  uint64_t session_tree_height = 0;

 protected:
  VYNLocalProvingSessionCore(std::unique_ptr<SessionStateReads> reads, GoldilocksField checkpoint_id, GoldilocksField user_id,
                             GoldilocksField nonce, uint64_t session_tree_height);

  std::unique_ptr<SessionStateReads> reads_;

 private:
  struct IngestedLeaf {
    uint8_t tree_id;
    uint32_t secondary_id;
    uint64_t index;
    friend bool operator==(const IngestedLeaf&, const IngestedLeaf&) = default;
  };
  struct IngestedLeafHash {
    size_t operator()(const IngestedLeaf& l) const noexcept {
      return std::hash<uint64_t>{}(l.index * 0x9e3779b97f4a7c15ULL ^ (uint64_t{l.secondary_id} << 8 | l.tree_id));
    }
  };

  SessionResult<VYNCheckpointGlobalStateRoots> read_global_roots(uint64_t checkpoint_id, bool user_tree_first);
  SessionResult<uint8_t> state_tree_height(uint64_t contract_id);
  SessionResult<void> check_slots(uint64_t contract_id, uint8_t height, uint64_t first_slot, uint64_t count) const;
  SessionResult<void> bring_in_user_contract_leaf(uint64_t contract_id);
  SessionResult<void> bring_in_slot(uint64_t contract_id, uint8_t height, uint64_t slot_index);
  SessionResult<VHashOut> start_state_root(uint64_t contract_id, const MerkleProofCore<>& user_contract_leaf);
  SessionResult<DeltaMerkleProofCore<>> write_user_contract_leaf(uint64_t contract_id, const VHashOut& value);
  kvv::KVVMerkleNodeKey state_slot_key(uint64_t contract_id, uint8_t height, uint64_t slot_index, uint64_t checkpoint) const;
  kvv::KVVMerkleNodeKey user_contract_leaf_key(uint64_t contract_id, uint64_t checkpoint) const;

  struct Resolver;
  friend struct Resolver;

  // Leaves whose checkpoint proof the session trees already hold: storing the same
  // proof again would change nothing.
  std::unordered_set<IngestedLeaf, IngestedLeafHash> ingested_;
};

template <vstore::StateReaderSync R>
class VYNLocalProvingSessionStore : public VYNLocalProvingSessionCore {
 public:
  using CmdStore = vstore::VYNCmdStoreWithCache<R>;

  static VYNLocalProvingSessionStore new_at(R reader, GoldilocksField checkpoint_id, GoldilocksField user_id,
                                            GoldilocksField nonce, uint64_t session_tree_height) {
    return new_at_with_cmd_store(CmdStore(GoldilocksField{checkpoint_id.to_canonical_u64()}, std::move(reader)), checkpoint_id,
                                 user_id, nonce, session_tree_height);
  }
  static VYNLocalProvingSessionStore new_at_with_cmd_store(CmdStore cmd_store, GoldilocksField checkpoint_id,
                                                           GoldilocksField user_id, GoldilocksField nonce,
                                                           uint64_t session_tree_height) {
    return VYNLocalProvingSessionStore(std::make_unique<CmdStoreReads<R>>(std::move(cmd_store)), checkpoint_id, user_id, nonce,
                                       session_tree_height);
  }

  CmdStore& cmd_store() { return static_cast<CmdStoreReads<R>&>(*reads_).store; }

  // A fresh session for another user at the newest checkpoint, keeping only the
  // command store and its caches. This session is consumed whatever the outcome.
  SessionResult<VYNLocalProvingSessionStore> into_clean_for_user(GoldilocksField new_user_id) &&
    requires KVStoreStateReader<R>
  {
    VYNLocalProvingSessionStore old = std::move(*this);
    const kvv::KVVBinaryStore& kv = old.cmd_store().reader().store();
    auto raw = kv.get_leq(vyn_data::vdata::l2_block_state_key(~uint64_t{0}).to_bytes(), 8);
    if (!raw) return std::unexpected(SessionError::from(raw.error()));
    if (!*raw) return session_error(SessionErrorKind::Read, "error getting latest block state");
    auto block = vyn_data::vdata::VYNL2BlockState::from_bytes(**raw);
    if (!block) return std::unexpected(SessionError::from(block.error()));
    const uint64_t latest = block->checkpoint_id;
    auto leaf = old.cmd_store().resolve_get_user_leaf_mut({latest, new_user_id.to_canonical_u64()});
    if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
    return new_at_with_cmd_store(std::move(old.cmd_store()), GoldilocksField{latest}, new_user_id, GoldilocksField{leaf->nonce},
                                 old.session_tree_height);
  }

 private:
  using VYNLocalProvingSessionCore::VYNLocalProvingSessionCore;
};

}  // namespace vyn_store::controllers::local
