/*
 * Closes a user session inside a circuit: it checks the last step, the user's signature proof and
 * the final header, then derives the result and stats that the end cap publishes.
 * UPSEndCapFromProofTreeGadget attests both proofs in one proof tree and hands the header,
 * signature hash and fingerprint to UPSEndCapCoreGadget. The core rebuilds the signed action from
 * the header's own targets, so the signature covers exactly the session that was proven. It also
 * requires empty debt trees and a closing fee burn.
 */
#include "vyn_rollup_circuit/ups/end_cap_gadgets.hpp"

#include <fmt/format.h>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_crypto/hash/utils.hpp"

namespace vyn_rollup_circuit::ups {

using field::GoldilocksField;
using F = GoldilocksField;
using gadgets::vdata::append_hash;
using gadgets::vdata::connect_hashes;
using gadgets::vdata::empty_tree_root_constant;
using gadgets::vdata::hash_targets;
using gadgets::vdata::hash_two;
using gadgets::vdata::VYNUserLeafGadget;

// Plain-value form of the call that the core gadget rebuilds from constants as the session's last
// one. The two must agree field by field, or the hash stack check fails. F::ONE is the number of
// inputs, matching the single entry in the array.
vyn_data::zvk::ZVKProvingSessionCompactMethodCall fee_burn_call() {
  const std::array<F, 1> inputs{F{FEE_BURN_AMOUNT}};
  return {F{FEE_BURN_CONTRACT_ID}, F{FEE_BURN_METHOD_ID}, F::ONE, vyn_crypto::hash::safe_hash_fixed_length(inputs)};
}

// ---- result ---------------------------------------------------------------------------

HashOutTarget UPSEndCapResultCompactGadget::to_hash(CircuitBuilder& builder) const {
  // Two layers: first H(user_id, start leaf hash, end leaf hash, constant), which is 1 + 4 + 4 + 1
  // = 10 elements, then H(checkpoint root, that hash). Code that recomputes the result outside the
  // circuit needs the same order.
  std::vector<Target> in{user_id};
  append_hash(in, start_user_leaf_hash);
  append_hash(in, end_user_leaf_hash);
  in.push_back(builder.constant(F{END_CAP_RESULT_CONSTANT}));
  const HashOutTarget h = hash_targets(builder, in);
  return hash_two(builder, checkpoint_tree_root_hash, h);
}

// For a gadget whose four targets are free inputs. The end cap path does not call it, since there
// the targets come from the header and the computed end leaf hash.
RollupWitnessResult UPSEndCapResultCompactGadget::set_witness(WitnessWrite& witness,
                                                              const vyn_core::UPSEndCapResultCompact& v) const {
  VYN_RW_TRY(witness.set_hash_target(start_user_leaf_hash, v.start_user_leaf_hash.hash));
  VYN_RW_TRY(witness.set_hash_target(end_user_leaf_hash, v.end_user_leaf_hash.hash));
  VYN_RW_TRY(witness.set_hash_target(checkpoint_tree_root_hash, v.checkpoint_tree_root_hash.hash));
  VYN_RW_TRY(witness.set_target(user_id, v.user_id));
  return {};
}

// Prints the targets, not the values a witness later gives them.
std::string UPSEndCapResultCompactGadget::debug_string() const {
  return fmt::format(
      "UPSEndCapResultCompactGadget {{ start_user_leaf_hash: {}, end_user_leaf_hash: {}, checkpoint_tree_root_hash: {}, "
      "user_id: {} }}",
      start_user_leaf_hash.to_debug_string(), end_user_leaf_hash.to_debug_string(),
      checkpoint_tree_root_hash.to_debug_string(), user_id.to_debug_string());
}

// ---- signature action -------------------------------------------------------------------

VYNSigActionTargets VYNUserProvingSessionSignatureDataCompactGadget::get_sig_action_with_user_info(
    CircuitBuilder& builder, uint64_t network_id, Target user_id, Target nonce,
    const gadgets::vdata::SignContextGadget& sign_context) const {
  // Builds what the user signs in two stages: an action hash over the session's outcome and sign
  // context, then an outer hash that adds network, user, tag and nonce. Signing code must follow
  // the same nesting and order.
  VYNSigActionTargets a;
  // Network and tag are circuit constants, so a signature made for one network does not fit an end
  // cap circuit built for another.
  a.network_id = builder.constant(F{network_id});
  a.domain_tag = builder.constant(F{END_CAP_SIGNATURE_TAG});
  a.user_id = user_id;
  a.nonce = nonce;

  const HashOutTarget h1 = hash_two(builder, start_user_leaf_hash, end_user_leaf_hash);
  // The count goes in front of the stack hash, so the signature fixes both how many calls ran and
  // which ones, in order.
  std::vector<Target> count_stack{tx_count};
  append_hash(count_stack, tx_hash_stack);
  const HashOutTarget h2 = hash_targets(builder, count_stack);
  // Joins the checkpoint leaf with the leaf change h1; h4 then adds the calls h2, so h4 stands for
  // start, end and everything run between them.
  const HashOutTarget h3 = hash_two(builder, checkpoint_leaf_hash, h1);
  const HashOutTarget h4 = hash_two(builder, h3, h2);

  append_hash(a.action_inputs, h4);
  const auto ctx = sign_context.to_targets();
  a.action_inputs.insert(a.action_inputs.end(), ctx.begin(), ctx.end());
  const HashOutTarget action = hash_targets(builder, a.action_inputs);

  // The order is network, user, tag, nonce, then the four elements of the action hash, eight in
  // all. It differs from the order in which the fields were filled above.
  std::vector<Target> signed_in{a.network_id, a.user_id, a.domain_tag, a.nonce};
  append_hash(signed_in, action);
  a.sig_action_hash = hash_targets(builder, signed_in);
  return a;
}

// ---- closing checks ---------------------------------------------------------------------

namespace {

// Constrains a > b over 32 bits.
void assert_greater_u32(CircuitBuilder& b, Target a, Target than) {
  // Computes a <= than and demands that it be false. For a = 5 and than = 4 the test gives 0 and
  // its negation 1, so it holds; for 4 and 4 the test gives 1 and the constraint fails, so
  // equality is refused.
  const varnak2::BoolTarget le = vyn_common_circuit::builder::is_less_than_or_equal_split(b, 32, a, than);
  b.connect(b.not_(le).target, b.one());
}

}  // namespace

// Adds the closing constraints over the last header and returns the public result. It creates no
// witness inputs of its own: the caller supplies targets for the nonce, the key parameter and the
// stack before the last call.
UPSEndCapCoreResult UPSEndCapCoreGadget::enforce_signature_constraints(
    CircuitBuilder& builder, const UserProvingSessionHeaderGadget& last_header, const HashOutTarget& signature_value,
    const HashOutTarget& signature_fingerprint, const HashOutTarget& user_public_key_param, Target nonce,
    Target slots_modified, uint64_t network_id, const HashOutTarget& empty_deferred_root,
    const HashOutTarget& empty_inline_root, const HashOutTarget& second_to_last_tx_hash_stack) {
  const auto& S = last_header.session_start_context;
  const auto& C = last_header.current_state;

  // Steps never change the nonce; the end cap moves it forward.
  builder.connect(C.user_leaf.nonce, S.start_session_user_leaf.nonce);
  // The new nonce must be larger but need not be the next one: from 4, both 5 and 9 pass, while 4
  // does not.
  assert_greater_u32(builder, nonce, C.user_leaf.nonce);

  // The end leaf is the session's current leaf with only the nonce replaced, so tree root, balance
  // and event index come straight from the proven steps.
  VYNUserLeafGadget end_leaf = C.user_leaf;
  end_leaf.nonce = nonce;
  const HashOutTarget end_leaf_hash = end_leaf.to_hash(builder);

  // A public key is H(fingerprint of the user's signature circuit, its key parameter).
  connect_hashes(builder, S.start_session_user_leaf.public_key, end_leaf.public_key);
  // Ties the signature proof to the account: its circuit fingerprint and the key parameter must
  // hash to the public key stored in the start leaf.
  connect_hashes(builder, S.start_session_user_leaf.public_key,
                 hash_two(builder, signature_fingerprint, user_public_key_param));
  builder.connect(end_leaf.user_id, S.start_session_user_leaf.user_id);

  // Takes its parts from the header rather than from fresh inputs, so the signed data cannot
  // differ from the proven session.
  const VYNUserProvingSessionSignatureDataCompactGadget sig_data{S.start_session_user_leaf_hash, end_leaf_hash,
                                                                 S.checkpoint_leaf_hash, C.tx_hash_stack, C.tx_count};
  // This holds the leaf before the nonce change; the new nonce enters the signed hash as its own
  // element and through the end leaf hash.
  const gadgets::vdata::SignContextGadget sign_context{S.checkpoint_tree_root, C.user_leaf};
  const VYNSigActionTargets action = sig_data.get_sig_action_with_user_info(
      builder, network_id, S.start_session_user_leaf.user_id, nonce, sign_context);
  // The signature proof's public inputs must be H(action hash, key parameter). A proof for another
  // action, nonce or key gives a different hash and fails here.
  connect_hashes(builder, signature_value, hash_two(builder, action.sig_action_hash, user_public_key_param));

  builder.connect(end_leaf.last_checkpoint_id, S.checkpoint_id);
  // Strictly later, so a leaf last stamped at checkpoint 7 cannot close another session at 7; the
  // earliest that passes is 8.
  assert_greater_u32(builder, S.checkpoint_id, S.start_session_user_leaf.last_checkpoint_id);

  // Both debt trees must be empty at the end, so deferred calls still waiting have to be popped by
  // earlier steps before the session can close.
  connect_hashes(builder, C.deferred_tx_debt_tree_root, empty_deferred_root);
  connect_hashes(builder, C.inline_tx_debt_tree_root, empty_inline_root);

  // At least one call besides the fee burn.
  assert_greater_u32(builder, C.tx_count, builder.one());

  // The last call of every session is the fee burn.
  const Target fee = builder.constant(F{FEE_BURN_AMOUNT});
  // The same fee target feeds the burn call's input hash and the fees in the stats, so the two
  // amounts cannot differ.
  const std::array<Target, 1> fee_inputs{fee};
  const gadgets::vdata::ZVKProvingSessionCompactMethodCallGadget burn{
      builder.constant(F{FEE_BURN_CONTRACT_ID}), builder.constant(F{FEE_BURN_METHOD_ID}), builder.one(),
      vyn_common_circuit::builder::safe_hash_fixed_length(builder, fee_inputs)};
  // Redoes the last push on the call stack. The witness gives the stack as it was before that
  // push, and only the right value combined with the burn call reproduces the header's stack.
  const HashOutTarget pushed = hash_two(builder, second_to_last_tx_hash_stack, burn.to_hash(builder));
  connect_hashes(builder, pushed, C.tx_hash_stack);

  UPSEndCapCoreResult r;
  r.start_user_leaf_hash = S.start_session_user_leaf_hash;
  r.result = UPSEndCapResultCompactGadget{S.start_session_user_leaf_hash, end_leaf_hash, S.checkpoint_tree_root,
                                          S.start_session_user_leaf.user_id};
  // One end cap counts as one user operation. The transaction count includes the fee burn, so two
  // calls and the burn give 3.
  r.stats = UPSEndCapStatsTargets{fee, builder.one(), C.tx_count, slots_modified};
  return r;
}

UPSEndCapFromProofTreeGadget UPSEndCapFromProofTreeGadget::add_virtual_to(CircuitBuilder& builder,
                                                                          size_t proof_tree_height,
                                                                          size_t step_whitelist_height,
                                                                          uint64_t network_id) {
  UPSEndCapFromProofTreeGadget g;
  // These four are inputs that the session header does not hold; the other targets come from the
  // attestations or are computed.
  g.user_public_key_param = builder.new_virtual_hash();
  g.nonce = builder.new_virtual_target();
  g.slots_modified = builder.new_virtual_target();
  g.second_to_last_tx_hash_stack = builder.new_virtual_hash();

  g.verify_previous_ups_step =
      VerifyPreviousUPSStepProofInProofTreeGadget::add_virtual_to(builder, proof_tree_height, step_whitelist_height);
  g.verify_signature_proof = AttestProofInTreeGadget::add_virtual_to(builder, proof_tree_height);
  // The signature proof and the last step must be leaves of one tree, so a single aggregate over
  // that tree can cover both.
  connect_hashes(builder, g.verify_signature_proof.root, g.verify_previous_ups_step.proof_tree_root);

  const HashOutTarget empty_deferred = empty_tree_root_constant(builder, TX_DEBT_TREE_HEIGHT);
  const HashOutTarget empty_inline = empty_tree_root_constant(builder, TX_DEBT_TREE_HEIGHT);
  g.core = UPSEndCapCoreGadget::enforce_signature_constraints(
      builder, g.verify_previous_ups_step.previous_step_header, g.verify_signature_proof.public_inputs_hash,
      g.verify_signature_proof.fingerprint, g.user_public_key_param, g.nonce, g.slots_modified, network_id,
      empty_deferred, empty_inline, g.second_to_last_tx_hash_stack);
  // Exposed for the end cap circuit, which connects it to the end state of the aggregate proof.
  g.proof_tree_root = g.verify_previous_ups_step.proof_tree_root;
  return g;
}

RollupWitnessResult UPSEndCapFromProofTreeGadget::set_witness_params(
    WitnessWrite& witness, const vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput& verify_previous_ups_step_input,
    const vyn_crypto::common::AttestProofInTreeInput& verify_zk_signature_proof_input,
    const VHashOut& user_public_key_param_value, F nonce_value, F slots_modified_value,
    const VHashOut& second_to_last_tx_hash_stack_value) const {
  // Fills just the free inputs and the two attestations. The end leaf, action hash and result
  // follow from these when the prover runs, and values that do not fit the constraints show up
  // there, not here.
  VYN_RW_TRY(witness.set_hash_target(user_public_key_param, user_public_key_param_value.hash));
  VYN_RW_TRY(witness.set_target(nonce, nonce_value));
  VYN_RW_TRY(verify_previous_ups_step.set_witness(witness, verify_previous_ups_step_input));
  VYN_RW_TRY(verify_signature_proof.set_witness(witness, verify_zk_signature_proof_input));
  VYN_RW_TRY(witness.set_target(slots_modified, slots_modified_value));
  VYN_RW_TRY(witness.set_hash_target(second_to_last_tx_hash_stack, second_to_last_tx_hash_stack_value.hash));
  return {};
}

RollupWitnessResult UPSEndCapFromProofTreeGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input) const {
  return set_witness_params(witness, input.verify_previous_ups_step_input, input.verify_zk_signature_proof_input,
                            input.user_public_key_param, input.nonce, input.slots_modified,
                            input.second_to_last_tx_hash_stack);
}

}  // namespace vyn_rollup_circuit::ups
