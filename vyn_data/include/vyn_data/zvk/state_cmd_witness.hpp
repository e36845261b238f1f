/*
 * Holds the evidence for one state command as one of ten alternatives: Merkle proofs, delta
 * proofs, small records that pair proofs with opened data, or plain field elements. The records
 * nest where a read passes through several trees, as from another user's leaf down to contract
 * slots. In JSON an alternative is identified by its name, so the order of the variant's types and
 * the order of the names have to change together.
 */
#pragma once
// What the contract-function circuit proves about each state command of a call: the
// witness a resolved command yields.

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/zvk/method_call.hpp"

namespace vyn_data::zvk {

using vyn_core::MerkleProofCore;

// A Merkle proof speaks of a hash, so the opened leaf travels beside it. The proof says something
// about user_leaf only once the leaf's hash is compared with the proof's value.
struct ZVKReadOtherUserLeafMerkleProof {
  MerkleProofCore<> user_tree_proof;
  VYNUserLeaf user_leaf;

  static constexpr std::string_view record_name = "ZVKReadOtherUserLeafMerkleProof";
  static constexpr auto fields() {
    using T = ZVKReadOtherUserLeafMerkleProof;
    return std::tuple{VYN_F(user_tree_proof), VYN_F(user_leaf)};
  }
  friend bool operator==(const ZVKReadOtherUserLeafMerkleProof&, const ZVKReadOtherUserLeafMerkleProof&) = default;
};

// Goes down three levels: user leaf, contract, slots. The upper two are shared by the slot proofs,
// so four slot proofs come with one user proof and one contract proof.
struct ZVKReadOtherUserContractStateLeafMerkleProof {
  ZVKReadOtherUserLeafMerkleProof user_leaf_witness;
  MerkleProofCore<> contract_state_proof;
  std::vector<MerkleProofCore<>> state_slot_proofs;

  static constexpr std::string_view record_name = "ZVKReadOtherUserContractStateLeafMerkleProof";
  static constexpr auto fields() {
    using T = ZVKReadOtherUserContractStateLeafMerkleProof;
    return std::tuple{VYN_F(user_leaf_witness), VYN_F(contract_state_proof), VYN_F(state_slot_proofs)};
  }
  friend bool operator==(const ZVKReadOtherUserContractStateLeafMerkleProof&, const ZVKReadOtherUserContractStateLeafMerkleProof&) = default;
};

// Carries the same call and insertion proof as ZVKTransactionDebtItem but no separate index or
// hash; the position is read from insertion_proof.index.
struct ZVKInvokeDeferredMethodCallWitness {
  ZVKProvingSessionSimpleMethodCall call_data;
  DeltaMerkleProofCore<> insertion_proof;

  static constexpr std::string_view record_name = "ZVKInvokeDeferredMethodCallWitness";
  static constexpr auto fields() {
    using T = ZVKInvokeDeferredMethodCallWitness;
    return std::tuple{VYN_F(call_data), VYN_F(insertion_proof)};
  }
  friend bool operator==(const ZVKInvokeDeferredMethodCallWitness&, const ZVKInvokeDeferredMethodCallWitness&) = default;
};

// The state roots accompany the stats because the checkpoint leaf commits to them as well, and its
// hash cannot be rebuilt from the stats alone.
struct ZVKCheckpointLeafStatsWitness {
  vdata::VYNCheckpointLeafStats checkpoint_leaf_stats;
  vdata::VYNCheckpointGlobalStateRoots checkpoint_state_roots;
  MerkleProofCore<> checkpoint_historical_proof;

  static constexpr std::string_view record_name = "ZVKCheckpointLeafStatsWitness";
  static constexpr auto fields() {
    using T = ZVKCheckpointLeafStatsWitness;
    return std::tuple{VYN_F(checkpoint_leaf_stats), VYN_F(checkpoint_state_roots), VYN_F(checkpoint_historical_proof)};
  }
  friend bool operator==(const ZVKCheckpointLeafStatsWitness&, const ZVKCheckpointLeafStatsWitness&) = default;
};

// The root of an empty tree depends only on its height, so no sibling path is carried. zero_hash
// has to be the one for state_tree_height.
struct ZVKClearEntireTreeWitness {
  uint64_t state_tree_height = 0;
  VHashOut zero_hash;

  static constexpr std::string_view record_name = "ZVKClearEntireTreeWitness";
  static constexpr auto fields() {
    using T = ZVKClearEntireTreeWitness;
    return std::tuple{VYN_F(state_tree_height), VYN_F(zero_hash)};
  }
  friend bool operator==(const ZVKClearEntireTreeWitness&, const ZVKClearEntireTreeWitness&) = default;
};

// The variant's index is its tag (0 to 9), in the order of the names below.
struct ZVKStateCmdWitness {
  using Value = std::variant<MerkleProofCore<>, DeltaMerkleProofCore<>, std::vector<MerkleProofCore<>>,
                             std::vector<DeltaMerkleProofCore<>>, ZVKReadOtherUserContractStateLeafMerkleProof,
                             ZVKInvokeDeferredMethodCallWitness, ZVKCheckpointLeafStatsWitness, ZVKClearEntireTreeWitness,
                             std::vector<GoldilocksField>, std::vector<std::vector<GoldilocksField>>>;
  // Matched to Value by position only: index 4 is "ReadOtherUserContractState" and index 8 is
  // "TargetArray". With too few names the array would still compile and leave empty names at its
  // end.
  static constexpr std::array<std::string_view, 10> VARIANT_NAMES{
      "MerkleProof",           "DeltaMerkleProof", "MerkleProofArray", "DeltaMerkleProofArray",
      "ReadOtherUserContractState", "InvokeExternalContractFunctionDeferred", "CheckpointLeafStats",
      "ClearEntireTree",       "TargetArray",      "TargetArray2D"};

  // Default construction picks the first alternative, so a fresh witness reads as "MerkleProof"
  // and not as unset.
  Value value;

  std::string_view variant_name() const { return VARIANT_NAMES[value.index()]; }
  vyn_core::record::Json to_json() const;
  // One member named after a variant; any other name is refused.
  static DataResult<ZVKStateCmdWitness> from_json(const vyn_core::record::Json& j);
  // Variants compare their index first, so an empty "MerkleProofArray" never equals an empty
  // "DeltaMerkleProofArray".
  friend bool operator==(const ZVKStateCmdWitness&, const ZVKStateCmdWitness&) = default;
};

}  // namespace vyn_data::zvk
