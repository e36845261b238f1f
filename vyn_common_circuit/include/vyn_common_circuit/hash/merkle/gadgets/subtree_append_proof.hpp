#pragma once
// A batched append: an aligned sub-tree rebuilt in the circuit and the delta proof that
// carries its root change up to the tree's root. The parts are set by their own setters.

#include "vyn_common_circuit/hash/merkle/gadgets/full_merkle_tree_append.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

struct SubtreeAppendProofGadget {
  DeltaMerkleProofGadget top_line_proof;
  FullMerkleTreeAppendGadget sub_tree_append;
  HashOutTarget old_root;
  HashOutTarget new_root;

  // A tree of height top_line_height + sub_tree_height.
  static SubtreeAppendProofGadget add_virtual_to(CircuitBuilder& builder, size_t top_line_height,
                                                 size_t sub_tree_height);
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
