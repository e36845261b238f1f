/*
 * Builds the gadgets that carry a session header from one step to the next. The start gadget opens
 * a session from a checkpoint; each later step checks the previous step's proof, checks a call
 * proof against the contract tree, and derives the next header through the state delta. The
 * gadgets are joined by connecting their roots and hashes, so the witness may supply values freely
 * but they must all describe one session, one checkpoint and one proof tree. A deferred call
 * reuses the standard step, with a debt root from which the popped call is already removed.
 */
#include "vyn_rollup_circuit/ups/gadgets.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/hash/simple_hash_stack.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::ups {

using field::GoldilocksField;
using F = GoldilocksField;
using gadgets::vdata::append_hash;
using gadgets::vdata::connect_hashes;
using gadgets::vdata::empty_tree_root_constant;
using gadgets::vdata::hash_targets;
using gadgets::vdata::VYNUserLeafGadget;

namespace {

// General case for records. The plain overloads below win for hashes and field elements, which
// keeps those to a short single value in the log.
template <class T>
std::string pretty_json(const T& v) {
  return vyn_core::to_json_value(v).dump(2);
}
// A hash renders as its JSON text, a field element as its number.
std::string pretty_json(const VHashOut& h) { return "\"" + h.to_string() + "\""; }
// The canonical form gives the same text for equal field elements, whatever their internal
// representation.
std::string pretty_json(const F& f) { return std::to_string(f.to_canonical_u64()); }

// Checked before each log call because its arguments are evaluated first; without it, whole
// records would be turned into JSON even when debug output is off.
bool debug_on() { return spdlog::should_log(spdlog::level::debug); }

}  // namespace

// Shared by the previous step check and the call proof check, which both attest a proof together
// with an older root of the proof tree. The attestation's root is not written here, as the input
// brings it only through its two Merkle proofs.
RollupWitnessResult set_tree_aware_attestation(WitnessWrite& witness, const AttestTreeAwareProofInTreeGadget& gadget,
                                               const vyn_crypto::common::AttestTreeAwareProofInTreeInput& input) {
  VYN_RW_TRY(witness.set_hash_target(gadget.fingerprint, input.fingerprint.hash));
  VYN_RW_TRY(witness.set_hash_target(gadget.inner_public_inputs_hash, input.inner_public_inputs_hash.hash));
  VYN_RW_TRY(gadget.inclusion_proof.set_witness_proof(witness, input.inclusion_proof));
  VYN_RW_TRY(gadget.historical_root_proof.set_witness_proof_core(witness, input.historical_root_proof));
  return {};
}

// ---- start step ---------------------------------------------------------------------

UPSStartStepGadget UPSStartStepGadget::add_virtual_to(CircuitBuilder& builder) {
  // Creates all parts with free targets, then links them from the outside in: checkpoint tree,
  // checkpoint leaf, state roots, user tree, user leaf. The start leaf is thereby traced back to
  // the checkpoint root in the header.
  UPSStartStepGadget g;
  g.header_gadget = UserProvingSessionHeaderGadget::add_virtual_to(builder);
  g.checkpoint_leaf_gadget = gadgets::vdata::VYNCheckpointLeafGadget::create_virtual(builder);
  g.state_roots_gadget = gadgets::vdata::VYNCheckpointGlobalStateRootsGadget::create_virtual(builder);
  g.checkpoint_tree_proof = MerkleProofGadget::add_virtual_to(builder, CHECKPOINT_TREE_HEIGHT);
  g.user_tree_proof = MerkleProofGadget::add_virtual_to(builder, USER_TREE_HEIGHT);
  if (debug_on())
    spdlog::debug("🏁 UPS Start - header_gadget: {}, checkpoint_leaf_gadget: {}, state_roots_gadget: {}",
                  g.header_gadget.debug_string(), g.checkpoint_leaf_gadget.debug_string(),
                  g.state_roots_gadget.debug_string());

  const auto& start = g.header_gadget.session_start_context;
  connect_hashes(builder, g.checkpoint_tree_proof.root, start.checkpoint_tree_root);
  connect_hashes(builder, g.checkpoint_tree_proof.value, start.checkpoint_leaf_hash);
  // Fixes the position as well as the content, so the leaf is the one at checkpoint_id and not
  // some other leaf of the same tree.
  builder.connect(g.checkpoint_tree_proof.index, start.checkpoint_id);

  // Opens the leaf hash to reach the global chain root, which the next link opens again to reach
  // the user tree root.
  connect_hashes(builder, g.checkpoint_leaf_gadget.to_hash(builder), start.checkpoint_leaf_hash);
  connect_hashes(builder, g.state_roots_gadget.to_hash(builder), g.checkpoint_leaf_gadget.global_chain_root);

  connect_hashes(builder, g.user_tree_proof.root, g.state_roots_gadget.user_tree_root);
  connect_hashes(builder, g.user_tree_proof.value, start.start_session_user_leaf_hash);
  // The index is the user id, so a session cannot start from another user's leaf.
  builder.connect(g.user_tree_proof.index, start.start_session_user_leaf.user_id);

  // The session opens with the start leaf stamped with the session's checkpoint.
  VYNUserLeafGadget stamped = start.start_session_user_leaf;
  // Later steps leave this field alone, and the end cap relies on it when it compares the leaf's
  // last_checkpoint_id with the session's checkpoint.
  stamped.last_checkpoint_id = start.checkpoint_id;
  const auto& current = g.header_gadget.current_state;
  // One comparison of hashes fixes all hashed leaf fields at once, so the session opens with no
  // change but the stamp.
  connect_hashes(builder, stamped.to_hash(builder), current.user_leaf.to_hash(builder));

  const HashOutTarget empty_debt = empty_tree_root_constant(builder, TX_DEBT_TREE_HEIGHT);
  connect_hashes(builder, current.deferred_tx_debt_tree_root, empty_debt);
  connect_hashes(builder, current.inline_tx_debt_tree_root, empty_debt);
  // The root of a tree of height 0 is the empty leaf value, which serves as the bottom of the call
  // stack. The first call is pushed on top of it.
  connect_hashes(builder, current.tx_hash_stack, empty_tree_root_constant(builder, 0));
  builder.connect(current.tx_count, builder.zero());
  return g;
}

RollupWitnessResult UPSStartStepGadget::set_witness(WitnessWrite& witness,
                                                    const vyn_data::ups::UPSStartStepInput& input) const {
  if (debug_on())
    spdlog::debug("🏁 UPS Start set_witness - user_leaf: {}, checkpoint_leaf: {}, checkpoint_tree_root: {}",
                  pretty_json(input.ups_header.current_state.user_leaf), pretty_json(input.checkpoint_leaf),
                  pretty_json(input.ups_header.session_start_context.checkpoint_tree_root));
  // The header, leaf, roots and both tree proofs are written separately although they share
  // values. An input whose parts disagree therefore breaks a constraint rather than being
  // corrected here.
  VYN_RW_TRY(header_gadget.set_witness(witness, input.ups_header));
  // The leaf gadget is filled in two parts, its global chain root here and its stats next, since
  // both are needed to open the leaf hash.
  VYN_RW_TRY(witness.set_hash_target(checkpoint_leaf_gadget.global_chain_root, input.checkpoint_leaf.global_chain_root.hash));
  VYN_RW_TRY(checkpoint_leaf_gadget.stats.set_witness(witness, input.checkpoint_leaf.stats));
  VYN_RW_TRY(state_roots_gadget.set_witness(witness, input.state_roots));
  VYN_RW_TRY(checkpoint_tree_proof.set_witness_proof(witness, input.checkpoint_tree_proof));
  VYN_RW_TRY(user_tree_proof.set_witness_proof(witness, input.user_tree_proof));
  return {};
}

// ---- previous step ------------------------------------------------------------------

VerifyPreviousUPSStepProofInProofTreeGadget VerifyPreviousUPSStepProofInProofTreeGadget::add_virtual_to(
    CircuitBuilder& builder, size_t proof_tree_height, size_t step_whitelist_height) {
  // Proves that the given header came from an accepted step circuit: the attested proof's
  // fingerprint must be in the whitelist, and its inner public inputs must be the header's hash.
  VerifyPreviousUPSStepProofInProofTreeGadget g;
  g.attestation = AttestTreeAwareProofInTreeGadget::add_virtual_to(builder, proof_tree_height);
  g.previous_step_header = UserProvingSessionHeaderGadget::add_virtual_to(builder);
  g.ups_circuit_whitelist_merkle_proof = MerkleProofGadget::add_virtual_to(builder, step_whitelist_height);

  connect_hashes(builder, g.attestation.fingerprint, g.ups_circuit_whitelist_merkle_proof.value);
  // The whitelist root is read from the header itself, so alone this shows only that step and
  // header agree. The end cap later fixes that root to a constant.
  connect_hashes(builder, g.previous_step_header.ups_step_circuit_whitelist_root,
                 g.ups_circuit_whitelist_merkle_proof.root);
  // Without this link the header would be an unproven claim; with it, its hash must be the one the
  // previous step published beside its tree root.
  connect_hashes(builder, g.previous_step_header.to_hash(builder), g.attestation.inner_public_inputs_hash);
  // Other names for targets already constrained above, so callers can connect to the roots without
  // knowing the gadgets inside.
  g.proof_tree_root = g.attestation.root;
  g.ups_step_circuit_whitelist_root = g.ups_circuit_whitelist_merkle_proof.root;
  return g;
}

RollupWitnessResult VerifyPreviousUPSStepProofInProofTreeGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput& input) const {
  // The attestation input and the header are given apart; they fit only if the header hashes to
  // the attestation's inner public inputs.
  VYN_RW_TRY(set_tree_aware_attestation(witness, attestation, input.proof_attestation_witness));
  VYN_RW_TRY(previous_step_header.set_witness(witness, input.previous_step_header));
  VYN_RW_TRY(ups_circuit_whitelist_merkle_proof.set_witness_proof(witness, input.ups_circuit_whitelist_merkle_proof));
  return {};
}

// ---- state delta --------------------------------------------------------------------

std::pair<UPSCFCStandardStateDeltaGadget, UserProvingSessionHeaderGadget> UPSCFCStandardStateDeltaGadget::add_virtual_to(
    CircuitBuilder& builder, const UserProvingSessionHeaderGadget& previous_header, const DebtRootsTargets& corrections,
    Target contract_state_tree_height) {
  if (debug_on())
    spdlog::debug("📊 UPS CFC Standard State Delta - start context: {}, contract_state_tree_height: {}",
                  previous_header.session_start_context.debug_string(), contract_state_tree_height.to_debug_string());
  // Applies one call to the previous header. The contexts and Merkle proofs are free inputs, the
  // links below tie them to the old state, and the next header is assembled from the linked
  // targets.
  UPSCFCStandardStateDeltaGadget g;
  g.call_start_context = gadgets::vdata::ZorvikCFCUserTransactionCallStartContextGadget::create_virtual(builder);
  g.end_context = gadgets::vdata::ZorvikCFCUserTransactionEndContextGadget::create_virtual(builder);
  g.session_start_context_hash = previous_header.session_start_context_hash;
  g.user_contract_tree_update_proof = DeltaMerkleProofGadget::add_virtual_to(builder, USER_CONTRACT_TREE_HEIGHT);
  // Each pivot proof relates an older root of a debt tree to its current one, so growth during the
  // call can be shown without listing the entries.
  g.deferred_tx_debt_pivot_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(builder, TX_DEBT_TREE_HEIGHT);
  g.inline_tx_debt_pivot_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(builder, TX_DEBT_TREE_HEIGHT);
  // This hash joins the session start with the call's start and end contexts. The standard step
  // requires the call proof to carry the same hash, which is what makes the contexts below proven
  // and not just claimed.
  g.transaction_input_context_hash = gadgets::vdata::hash_transaction_input_context(
      builder, g.session_start_context_hash, g.call_start_context, g.end_context);

  const auto& prev_leaf = previous_header.current_state.user_leaf;
  const auto& call = g.call_start_context;
  const auto& end = g.end_context;
  const auto& update = g.user_contract_tree_update_proof;

  // The update must start from the user's current contract tree, and the call context must name
  // that same root, so call and update speak of one state.
  connect_hashes(builder, update.old_root, prev_leaf.user_state_tree_root);
  connect_hashes(builder, call.start_user_contract_tree_root, prev_leaf.user_state_tree_root);
  // The leaf that changes sits at the called contract's id, so a call can replace only its own
  // contract's state root.
  builder.connect(update.index, call.call_data.contract_id);

  // An empty user-contract leaf stands for the empty state tree of the contract's height.
  std::vector<HashOutTarget> empty_roots;
  // Room for heights 0 to 32, which makes 33 entries; the position in the list is the height.
  empty_roots.reserve(33);
  for (size_t k = 0; k <= 32; ++k) empty_roots.push_back(empty_tree_root_constant(builder, k));
  // The height is a target, unknown while the circuit is built, so all candidates are present and
  // one is selected: height 5 picks entry 5, the empty root of a tree of height 5.
  const HashOutTarget empty_state_root =
      vyn_common_circuit::builder::select_in_hash_array(builder, empty_roots, contract_state_tree_height);
  const HashOutTarget start_root =
      vyn_common_circuit::builder::state_root_of_leaf(builder, update.old_value, empty_state_root);
  // The call must begin from the root that the old leaf stands for. For a contract the user has
  // not touched yet, that is the empty root chosen above and not the empty leaf value.
  for (size_t i = 0; i < 4; ++i) builder.connect(call.start_contract_state_tree_root.elements[i], start_root.elements[i]);
  // The root the call ends with becomes the new leaf, and update.new_root then carries it into the
  // next user leaf.
  connect_hashes(builder, end.end_contract_state_tree_root, update.new_value);

  builder.connect(call.start_user_balance, prev_leaf.balance);
  builder.connect(call.start_user_event_index, prev_leaf.event_index);
  // Calls with spending or events are not accepted by this step. This is why the next leaf can
  // take over the starting balance and event index unchanged.
  const Target zero = builder.zero();
  builder.connect(end.total_balance_spent, zero);
  builder.connect(end.total_events_emitted, zero);

  // The call starts from the corrected root, not directly from the previous header's. After a pop
  // the two differ; in a standard step they are equal.
  connect_hashes(builder, call.start_deferred_tx_debt_tree_root, corrections.deferred_tx_debt_tree_root);
  connect_hashes(builder, call.start_deferred_tx_debt_tree_root, g.deferred_tx_debt_pivot_proof.historical_root);
  // Deferred calls the call adds go after the pivot.
  connect_hashes(builder, end.end_deferred_tx_debt_tree_root, g.deferred_tx_debt_pivot_proof.root);
  connect_hashes(builder, corrections.inline_tx_debt_tree_root, g.inline_tx_debt_pivot_proof.historical_root);
  // Old and current root must be equal, so a call cannot add inline debt.
  connect_hashes(builder, g.inline_tx_debt_pivot_proof.historical_root, g.inline_tx_debt_pivot_proof.root);

  const auto& prev_state = previous_header.current_state;
  gadgets::vdata::UserProvingSessionCurrentStateGadget next;
  // Computes 1 * tx_count * 1 + 1 * 1, so a count of 3 becomes 4.
  next.tx_count = builder.arithmetic(F::ONE, F::ONE, prev_state.tx_count, builder.one(), builder.one());
  // Pushes the call data onto the previous stack, so the top depends on every call so far and
  // their order. Count and stack must advance together, because the signature covers both.
  vyn_common_circuit::hash::SimpleHashStackGadget stack{prev_state.tx_hash_stack};
  stack.push_hashable(builder, call.call_data);
  next.tx_hash_stack = stack.top;

  // Starts as a copy, so fields not replaced below, such as the nonce and last_checkpoint_id, pass
  // through the step untouched.
  next.user_leaf = prev_leaf;
  next.user_leaf.user_state_tree_root = update.new_root;
  next.user_leaf.balance = call.start_user_balance;
  next.user_leaf.event_index = call.start_user_event_index;
  const auto& start_leaf = previous_header.session_start_context.start_session_user_leaf;
  // User id and key are compared with the leaf from the session's start, so no step can move the
  // session to another account.
  builder.connect(start_leaf.user_id, next.user_leaf.user_id);
  connect_hashes(builder, start_leaf.public_key, next.user_leaf.public_key);

  // Deferred debt takes the root after the call, which includes calls it added. A pop in the next
  // deferred step starts from this root.
  next.deferred_tx_debt_tree_root = end.end_deferred_tx_debt_tree_root;
  next.inline_tx_debt_tree_root = g.inline_tx_debt_pivot_proof.historical_root;

  // Exposed for the standard step, which compares these four with what the contract tree says
  // about the proven function.
  g.contract_id = call.call_data.contract_id;
  g.method_id = call.call_data.method_id;
  g.num_inputs = call.call_data.inputs_length;
  g.num_outputs = end.outputs_length;

  // The whitelist root and start context are passed on as the same targets, so they stay the same
  // through all call steps.
  UserProvingSessionHeaderGadget new_header = UserProvingSessionHeaderGadget::from_parts(
      builder, previous_header.ups_step_circuit_whitelist_root, previous_header.session_start_context, next);
  return {std::move(g), std::move(new_header)};
}

RollupWitnessResult UPSCFCStandardStateDeltaGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSCFCStandardStateDeltaInput& input) const {
  const auto& ctx = input.cfc_transaction_input_context;
  if (debug_on())
    spdlog::debug("📊 UPS CFC Standard State Delta set_witness - contract_id: {}, start_contract_root: {}, end_contract_root: {}",
                  pretty_json(ctx.transaction_call_start_ctx.call_data.contract_id),
                  pretty_json(ctx.transaction_call_start_ctx.start_contract_state_tree_root),
                  pretty_json(ctx.transaction_end_ctx.end_contract_state_tree_root));
  // Writes both contexts and the three tree proofs. The next header needs no input of its own, as
  // its parts come from these targets and from the previous header.
  VYN_RW_TRY(call_start_context.set_witness(witness, ctx.transaction_call_start_ctx));
  VYN_RW_TRY(end_context.set_witness(witness, ctx.transaction_end_ctx));
  VYN_RW_TRY(user_contract_tree_update_proof.set_witness_proof(witness, input.user_contract_tree_update_proof));
  VYN_RW_TRY(deferred_tx_debt_pivot_proof.set_witness_proof_core(witness, input.deferred_tx_debt_pivot_proof));
  VYN_RW_TRY(inline_tx_debt_pivot_proof.set_witness_proof_core(witness, input.inline_tx_debt_pivot_proof));
  return {};
}

// ---- call proof check -----------------------------------------------------------------

UPSVerifyCFCProofExistsAndValidGadget UPSVerifyCFCProofExistsAndValidGadget::add_virtual_to(CircuitBuilder& builder,
                                                                                            size_t proof_tree_height) {
  // Shows that a call proof is in the proof tree and that its circuit is a registered function of
  // a contract in the checkpoint's contract tree. The caller still has to tie the checkpoint, tree
  // root and inputs hash to its session.
  UPSVerifyCFCProofExistsAndValidGadget g;
  g.cfc_proof_attestation = AttestTreeAwareProofInTreeGadget::add_virtual_to(builder, proof_tree_height);
  g.checkpoint = gadgets::vdata::VYNCheckpointLeafCompactWithStateRootsGadget::add_virtual_to(builder);
  g.cfc_inclusion = gadgets::vdata::VYNContractFunctionInclusionProofGadget::add_virtual_to(builder);
  // Takes the contract tree from the checkpoint's state roots, so a contract must already be in
  // that checkpoint to be called.
  connect_hashes(builder, g.cfc_inclusion.contract_tree_proof.root, g.checkpoint.global_state_roots.contract_tree_root);
  // The proof must come from the very circuit that the contract lists for this function; a valid
  // proof of another circuit fails here.
  connect_hashes(builder, g.cfc_inclusion.function_fingerprint, g.cfc_proof_attestation.fingerprint);

  g.checkpoint_leaf_hash = g.checkpoint.checkpoint_leaf_hash;
  g.proof_tree_root = g.cfc_proof_attestation.root;
  g.fingerprint = g.cfc_proof_attestation.fingerprint;
  g.inner_public_inputs_hash = g.cfc_proof_attestation.inner_public_inputs_hash;
  // The contract id is the leaf's position in the contract tree, so it follows from the inclusion
  // proof and is not a separate claim.
  g.contract_id = g.cfc_inclusion.contract_tree_proof.index;
  g.method_id = g.cfc_inclusion.function_info_0;
  // Input and output counts share one packed element of the function entry: the low part gives the
  // inputs, the high part the outputs.
  g.num_inputs = g.cfc_inclusion.function_info_1_low;
  g.num_outputs = g.cfc_inclusion.function_info_1_high;
  return g;
}

RollupWitnessResult UPSVerifyCFCProofExistsAndValidGadget::set_witness_params(
    WitnessWrite& witness, const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_state,
    const vyn_crypto::common::AttestTreeAwareProofInTreeInput& verify_cfc_proof_input,
    const vyn_data::ups::VYNContractFunctionInclusionProof& cfc_inclusion_proof) const {
  // The checkpoint is given by its state roots and the hash of its stats, as the stats themselves
  // play no part in checking a call.
  VYN_RW_TRY(checkpoint.set_witness_params(witness, checkpoint_state.global_state_roots,
                                           checkpoint_state.checkpoint_leaf.stats_hash));
  VYN_RW_TRY(set_tree_aware_attestation(witness, cfc_proof_attestation, verify_cfc_proof_input));
  const auto& contract = cfc_inclusion_proof.contract_inclusion_proof;
  VYN_RW_TRY(cfc_inclusion.set_witness(witness, contract.contract_leaf, contract.contract_tree_merkle_proof,
                                       cfc_inclusion_proof.contract_function_merkle_proof));
  return {};
}

// ---- standard step --------------------------------------------------------------------

UPSVerifyCFCStandardStepGadget UPSVerifyCFCStandardStepGadget::add_virtual_to_with_corrections(
    CircuitBuilder& builder, const UserProvingSessionHeaderGadget& previous_header,
    const DebtRootsTargets& start_debt_roots, const HashOutTarget& proof_tree_root, size_t proof_tree_height) {
  if (debug_on())
    spdlog::debug("⚙️ UPS CFC Standard - current_proof_tree_root: {}, user_leaf: {}", proof_tree_root.to_debug_string(),
                  previous_header.current_state.user_leaf.debug_string());
  // Joins the call proof check with the state delta: the first says which function was proven, the
  // second what it does to the header, and the links below make both speak of the same call.
  UPSVerifyCFCStandardStepGadget g;
  g.verify_cfc_proof = UPSVerifyCFCProofExistsAndValidGadget::add_virtual_to(builder, proof_tree_height);
  const auto& check = g.verify_cfc_proof;
  // Contracts are looked up in the checkpoint the session started from, so all steps use one fixed
  // view of them.
  connect_hashes(builder, check.checkpoint_leaf_hash, previous_header.session_start_context.checkpoint_leaf_hash);
  // The call proof and the previous step's proof must be in the same tree, whose root the step
  // circuit publishes.
  connect_hashes(builder, check.proof_tree_root, proof_tree_root);

  // The state tree height comes from the contract leaf proven by the inclusion check, so the
  // witness cannot pick a height to get another empty root.
  auto [delta, header] = UPSCFCStandardStateDeltaGadget::add_virtual_to(
      builder, previous_header, start_debt_roots, check.cfc_inclusion.contract_leaf.state_tree_height);
  g.state_delta = std::move(delta);
  g.new_header = std::move(header);

  // The central link: the proof's inner public inputs must be the hash of the contexts that the
  // delta used. A proof with other inputs or another end state does not match.
  connect_hashes(builder, check.inner_public_inputs_hash, g.state_delta.transaction_input_context_hash);
  // Ids and counts are compared too, since the inputs hash alone does not show that the proven
  // function is the one named in the call data.
  builder.connect(check.contract_id, g.state_delta.contract_id);
  builder.connect(check.method_id, g.state_delta.method_id);
  builder.connect(check.num_inputs, g.state_delta.num_inputs);
  builder.connect(check.num_outputs, g.state_delta.num_outputs);
  return g;
}

RollupWitnessResult UPSVerifyCFCStandardStepGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSVerifyCFCStandardStepInput& input) const {
  if (debug_on())
    spdlog::debug("⚙️ UPS CFC Standard set_witness - checkpoint_state: {}, cfc_inclusion_proof: {}",
                  pretty_json(input.checkpoint_state),
                  pretty_json(input.cfc_inclusion_proof.contract_inclusion_proof.contract_leaf));
  // The call check and the delta take separate inputs for the same call; proving fails unless they
  // agree on ids, counts and the context hash.
  VYN_RW_TRY(verify_cfc_proof.set_witness_params(witness, input.checkpoint_state, input.verify_cfc_proof_input,
                                                 input.cfc_inclusion_proof));
  return state_delta.set_witness(witness, input.process_cfc_state_delta_input);
}

// ---- deferred pop ---------------------------------------------------------------------

UPSVerifyPopDeferredTxStepGadget UPSVerifyPopDeferredTxStepGadget::add_virtual_to(
    CircuitBuilder& builder, const UserProvingSessionHeaderGadget& previous_header,
    const HashOutTarget& current_proof_tree_root, size_t proof_tree_height) {
  const auto& prev_state = previous_header.current_state;
  if (debug_on())
    spdlog::debug("🔄 UPS Pop Deferred TX - current_proof_tree_root: {}, deferred_tx_debt_tree_root: {}",
                  current_proof_tree_root.to_debug_string(), prev_state.deferred_tx_debt_tree_root.to_debug_string());
  // Removes one waiting call from the deferred debt tree and then runs it as a standard step.
  UPSVerifyPopDeferredTxStepGadget g;
  g.deferred_tx_pop_proof = DeltaMerkleProofGadget::add_virtual_to(builder, TX_DEBT_TREE_HEIGHT);
  connect_hashes(builder, g.deferred_tx_pop_proof.old_root, prev_state.deferred_tx_debt_tree_root);
  // The popped leaf must become empty, so the same entry cannot be run twice. Height 0 gives the
  // empty leaf value.
  connect_hashes(builder, g.deferred_tx_pop_proof.new_value, empty_tree_root_constant(builder, 0));
  // The call starts from the debt root after the pop. With calls A and B waiting, popping A leaves
  // B; if A defers C, the new header's tree holds B and C. The inline root passes through
  // unchanged.
  g.standard_cfc_step = UPSVerifyCFCStandardStepGadget::add_virtual_to_with_corrections(
      builder, previous_header, DebtRootsTargets{g.deferred_tx_pop_proof.new_root, prev_state.inline_tx_debt_tree_root},
      current_proof_tree_root, proof_tree_height);
  // The call proven is exactly the deferred call stored at the popped leaf.
  connect_hashes(builder, g.deferred_tx_pop_proof.old_value,
                 g.standard_cfc_step.state_delta.call_start_context.call_data.to_hash(builder));
  return g;
}

RollupWitnessResult UPSVerifyPopDeferredTxStepGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSVerifyPopDeferredTxStepInput& input) const {
  if (debug_on())
    spdlog::debug("🔄 UPS Pop Deferred TX set_witness - deferred_tx_proof old_root: {}, new_root: {}",
                  pretty_json(input.ups_pop_deferred_tx_proof.old_root),
                  pretty_json(input.ups_pop_deferred_tx_proof.new_root));
  // The standard input must already use the root after the pop as its starting deferred debt;
  // giving it the previous header's root breaks the link to new_root.
  VYN_RW_TRY(standard_cfc_step.set_witness(witness, input.standard_cfc_verify_input));
  VYN_RW_TRY(deferred_tx_pop_proof.set_witness_proof(witness, input.ups_pop_deferred_tx_proof));
  return {};
}

}  // namespace vyn_rollup_circuit::ups
