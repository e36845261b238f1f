/*
 * Bundles the witness data of the checkpoint proving jobs into plain records that are serialised
 * through their fields() lists. Registrations and deployments each have a batch input built on
 * subtree append proofs. Their state transitions then meet the GUTA header in the type 40 input,
 * which the checkpoint transition nests as part_1_header. The partial record holds what the new
 * checkpoint leaf is computed from, and the type 32 input adds two Merkle proofs to it. Whoever
 * fills a record must keep its parts in agreement.
 */
#pragma once
// The inputs of the coordinator's checkpoint circuits and the native checkpoint leaf
// that the state transition proof appends.

#include <tuple>
#include <vector>

#include "vyn_crypto/hash/merkle/subtree_append.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::protocol::circuit_inputs {

using vyn_core::DeltaMerkleProofCore;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vyn_crypto::hash::AggStateTransition;
using SubtreeAppendProof = vyn_crypto::hash::SubtreeAppendProof<VHashOut>;

// Type 0.
struct VCAppendUserRegistrationTreeCircuitInput {
  VHashOut register_users_circuit_whitelist;
  // A list, where the deploy input has a single append proof, so one job can carry several
  // appends; their order is part of the encoded form.
  std::vector<SubtreeAppendProof> subtree_append_proofs;

  static constexpr std::string_view record_name = "VCAppendUserRegistrationTreeCircuitInput";
  static constexpr auto fields() {
    using T = VCAppendUserRegistrationTreeCircuitInput;
    // VYN_F turns the member name into the JSON key, so renaming a member changes the JSON form,
    // and reordering this tuple changes the compact bytes too.
    return std::tuple{VYN_F(register_users_circuit_whitelist), VYN_F(subtree_append_proofs)};
  }
  // Expands to encode() and decode() driven by fields(). A member missing from that list would be
  // lost in a round trip, while operator== would still compare it.
  VYN_COMPACT_RECORD(VCAppendUserRegistrationTreeCircuitInput)
  friend bool operator==(const VCAppendUserRegistrationTreeCircuitInput&, const VCAppendUserRegistrationTreeCircuitInput&) = default;
};

// Type 18.
struct VCBatchDeployContractsCircuitInput {
  VHashOut deploy_contract_circuit_whitelist;
  SubtreeAppendProof subtree_append_proof;
  // Whole leaves, not their hashes. The vfhash() of each takes 9 elements: 4 for the deployer, 4
  // for the function tree root and 1 for the state tree height.
  std::vector<vdata::VYNContractLeaf> contract_leaves;

  static constexpr std::string_view record_name = "VCBatchDeployContractsCircuitInput";
  static constexpr auto fields() {
    using T = VCBatchDeployContractsCircuitInput;
    return std::tuple{VYN_F(deploy_contract_circuit_whitelist), VYN_F(subtree_append_proof), VYN_F(contract_leaves)};
  }
  VYN_COMPACT_RECORD(VCBatchDeployContractsCircuitInput)
  friend bool operator==(const VCBatchDeployContractsCircuitInput&, const VCBatchDeployContractsCircuitInput&) = default;
};

// Type 40.
struct VCAggUserRegistartionDeployContractsGUTAInput {
  AggStateTransition register_users_state_transition;
  AggStateTransition deploy_contracts_state_transition;
  GlobalUserTreeAggregatorHeader guta_proof_header;

  static constexpr std::string_view record_name = "VCAggUserRegistartionDeployContractsGUTAInput";
  static constexpr auto fields() {
    using T = VCAggUserRegistartionDeployContractsGUTAInput;
    return std::tuple{VYN_F(register_users_state_transition), VYN_F(deploy_contracts_state_transition),
                      VYN_F(guta_proof_header)};
  }
  friend bool operator==(const VCAggUserRegistartionDeployContractsGUTAInput&, const VCAggUserRegistartionDeployContractsGUTAInput&) = default;
};

struct VCVYNCheckpointStateTransitionInputPartial {
  VCAggUserRegistartionDeployContractsGUTAInput part_1_header;
  // Statistics of the preceding checkpoint. The new random seed is chained from the old one, so
  // taking them from another checkpoint gives a different leaf.
  vdata::VYNCheckpointLeafStats old_stats;
  uint64_t block_time = 0;
  VHashOut final_random_seed_contribution;
  vdata::PMRewardCommitment pm_rewards_commitment;
  vdata::PMJobsCompletedStats pm_jobs_completed;

  // The leaf the type-32 proof appends: deposit and withdrawal roots empty (height 32),
  // the GUTA statistics as they are, the random seed chained from the old one.
  vdata::VYNCheckpointLeaf get_new_checkpoint_leaf() const;

  static constexpr std::string_view record_name = "VCVYNCheckpointStateTransitionInputPartial";
  static constexpr auto fields() {
    using T = VCVYNCheckpointStateTransitionInputPartial;
    return std::tuple{VYN_F(part_1_header), VYN_F(old_stats), VYN_F(block_time), VYN_F(final_random_seed_contribution),
                      VYN_F(pm_rewards_commitment), VYN_F(pm_jobs_completed)};
  }
  friend bool operator==(const VCVYNCheckpointStateTransitionInputPartial&, const VCVYNCheckpointStateTransitionInputPartial&) = default;
};

// Type 32.
struct VCVYNCheckpointStateTransitionInput {
  // Fill this before making the append proof: the leaf that proof appends comes from
  // get_new_checkpoint_leaf(), and a later change to the partial would leave the proof with an
  // outdated leaf.
  VCVYNCheckpointStateTransitionInputPartial partial;
  DeltaMerkleProofCore<> append_checkpoint_tree_proof;
  MerkleProofCore<> previous_checkpoint_proof;

  static constexpr std::string_view record_name = "VCVYNCheckpointStateTransitionInput";
  static constexpr auto fields() {
    using T = VCVYNCheckpointStateTransitionInput;
    return std::tuple{VYN_F(partial), VYN_F(append_checkpoint_tree_proof), VYN_F(previous_checkpoint_proof)};
  }
  friend bool operator==(const VCVYNCheckpointStateTransitionInput&, const VCVYNCheckpointStateTransitionInput&) = default;
};

}  // namespace vyn_data::protocol::circuit_inputs
