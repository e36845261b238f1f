#pragma once
// A write of consecutive contract state slots as chained delta proofs of consecutive
// leaves. Every element of the touched leaves outside the written run keeps its value.

#include <span>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

// Which of the four sub-slots the run starts at; exactly one offset_is_k is 1.
struct SubSlotStartGadget {
  Target offset_is_0;
  Target offset_is_1;
  Target offset_is_2;
  Target offset_is_3;
  Target offset_is_1_or_2;
  Target offset_is_not_0;
  Target offset;
  size_t count = 0;

  // Elements of the last proof's leaf after the run keep their old value.
  void enforce_final_mask(CircuitBuilder& builder, const HashOutTarget& last_old, const HashOutTarget& last_new) const;
  // Elements before the last proof's leaf and after the run's end (for some offsets)
  // keep their old value: no other mask covers them.
  void enforce_run_end_mask(CircuitBuilder& builder, std::span<const DeltaMerkleProofGadget> proofs) const;
  // New value i is the new leaf element at flattened position offset + i.
  void enforce_targets_from_dmps(CircuitBuilder& builder, std::span<const DeltaMerkleProofGadget> proofs,
                                 std::span<const Target> new_values, size_t count) const;
};

// The offset flags; elements of the first leaf before the offset keep their old value.
SubSlotStartGadget connect_sub_slot_start_mask_4_delta_merkle_proof(CircuitBuilder& builder, Target offset,
                                                                    const HashOutTarget& first_old,
                                                                    const HashOutTarget& first_new, size_t count);

struct SubSlotDeltaMerkleProofBatchGadget {
  HashOutTarget old_root;
  HashOutTarget new_root;
  Target slot_id;
  Target leaf_index;
  Target sub_slot;
  std::vector<DeltaMerkleProofGadget> delta_proofs;
  std::vector<Target> new_values;
  size_t count = 0;

  static SubSlotDeltaMerkleProofBatchGadget add_virtual_to(CircuitBuilder& builder, size_t height, Target slot_id,
                                                           std::vector<Target> new_values, bool aligned);
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
