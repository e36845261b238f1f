#pragma once
// Jobs that do not aggregate end caps: new users registered into the global user tree
// (each proven from its registration-tree leaf, the user's empty leaf turned into a new
// user leaf, all under one node), and a block in which the user tree did not change.

#include <optional>
#include <vector>

#include "vyn_data/guta/proof_input.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"
#include "vyn_rollup_circuit/guta/verify.hpp"

namespace vyn_rollup_circuit::guta {

using GUTARegisterUserFullInput = vyn_data::guta::proof_input::GUTARegisterUserFullInput;
using vyn_rollup_circuit::gadgets::vdata::VYNCheckpointLeafCompactWithStateRootsGadget;
using vyn_rollup_circuit::gadgets::vdata::VYNUserLeafGadget;

struct GUTARegisterUserCoreGadget {
  VariableHeightDeltaMerkleProofOptGadget user_tree_delta_merkle_proof;
  HashOutTarget public_key;
  Target user_id;
  VYNUserLeafGadget new_user_leaf;
  HashOutTarget new_user_leaf_hash;
  size_t global_user_tree_height = 0;
  bool has_witness_public_key = false;

  static GUTARegisterUserCoreGadget add_virtual_to_with_public_key(CircuitBuilder& builder, size_t max_height,
                                                                   size_t global_user_tree_height,
                                                                   const VHashOut& default_user_state_root,
                                                                   std::optional<Target> height,
                                                                   const HashOutTarget& public_key);
};

struct GUTARegisterUserFullGadget {
  MerkleProofGadget user_registration_tree_merkle_proof;
  GUTARegisterUserCoreGadget core;
  HashOutTarget user_registration_tree_root;
  HashOutTarget old_root;
  HashOutTarget new_root;
  Target height;

  static GUTARegisterUserFullGadget add_virtual_to(CircuitBuilder& builder, size_t max_height,
                                                   size_t global_user_tree_height,
                                                   const VHashOut& default_user_state_root, std::optional<Target> height);
};

// Every real slot's registration tree root is `user_registration_tree_root`.
struct GUTARegisterUsersGadget {
  Target count;
  HashOutTarget user_registration_tree_root;
  Target height;
  SubTreeNodeStateTransitionGadget state_transition;
  std::vector<GUTARegisterUserFullGadget> users;

  // Fatal "must have non-zero number of users" without slots.
  static GUTARegisterUsersGadget add_virtual_to(CircuitBuilder& builder, size_t realm_height,
                                                size_t global_user_tree_height, const VHashOut& default_user_state_root,
                                                std::optional<Target> height, size_t num_users);
  // Slots past the inputs get a dummy registration of the dummy key and leaf hash.
  WitnessResult set_witness_params(WitnessWrite& witness, const std::vector<GUTARegisterUserFullInput>& inputs,
                                   const VHashOut& dummy_public_key, const VHashOut& dummy_leaf_hash) const;
};

// The latest checkpoint leaf proven under a checkpoint tree root, its registration tree
// root tied to the one the registrations are proven against: no registration that no
// checkpoint committed can be proven.
struct GUTARegistrationCheckpointGadget {
  MerkleProofGadget checkpoint_tree_proof;
  VYNCheckpointLeafCompactWithStateRootsGadget checkpoint_leaf;

  static GUTARegistrationCheckpointGadget add_virtual_to(CircuitBuilder& builder, size_t checkpoint_tree_height,
                                                         const HashOutTarget& checkpoint_tree_root,
                                                         const HashOutTarget& user_registration_tree_root);
  WitnessResult set_witness_params(WitnessWrite& witness, const MerkleProofCore<>& checkpoint_tree_proof,
                                   const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& leaf) const;
};

// The dummy registration's public key (1, 1, 1, 1) and its user leaf hash (user id 0).
VHashOut register_users_dummy_public_key();
VHashOut register_users_dummy_leaf_hash(const VHashOut& default_user_state_root);

// A child proof lifted to its line, then registrations in the node where it ended.
struct GUTARegisterUsersBatchGadget {
  VerifyGUTAProofToLineGadget verify_to_line;
  GUTARegisterUsersGadget register_users;
  GUTARegistrationCheckpointGadget registration_checkpoint;
  GlobalUserTreeAggregatorHeaderGadget new_guta_header;

  static GUTARegisterUsersBatchGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& child_common,
                                                     uint64_t cap_height, size_t realm_height,
                                                     size_t global_user_tree_height,
                                                     const VHashOut& default_user_state_root, size_t num_users,
                                                     size_t checkpoint_tree_height);
  WitnessResult set_witness_params(WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof,
                                   const GlobalUserTreeAggregatorHeader& header, const ProofWithPublicInputs& proof,
                                   const VerifierOnlyCircuitData& verifier_data,
                                   std::span<const VHashOut> top_line_siblings,
                                   const std::vector<GUTARegisterUserFullInput>& inputs,
                                   const VHashOut& default_user_state_root, const MerkleProofCore<>& checkpoint_tree_proof,
                                   const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_leaf) const;
};

struct GUTAOnlyRegisterUsersGadget {
  GUTARegisterUsersGadget register_users;
  GUTARegistrationCheckpointGadget registration_checkpoint;
  GlobalUserTreeAggregatorHeaderGadget new_guta_header;

  static GUTAOnlyRegisterUsersGadget add_virtual_to(CircuitBuilder& builder, const HashOutTarget& whitelist,
                                                    const HashOutTarget& checkpoint_tree_root, size_t realm_height,
                                                    size_t global_user_tree_height,
                                                    const VHashOut& default_user_state_root, size_t num_users,
                                                    size_t checkpoint_tree_height);
  WitnessResult set_witness_params(WitnessWrite& witness, const std::vector<GUTARegisterUserFullInput>& inputs,
                                   const VHashOut& default_user_state_root, const MerkleProofCore<>& checkpoint_tree_proof,
                                   const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_leaf) const;
};

// The root node of the user tree unchanged, from the latest checkpoint leaf.
struct GUTANoChangeGadget {
  MerkleProofGadget checkpoint_tree_proof;
  VYNCheckpointLeafCompactWithStateRootsGadget checkpoint_leaf;
  GlobalUserTreeAggregatorHeaderGadget new_guta_header;

  static GUTANoChangeGadget add_virtual_to(CircuitBuilder& builder, const HashOutTarget& whitelist,
                                           size_t checkpoint_tree_height);
  WitnessResult set_witness_params(WitnessWrite& witness, const MerkleProofCore<>& checkpoint_tree_proof,
                                   const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& leaf) const;
};

}  // namespace vyn_rollup_circuit::guta
