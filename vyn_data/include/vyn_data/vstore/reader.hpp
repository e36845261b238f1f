/*
 * Reads chain state at a given checkpoint, as node hashes, Merkle proofs or decoded records. Two
 * abstract interfaces split the work into trees and records, and the StateReaderSync concept
 * demands both, so generic code can take one reader for everything. KVVStoreStateReader implements
 * them over a shared binary store, using the coordinates in the trees namespace to locate nodes.
 * The processor sits on top: it visits a command variant, picks the matching tree method at
 * compile time and passes the command's fields on. It holds no state, and caching is left to the
 * store that calls it.
 */
#pragma once
// How a proving session reads the network's state: the tree and metadata reader
// interfaces, their implementation over any ordered binary store, and the processor
// that turns one read command into one reader operation.

#include <concepts>
#include <cstdint>
#include <memory>

#include "kvv/base_types.hpp"
#include "kvv/traits.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/vstore/commands.hpp"

namespace vyn_data::vstore {

using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vdata::ContractCodeDefinition;
using vdata::VYNCheckpointLeaf;
using vdata::VYNContractLeaf;
using vdata::VYNL2BlockState;
using vdata::VYNUserLeaf;

// Coordinates of the nine state trees in the node keys.
struct StateTreeCoords {
  // Together with tree_id this is part of where nodes are stored, so changing either number for a
  // tree with existing data makes its old nodes unreachable.
  uint16_t table;
  // Not interchangeable with the table number: the two agree for the first six trees below but
  // differ for the last three, so neither can be derived from the other.
  uint8_t tree_id;
  uint8_t height;  // 0 for the user contract state trees, whose height each read gives
};
namespace trees {
// The height fixes how many leaves a tree can address: with two children per node, 32 levels give
// 4,294,967,296 positions, the full range of a uint32_t.
inline constexpr StateTreeCoords CHECKPOINT{1, 1, 32};
inline constexpr StateTreeCoords USER{2, 2, 24};
// With 24 levels there are 16,777,216 positions, so leaf positions run from 0 to 16,777,215
// although contract ids travel as uint32_t.
inline constexpr StateTreeCoords CONTRACT{3, 3, 24};
// Function trees are kept per contract, so a read needs a contract id besides the position; 16
// levels leave room for 65,536 leaves in each.
inline constexpr StateTreeCoords CONTRACT_FUNCTION{4, 4, 16};
inline constexpr StateTreeCoords DEPOSIT{5, 5, 32};
inline constexpr StateTreeCoords WITHDRAWAL{6, 6, 32};
// From here on the numbers diverge: this tree sits in table 7 under tree id 9, while tree ids 7
// and 8 belong to the two entries below.
inline constexpr StateTreeCoords USER_REGISTRATION{7, 9, 24};
inline constexpr StateTreeCoords USER_CONTRACT{8, 7, 24};
// The zero is a placeholder and not a usable height. Code that takes its height from these
// constants must treat this tree separately and use the height handed in by the caller.
inline constexpr StateTreeCoords USER_CONTRACT_STATE{9, 8, 0};
}  // namespace trees

// The version part of the newest-version reads of contract leaves and code.
inline constexpr uint64_t LATEST_CONTRACT_VERSION = 0xFFFFFFFFFFFFFFF1ULL;

// Read-only view of the state trees. For most methods checkpoint_id comes first and selects the
// version of the tree; the ids after it pick the tree and then the leaf. Many neighbouring
// parameters are plain uint64_t, so swapped arguments compile silently and read another node.
// Failures come back inside DataResult, which callers have to test before using the value.
class VTreeDataStoreReaderSync {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~VTreeDataStoreReaderSync() = default;

  virtual DataResult<VHashOut> get_user_contract_state_tree_root(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const = 0;
  // The height bounds the index: for height 4 the leaves are 0 to 15. Both must describe the same
  // tree that was written, because the constants hold no height to check against.
  virtual DataResult<VHashOut> get_user_contract_state_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id,
                                                                      uint8_t height, uint64_t index) const = 0;
  // Takes the same coordinates as the leaf hash read above, so a hash and its proof can be
  // requested with identical arguments.
  virtual DataResult<MerkleProofCore<>> get_user_contract_state_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                                 uint32_t contract_id, uint8_t height,
                                                                                 uint64_t index) const = 0;
  virtual DataResult<VHashOut> get_user_contract_tree_root(uint64_t checkpoint_id, uint64_t user_id) const = 0;
  // The contract id doubles as the leaf position in the user's own contract tree, which is why no
  // separate index is passed.
  virtual DataResult<VHashOut> get_user_contract_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const = 0;
  virtual DataResult<MerkleProofCore<>> get_user_contract_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                           uint32_t contract_id) const = 0;
  virtual DataResult<VHashOut> get_user_tree_root(uint64_t checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_user_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id) const = 0;
  virtual DataResult<MerkleProofCore<>> get_user_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id) const = 0;
  virtual DataResult<VHashOut> get_contract_function_tree_root(uint64_t checkpoint_id, uint32_t contract_id) const = 0;
  // leaf_index here and function_index in the proof read below are the same kind of position; the
  // commands reach them through fields named index and function_index.
  virtual DataResult<VHashOut> get_contract_function_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id,
                                                                    uint32_t leaf_index) const = 0;
  virtual DataResult<MerkleProofCore<>> get_contract_function_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id,
                                                                               uint32_t function_index) const = 0;
  virtual DataResult<VHashOut> get_contract_tree_root(uint64_t checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_contract_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id) const = 0;
  virtual DataResult<MerkleProofCore<>> get_contract_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id) const = 0;
  virtual DataResult<VHashOut> get_deposit_tree_root(uint64_t checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_deposit_tree_leaf_hash(uint64_t checkpoint_id, uint32_t index) const = 0;
  virtual DataResult<MerkleProofCore<>> get_deposit_tree_merkle_proof(uint64_t checkpoint_id, uint32_t index) const = 0;
  virtual DataResult<VHashOut> get_withdrawal_tree_root(uint64_t checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_withdrawal_tree_leaf_hash(uint64_t checkpoint_id, uint32_t index) const = 0;
  virtual DataResult<MerkleProofCore<>> get_withdrawal_tree_merkle_proof(uint64_t checkpoint_id, uint32_t index) const = 0;
  virtual DataResult<VHashOut> get_checkpoint_tree_root(uint64_t checkpoint_id) const = 0;
  // Two checkpoint ids with different jobs: the first says as of when the tree is read, the second
  // which leaf is wanted. Reading leaf 5 as of checkpoint 9 is (9, 5); the reversed call asks for
  // leaf 9 as of checkpoint 5.
  virtual DataResult<VHashOut> get_checkpoint_tree_leaf_hash(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const = 0;
  // Keeps the argument order of the leaf read: tree version first, leaf position second.
  virtual DataResult<MerkleProofCore<>> get_checkpoint_tree_merkle_proof(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_user_registration_tree_root(uint64_t checkpoint_id) const = 0;
  virtual DataResult<VHashOut> get_user_registration_tree_leaf_hash(uint64_t checkpoint_id, uint64_t index) const = 0;
  virtual DataResult<MerkleProofCore<>> get_user_registration_tree_merkle_proof(uint64_t checkpoint_id, uint64_t index) const = 0;
  // The checkpoint tree root of the newest stored version.
  virtual DataResult<VHashOut> get_latest_checkpoint_tree_root() const = 0;
  // A user tree leaf's proof up to the sub-tree root at `root_level`.
  virtual DataResult<MerkleProofCore<>> get_user_sub_tree_merkle_proof(uint64_t checkpoint_id, uint8_t root_level,
                                                                      uint8_t leaf_level, uint64_t leaf_index) const = 0;
};

// Read-only view of the decoded records behind the trees. Some reads are pinned to a checkpoint
// and some are not, and that difference decides whether repeating a call can give a new answer.
class VMetaDataStoreReaderSync {
 public:
  // Gives this base its own virtual destructor, since a reader derives from both interfaces and
  // may be held through either.
  virtual ~VMetaDataStoreReaderSync() = default;

  virtual DataResult<VYNUserLeaf> get_user_leaf_data(uint64_t checkpoint_id, uint64_t user_id) const = 0;
  // No checkpoint is passed, so the result reflects the newest version. The caching store keeps
  // the first answer per contract id, so a later change to the leaf does not show through that
  // store.
  virtual DataResult<VYNContractLeaf> get_contract_leaf_data(uint64_t contract_id) const = 0;
  virtual DataResult<VYNCheckpointLeaf> get_checkpoint_leaf_data(uint64_t checkpoint_id) const = 0;
  // Unversioned like the contract leaf read, with the same effect when it is cached.
  virtual DataResult<ContractCodeDefinition> get_contract_code_definition(uint64_t contract_id) const = 0;
  // The answer follows the store as it grows, so two calls may differ. Use the read below with a
  // fixed checkpoint when several reads must agree.
  virtual DataResult<VYNL2BlockState> get_latest_l2_block_state() const = 0;
  virtual DataResult<VYNL2BlockState> get_l2_block_state(uint64_t checkpoint_id) const = 0;
};

// Public derivation from both interfaces is required; merely having methods of the right names is
// not enough. A type that implements one side alone is rejected where the template is named, not
// deep inside its body.
template <class R>
concept StateReaderSync = std::derived_from<R, VTreeDataStoreReaderSync> && std::derived_from<R, VMetaDataStoreReaderSync>;

// Both readers over an ordered binary store (the in-memory store, LMDB, a journal):
// tree reads through the versioned tree reader, records through their store keys. A
// copy shares the store.
class KVVStoreStateReader final : public VTreeDataStoreReaderSync, public VMetaDataStoreReaderSync {
 public:
  // Takes shared ownership of the store. The pointer must not be null, because store()
  // dereferences it without a test.
  explicit KVVStoreStateReader(std::shared_ptr<kvv::KVVBinaryStore> store) : store_(std::move(store)) {}

  // The reference stays valid as long as some owner of the store remains, be it this reader, a
  // copy of it or another holder of the shared pointer. Being const, it offers the store's read
  // operations but no non-const ones.
  const kvv::KVVBinaryStore& store() const { return *store_; }

  // In these overrides c takes the place of the interface's checkpoint_id. Since the parameter
  // types are otherwise the same, override makes the compiler catch a signature that drifts from
  // the interface.
  DataResult<VHashOut> get_user_contract_state_tree_root(uint64_t c, uint64_t user_id, uint32_t contract_id) const override;
  // Needs the height from the caller because USER_CONTRACT_STATE records 0.
  DataResult<VHashOut> get_user_contract_state_tree_leaf_hash(uint64_t c, uint64_t user_id, uint32_t contract_id, uint8_t height,
                                                              uint64_t index) const override;
  DataResult<MerkleProofCore<>> get_user_contract_state_tree_merkle_proof(uint64_t c, uint64_t user_id, uint32_t contract_id,
                                                                         uint8_t height, uint64_t index) const override;
  DataResult<VHashOut> get_user_contract_tree_root(uint64_t c, uint64_t user_id) const override;
  DataResult<VHashOut> get_user_contract_tree_leaf_hash(uint64_t c, uint64_t user_id, uint32_t contract_id) const override;
  DataResult<MerkleProofCore<>> get_user_contract_tree_merkle_proof(uint64_t c, uint64_t user_id, uint32_t contract_id) const override;
  // The user tree has a fixed height of 24 in the constants, so this read and the two below need
  // no height argument.
  DataResult<VHashOut> get_user_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_user_tree_leaf_hash(uint64_t c, uint64_t user_id) const override;
  DataResult<MerkleProofCore<>> get_user_tree_merkle_proof(uint64_t c, uint64_t user_id) const override;
  DataResult<VHashOut> get_contract_function_tree_root(uint64_t c, uint32_t contract_id) const override;
  DataResult<VHashOut> get_contract_function_tree_leaf_hash(uint64_t c, uint32_t contract_id, uint32_t leaf_index) const override;
  DataResult<MerkleProofCore<>> get_contract_function_tree_merkle_proof(uint64_t c, uint32_t contract_id,
                                                                       uint32_t function_index) const override;
  DataResult<VHashOut> get_contract_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_contract_tree_leaf_hash(uint64_t c, uint32_t contract_id) const override;
  DataResult<MerkleProofCore<>> get_contract_tree_merkle_proof(uint64_t c, uint32_t contract_id) const override;
  DataResult<VHashOut> get_deposit_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_deposit_tree_leaf_hash(uint64_t c, uint32_t index) const override;
  DataResult<MerkleProofCore<>> get_deposit_tree_merkle_proof(uint64_t c, uint32_t index) const override;
  DataResult<VHashOut> get_withdrawal_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_withdrawal_tree_leaf_hash(uint64_t c, uint32_t index) const override;
  DataResult<MerkleProofCore<>> get_withdrawal_tree_merkle_proof(uint64_t c, uint32_t index) const override;
  // Pinned to checkpoint c, in contrast to get_latest_checkpoint_tree_root further down, whose
  // result moves on when a newer version is stored.
  DataResult<VHashOut> get_checkpoint_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_checkpoint_tree_leaf_hash(uint64_t c, uint64_t leaf_checkpoint_id) const override;
  DataResult<MerkleProofCore<>> get_checkpoint_tree_merkle_proof(uint64_t c, uint64_t leaf_checkpoint_id) const override;
  DataResult<VHashOut> get_user_registration_tree_root(uint64_t c) const override;
  DataResult<VHashOut> get_user_registration_tree_leaf_hash(uint64_t c, uint64_t index) const override;
  DataResult<MerkleProofCore<>> get_user_registration_tree_merkle_proof(uint64_t c, uint64_t index) const override;
  // No read command leads here, so the caching store does not remember the result and each call on
  // the reader asks afresh.
  DataResult<VHashOut> get_latest_checkpoint_tree_root() const override;
  // Levels count down from the root at 0, so root_level should not exceed leaf_level. The path
  // covers the difference: from leaf level 24 to a sub-tree root at level 8 it climbs 16 levels.
  // As with the latest root, no read command maps to this.
  DataResult<MerkleProofCore<>> get_user_sub_tree_merkle_proof(uint64_t c, uint8_t root_level, uint8_t leaf_level,
                                                              uint64_t leaf_index) const override;

  DataResult<VYNUserLeaf> get_user_leaf_data(uint64_t c, uint64_t user_id) const override;
  // Goes with LATEST_CONTRACT_VERSION, as does the code definition read below: the signature has
  // no checkpoint from which a version could be taken.
  DataResult<VYNContractLeaf> get_contract_leaf_data(uint64_t contract_id) const override;
  DataResult<VYNCheckpointLeaf> get_checkpoint_leaf_data(uint64_t c) const override;
  DataResult<ContractCodeDefinition> get_contract_code_definition(uint64_t contract_id) const override;
  DataResult<VYNL2BlockState> get_latest_l2_block_state() const override;
  DataResult<VYNL2BlockState> get_l2_block_state(uint64_t c) const override;

 private:
  // The three helpers take the checkpoint last, whereas the public methods take it first. primary,
  // index and c are all uint64_t, so a call that keeps the public order compiles and reads the
  // wrong place.
  DataResult<VHashOut> root(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t height, uint64_t c) const;
  // The height is passed beside the coordinates, although they hold one too, because for the user
  // contract state trees theirs is 0 and the real one comes with the request.
  DataResult<VHashOut> leaf(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t height, uint64_t index,
                            uint64_t c) const;
  // Takes the same arguments in the same order as leaf, so one set of coordinates serves both the
  // hash and its proof.
  DataResult<MerkleProofCore<>> proof(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t height,
                                      uint64_t index, uint64_t c) const;

  // Shared and not owned alone, which makes copying a reader cheap and lets copies see the same
  // data, including later writes to it.
  std::shared_ptr<kvv::KVVBinaryStore> store_;
};

// One read command, one reader operation; the reader's result or error unchanged.
struct VYNReadCommandProcessorSync {
  // Declared here and defined below the struct; as a template its body has to stay in this header
  // so that callers can instantiate it for their own reader type.
  template <StateReaderSync R>
  static DataResult<VHashOut> resolve_get_hash(const R& r, const VSRHashCmd& cmd);
  // Counterpart for proofs. It is kept apart from the hash version because a visit must return one
  // type and proofs are not hashes.
  template <StateReaderSync R>
  static DataResult<MerkleProofCore<>> resolve_get_merkle_proof(const R& r, const VSRMerkleCmd& cmd);
  template <StateReaderSync R>
  static DataResult<VYNCheckpointLeaf> resolve_get_checkpoint_leaf(const R& r, uint64_t checkpoint_id) {
    // A plain forward with nothing to dispatch on. It gives checkpoint leaves the same entry point
    // as the commands, which the caching store calls on a miss.
    return r.get_checkpoint_leaf_data(checkpoint_id);
  }
};

// Example: UserTreeLeaf with checkpoint_id 10 and user_id 7 enters as a variant, the visitor runs
// with C as UserTreeLeaf, and the call made is get_user_tree_leaf_hash(10, 7).
template <StateReaderSync R>
DataResult<VHashOut> VYNReadCommandProcessorSync::resolve_get_hash(const R& r, const VSRHashCmd& cmd) {
  using namespace hash_cmd;
  // Calls go through the interface, so names that a concrete reader adds or hides cannot change
  // which method is chosen. The call stays virtual and still lands in that reader's override.
  const VTreeDataStoreReaderSync& t = r;
  // The spelled-out return type matters: std::visit needs the same type from the lambda for every
  // alternative.
  return std::visit(
      [&](const auto& c) -> DataResult<VHashOut> {
        using C = std::remove_cvref_t<decltype(c)>;
        // Branches are discarded at compile time, so each may use fields that other commands lack.
        // The closing else takes whatever was not matched, at present just
        // UserRegistrationTreeLeaf. A new command needs its own branch before it: one that happens
        // to have checkpoint_id and index would compile without it and read the registration tree.
        if constexpr (std::same_as<C, UserContractStateTreeRoot> || std::same_as<C, UserContractTreeRoot>)
          return t.get_user_contract_tree_root(c.checkpoint_id, c.user_id);
        else if constexpr (std::same_as<C, UserContractStateTreeLeaf>)
          return t.get_user_contract_state_tree_leaf_hash(c.checkpoint_id, c.user_id, c.contract_id, c.height, c.index);
        else if constexpr (std::same_as<C, UserContractTreeLeaf>)
          return t.get_user_contract_tree_leaf_hash(c.checkpoint_id, c.user_id, c.contract_id);
        else if constexpr (std::same_as<C, UserTreeRoot>)
          return t.get_user_tree_root(c.checkpoint_id);
        else if constexpr (std::same_as<C, UserTreeLeaf>)
          return t.get_user_tree_leaf_hash(c.checkpoint_id, c.user_id);
        else if constexpr (std::same_as<C, ContractFunctionTreeRoot>)
          return t.get_contract_function_tree_root(c.checkpoint_id, c.contract_id);
        else if constexpr (std::same_as<C, ContractFunctionTreeLeaf>)
          return t.get_contract_function_tree_leaf_hash(c.checkpoint_id, c.contract_id, c.index);
        else if constexpr (std::same_as<C, ContractTreeRoot>)
          return t.get_contract_tree_root(c.checkpoint_id);
        else if constexpr (std::same_as<C, ContractTreeLeaf>)
          return t.get_contract_tree_leaf_hash(c.checkpoint_id, c.contract_id);
        else if constexpr (std::same_as<C, DepositTreeRoot>)
          return t.get_deposit_tree_root(c.checkpoint_id);
        else if constexpr (std::same_as<C, DepositTreeLeaf>)
          return t.get_deposit_tree_leaf_hash(c.checkpoint_id, c.index);
        else if constexpr (std::same_as<C, WithdrawalTreeRoot>)
          return t.get_withdrawal_tree_root(c.checkpoint_id);
        else if constexpr (std::same_as<C, WithdrawalTreeLeaf>)
          return t.get_withdrawal_tree_leaf_hash(c.checkpoint_id, c.index);
        else if constexpr (std::same_as<C, CheckpointTreeRoot>)
          return t.get_checkpoint_tree_root(c.checkpoint_id);
        else if constexpr (std::same_as<C, CheckpointTreeLeaf>)
          return t.get_checkpoint_tree_leaf_hash(c.checkpoint_id, c.leaf_checkpoint_id);
        else if constexpr (std::same_as<C, UserRegistrationTreeRoot>)
          return t.get_user_registration_tree_root(c.checkpoint_id);
        else
          return t.get_user_registration_tree_leaf_hash(c.checkpoint_id, c.index);
      },
      cmd);
}

// Example: ContractTree with checkpoint_id 9 and contract_id 3 becomes
// get_contract_tree_merkle_proof(9, 3). The proof is returned as the reader made it; nothing here
// verifies it.
template <StateReaderSync R>
DataResult<MerkleProofCore<>> VYNReadCommandProcessorSync::resolve_get_merkle_proof(const R& r, const VSRMerkleCmd& cmd) {
  using namespace merkle_cmd;
  // Same binding to the interface as in resolve_get_hash, which restricts this function to the
  // tree reads.
  const VTreeDataStoreReaderSync& t = r;
  return std::visit(
      [&](const auto& c) -> DataResult<MerkleProofCore<>> {
        using C = std::remove_cvref_t<decltype(c)>;
        // Passes height and index from the command unchecked, so their agreement is up to whoever
        // built it. As in the hash version, the final else stands for the registration tree and
        // would also accept a new command with checkpoint_id and index, so extend the chain
        // whenever the variant grows.
        if constexpr (std::same_as<C, UserContractStateTree>)
          return t.get_user_contract_state_tree_merkle_proof(c.checkpoint_id, c.user_id, c.contract_id, c.height, c.index);
        else if constexpr (std::same_as<C, UserContractTree>)
          return t.get_user_contract_tree_merkle_proof(c.checkpoint_id, c.user_id, c.contract_id);
        else if constexpr (std::same_as<C, UserTree>)
          return t.get_user_tree_merkle_proof(c.checkpoint_id, c.user_id);
        else if constexpr (std::same_as<C, ContractFunctionTree>)
          return t.get_contract_function_tree_merkle_proof(c.checkpoint_id, c.contract_id, c.function_index);
        else if constexpr (std::same_as<C, ContractTree>)
          return t.get_contract_tree_merkle_proof(c.checkpoint_id, c.contract_id);
        else if constexpr (std::same_as<C, DepositTree>)
          return t.get_deposit_tree_merkle_proof(c.checkpoint_id, c.index);
        else if constexpr (std::same_as<C, WithdrawalTree>)
          return t.get_withdrawal_tree_merkle_proof(c.checkpoint_id, c.index);
        else if constexpr (std::same_as<C, CheckpointTree>)
          return t.get_checkpoint_tree_merkle_proof(c.checkpoint_id, c.leaf_checkpoint_id);
        else
          return t.get_user_registration_tree_merkle_proof(c.checkpoint_id, c.index);
      },
      cmd);
}

}  // namespace vyn_data::vstore
