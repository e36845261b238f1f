#pragma once
// In-circuit forms of the rollup's state records. Each hash here equals the native
// record's vfhash element for element: native code and circuits compare them, so field
// order and target reservation order are binding (they also fix the fingerprints).

#include <array>
#include <string>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_rollup_circuit/gadgets/witness.hpp"

namespace vyn_rollup_circuit::gadgets::vdata {

using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using varnak2::WitnessWrite;
using vyn_common_circuit::hash::merkle::gadgets::MerkleProofGadget;
using vyn_core::VHashOut;

// Hn: the no-pad sponge with four outputs.
HashOutTarget hash_targets(CircuitBuilder& builder, std::span<const Target> inputs);
// H(a, b): the sponge over the eight elements, equal to the two-to-one compression.
HashOutTarget hash_two(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b);
void connect_hashes(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b);
HashOutTarget constant_hash(CircuitBuilder& builder, const VHashOut& h);
// The root of an all-zero tree of the given height, as constants.
HashOutTarget empty_tree_root_constant(CircuitBuilder& builder, size_t height);
void append_hash(std::vector<Target>& out, const HashOutTarget& h);
std::string targets_debug(std::span<const Target> ts);

struct VYNUserLeafGadget {
  HashOutTarget public_key;
  HashOutTarget user_state_tree_root;
  Target balance;
  Target nonce;
  Target last_checkpoint_id;
  Target event_index;
  Target user_id;

  static constexpr size_t NUM_TARGETS = 13;
  // 13 consecutive virtual targets in field order.
  static VYNUserLeafGadget create_virtual(CircuitBuilder& builder);
  static VYNUserLeafGadget from_targets(std::span<const Target> ts);
  std::vector<Target> to_targets() const;
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::vdata::VYNUserLeaf& leaf) const;
  std::string debug_string() const;
};

struct VYNContractLeafGadget {
  HashOutTarget deployer;
  HashOutTarget function_tree_root;
  Target state_tree_height;

  // 9 virtual targets; `state_tree_height` is constrained to 0..32.
  static VYNContractLeafGadget create_virtual(CircuitBuilder& builder);
  std::vector<Target> to_targets() const;
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::vdata::VYNContractLeaf& leaf) const;
};

struct PMJobsCompletedStatsGadget {
  Target deploy_contracts_completed;
  Target register_users_completed;
  Target gutas_completed;

  std::vector<Target> to_targets() const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_core::PMJobsCompletedStats& v) const;
  std::string debug_string() const;
};

struct PMRewardCommitmentGadget {
  HashOutTarget register_users_root;
  HashOutTarget gutas_root;
  HashOutTarget deploy_contracts_root;

  std::vector<Target> to_targets() const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_core::PMRewardCommitment& v) const;
  std::string debug_string() const;
};

struct VYNCheckpointLeafStatsGadget {
  Target fees_collected;
  Target user_ops_processed;
  Target total_transactions;
  Target slots_modified;
  PMJobsCompletedStatsGadget pm_jobs_completed;
  Target block_time;
  HashOutTarget random_seed;
  PMRewardCommitmentGadget pm_rewards_commitment;
  std::array<Target, 14> da_challenges_claimed;

  static constexpr size_t NUM_TARGETS = 38;
  // 38 consecutive virtual targets in field order.
  static VYNCheckpointLeafStatsGadget create_virtual(CircuitBuilder& builder);
  // The order of the native to_vfelts.
  std::vector<Target> to_targets() const;
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_core::VYNCheckpointLeafStats& v) const;
  std::string debug_string() const;
};

struct VYNCheckpointLeafGadget {
  HashOutTarget global_chain_root;
  VYNCheckpointLeafStatsGadget stats;

  // The chain root's 4 targets, then the stats' 38.
  static VYNCheckpointLeafGadget create_virtual(CircuitBuilder& builder);
  // H(global_chain_root, stats hash).
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::vdata::VYNCheckpointLeaf& v) const;
  std::string debug_string() const;
};

struct VYNCheckpointGlobalStateRootsGadget {
  HashOutTarget contract_tree_root;
  HashOutTarget deposit_tree_root;
  HashOutTarget user_tree_root;
  HashOutTarget withdrawal_tree_root;
  HashOutTarget user_registration_tree_root;

  static VYNCheckpointGlobalStateRootsGadget create_virtual(CircuitBuilder& builder);
  std::vector<Target> to_targets() const;
  // H(H(H(contract, deposit), H(user, withdrawal)), user_registration).
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_core::VYNCheckpointGlobalStateRoots& v) const;
  std::string debug_string() const;
};

// The compact checkpoint leaf whose chain root is, by construction, the hash of the
// state roots it carries.
struct VYNCheckpointLeafCompactWithStateRootsGadget {
  HashOutTarget global_chain_root;  // computed
  HashOutTarget stats_hash;
  VYNCheckpointGlobalStateRootsGadget global_state_roots;
  HashOutTarget checkpoint_leaf_hash;  // computed

  static VYNCheckpointLeafCompactWithStateRootsGadget add_virtual_to(CircuitBuilder& builder);
  RollupWitnessResult set_witness_params(WitnessWrite& witness, const vyn_core::VYNCheckpointGlobalStateRoots& roots,
                                         const VHashOut& stats_hash_value) const;
};

// A function of a deployed contract: the contract leaf in the contract tree, the
// function's fingerprint at an even index of its function tree, and the function's
// information leaf beside it.
struct VYNContractFunctionInclusionProofGadget {
  VYNContractLeafGadget contract_leaf;
  MerkleProofGadget contract_tree_proof;
  HashOutTarget contract_leaf_hash;
  MerkleProofGadget function_tree_proof;
  HashOutTarget function_fingerprint;
  Target function_info_0;
  Target function_info_1;
  Target function_info_1_low;
  Target function_info_1_high;

  static constexpr size_t CONTRACT_TREE_HEIGHT = 24;
  static constexpr size_t FUNCTION_TREE_HEIGHT = 16;

  static VYNContractFunctionInclusionProofGadget add_virtual_to(CircuitBuilder& builder);
  // Contract leaf, contract-tree proof, function-tree proof.
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::vdata::VYNContractLeaf& leaf,
                                  const vyn_core::MerkleProofCore<VHashOut>& contract_tree_proof_value,
                                  const vyn_core::MerkleProofCore<VHashOut>& function_tree_proof_value) const;
};

}  // namespace vyn_rollup_circuit::gadgets::vdata
