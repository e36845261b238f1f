#pragma once
// A whole aligned sub-tree of 2^s leaves rebuilt from its old and new leaves: filled old
// leaves stay, new leaves form a prefix, and each appended position is flagged.

#include <span>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

struct FullMerkleTreeAppendGadget {
  HashOutTarget old_root;
  HashOutTarget new_root;
  std::vector<HashOutTarget> old_leaves;
  std::vector<HashOutTarget> new_leaves;
  // 1 where the leaf was empty before and is not after.
  std::vector<Target> append_flags;

  static FullMerkleTreeAppendGadget add_virtual_to(CircuitBuilder& builder, size_t height);
  // Both counts are checked before anything is written.
  GadgetWitnessResult set_witness(WitnessWrite& witness, std::span<const VHashOut> old_leaves,
                                  std::span<const VHashOut> new_leaves) const;
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
