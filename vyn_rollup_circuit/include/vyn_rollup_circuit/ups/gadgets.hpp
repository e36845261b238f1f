#pragma once
// Gadgets of the session step circuits: the start step, the check that the previous
// step's proof is in the session proof tree, and the contract-call step (the call's own
// proof, its state delta, and the pop of a deferred call).

#include <cstdint>
#include <utility>

#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"

namespace vyn_rollup_circuit::ups {

using gadgets::RollupWitnessResult;
using gadgets::vdata::UserProvingSessionHeaderGadget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using varnak2::WitnessWrite;
using vyn_common_circuit::hash::merkle::gadgets::DeltaMerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::HistoricalRootMerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::MerkleProofGadget;
using vyn_common_circuit::treeprover::vrecursion::AttestProofInTreeGadget;
using vyn_common_circuit::treeprover::vrecursion::AttestTreeAwareProofInTreeGadget;
using vyn_core::VHashOut;

// Height of the transaction debt trees.
inline constexpr size_t TX_DEBT_TREE_HEIGHT = 16;

// Fingerprint, inner public-inputs hash, inclusion proof, historical-root proof.
RollupWitnessResult set_tree_aware_attestation(WitnessWrite& witness, const AttestTreeAwareProofInTreeGadget& gadget,
                                               const vyn_crypto::common::AttestTreeAwareProofInTreeInput& input);

// The two debt roots a call starts from.
struct DebtRootsTargets {
  HashOutTarget deferred_tx_debt_tree_root;
  HashOutTarget inline_tx_debt_tree_root;
};

struct UPSStartStepGadget {
  UserProvingSessionHeaderGadget header_gadget;
  gadgets::vdata::VYNCheckpointLeafGadget checkpoint_leaf_gadget;
  gadgets::vdata::VYNCheckpointGlobalStateRootsGadget state_roots_gadget;
  MerkleProofGadget checkpoint_tree_proof;
  MerkleProofGadget user_tree_proof;

  static constexpr size_t CHECKPOINT_TREE_HEIGHT = 32;
  static constexpr size_t USER_TREE_HEIGHT = 24;

  static UPSStartStepGadget add_virtual_to(CircuitBuilder& builder);
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSStartStepInput& input) const;
};

// The previous step's proof is a leaf of the session proof tree, made by a circuit of the
// step whitelist, with public inputs H(earlier tree root, hash of its header).
struct VerifyPreviousUPSStepProofInProofTreeGadget {
  AttestTreeAwareProofInTreeGadget attestation;
  UserProvingSessionHeaderGadget previous_step_header;
  MerkleProofGadget ups_circuit_whitelist_merkle_proof;
  HashOutTarget proof_tree_root;
  HashOutTarget ups_step_circuit_whitelist_root;

  static VerifyPreviousUPSStepProofInProofTreeGadget add_virtual_to(CircuitBuilder& builder, size_t proof_tree_height,
                                                                    size_t step_whitelist_height);
  RollupWitnessResult set_witness(WitnessWrite& witness,
                                  const vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput& input) const;
};

struct UPSCFCStandardStateDeltaGadget {
  gadgets::vdata::ZorvikCFCUserTransactionCallStartContextGadget call_start_context;
  gadgets::vdata::ZorvikCFCUserTransactionEndContextGadget end_context;
  HashOutTarget session_start_context_hash;
  DeltaMerkleProofGadget user_contract_tree_update_proof;
  HistoricalRootMerkleProofGadget deferred_tx_debt_pivot_proof;
  HistoricalRootMerkleProofGadget inline_tx_debt_pivot_proof;
  HashOutTarget transaction_input_context_hash;
  Target contract_id;
  Target method_id;
  Target num_inputs;
  Target num_outputs;

  static constexpr size_t USER_CONTRACT_TREE_HEIGHT = 24;

  // The gadget and the step's new header.
  static std::pair<UPSCFCStandardStateDeltaGadget, UserProvingSessionHeaderGadget> add_virtual_to(
      CircuitBuilder& builder, const UserProvingSessionHeaderGadget& previous_header, const DebtRootsTargets& corrections,
      Target contract_state_tree_height);
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSCFCStandardStateDeltaInput& input) const;
};

// The call's own proof is in the session proof tree and was made by a registered
// function of a contract deployed at the session's checkpoint.
struct UPSVerifyCFCProofExistsAndValidGadget {
  gadgets::vdata::VYNCheckpointLeafCompactWithStateRootsGadget checkpoint;
  AttestTreeAwareProofInTreeGadget cfc_proof_attestation;
  gadgets::vdata::VYNContractFunctionInclusionProofGadget cfc_inclusion;
  HashOutTarget checkpoint_leaf_hash;
  HashOutTarget proof_tree_root;
  HashOutTarget fingerprint;
  HashOutTarget inner_public_inputs_hash;
  Target contract_id;
  Target method_id;
  Target num_inputs;
  Target num_outputs;

  static UPSVerifyCFCProofExistsAndValidGadget add_virtual_to(CircuitBuilder& builder, size_t proof_tree_height);
  RollupWitnessResult set_witness_params(WitnessWrite& witness,
                                         const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_state,
                                         const vyn_crypto::common::AttestTreeAwareProofInTreeInput& verify_cfc_proof_input,
                                         const vyn_data::ups::VYNContractFunctionInclusionProof& cfc_inclusion_proof) const;
};

struct UPSVerifyCFCStandardStepGadget {
  UPSVerifyCFCProofExistsAndValidGadget verify_cfc_proof;
  UPSCFCStandardStateDeltaGadget state_delta;
  UserProvingSessionHeaderGadget new_header;

  static UPSVerifyCFCStandardStepGadget add_virtual_to_with_corrections(
      CircuitBuilder& builder, const UserProvingSessionHeaderGadget& previous_header,
      const DebtRootsTargets& start_debt_roots, const HashOutTarget& proof_tree_root, size_t proof_tree_height);
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSVerifyCFCStandardStepInput& input) const;
};

// A call that pays off the deferred call stored at one leaf of the deferred debt tree.
struct UPSVerifyPopDeferredTxStepGadget {
  UPSVerifyCFCStandardStepGadget standard_cfc_step;
  DeltaMerkleProofGadget deferred_tx_pop_proof;

  static UPSVerifyPopDeferredTxStepGadget add_virtual_to(CircuitBuilder& builder,
                                                         const UserProvingSessionHeaderGadget& previous_header,
                                                         const HashOutTarget& current_proof_tree_root,
                                                         size_t proof_tree_height);
  RollupWitnessResult set_witness(WitnessWrite& witness,
                                  const vyn_data::ups::UPSVerifyPopDeferredTxStepInput& input) const;
};

}  // namespace vyn_rollup_circuit::ups
