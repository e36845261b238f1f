#pragma once
// Gadgets of the session end cap: the compact result it publishes, the signature action
// the user signs, and the checks that close a session (fee burn last, no debt left, a
// larger nonce, a newer checkpoint, the user's signature in the session proof tree).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vyn_data/ups/end_cap.hpp"
#include "vyn_rollup_circuit/ups/gadgets.hpp"

namespace vyn_rollup_circuit::ups {

// The fee-burn call that ends every session.
inline constexpr uint64_t FEE_BURN_CONTRACT_ID = 0;
inline constexpr uint64_t FEE_BURN_METHOD_ID = 0xAE489A2F;
inline constexpr uint64_t FEE_BURN_AMOUNT = 5000000000;
// Absorbed last by the end-cap result hash.
inline constexpr uint64_t END_CAP_RESULT_CONSTANT = 24;
inline constexpr uint64_t END_CAP_SIGNATURE_TAG = vyn_data::ups::END_CAP_ACTION_TAG;
static_assert(END_CAP_SIGNATURE_TAG == 0x56594E45434150CF);

// The compact method call of the fee burn, as natively hashed.
vyn_data::zvk::ZVKProvingSessionCompactMethodCall fee_burn_call();

struct UPSEndCapResultCompactGadget {
  HashOutTarget start_user_leaf_hash;
  HashOutTarget end_user_leaf_hash;
  HashOutTarget checkpoint_tree_root_hash;
  Target user_id;

  // H(checkpoint root, Hn(user_id, start, end, 24)).
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_core::UPSEndCapResultCompact& v) const;
  std::string debug_string() const;
};

struct VYNSigActionTargets {
  Target network_id;
  Target user_id;
  Target domain_tag;
  Target nonce;
  HashOutTarget sig_action_hash;
  std::vector<Target> action_inputs;
};

struct VYNUserProvingSessionSignatureDataCompactGadget {
  HashOutTarget start_user_leaf_hash;
  HashOutTarget end_user_leaf_hash;
  HashOutTarget checkpoint_leaf_hash;
  HashOutTarget tx_hash_stack;
  Target tx_count;

  // Equal to the native signed hash of get_sig_action_for_user for the same values.
  VYNSigActionTargets get_sig_action_with_user_info(CircuitBuilder& builder, uint64_t network_id, Target user_id,
                                                    Target nonce,
                                                    const gadgets::vdata::SignContextGadget& sign_context) const;
};

// The end cap's statistics targets, in public-input order.
struct UPSEndCapStatsTargets {
  Target fees_collected;
  Target user_ops_processed;
  Target total_transactions;
  Target slots_modified;
};

struct UPSEndCapCoreResult {
  HashOutTarget start_user_leaf_hash;
  UPSEndCapResultCompactGadget result;
  UPSEndCapStatsTargets stats;
};

struct UPSEndCapCoreGadget {
  static UPSEndCapCoreResult enforce_signature_constraints(
      CircuitBuilder& builder, const UserProvingSessionHeaderGadget& last_header, const HashOutTarget& signature_value,
      const HashOutTarget& signature_fingerprint, const HashOutTarget& user_public_key_param, Target nonce,
      Target slots_modified, uint64_t network_id, const HashOutTarget& empty_deferred_root,
      const HashOutTarget& empty_inline_root, const HashOutTarget& second_to_last_tx_hash_stack);
};

struct UPSEndCapFromProofTreeGadget {
  VerifyPreviousUPSStepProofInProofTreeGadget verify_previous_ups_step;
  AttestProofInTreeGadget verify_signature_proof;
  HashOutTarget user_public_key_param;
  Target nonce;
  Target slots_modified;
  HashOutTarget second_to_last_tx_hash_stack;
  UPSEndCapCoreResult core;
  HashOutTarget proof_tree_root;

  static UPSEndCapFromProofTreeGadget add_virtual_to(CircuitBuilder& builder, size_t proof_tree_height,
                                                     size_t step_whitelist_height, uint64_t network_id);
  RollupWitnessResult set_witness_params(
      WitnessWrite& witness, const vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput& verify_previous_ups_step_input,
      const vyn_crypto::common::AttestProofInTreeInput& verify_zk_signature_proof_input,
      const VHashOut& user_public_key_param_value, field::GoldilocksField nonce_value,
      field::GoldilocksField slots_modified_value, const VHashOut& second_to_last_tx_hash_stack_value) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input) const;
};

}  // namespace vyn_rollup_circuit::ups
