/*
 * Groups the witnesses a session needs from its start, through its contract calls, to its end cap.
 * The start input ties a fresh header to the checkpoint and user trees. Each later circuit input
 * pairs a proof of the previous step with the data of its own step, and a deferred call wraps the
 * standard call input and adds a pop proof. The fields() lists fix the JSON keys and their order,
 * so renaming or moving a member breaks the exchange with the proving service.
 */
#pragma once
// The witness records of the session step circuits, sent as JSON to the proving
// service; their JSON form is a wire format.

#include <tuple>

#include "vyn_crypto/common/witnesses/vrecursion.hpp"
#include "vyn_data/ups/end_cap.hpp"
#include "vyn_data/ups/header.hpp"
#include "vyn_data/zvk/method_call.hpp"

namespace vyn_data::ups {

using vyn_core::DeltaMerkleProofCore;
using vyn_crypto::common::AttestProofInTreeInput;
using vyn_crypto::common::AttestTreeAwareProofInTreeInput;

struct UPSStartStepInput {
  UserProvingSessionHeader ups_header;
  vdata::VYNCheckpointLeaf checkpoint_leaf;
  vdata::VYNCheckpointGlobalStateRoots state_roots;
  MerkleProofCore<> checkpoint_tree_proof;
  // Its value has to equal the hash of ups_header.session_start_context.start_session_user_leaf,
  // or is_consistent() returns false; take the proof and the leaf at the same checkpoint.
  MerkleProofCore<> user_tree_proof;

  // Both proofs verify and the user proof's value is the start leaf's hash.
  bool is_consistent() const;

  static constexpr std::string_view record_name = "UPSStartStepInput";
  static constexpr auto fields() {
    using T = UPSStartStepInput;
    return std::tuple{VYN_F(ups_header), VYN_F(checkpoint_leaf), VYN_F(state_roots), VYN_F(checkpoint_tree_proof),
                      VYN_F(user_tree_proof)};
  }
  friend bool operator==(const UPSStartStepInput&, const UPSStartStepInput&) = default;
};

struct VerifyPreviousUPSStepProofInProofTreeInput {
  AttestTreeAwareProofInTreeInput proof_attestation_witness;
  // Carried in full, not as its hash, since the next step needs the single roots and the count as
  // well as the vfhash() the previous proof commits to.
  UserProvingSessionHeader previous_step_header;
  MerkleProofCore<> ups_circuit_whitelist_merkle_proof;

  static constexpr std::string_view record_name = "VerifyPreviousUPSStepProofInProofTreeInput";
  static constexpr auto fields() {
    using T = VerifyPreviousUPSStepProofInProofTreeInput;
    return std::tuple{VYN_F(proof_attestation_witness), VYN_F(previous_step_header), VYN_F(ups_circuit_whitelist_merkle_proof)};
  }
  friend bool operator==(const VerifyPreviousUPSStepProofInProofTreeInput&, const VerifyPreviousUPSStepProofInProofTreeInput&) = default;
};

struct UPSCFCStandardStateDeltaInput {
  zvk::ZorvikCFCUserTransactionInputContext cfc_transaction_input_context;
  DeltaMerkleProofCore<> user_contract_tree_update_proof;
  // The two pivot proofs match the two debt roots kept in UserProvingSessionCurrentState; deferred
  // and inline debts live in separate trees, so the proofs cannot be swapped.
  MerkleProofCore<> deferred_tx_debt_pivot_proof;
  MerkleProofCore<> inline_tx_debt_pivot_proof;

  static constexpr std::string_view record_name = "UPSCFCStandardStateDeltaInput";
  static constexpr auto fields() {
    using T = UPSCFCStandardStateDeltaInput;
    return std::tuple{VYN_F(cfc_transaction_input_context), VYN_F(user_contract_tree_update_proof),
                      VYN_F(deferred_tx_debt_pivot_proof), VYN_F(inline_tx_debt_pivot_proof)};
  }
  friend bool operator==(const UPSCFCStandardStateDeltaInput&, const UPSCFCStandardStateDeltaInput&) = default;
};

struct UPSVerifyCFCStandardStepInput {
  // The compact leaf holds the statistics as a hash. It still hashes to the same value as the full
  // leaf in the start input, because VYNCheckpointLeaf::vfhash() goes through to_compact().
  vdata::VYNCheckpointLeafCompactWithStateRoots checkpoint_state;
  AttestTreeAwareProofInTreeInput verify_cfc_proof_input;
  // Two nested proofs: the function within its contract's function tree, and the contract leaf,
  // which holds that tree's root, within the contract tree.
  VYNContractFunctionInclusionProof cfc_inclusion_proof;
  UPSCFCStandardStateDeltaInput process_cfc_state_delta_input;

  static constexpr std::string_view record_name = "UPSVerifyCFCStandardStepInput";
  static constexpr auto fields() {
    using T = UPSVerifyCFCStandardStepInput;
    return std::tuple{VYN_F(checkpoint_state), VYN_F(verify_cfc_proof_input), VYN_F(cfc_inclusion_proof),
                      VYN_F(process_cfc_state_delta_input)};
  }
  friend bool operator==(const UPSVerifyCFCStandardStepInput&, const UPSVerifyCFCStandardStepInput&) = default;
};

struct UPSVerifyPopDeferredTxStepInput {
  UPSVerifyCFCStandardStepInput standard_cfc_verify_input;
  // A delta proof, because popping a deferred transaction changes the debt tree: it covers the
  // root before and after, where a plain Merkle proof covers a single root.
  DeltaMerkleProofCore<> ups_pop_deferred_tx_proof;

  static constexpr std::string_view record_name = "UPSVerifyPopDeferredTxStepInput";
  static constexpr auto fields() {
    using T = UPSVerifyPopDeferredTxStepInput;
    return std::tuple{VYN_F(standard_cfc_verify_input), VYN_F(ups_pop_deferred_tx_proof)};
  }
  friend bool operator==(const UPSVerifyPopDeferredTxStepInput&, const UPSVerifyPopDeferredTxStepInput&) = default;
};

struct UPSCFCStandardTransactionCircuitInput {
  VerifyPreviousUPSStepProofInProofTreeInput verify_previous_ups_step;
  // Nested one level less deep than in the deferred input. The inclusion proof is at
  // standard_cfc_step.cfc_inclusion_proof here, and at
  // deferred_tx_cfc_step.standard_cfc_verify_input.cfc_inclusion_proof there.
  UPSVerifyCFCStandardStepInput standard_cfc_step;

  static constexpr std::string_view record_name = "UPSCFCStandardTransactionCircuitInput";
  static constexpr auto fields() {
    using T = UPSCFCStandardTransactionCircuitInput;
    return std::tuple{VYN_F(verify_previous_ups_step), VYN_F(standard_cfc_step)};
  }
  friend bool operator==(const UPSCFCStandardTransactionCircuitInput&, const UPSCFCStandardTransactionCircuitInput&) = default;
};

struct UPSCFCDeferredTransactionCircuitInput {
  VerifyPreviousUPSStepProofInProofTreeInput verify_previous_ups_step;
  UPSVerifyPopDeferredTxStepInput deferred_tx_cfc_step;

  static constexpr std::string_view record_name = "UPSCFCDeferredTransactionCircuitInput";
  static constexpr auto fields() {
    using T = UPSCFCDeferredTransactionCircuitInput;
    return std::tuple{VYN_F(verify_previous_ups_step), VYN_F(deferred_tx_cfc_step)};
  }
  friend bool operator==(const UPSCFCDeferredTransactionCircuitInput&, const UPSCFCDeferredTransactionCircuitInput&) = default;
};

struct UPSEndCapFromProofTreeGadgetInput {
  // The JSON key ends in _input here, unlike verify_previous_ups_step in the two transaction
  // inputs, so code that reads the previous step by key must tell them apart.
  VerifyPreviousUPSStepProofInProofTreeInput verify_previous_ups_step_input;
  AttestProofInTreeInput verify_zk_signature_proof_input;
  VHashOut user_public_key_param;
  // Must be the nonce the user signed. The signature data puts it into the end leaf before
  // hashing, so another value gives a different session digest.
  GoldilocksField nonce;
  GoldilocksField slots_modified;
  VHashOut second_to_last_tx_hash_stack;

  static constexpr std::string_view record_name = "UPSEndCapFromProofTreeGadgetInput";
  static constexpr auto fields() {
    using T = UPSEndCapFromProofTreeGadgetInput;
    // The column spacing has no effect; the keys follow the tuple from left to right, row by row,
    // in the order the members are declared.
    return std::tuple{VYN_F(verify_previous_ups_step_input), VYN_F(verify_zk_signature_proof_input),
                      VYN_F(user_public_key_param),          VYN_F(nonce),
                      VYN_F(slots_modified),                 VYN_F(second_to_last_tx_hash_stack)};
  }
  friend bool operator==(const UPSEndCapFromProofTreeGadgetInput&, const UPSEndCapFromProofTreeGadgetInput&) = default;
};

}  // namespace vyn_data::ups
