#pragma once
// A delta proof whose height is a circuit variable: max_height levels are always placed,
// and each level hashes only below the height. The bit information answers whether the
// node at the top is a right child and which index its parent has.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

// One entry per level, level 0 at the leaf.
struct VariableHeightBitInfo {
  std::vector<BoolTarget> index_bits;
  // 1 at the levels i >= height.
  std::vector<BoolTarget> is_bit_not_within_height;
  // 1 only at level i = height (when below max_height).
  std::vector<BoolTarget> is_first_bit_outside_height;

  // The index bit at level height.
  Target is_right_child(CircuitBuilder& builder) const;
  // index >> height.
  Target get_root_parent_index(CircuitBuilder& builder) const;
  std::string debug_string() const;
};

struct VariableHeightDeltaMerkleProofOptGadget {
  HashOutTarget old_root;
  HashOutTarget new_root;
  HashOutTarget old_value;
  HashOutTarget new_value;
  Target index;
  std::vector<HashOutTarget> siblings;
  Target height;
  VariableHeightBitInfo bit_info;
  size_t max_height = 0;
  // The gadget made `height` and its setter writes it.
  bool has_witness_height = false;

  // (old root, new root, bit info): the values folded over levels 0 .. height - 1.
  static std::tuple<HashOutTarget, HashOutTarget, VariableHeightBitInfo> compute_roots(
      CircuitBuilder& builder, Target index, const HashOutTarget& old_value, const HashOutTarget& new_value,
      std::span<const HashOutTarget> siblings, size_t max_height, Target height);
  static VariableHeightDeltaMerkleProofOptGadget add_virtual_to_full_with_subtree_root_index(
      CircuitBuilder& builder, size_t max_height, std::optional<Target> height = std::nullopt);

  // The proof's siblings, then zero hashes up to max_height; more siblings than
  // max_height is refused before anything is written.
  GadgetWitnessResult set_witness(WitnessWrite& witness, const vyn_core::DeltaMerkleProofCore<VHashOut>& proof) const;
  std::string debug_string() const;
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
