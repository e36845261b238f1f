#pragma once
// A read of `count` consecutive contract state slots: slot id = 4 * leaf index + sub-slot,
// slot k at flattened position sub_slot + k of consecutive leaves (position k when
// aligned, which also requires the sub-slot to be 0).

#include <utility>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

// (sub_slot, leaf_index) of a slot id below 2^63.
std::pair<Target, Target> split_slot_id(CircuitBuilder& builder, Target slot_id);

struct SubSlotMerkleProofBatchGadget {
  HashOutTarget root;
  Target slot_id;
  Target leaf_index;
  Target sub_slot;
  std::vector<MerkleProofGadget> proofs;
  std::vector<Target> values;
  size_t count = 0;

  static SubSlotMerkleProofBatchGadget add_virtual_to(CircuitBuilder& builder, size_t height, size_t count,
                                                      Target slot_id, bool aligned);
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
