#pragma once
// A node's state transition lifted a variable number of levels up its top line: the
// ancestor's old and new value, index and level.

#include <span>
#include <string>

#include "vyn_common_circuit/hash/merkle/gadgets/variable_height_delta_merkle_proof_opt.hpp"
#include "vyn_core/data/sync_records.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

// The circuit form of SubTreeNodeStateTransition; moving up one level lowers node_level by 1.
struct SubTreeNodeStateTransitionGadget {
  HashOutTarget old_node_value;
  HashOutTarget new_node_value;
  Target node_index;
  Target node_level;

  static SubTreeNodeStateTransitionGadget add_virtual_to(CircuitBuilder& builder);
  GadgetWitnessResult set_witness(WitnessWrite& witness, const vyn_core::SubTreeNodeStateTransition& value) const;
  std::string debug_string() const;
};

struct SubTreeNodeTopLineGadget {
  Target top_line_height;
  VariableHeightDeltaMerkleProofOptGadget top_line_proof;
  SubTreeNodeStateTransitionGadget new_state_transition;

  // `num_siblings` sibling targets; the resulting level is range-checked to
  // ceil(log2 level_bound) bits, so a height above the node's level is unsatisfiable.
  static SubTreeNodeTopLineGadget add_virtual_to_full(CircuitBuilder& builder, size_t num_siblings, size_t level_bound,
                                                      const SubTreeNodeStateTransitionGadget& node);
  // Siblings from the node's level upwards, zero hashes after them; the height is their
  // number. Siblings beyond the reserved targets are not written.
  GadgetWitnessResult set_witness_params(WitnessWrite& witness, std::span<const VHashOut> siblings) const;
  std::string debug_string() const;
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
