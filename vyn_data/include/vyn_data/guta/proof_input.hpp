/*
 * Declares the input records of job types 7 to 15, 55 and 56, with the functions that derive
 * headers and state transitions from them. Data starts at a user's end cap: a queued submission
 * becomes a VerifyEndCapSimpleStandardInput, which types 7, 9, 10 and 11 embed. Jobs that join two
 * children add an NCAProof saying where their updates meet, registration jobs carry a list of
 * GUTARegisterUserFullInput, and lifting jobs carry the siblings above a finished header. The
 * records are plain aggregates, so building one runs no check. A caller has to invoke
 * check_witness where a type offers it and look at the returned result.
 */
#pragma once
// The inputs of the global-user-tree-aggregation jobs, the values the processors derive
// from them, and the native checks of what can be compared without the child proofs.

#include <cstdint>
#include <tuple>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::guta::proof_input {

using field::GoldilocksField;
using vyn_core::DeltaMerkleProofCore;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::GUTAStats;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using NCAProof = vyn_crypto::hash::PartialUpdateNearestCommonAncestorProof<VHashOut>;

// The transition of the node where an NCA proof's two children meet: the two-to-one of
// the children's old (new) roots, left child first; index and level of that node.
VHashOut compute_old_nca_value(const NCAProof& proof);
// Takes the children in the same left-then-right order as the old value. Two-to-one hashing
// depends on order, so swapping them in one of the two functions would give a transition whose
// ends belong to different trees.
VHashOut compute_new_nca_value(const NCAProof& proof);
// Combines both values above with the position of the meeting node. For example, leaves 4 and 6
// have parents 2 and 3, which meet at index 1 two levels above the leaves, so the transition is
// that of node 1 and its children are nodes 2 and 3.
vyn_core::SubTreeNodeStateTransition nca_state_transition(const NCAProof& proof);

// UserEndCapNonProofCoreInputQueueItem builds this with a positional initialiser (statistics,
// checkpoint root, proof), so reordering the members breaks that caller.
struct VerifyEndCapSimpleStandardInput {
  GUTAStats guta_stats;
  // Filled from the checkpoint tree root that the user's end-cap state transition names, while the
  // proof below comes from the queue item beside it. The two arrive separately, which is why they
  // can disagree.
  VHashOut checkpoint_root;
  MerkleProofCore<> checkpoint_historical_merkle_proof;

  // A failure comes back as a DataError value and is not thrown, so a caller that drops the result
  // goes on as if the check had passed.
  DataResult<void> check_witness() const;

  static constexpr std::string_view record_name = "VerifyEndCapSimpleStandardInput";
  // Lists the members in declaration order. A new member has to be added here by hand: the
  // defaulted operator== picks it up by itself, but this tuple does not.
  static constexpr auto fields() {
    using T = VerifyEndCapSimpleStandardInput;
    return std::tuple{VYN_F(guta_stats), VYN_F(checkpoint_root), VYN_F(checkpoint_historical_merkle_proof)};
  }
  VYN_COMPACT_RECORD(VerifyEndCapSimpleStandardInput)
  friend bool operator==(const VerifyEndCapSimpleStandardInput&, const VerifyEndCapSimpleStandardInput&) = default;
};

// Type 7.
struct VerifyTwoEndCapCircuitInput {
  VHashOut guta_circuit_whitelist;
  // Type 7 has no checkpoint root member of its own. The published header takes the one inside
  // a_end_cap, so which user is placed as a matters beyond the left and right order.
  VerifyEndCapSimpleStandardInput a_end_cap;
  VerifyEndCapSimpleStandardInput b_end_cap;
  NCAProof nca_proof;

  DataResult<void> check_witness() const;
  // The header a two-end-cap job must publish: the join of the two users' leaf updates,
  // under end cap a's checkpoint root, with the two end caps' statistics summed.
  GlobalUserTreeAggregatorHeader get_new_guta_header() const;

  static constexpr std::string_view record_name = "VerifyTwoEndCapCircuitInput";
  static constexpr auto fields() {
    using T = VerifyTwoEndCapCircuitInput;
    return std::tuple{VYN_F(guta_circuit_whitelist), VYN_F(a_end_cap), VYN_F(b_end_cap), VYN_F(nca_proof)};
  }
  VYN_COMPACT_RECORD(VerifyTwoEndCapCircuitInput)
  friend bool operator==(const VerifyTwoEndCapCircuitInput&, const VerifyTwoEndCapCircuitInput&) = default;
};

// Type 8.
struct VerifyTwoGUTAProofGadgetStandardInputSimple {
  // Both children are aggregates here, so their checkpoint roots and statistics are loose members
  // instead of sitting inside an end cap.
  VHashOut checkpoint_tree_root;
  VHashOut b_checkpoint_tree_root;
  GUTAStats stats_a;
  GUTAStats stats_b;
  NCAProof nca_proof;

  // Computed on each call and not stored, so it follows later changes to stats_a or stats_b and is
  // absent from fields().
  GUTAStats get_combined_stats() const { return stats_a.combine_with(stats_b); }

  static constexpr std::string_view record_name = "VerifyTwoGUTAProofGadgetStandardInputSimple";
  static constexpr auto fields() {
    using T = VerifyTwoGUTAProofGadgetStandardInputSimple;
    return std::tuple{VYN_F(checkpoint_tree_root), VYN_F(b_checkpoint_tree_root), VYN_F(stats_a), VYN_F(stats_b),
                      VYN_F(nca_proof)};
  }
  VYN_COMPACT_RECORD(VerifyTwoGUTAProofGadgetStandardInputSimple)
  friend bool operator==(const VerifyTwoGUTAProofGadgetStandardInputSimple&, const VerifyTwoGUTAProofGadgetStandardInputSimple&) = default;
};

// Type 9.
struct VerifyLeftEndCapRightGUTAInputSimple {
  VHashOut checkpoint_tree_root;
  // Only the right child needs separate statistics, because those of the left child travel in
  // a_end_cap.guta_stats.
  GUTAStats stats_b;
  VerifyEndCapSimpleStandardInput a_end_cap;
  NCAProof nca_proof;

  DataResult<void> check_witness() const;

  static constexpr std::string_view record_name = "VerifyLeftEndCapRightGUTAInputSimple";
  static constexpr auto fields() {
    using T = VerifyLeftEndCapRightGUTAInputSimple;
    return std::tuple{VYN_F(checkpoint_tree_root), VYN_F(stats_b), VYN_F(a_end_cap), VYN_F(nca_proof)};
  }
  VYN_COMPACT_RECORD(VerifyLeftEndCapRightGUTAInputSimple)
  friend bool operator==(const VerifyLeftEndCapRightGUTAInputSimple&, const VerifyLeftEndCapRightGUTAInputSimple&) = default;
};

// Type 10.
struct VerifyLeftGUTARightEndCapInputSimple {
  VHashOut checkpoint_tree_root;
  // Mirror of type 9: the loose statistics belong to the left child, and the end cap is the right
  // one. The two layouts are not interchangeable, since the join hashes the left child first.
  GUTAStats stats_a;
  VerifyEndCapSimpleStandardInput b_end_cap;
  NCAProof nca_proof;

  DataResult<void> check_witness() const;

  static constexpr std::string_view record_name = "VerifyLeftGUTARightEndCapInputSimple";
  static constexpr auto fields() {
    using T = VerifyLeftGUTARightEndCapInputSimple;
    return std::tuple{VYN_F(checkpoint_tree_root), VYN_F(stats_a), VYN_F(b_end_cap), VYN_F(nca_proof)};
  }
  VYN_COMPACT_RECORD(VerifyLeftGUTARightEndCapInputSimple)
  friend bool operator==(const VerifyLeftGUTARightEndCapInputSimple&, const VerifyLeftGUTARightEndCapInputSimple&) = default;
};

// Type 11.
struct VerifySingleEndCapInput {
  VHashOut guta_circuit_whitelist;
  VerifyEndCapSimpleStandardInput a_end_cap;
  // A single end cap has no second child to meet, so there is no NCAProof. The user's leaf change
  // is given directly by its hash before, its hash after and user_id.
  VHashOut start_user_leaf_hash;
  VHashOut end_user_leaf_hash;
  // Held as a field element, so an integer id has to stay below the Goldilocks modulus 2^64 - 2^32
  // + 1. A larger one would stand for the same element as a smaller id.
  GoldilocksField user_id;

  // Covers the embedded end cap only. The whitelist root, both leaf hashes and user_id take no
  // part in the result.
  DataResult<void> check_witness() const { return a_end_cap.check_witness(); }

  static constexpr std::string_view record_name = "VerifySingleEndCapInput";
  static constexpr auto fields() {
    using T = VerifySingleEndCapInput;
    return std::tuple{VYN_F(guta_circuit_whitelist), VYN_F(a_end_cap), VYN_F(start_user_leaf_hash),
                      VYN_F(end_user_leaf_hash), VYN_F(user_id)};
  }
  VYN_COMPACT_RECORD(VerifySingleEndCapInput)
  friend bool operator==(const VerifySingleEndCapInput&, const VerifySingleEndCapInput&) = default;
};

// One registered user: a membership proof in the registration tree paired with the change that
// puts the user into the global user tree. The proofs belong to different trees and may differ in
// length, as new_dummy shows with 24 siblings for one and h for the other.
struct GUTARegisterUserFullInput {
  MerkleProofCore<> user_registration_tree_merkle_proof;
  DeltaMerkleProofCore<> global_user_tree_update_proof;

  // A batch filler: all-zero words for siblings and roots, 24 registration siblings and
  // h user-tree siblings.
  static GUTARegisterUserFullInput new_dummy(uint64_t h, const VHashOut& x, const VHashOut& y);

  static constexpr std::string_view record_name = "GUTARegisterUserFullInput";
  static constexpr auto fields() {
    using T = GUTARegisterUserFullInput;
    return std::tuple{VYN_F(user_registration_tree_merkle_proof), VYN_F(global_user_tree_update_proof)};
  }
  VYN_COMPACT_RECORD(GUTARegisterUserFullInput)
  friend bool operator==(const GUTARegisterUserFullInput&, const GUTARegisterUserFullInput&) = default;
};

// Type 12.
struct VerifyGUTARegisterUsersCircuitInputSimple {
  GlobalUserTreeAggregatorHeader guta_proof_header;
  std::vector<VHashOut> top_line_siblings;
  std::vector<GUTARegisterUserFullInput> guta_register_user_inputs;
  // The latest checkpoint leaf under the header's checkpoint tree root: its registration
  // tree root is the one every registration is proven against.
  MerkleProofCore<> checkpoint_tree_proof;
  // The proof above holds the leaf only as a hash, so the full leaf has to travel with it to
  // supply the registration tree root.
  vdata::VYNCheckpointLeafCompactWithStateRoots checkpoint_leaf;

  static constexpr std::string_view record_name = "VerifyGUTARegisterUsersCircuitInputSimple";
  static constexpr auto fields() {
    using T = VerifyGUTARegisterUsersCircuitInputSimple;
    return std::tuple{VYN_F(guta_proof_header), VYN_F(top_line_siblings), VYN_F(guta_register_user_inputs),
                      VYN_F(checkpoint_tree_proof), VYN_F(checkpoint_leaf)};
  }
  VYN_COMPACT_RECORD(VerifyGUTARegisterUsersCircuitInputSimple)
  friend bool operator==(const VerifyGUTARegisterUsersCircuitInputSimple&, const VerifyGUTARegisterUsersCircuitInputSimple&) = default;
};

// The header's transition hashed up k = siblings.size() levels (k = 0: unchanged).
GlobalUserTreeAggregatorHeader lift_guta_header(const GlobalUserTreeAggregatorHeader& header,
                                                const std::vector<VHashOut>& top_line_siblings);

// Type 13.
struct VerifyGUTAToCapCircuitInputSimple {
  GlobalUserTreeAggregatorHeader guta_proof_header;
  std::vector<VHashOut> top_line_siblings;

  // Each sibling raises the transition by one level, so three siblings move it three levels up and
  // halve its index three times: index 13 ends at 1.
  GlobalUserTreeAggregatorHeader get_new_guta_header() const { return lift_guta_header(guta_proof_header, top_line_siblings); }

  static constexpr std::string_view record_name = "VerifyGUTAToCapCircuitInputSimple";
  static constexpr auto fields() {
    using T = VerifyGUTAToCapCircuitInputSimple;
    return std::tuple{VYN_F(guta_proof_header), VYN_F(top_line_siblings)};
  }
  VYN_COMPACT_RECORD(VerifyGUTAToCapCircuitInputSimple)
  friend bool operator==(const VerifyGUTAToCapCircuitInputSimple&, const VerifyGUTAToCapCircuitInputSimple&) = default;
};

// Type 14.
struct GUTAOnlyRegisterUsersInput {
  // There is no earlier aggregate and so no header to read a checkpoint root from, unlike type 12.
  // The root is therefore a member of its own.
  VHashOut checkpoint_tree_root;
  std::vector<GUTARegisterUserFullInput> guta_register_user_inputs;
  // As in type 12; the proof's root is `checkpoint_tree_root`.
  MerkleProofCore<> checkpoint_tree_proof;
  vdata::VYNCheckpointLeafCompactWithStateRoots checkpoint_leaf;

  static constexpr std::string_view record_name = "GUTAOnlyRegisterUsersInput";
  static constexpr auto fields() {
    using T = GUTAOnlyRegisterUsersInput;
    return std::tuple{VYN_F(checkpoint_tree_root), VYN_F(guta_register_user_inputs), VYN_F(checkpoint_tree_proof),
                      VYN_F(checkpoint_leaf)};
  }
  VYN_COMPACT_RECORD(GUTAOnlyRegisterUsersInput)
  friend bool operator==(const GUTAOnlyRegisterUsersInput&, const GUTAOnlyRegisterUsersInput&) = default;
};

// Type 15.
struct GUTANoChangeFullInput {
  // Unlike type 14 there is no separate root member, so the checkpoint tree root is the one this
  // proof carries. No transition or statistics are stored either.
  MerkleProofCore<> checkpoint_tree_proof;
  vdata::VYNCheckpointLeafCompactWithStateRoots checkpoint_leaf;

  static constexpr std::string_view record_name = "GUTANoChangeFullInput";
  static constexpr auto fields() {
    using T = GUTANoChangeFullInput;
    return std::tuple{VYN_F(checkpoint_tree_proof), VYN_F(checkpoint_leaf)};
  }
  VYN_COMPACT_RECORD(GUTANoChangeFullInput)
  friend bool operator==(const GUTANoChangeFullInput&, const GUTANoChangeFullInput&) = default;
};

// Type 55.
struct VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple {
  // Where type 8 holds a plain checkpoint root per child, this type holds a proof per child, which
  // allows children made under different checkpoint roots to be joined.
  MerkleProofCore<> historical_checkpoint_proof_a;
  MerkleProofCore<> historical_checkpoint_proof_b;
  GUTAStats stats_a;
  GUTAStats stats_b;
  NCAProof nca_proof;

  // Sees only the simple form. The whitelist proofs live in the wrapper below and are out of its
  // reach.
  DataResult<void> check_witness() const;

  static constexpr std::string_view record_name = "VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple";
  static constexpr auto fields() {
    using T = VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple;
    return std::tuple{VYN_F(historical_checkpoint_proof_a), VYN_F(historical_checkpoint_proof_b), VYN_F(stats_a),
                      VYN_F(stats_b), VYN_F(nca_proof)};
  }
  VYN_COMPACT_RECORD(VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple)
  friend bool operator==(const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple&,
                         const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple&) = default;
};

// The type-55 input as proven: the simple form and each child's whitelist proof.
struct VerifyTwoGUTAProofUpgradeCheckpointStandardInput {
  // This wrapper declares neither fields() nor operator==, so unlike the simple form inside it, it
  // is not a compact record and cannot be compared with ==.
  VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple simple;
  MerkleProofCore<> guta_whitelist_proof_a;
  MerkleProofCore<> guta_whitelist_proof_b;

  GlobalUserTreeAggregatorHeader get_guta_header_b_ho() const;
};

// Type 56.
struct VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple {
  GlobalUserTreeAggregatorHeader guta_proof_header;
  std::vector<VHashOut> top_line_siblings;
  // The one addition over type 13. It supplies the checkpoint root of the new header, so that root
  // can differ from the one in guta_proof_header.
  MerkleProofCore<> historical_checkpoint_proof;

  // As for type 13, with the newer checkpoint tree root of the proof.
  GlobalUserTreeAggregatorHeader get_new_guta_header() const;

  static constexpr std::string_view record_name = "VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple";
  static constexpr auto fields() {
    using T = VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple;
    return std::tuple{VYN_F(guta_proof_header), VYN_F(top_line_siblings), VYN_F(historical_checkpoint_proof)};
  }
  VYN_COMPACT_RECORD(VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple)
  friend bool operator==(const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple&,
                         const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple&) = default;
};

}  // namespace vyn_data::guta::proof_input
