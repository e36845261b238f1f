/*
 * Supplies the hash, addition and witness helpers of the GUTA circuits, with the statistics and
 * header gadgets built on them. Gadgets are allocated while the circuit is built, combined or
 * hashed through the helpers, and given values by set_witness when a proof is made. The hash of a
 * header covers every one of its fields, so a parent circuit can carry the whole header as four
 * elements.
 */
#include "vyn_rollup_circuit/guta/header.hpp"

#include <algorithm>
#include <vector>

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;

// The inputs are hashed at their given length without padding, and the first four outputs form the
// hash. The order of the inputs therefore matters.
HashOutTarget hash_targets(CircuitBuilder& builder, std::span<const Target> inputs) {
  const std::vector<Target> out = builder.hash_n_to_m_no_pad(inputs, 4);
  HashOutTarget h;
  std::copy_n(out.begin(), 4, h.elements.begin());
  return h;
}

// Joins both sides into eight elements, left first, so it equals hash_targets over the same eight.
// Swapping the sides changes the result.
HashOutTarget hash_two(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right) {
  std::array<Target, 8> in;
  std::copy(left.elements.begin(), left.elements.end(), in.begin());
  std::copy(right.elements.begin(), right.elements.end(), in.begin() + 4);
  return hash_targets(builder, in);
}

// Adds four equality constraints, one per element. It returns nothing to test: a mismatch shows up
// when a proof is attempted.
void connect_hash(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b) {
  for (size_t i = 0; i < 4; ++i) builder.connect(a.elements[i], b.elements[i]);
}

// All four elements share the builder's zero constant, so the hash is fixed and needs no witness.
HashOutTarget zero_hash_target(CircuitBuilder& builder) {
  const Target z = builder.zero();
  return HashOutTarget{{z, z, z, z}};
}

// Copies the targets from first to first + 3, so the span must reach at least first + 4.
HashOutTarget hash_at(std::span<const Target> targets, size_t first) {
  HashOutTarget h;
  std::copy_n(targets.begin() + static_cast<std::ptrdiff_t>(first), 4, h.elements.begin());
  return h;
}

// Uses the arithmetic gate as 1 * x * 1 + 1 * y, so 5 and 7 give 12. The sum is taken in the field
// and wraps at its modulus, not at 2^64.
Target add(CircuitBuilder& builder, Target x, Target y) { return builder.arithmetic(F::ONE, F::ONE, x, builder.one(), y); }

// Appends in element order, which fixes the offsets that hash_at uses to read the hash back.
void register_hash(CircuitBuilder& builder, const HashOutTarget& h) {
  for (const Target& t : h.elements) builder.append_public_input(t);
}

WitnessResult set_hash(WitnessWrite& witness, const HashOutTarget& t, const VHashOut& v) {
  if (auto r = witness.set_hash_target(t, v.hash); !r) return common::circuit_error(std::move(r));
  return {};
}

WitnessResult set_value(WitnessWrite& witness, Target t, F v) {
  if (auto r = witness.set_target(t, v); !r) return common::circuit_error(std::move(r));
  return {};
}

// ---- statistics ---------------------------------------------------------------------

GUTAStatsGadget GUTAStatsGadget::add_virtual_to(CircuitBuilder& builder) {
  GUTAStatsGadget g;
  g.fees_collected = builder.new_virtual_target();
  g.user_ops_processed = builder.new_virtual_target();
  g.total_transactions = builder.new_virtual_target();
  g.slots_modified = builder.new_virtual_target();
  return g;
}

// Gives statistics fixed at zero, the neutral value for combine_with. These are constants, so
// set_witness is not meant for them.
GUTAStatsGadget GUTAStatsGadget::zeros(CircuitBuilder& builder) {
  const Target z = builder.zero();
  return {z, z, z, z};
}

// Adds field by field and returns new targets, leaving both operands usable. Fees of 3 and 4
// become 7, while the other three counters are summed separately.
GUTAStatsGadget GUTAStatsGadget::combine_with(CircuitBuilder& builder, const GUTAStatsGadget& o) const {
  return {add(builder, fees_collected, o.fees_collected), add(builder, user_ops_processed, o.user_ops_processed),
          add(builder, total_transactions, o.total_transactions), add(builder, slots_modified, o.slots_modified)};
}

WitnessResult GUTAStatsGadget::set_witness(WitnessWrite& witness, const GUTAStats& s) const {
  VYN_CIRCUIT_TRY(set_value(witness, fees_collected, s.fees_collected));
  VYN_CIRCUIT_TRY(set_value(witness, user_ops_processed, s.user_ops_processed));
  VYN_CIRCUIT_TRY(set_value(witness, total_transactions, s.total_transactions));
  VYN_CIRCUIT_TRY(set_value(witness, slots_modified, s.slots_modified));
  return {};
}

std::string GUTAStatsGadget::debug_string() const {
  return "GUTAStatsGadget { fees_collected: " + fees_collected.to_debug_string() +
         ", user_ops_processed: " + user_ops_processed.to_debug_string() +
         ", total_transactions: " + total_transactions.to_debug_string() +
         ", slots_modified: " + slots_modified.to_debug_string() + " }";
}

// ---- header -------------------------------------------------------------------------

GlobalUserTreeAggregatorHeaderGadget GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(CircuitBuilder& builder) {
  GlobalUserTreeAggregatorHeaderGadget g;
  g.guta_circuit_whitelist = builder.new_virtual_hash();
  g.checkpoint_tree_root = builder.new_virtual_hash();
  g.state_transition.old_node_value = builder.new_virtual_hash();
  g.state_transition.new_node_value = builder.new_virtual_hash();
  g.state_transition.node_index = builder.new_virtual_target();
  g.state_transition.node_level = builder.new_virtual_target();
  g.stats = GUTAStatsGadget::add_virtual_to(builder);
  return g;
}

// Builds H(whitelist, H(checkpoint root, H(transition, statistics))). Anything that recomputes
// this hash must use the same nesting and order.
HashOutTarget GlobalUserTreeAggregatorHeaderGadget::to_hash(CircuitBuilder& builder) const {
  const auto& t = state_transition;
  // The ten elements are the index at 0, the old value at 1 to 4, the new value at 5 to 8 and the
  // level at 9. Index and level are covered too, so the same change at another node gives another
  // hash.
  std::array<Target, 10> first;
  first[0] = t.node_index;
  std::copy(t.old_node_value.elements.begin(), t.old_node_value.elements.end(), first.begin() + 1);
  std::copy(t.new_node_value.elements.begin(), t.new_node_value.elements.end(), first.begin() + 5);
  first[9] = t.node_level;
  const HashOutTarget h1 = hash_targets(builder, first);
  const auto s = stats.to_targets();
  // The four statistics stand in for a hash on the right side, which saves hashing them
  // separately.
  const HashOutTarget h2 = hash_two(builder, h1, HashOutTarget{{s[0], s[1], s[2], s[3]}});
  const HashOutTarget h3 = hash_two(builder, checkpoint_tree_root, h2);
  return hash_two(builder, guta_circuit_whitelist, h3);
}

// Meant for headers whose targets are free inputs, as add_virtual_to makes them. A header from an
// end cap is filled through that gadget, and its level is already a constant.
WitnessResult GlobalUserTreeAggregatorHeaderGadget::set_witness(WitnessWrite& witness,
                                                                const GlobalUserTreeAggregatorHeader& h) const {
  VYN_CIRCUIT_TRY(set_hash(witness, guta_circuit_whitelist, h.guta_circuit_whitelist));
  VYN_CIRCUIT_TRY(set_hash(witness, checkpoint_tree_root, h.checkpoint_tree_root));
  VYN_CIRCUIT_TRY(set_hash(witness, state_transition.old_node_value, h.state_transition.old_node_value));
  VYN_CIRCUIT_TRY(set_hash(witness, state_transition.new_node_value, h.state_transition.new_node_value));
  VYN_CIRCUIT_TRY(set_value(witness, state_transition.node_index, h.state_transition.node_index));
  VYN_CIRCUIT_TRY(set_value(witness, state_transition.node_level, h.state_transition.node_level));
  return stats.set_witness(witness, h.stats);
}

std::string GlobalUserTreeAggregatorHeaderGadget::debug_string() const {
  return "GlobalUserTreeAggregatorHeaderGadget { guta_circuit_whitelist: " + guta_circuit_whitelist.to_debug_string() +
         ", checkpoint_tree_root: " + checkpoint_tree_root.to_debug_string() +
         ", state_transition: " + state_transition.debug_string() + ", stats: " + stats.debug_string() + " }";
}

}  // namespace vyn_rollup_circuit::guta
