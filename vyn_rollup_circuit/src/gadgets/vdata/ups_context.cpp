/*
 * Allocates, constrains, hashes and fills the circuit targets that describe a user's proving
 * session and the transaction calls made in it. The create_virtual, add_virtual_to and from_parts
 * functions set a gadget up while the circuit is being built; set_witness later writes the values
 * of a native record into those same targets. The to_hash methods fold the fields into one
 * four-element hash, with larger hashes built from smaller ones, from user leaf to context to
 * header. Field order and nesting are part of each hash, so changing either gives a different
 * result for the same values.
 */
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"

#include <fmt/format.h>

#include "gadgets/vdata/target_helpers.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_rollup_circuit::gadgets::vdata {

using field::GoldilocksField;
using F = GoldilocksField;

namespace {

using detail::hash_from;
using detail::set_hash;
using detail::set_u64;

// Takes a value that is already a field element, while set_u64 wraps a plain integer first. Which
// of the two a set_witness calls follows the type held in the native record.
RollupWitnessResult set_f(WitnessWrite& w, const Target& t, F v) { return lift_witness(w.set_target(t, v)); }

// Hn(first, H(H(tree root, leaf hash), user leaf hash)): the start-context form shared by
// the header and the input context.
HashOutTarget start_context_hash(CircuitBuilder& b, Target checkpoint_id, const HashOutTarget& checkpoint_tree_root,
                                 const HashOutTarget& checkpoint_leaf_hash, const VYNUserLeafGadget& user_leaf) {
  // The two checkpoint hashes are paired before the user leaf joins them. The id stays a bare
  // element in front, so the last preimage has five targets: one for the id and four for the
  // combined hash.
  const HashOutTarget k = hash_two(b, checkpoint_tree_root, checkpoint_leaf_hash);
  // Hashing the leaf from its own targets binds the result to the single fields of the leaf, not
  // to a leaf hash supplied by the caller.
  const HashOutTarget leaf = user_leaf.to_hash(b);
  const HashOutTarget j = hash_two(b, k, leaf);
  std::vector<Target> in{checkpoint_id};
  append_hash(in, j);
  return hash_targets(b, in);
}

}  // namespace

// ---- session header -----------------------------------------------------------------

HashOutTarget UserProvingSessionStartContextGadget::to_hash(CircuitBuilder& builder) const {
  // The start_session_user_leaf_hash field is not read here. The leaf is hashed again inside
  // start_context_hash, so the result does not depend on that field having been filled.
  return start_context_hash(builder, checkpoint_id, checkpoint_tree_root, checkpoint_leaf_hash, start_session_user_leaf);
}

// start_session_user_leaf_hash gets no value here. In a gadget made by the header's add_virtual_to
// it is the output of a hash over the leaf, so its value follows from the leaf fields written
// last.
RollupWitnessResult UserProvingSessionStartContextGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UserProvingSessionStartContext& v) const {
  VYN_RW_TRY(set_f(witness, checkpoint_id, v.checkpoint_id));
  VYN_RW_TRY(set_hash(witness, checkpoint_tree_root, v.checkpoint_tree_root));
  VYN_RW_TRY(set_hash(witness, checkpoint_leaf_hash, v.checkpoint_leaf_hash));
  return start_session_user_leaf.set_witness(witness, v.start_session_user_leaf);
}

// Prints the targets, which name places in the circuit, and not the values a witness puts there.
// It can therefore be called while the circuit is still being built.
std::string UserProvingSessionStartContextGadget::debug_string() const {
  return fmt::format(
      "UserProvingSessionStartContextGadget {{ checkpoint_id: {}, checkpoint_tree_root: {}, checkpoint_leaf_hash: {}, "
      "start_session_user_leaf: {}, start_session_user_leaf_hash: {} }}",
      checkpoint_id.to_debug_string(), checkpoint_tree_root.to_debug_string(), checkpoint_leaf_hash.to_debug_string(),
      start_session_user_leaf.debug_string(), start_session_user_leaf_hash.to_debug_string());
}

// One block of 26 targets is cut up by offset: 13 for the user leaf, hashes at 13, 17 and 21, and
// the count at 25. That is 13 + 3 * 4 + 1 = 26, so a new field must change the block size and the
// later offsets together.
UserProvingSessionCurrentStateGadget UserProvingSessionCurrentStateGadget::create_virtual(CircuitBuilder& builder) {
  const std::vector<Target> ts = builder.new_virtual_targets(26);
  UserProvingSessionCurrentStateGadget g;
  g.user_leaf = VYNUserLeafGadget::from_targets(std::span(ts).first(13));
  g.deferred_tx_debt_tree_root = hash_from(ts, 13);
  g.inline_tx_debt_tree_root = hash_from(ts, 17);
  g.tx_hash_stack = hash_from(ts, 21);
  g.tx_count = ts[25];
  return g;
}

// Builds H(leaf, H(H(deferred root, inline root), Hn(stack, count))). The order of each pair
// matters: swapping the two debt roots, for instance, changes the hash.
HashOutTarget UserProvingSessionCurrentStateGadget::to_hash(CircuitBuilder& builder) const {
  const HashOutTarget leaf = user_leaf.to_hash(builder);
  const HashOutTarget debt = hash_two(builder, deferred_tx_debt_tree_root, inline_tx_debt_tree_root);
  // The count is hashed with the stack hash as a fifth element, so the same stack hash with
  // another count leads to a different state hash.
  std::vector<Target> stack;
  append_hash(stack, tx_hash_stack);
  stack.push_back(tx_count);
  const HashOutTarget t = hash_targets(builder, stack);
  const HashOutTarget rest = hash_two(builder, debt, t);
  return hash_two(builder, leaf, rest);
}

// Fills the 26 targets of create_virtual: 13 through the user leaf, then three hashes of four and
// the count. The outputs of to_hash need no write, since the circuit computes them from these.
RollupWitnessResult UserProvingSessionCurrentStateGadget::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UserProvingSessionCurrentState& v) const {
  VYN_RW_TRY(user_leaf.set_witness(witness, v.user_leaf));
  VYN_RW_TRY(set_hash(witness, deferred_tx_debt_tree_root, v.deferred_tx_debt_tree_root));
  VYN_RW_TRY(set_hash(witness, inline_tx_debt_tree_root, v.inline_tx_debt_tree_root));
  VYN_RW_TRY(set_hash(witness, tx_hash_stack, v.tx_hash_stack));
  return set_f(witness, tx_count, v.tx_count);
}

std::string UserProvingSessionCurrentStateGadget::debug_string() const {
  return fmt::format(
      "UserProvingSessionCurrentStateGadget {{ user_leaf: {}, deferred_tx_debt_tree_root: {}, "
      "inline_tx_debt_tree_root: {}, tx_hash_stack: {}, tx_count: {} }}",
      user_leaf.debug_string(), deferred_tx_debt_tree_root.to_debug_string(), inline_tx_debt_tree_root.to_debug_string(),
      tx_hash_stack.to_debug_string(), tx_count.to_debug_string());
}

// Allocates a complete header as witness inputs, ties its two user leaves to one user, and then
// derives both context hashes. Use from_parts instead when the parts already exist as targets.
UserProvingSessionHeaderGadget UserProvingSessionHeaderGadget::add_virtual_to(CircuitBuilder& builder) {
  UserProvingSessionHeaderGadget g;
  g.ups_step_circuit_whitelist_root = builder.new_virtual_hash();
  auto& s = g.session_start_context;
  s.checkpoint_id = builder.new_virtual_target();
  s.checkpoint_tree_root = builder.new_virtual_hash();
  s.checkpoint_leaf_hash = builder.new_virtual_hash();
  s.start_session_user_leaf = VYNUserLeafGadget::create_virtual(builder);
  // Needs the leaf allocated just above. The stored hash is a constrained output of the leaf's
  // targets and not a free input, so it cannot disagree with the leaf.
  s.start_session_user_leaf_hash = s.start_session_user_leaf.to_hash(builder);

  g.current_state = UserProvingSessionCurrentStateGadget::create_virtual(builder);
  // The rest of the user leaf may differ between the start of the session and now, but the id and
  // the public key must not. Without these two connects, the start leaf of one user could be
  // combined with the current state of another.
  builder.connect(g.current_state.user_leaf.user_id, s.start_session_user_leaf.user_id);
  connect_hashes(builder, g.current_state.user_leaf.public_key, s.start_session_user_leaf.public_key);

  // Both hashes come last because they read the targets assigned above. Computed earlier, they
  // would cover default targets that have nothing to do with this header.
  g.session_start_context_hash = s.to_hash(builder);
  g.current_state_hash = g.current_state.to_hash(builder);
  return g;
}

// Wraps targets the caller already holds, so it allocates no inputs of its own and adds only the
// two context hashes.
UserProvingSessionHeaderGadget UserProvingSessionHeaderGadget::from_parts(CircuitBuilder& builder,
                                                                          const HashOutTarget& whitelist_root,
                                                                          const UserProvingSessionStartContextGadget& start,
                                                                          const UserProvingSessionCurrentStateGadget& current) {
  // The two empty braces leave the context hashes at their defaults for a moment. The header's
  // to_hash reads those fields, so they have to be filled before the gadget is returned.
  UserProvingSessionHeaderGadget g{whitelist_root, start, current, {}, {}};
  g.session_start_context_hash = start.to_hash(builder);
  g.current_state_hash = current.to_hash(builder);
  return g;
}

// Reads the stored context hashes and does not go back to the fields, so the header must come from
// add_virtual_to or from_parts, which fill them. The shape is H(whitelist root, H(start context,
// current state)).
HashOutTarget UserProvingSessionHeaderGadget::to_hash(CircuitBuilder& builder) const {
  const HashOutTarget contexts = hash_two(builder, session_start_context_hash, current_state_hash);
  return hash_two(builder, ups_step_circuit_whitelist_root, contexts);
}

// For a header from add_virtual_to, the start leaf and the current leaf in the record must carry
// the same user id and public key, since those targets are connected; otherwise no proof can be
// made. The context hashes are computed in the circuit and are not written.
RollupWitnessResult UserProvingSessionHeaderGadget::set_witness(WitnessWrite& witness,
                                                                const vyn_data::ups::UserProvingSessionHeader& v) const {
  VYN_RW_TRY(set_hash(witness, ups_step_circuit_whitelist_root, v.ups_step_circuit_whitelist_root));
  VYN_RW_TRY(session_start_context.set_witness(witness, v.session_start_context));
  return current_state.set_witness(witness, v.current_state);
}

std::string UserProvingSessionHeaderGadget::debug_string() const {
  return fmt::format(
      "UserProvingSessionHeaderGadget {{ ups_step_circuit_whitelist_root: {}, session_start_context: {}, "
      "current_state: {}, session_start_context_hash: {}, current_state_hash: {} }}",
      ups_step_circuit_whitelist_root.to_debug_string(), session_start_context.debug_string(),
      current_state.debug_string(), session_start_context_hash.to_debug_string(), current_state_hash.to_debug_string());
}

// ---- method call and call contexts --------------------------------------------------

ZVKProvingSessionCompactMethodCallGadget ZVKProvingSessionCompactMethodCallGadget::from_targets(
    std::span<const Target> ts) {
  // Reads seven targets, single ones at 0 to 2 and a hash at 3 to 6, so the span must hold at
  // least seven.
  return {ts[0], ts[1], ts[2], hash_from(ts, 3)};
}

// Gives back the seven targets in the order from_targets reads them. The tag is left out because
// it belongs to the hash and not to the stored fields.
std::vector<Target> ZVKProvingSessionCompactMethodCallGadget::to_targets() const {
  std::vector<Target> out{contract_id, method_id, inputs_length};
  append_hash(out, inputs_hash);
  return out;
}

// The preimage has eight elements: the tag, the three single fields and the four of the inputs
// hash. The tag is a circuit constant, so no witness can choose it, and it sets this hash apart
// from a plain one over the same seven fields.
HashOutTarget ZVKProvingSessionCompactMethodCallGadget::to_hash(CircuitBuilder& builder) const {
  std::vector<Target> in{builder.constant(F{vyn_data::zvk::METHOD_CALL_TAG}), contract_id, method_id, inputs_length};
  append_hash(in, inputs_hash);
  return hash_targets(builder, in);
}

// Covers the seven stored fields; the tag used by to_hash is fixed in the circuit and needs no
// value.
RollupWitnessResult ZVKProvingSessionCompactMethodCallGadget::set_witness(
    WitnessWrite& witness, const vyn_data::zvk::ZVKProvingSessionCompactMethodCall& v) const {
  VYN_RW_TRY(set_f(witness, contract_id, v.contract_id));
  VYN_RW_TRY(set_f(witness, method_id, v.method_id));
  VYN_RW_TRY(set_f(witness, inputs_length, v.inputs_length));
  return set_hash(witness, inputs_hash, v.inputs_hash);
}

ZorvikCFCUserTransactionCallStartContextGadget ZorvikCFCUserTransactionCallStartContextGadget::create_virtual(
    CircuitBuilder& builder) {
  // The offsets must tile the block without gaps: hashes at 0 and 4, the seven call targets at 8
  // to 14, the debt root at 15 to 18, then the balance at 19 and the event index at 20. That makes
  // 21 targets.
  const std::vector<Target> ts = builder.new_virtual_targets(NUM_TARGETS);
  return {hash_from(ts, 0), hash_from(ts, 4), ZVKProvingSessionCompactMethodCallGadget::from_targets(std::span(ts).subspan(8, 7)),
          hash_from(ts, 15), ts[19], ts[20]};
}

std::vector<Target> ZorvikCFCUserTransactionCallStartContextGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(NUM_TARGETS);
  append_hash(out, start_user_contract_tree_root);
  append_hash(out, start_contract_state_tree_root);
  // The call is placed as seven plain targets without its tag. This keeps the debt root after it
  // at position 15, where create_virtual reads it.
  const auto call = call_data.to_targets();
  out.insert(out.end(), call.begin(), call.end());
  append_hash(out, start_deferred_tx_debt_tree_root);
  out.push_back(start_user_balance);
  out.push_back(start_user_event_index);
  return out;
}

RollupWitnessResult ZorvikCFCUserTransactionCallStartContextGadget::set_witness(
    WitnessWrite& witness, const vyn_data::zvk::ZorvikCFCUserTransactionCallStartContext& v) const {
  VYN_RW_TRY(set_hash(witness, start_user_contract_tree_root, v.start_user_contract_tree_root));
  VYN_RW_TRY(set_hash(witness, start_contract_state_tree_root, v.start_contract_state_tree_root));
  VYN_RW_TRY(call_data.set_witness(witness, v.call_data));
  VYN_RW_TRY(set_hash(witness, start_deferred_tx_debt_tree_root, v.start_deferred_tx_debt_tree_root));
  VYN_RW_TRY(set_f(witness, start_user_balance, v.start_user_balance));
  return set_f(witness, start_user_event_index, v.start_user_event_index);
}

ZorvikCFCUserTransactionEndContextGadget ZorvikCFCUserTransactionEndContextGadget::create_virtual(
    CircuitBuilder& builder) {
  // Three hashes at 0, 4 and 8 are followed by single targets at 12, 13 and 14, so the block holds
  // 3 * 4 + 3 = 15.
  const std::vector<Target> ts = builder.new_virtual_targets(NUM_TARGETS);
  return {hash_from(ts, 0), hash_from(ts, 4), hash_from(ts, 8), ts[12], ts[13], ts[14]};
}

// Flattens in the order create_virtual cuts its block, so position 12 is again outputs_length. A
// reordering in one of the two must be made in the other.
std::vector<Target> ZorvikCFCUserTransactionEndContextGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(NUM_TARGETS);
  append_hash(out, end_contract_state_tree_root);
  append_hash(out, end_deferred_tx_debt_tree_root);
  append_hash(out, outputs_hash);
  out.insert(out.end(), {outputs_length, total_events_emitted, total_balance_spent});
  return out;
}

RollupWitnessResult ZorvikCFCUserTransactionEndContextGadget::set_witness(
    WitnessWrite& witness, const vyn_data::zvk::ZorvikCFCUserTransactionEndContext& v) const {
  VYN_RW_TRY(set_hash(witness, end_contract_state_tree_root, v.end_contract_state_tree_root));
  VYN_RW_TRY(set_hash(witness, end_deferred_tx_debt_tree_root, v.end_deferred_tx_debt_tree_root));
  VYN_RW_TRY(set_hash(witness, outputs_hash, v.outputs_hash));
  VYN_RW_TRY(set_f(witness, outputs_length, v.outputs_length));
  VYN_RW_TRY(set_f(witness, total_events_emitted, v.total_events_emitted));
  return set_f(witness, total_balance_spent, v.total_balance_spent);
}

// ---- transaction input context --------------------------------------------------------

HashOutTarget ZorvikCFCProvingSessionStartContextGadget::to_hash(CircuitBuilder& builder) const {
  // Hashing the full checkpoint leaf yields the value that the session header holds ready-made as
  // checkpoint_leaf_hash. From there both gadgets use start_context_hash, so equal values give
  // equal hashes and the two can be compared.
  const HashOutTarget leaf = checkpoint_leaf.to_hash(builder);
  return start_context_hash(builder, checkpoint_id, checkpoint_tree_root, leaf, start_session_user_leaf);
}

ZorvikCFCUserTransactionInputContextGadget ZorvikCFCUserTransactionInputContextGadget::add_virtual_to(
    CircuitBuilder& builder) {
  ZorvikCFCUserTransactionInputContextGadget g;
  auto& s = g.proving_session_start_ctx;
  s.checkpoint_id = builder.new_virtual_target();
  s.checkpoint_tree_root = builder.new_virtual_hash();
  s.checkpoint_leaf = VYNCheckpointLeafGadget::create_virtual(builder);
  s.state_roots = VYNCheckpointGlobalStateRootsGadget::create_virtual(builder);
  s.start_session_user_leaf = VYNUserLeafGadget::create_virtual(builder);
  // Until this connect, state_roots is a free allocation. The start-context hash covers the
  // checkpoint leaf but not the single roots, so this equality is what binds them to that hash.
  connect_hashes(builder, s.checkpoint_leaf.global_chain_root, s.state_roots.to_hash(builder));
  g.transaction_call_start_ctx = ZorvikCFCUserTransactionCallStartContextGadget::create_virtual(builder);
  g.transaction_end_ctx = ZorvikCFCUserTransactionEndContextGadget::create_virtual(builder);
  return g;
}

// Only the session part is hashed here. The call and end parts go through the free function, so a
// caller holding just a session hash gets the same nesting.
HashOutTarget ZorvikCFCUserTransactionInputContextGadget::to_hash(CircuitBuilder& builder) const {
  const HashOutTarget start = proving_session_start_ctx.to_hash(builder);
  return hash_transaction_input_context(builder, start, transaction_call_start_ctx, transaction_end_ctx);
}

RollupWitnessResult ZorvikCFCUserTransactionInputContextGadget::set_witness(
    WitnessWrite& witness, const vyn_data::zvk::ZorvikCFCUserTransactionInputContext& v) const {
  const auto& s = v.proving_session_start_ctx;
  const auto& g = proving_session_start_ctx;
  VYN_RW_TRY(set_f(witness, g.checkpoint_id, s.checkpoint_id));
  VYN_RW_TRY(set_hash(witness, g.checkpoint_tree_root, s.checkpoint_tree_root));
  // The leaf is written in parts, root first and then stats. The root must equal the hash of the
  // state roots written below, because add_virtual_to connects the two; a record in which they
  // differ cannot be proven.
  VYN_RW_TRY(set_hash(witness, g.checkpoint_leaf.global_chain_root, s.checkpoint_leaf.global_chain_root));
  VYN_RW_TRY(g.checkpoint_leaf.stats.set_witness(witness, s.checkpoint_leaf.stats));
  VYN_RW_TRY(g.state_roots.set_witness(witness, s.state_roots));
  VYN_RW_TRY(g.start_session_user_leaf.set_witness(witness, s.start_session_user_leaf));
  VYN_RW_TRY(transaction_call_start_ctx.set_witness(witness, v.transaction_call_start_ctx));
  return transaction_end_ctx.set_witness(witness, v.transaction_end_ctx);
}

// Builds H(session start, H(call start, end)). Taking the session part as a finished hash lets a
// caller use it without the fields behind that hash.
HashOutTarget hash_transaction_input_context(CircuitBuilder& builder, const HashOutTarget& session_start_context_hash,
                                             const ZorvikCFCUserTransactionCallStartContextGadget& call_start,
                                             const ZorvikCFCUserTransactionEndContextGadget& end) {
  const HashOutTarget cs1 = hash_two(builder, call_start.start_user_contract_tree_root,
                                     call_start.start_contract_state_tree_root);
  // This is the tagged call hash, so the call enters as one hash and not as the seven targets that
  // to_targets gives.
  const HashOutTarget m = call_start.call_data.to_hash(builder);
  const HashOutTarget cs2 = hash_two(builder, m, call_start.start_deferred_tx_debt_tree_root);
  const HashOutTarget cs = hash_two(builder, cs1, cs2);
  // The preimage has six elements: four from the combined call hash, then the balance and the
  // event index. The two numbers go in directly, without a hash of their own.
  std::vector<Target> start_in;
  append_hash(start_in, cs);
  start_in.push_back(call_start.start_user_balance);
  start_in.push_back(call_start.start_user_event_index);
  const HashOutTarget call_start_hash = hash_targets(builder, start_in);

  const HashOutTarget e1 = hash_two(builder, end.end_contract_state_tree_root, end.end_deferred_tx_debt_tree_root);
  // Seven elements are hashed here, the four of outputs_hash and then the three counters. The
  // order is the same as in the end context's to_targets.
  std::vector<Target> end_in;
  append_hash(end_in, end.outputs_hash);
  end_in.insert(end_in.end(), {end.outputs_length, end.total_events_emitted, end.total_balance_spent});
  const HashOutTarget e2 = hash_targets(builder, end_in);
  const HashOutTarget end_hash = hash_two(builder, e1, e2);

  const HashOutTarget call = hash_two(builder, call_start_hash, end_hash);
  return hash_two(builder, session_start_context_hash, call);
}

// ---- sign context and user contract state -------------------------------------------

std::vector<Target> SignContextGadget::to_targets() const {
  std::vector<Target> out;
  // 4 targets for the checkpoint root and 13 for the user leaf make 17.
  out.reserve(17);
  append_hash(out, checkpoint_tree_root);
  const auto leaf = user_leaf.to_targets();
  out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

// Allocates inputs only. No hash or connect is added, so a circuit that uses this gadget must
// itself relate the state root, the leaf and the checkpoint.
UserContractStateGadget UserContractStateGadget::create_virtual(CircuitBuilder& builder) {
  UserContractStateGadget g;
  g.checkpoint_tree_root = builder.new_virtual_hash();
  g.user_leaf = VYNUserLeafGadget::create_virtual(builder);
  g.start_contract_state_root = builder.new_virtual_hash();
  g.contract_id = builder.new_virtual_target();
  g.checkpoint_id = builder.new_virtual_target();
  return g;
}

RollupWitnessResult UserContractStateGadget::set_witness(WitnessWrite& witness,
                                                         const vyn_data::vdata::UserContractState& v) const {
  VYN_RW_TRY(set_hash(witness, checkpoint_tree_root, v.checkpoint_tree_root));
  VYN_RW_TRY(user_leaf.set_witness(witness, v.user_leaf));
  VYN_RW_TRY(set_hash(witness, start_contract_state_root, v.start_contract_state_root));
  // Both ids are plain integers in the native record, so they are turned into field elements on
  // the way in.
  VYN_RW_TRY(set_u64(witness, contract_id, v.contract_id));
  return set_u64(witness, checkpoint_id, v.checkpoint_id);
}

}  // namespace vyn_rollup_circuit::gadgets::vdata
