/*
 * Lifts a change at one sub-tree node to the matching change at an ancestor. The number of levels
 * climbed is itself a witness, up to a maximum fixed when the circuit is built. The path is folded
 * for the old and the new node value, and the two roots become the values of a transition of the
 * same type as the input, so the result can serve as the node of another climb.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_top_line.hpp"

#include "util/bits.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/timing.hpp"

#include <spdlog/spdlog.h>

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

SubTreeNodeStateTransitionGadget SubTreeNodeStateTransitionGadget::add_virtual_to(CircuitBuilder& builder) {
  SubTreeNodeStateTransitionGadget g;
  g.old_node_value = builder.new_virtual_hash();
  g.new_node_value = builder.new_virtual_hash();
  g.node_index = builder.new_virtual_target();
  g.node_level = builder.new_virtual_target();
  return g;
}

// Fits targets made by add_virtual_to; the transition that the top line gadget produces is
// computed by the circuit instead.
GadgetWitnessResult SubTreeNodeStateTransitionGadget::set_witness(WitnessWrite& witness,
                                                                  const vyn_core::SubTreeNodeStateTransition& v) const {
  VYN_GADGET_TRY(witness.set_hash_target(old_node_value, v.old_node_value.hash));
  VYN_GADGET_TRY(witness.set_hash_target(new_node_value, v.new_node_value.hash));
  VYN_GADGET_TRY(witness.set_target(node_index, v.node_index));
  VYN_GADGET_TRY(witness.set_target(node_level, v.node_level));
  return {};
}

std::string SubTreeNodeStateTransitionGadget::debug_string() const {
  return "SubTreeNodeStateTransitionGadget { old_node_value: " + old_node_value.to_debug_string() +
         ", new_node_value: " + new_node_value.to_debug_string() + ", node_index: " + node_index.to_debug_string() +
         ", node_level: " + node_level.to_debug_string() + " }";
}

// n is the largest climb and fixes the number of sibling targets, while m bounds the ancestor's
// level. The node's own targets are used in the proof, which binds the two without extra
// connections.
SubTreeNodeTopLineGadget SubTreeNodeTopLineGadget::add_virtual_to_full(CircuitBuilder& builder, size_t n, size_t m,
                                                                       const SubTreeNodeStateTransitionGadget& node) {
  SubTreeNodeTopLineGadget g;
  g.top_line_height = builder.new_virtual_target();
  auto& p = g.top_line_proof;
  p.siblings.reserve(n);
  for (size_t i = 0; i < n; ++i) p.siblings.push_back(builder.new_virtual_hash());
  p.index = node.node_index;
  p.old_value = node.old_node_value;
  p.new_value = node.new_node_value;
  // The proof shares this target, so the single height write in set_witness_params serves both.
  p.height = g.top_line_height;
  p.max_height = n;
  p.has_witness_height = false;
  std::tie(p.old_root, p.new_root, p.bit_info) = VariableHeightDeltaMerkleProofOptGadget::compute_roots(
      builder, node.node_index, node.old_node_value, node.new_node_value, p.siblings, n, g.top_line_height);
  const Target ancestor_index = p.bit_info.get_root_parent_index(builder);
  // Node level minus climb. The split below rejects a climb above the node's level: level 5 with
  // climb 7 wraps to the field order minus 2, which doesn't fit. With m = 40 the result must fit
  // in 6 bits.
  const Target ancestor_level =
      builder.arithmetic(F::ONE, F::NEG_ONE, node.node_level, builder.one(), g.top_line_height);
  (void)builder.split_le(ancestor_level, util::log2_ceil(m));
  g.new_state_transition = {p.old_root, p.new_root, ancestor_index, ancestor_level};
  if (const auto log = varnak2::target_logger("vyn_common_circuit::hash::merkle::gadgets::sub_tree_top_line");
      log->should_log(spdlog::level::debug))
    log->debug("🔝 SubTree Top Line - new_state_transition: {}", g.new_state_transition.debug_string());
  return g;
}

// Sibling targets above the real path get a default hash so that each one has a value. The span
// must hold at most as many siblings as there are targets, since the height is taken from its full
// size.
GadgetWitnessResult SubTreeNodeTopLineGadget::set_witness_params(WitnessWrite& witness,
                                                                 std::span<const VHashOut> siblings) const {
  const auto& targets = top_line_proof.siblings;
  for (size_t i = 0; i < targets.size(); ++i)
    VYN_GADGET_TRY(witness.set_hash_target(targets[i], i < siblings.size() ? siblings[i].hash : varnak2::HashOut{}));
  VYN_GADGET_TRY(witness.set_target(top_line_height, F{static_cast<uint64_t>(siblings.size())}));
  return {};
}

std::string SubTreeNodeTopLineGadget::debug_string() const {
  return "SubTreeNodeTopLineGadget { top_line_height: " + top_line_height.to_debug_string() +
         ", top_line_proof: " + top_line_proof.debug_string() +
         ", new_state_transition: " + new_state_transition.debug_string() + " }";
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
