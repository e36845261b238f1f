/*
 * Defines plain records of hashes and Merkle proofs, each with a record name and a fields() list
 * through which generic record code can reach the members. The structs hold whatever they are
 * given: no constructor ties a proof's value or root to the hashes stored beside it, so that
 * agreement rests with the code that fills or reads them.
 */
#pragma once
// The native witnesses of the recursion-tree circuits: attestations that a proof sits in
// a proof tree, the public header of an aggregate, and the whitelist proofs of the five
// node circuits.

#include <string_view>
#include <tuple>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/error.hpp"

namespace vyn_crypto::common {

using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;

// The proof has a value and root of its own, so changing either hash here does not update it.
struct AttestProofInTreeInput {
  VHashOut fingerprint;
  VHashOut public_inputs_hash;
  MerkleProofCore<> inclusion_proof;

  static constexpr std::string_view record_name = "AttestProofInTreeInput";
  static constexpr auto fields() {
    using T = AttestProofInTreeInput;
    using vyn_core::record::field;
    // Names and pointers are paired by hand; two members of one type swapped here would still
    // compile and store each under the other's name.
    return std::tuple{field("fingerprint", &T::fingerprint), field("public_inputs_hash", &T::public_inputs_hash),
                      field("inclusion_proof", &T::inclusion_proof)};
  }
  friend bool operator==(const AttestProofInTreeInput&, const AttestProofInTreeInput&) = default;
};

// Not interchangeable with AttestProofInTreeInput: the hash has another field name and there is a
// second proof, so text written for one lacks fields the other lists.
struct AttestTreeAwareProofInTreeInput {
  VHashOut fingerprint;
  VHashOut inner_public_inputs_hash;
  // A complete proof with its own index, siblings and root, independent of those in
  // inclusion_proof.
  MerkleProofCore<> historical_root_proof;
  MerkleProofCore<> inclusion_proof;

  static constexpr std::string_view record_name = "AttestTreeAwareProofInTreeInput";
  static constexpr auto fields() {
    using T = AttestTreeAwareProofInTreeInput;
    using vyn_core::record::field;
    return std::tuple{field("fingerprint", &T::fingerprint), field("inner_public_inputs_hash", &T::inner_public_inputs_hash),
                      field("historical_root_proof", &T::historical_root_proof),
                      field("inclusion_proof", &T::inclusion_proof)};
  }
  friend bool operator==(const AttestTreeAwareProofInTreeInput&, const AttestTreeAwareProofInTreeInput&) = default;
};

// All three members have the same type, so a positional initialiser with start and end exchanged
// compiles without complaint; keep to the declared order.
struct VRecursionAggStandardHeader {
  VHashOut state_transition_start;
  VHashOut state_transition_end;
  VHashOut agg_circuit_whitelist_root;

  static constexpr std::string_view record_name = "VRecursionAggStandardHeader";
  static constexpr auto fields() {
    using T = VRecursionAggStandardHeader;
    using vyn_core::record::field;
    return std::tuple{field("state_transition_start", &T::state_transition_start),
                      field("state_transition_end", &T::state_transition_end),
                      field("agg_circuit_whitelist_root", &T::agg_circuit_whitelist_root)};
  }
  friend bool operator==(const VRecursionAggStandardHeader&, const VRecursionAggStandardHeader&) = default;
};

// One whitelist proof per node circuit shape. The two mixed shapes are mirror images and separate
// circuits, so left-leaf/right-aggregate cannot stand in for left-aggregate/right-leaf.
struct SimpleVTreeRecursionManagerInclusionProofs {
  MerkleProofCore<> single_leaf_circuit_merkle_proof;
  MerkleProofCore<> two_leaf_circuit_merkle_proof;
  MerkleProofCore<> two_agg_circuit_merkle_proof;
  MerkleProofCore<> left_leaf_right_agg_circuit_merkle_proof;
  MerkleProofCore<> left_agg_right_leaf_circuit_merkle_proof;
  // Stored apart from the root inside each of the five proofs and not derived from them. They
  // agree only if the code filling the record makes them agree.
  VHashOut circuit_whitelist_tree_root;

  static constexpr std::string_view record_name = "SimpleVTreeRecursionManagerInclusionProofs";
  static constexpr auto fields() {
    using T = SimpleVTreeRecursionManagerInclusionProofs;
    using vyn_core::record::field;
    return std::tuple{field("single_leaf_circuit_merkle_proof", &T::single_leaf_circuit_merkle_proof),
                      field("two_leaf_circuit_merkle_proof", &T::two_leaf_circuit_merkle_proof),
                      field("two_agg_circuit_merkle_proof", &T::two_agg_circuit_merkle_proof),
                      field("left_leaf_right_agg_circuit_merkle_proof", &T::left_leaf_right_agg_circuit_merkle_proof),
                      field("left_agg_right_leaf_circuit_merkle_proof", &T::left_agg_right_leaf_circuit_merkle_proof),
                      field("circuit_whitelist_tree_root", &T::circuit_whitelist_tree_root)};
  }
  // Compares whole proofs, siblings included, so two sets with the same whitelist root can still
  // be unequal.
  friend bool operator==(const SimpleVTreeRecursionManagerInclusionProofs&,
                         const SimpleVTreeRecursionManagerInclusionProofs&) = default;
};

}  // namespace vyn_crypto::common
