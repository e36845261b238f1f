/*
 * Reads a run of consecutive field elements from a tree with four elements per leaf. The slot id
 * is split into a leaf index and a position inside the leaf, then consecutive leaves are proven
 * against one root and the run is picked out of them. A single element takes a shorter path with
 * one proof and a direct select.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_merkle_proof_batch.hpp"

#include <algorithm>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_array_gen.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

// The low two bits are the position in the leaf and the other 61 the leaf index: slot 13 is
// position 1 of leaf 3. 2^63 lies below the field order, so a value has just one such
// decomposition.
std::pair<Target, Target> split_slot_id(CircuitBuilder& builder, Target slot_id) {
  (void)builder.split_le(slot_id, 63);
  return builder.split_low_high(slot_id, 2, 63);
}

SubSlotMerkleProofBatchGadget SubSlotMerkleProofBatchGadget::add_virtual_to(CircuitBuilder& builder, size_t height,
                                                                            size_t count, Target slot_id,
                                                                            bool aligned) {
  SubSlotMerkleProofBatchGadget g;
  g.slot_id = slot_id;
  g.count = count;
  std::tie(g.sub_slot, g.leaf_index) = split_slot_id(builder, slot_id);
  if (count == 1) {
    g.proofs.push_back(MerkleProofGadget::add_virtual_to(builder, height));
    builder.connect(g.leaf_index, g.proofs[0].index);
    g.values.push_back(builder::select_in_hash(builder, g.proofs[0].value, g.sub_slot));
    g.root = g.proofs[0].root;
    return g;
  }
  // Leaves enough for a start at position 3. Count 5 gives 2 leaves, whose 8 elements exactly meet
  // the array helper's demand for count + 3.
  const size_t n = std::max<size_t>(2, (count + 6) / 4);
  g.proofs.push_back(MerkleProofGadget::add_virtual_to(builder, height));
  builder.connect(g.leaf_index, g.proofs[0].index);
  const Target one = builder.one();
  Target prev = g.proofs[0].index;
  for (size_t j = 1; j < n; ++j) {
    g.proofs.push_back(MerkleProofGadget::add_virtual_to(builder, height));
    const Target idx = builder.arithmetic(F::ONE, F::ONE, prev, builder.constant(F{1}), one);
    builder.connect(g.proofs[j].index, idx);
    // Reads must all come from one tree state, so each root equals the first instead of chaining
    // as updates do.
    for (size_t e = 0; e < 4; ++e) builder.connect(g.proofs[j].root.elements[e], g.proofs[0].root.elements[e]);
    prev = idx;
  }
  if (aligned) {
    // Aligned slots sit at position k only when the run starts a leaf.
    builder.connect(g.sub_slot, builder.zero());
    for (size_t k = 0; k < count; ++k) g.values.push_back(g.proofs[k / 4].value.elements[k % 4]);
  } else {
    g.values = enforce_merkle_array_helper_new_values_2_bit(builder, g.sub_slot, count, g.proofs);
  }
  g.root = g.proofs[0].root;
  return g;
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
