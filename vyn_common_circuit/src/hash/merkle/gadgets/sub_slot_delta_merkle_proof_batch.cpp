/*
 * Proves that a run of consecutive field elements was written into a tree with four elements per
 * leaf, and that the other elements of the touched leaves kept their values. A run may start at
 * any position in a leaf, so the rules are laid out per offset and switched by flags. Each touched
 * leaf gets a delta proof that starts from the root the one before it ended with. Three masks then
 * freeze the rest: before the run in the first leaf, after it in the leaves before the last, and
 * after it in the last leaf.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_delta_merkle_proof_batch.hpp"

#include <algorithm>

#include "util/assert.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_merkle_proof_batch.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

namespace {
// (1 - f) * (o - n) = 0.
void keep_unless(CircuitBuilder& b, Target f, Target o, Target n) {
  // x is f*n - n, so y becomes f*o - f*n + n: that is o when f is 1, and n when f is 0.
  const Target x = b.arithmetic(F::ONE, F::NEG_ONE, f, n, n);
  const Target y = b.arithmetic(F::ONE, F::NEG_ONE, f, o, x);
  b.connect(o, y);
}
// f * (n - o) = 0.
void keep_when(CircuitBuilder& b, Target f, Target o, Target n) {
  // The mirror of keep_unless: t is o when f is 0, and n when f is 1.
  const Target s = b.arithmetic(F::ONE, F::NEG_ONE, f, o, o);
  const Target t = b.arithmetic(F::ONE, F::NEG_ONE, f, n, s);
  b.connect(o, t);
}
// Computes x + y - x*y, which stays 0 or 1 as long as both inputs do.
Target or_flags(CircuitBuilder& b, Target x, Target y) {
  const Target t = b.arithmetic(F::NEG_ONE, F::ONE, x, y, x);
  return b.arithmetic(F::ONE, F::ONE, t, b.constant(F{1}), y);
}
}  // namespace

// Freezes the part of the first leaf before the run and returns the offset flags for the later
// masks. offset must already be limited to 0 to 3, since e0 is derived as the opposite of the
// other three flags.
SubSlotStartGadget connect_sub_slot_start_mask_4_delta_merkle_proof(CircuitBuilder& builder, Target offset,
                                                                    const HashOutTarget& o, const HashOutTarget& n,
                                                                    size_t count) {
  const Target e1 = builder.is_equal(offset, builder.constant(F{1})).target;
  const Target e2 = builder.is_equal(offset, builder.constant(F{2})).target;
  const Target e3 = builder.is_equal(offset, builder.constant(F{3})).target;
  const Target c = or_flags(builder, e1, e2);
  const Target e = or_flags(builder, c, e3);
  const Target e0 = builder.arithmetic(F::ONE, F::NEG_ONE, builder.one(), builder.one(), e);
  // Each pair names an offset flag and an element it freezes: a start at 2 freezes elements 0 and
  // 1.
  const std::pair<Target, size_t> before[] = {{e1, 0}, {e2, 0}, {e2, 1}, {e3, 0}, {e3, 1}, {e3, 2}};
  for (const auto& [flag, j] : before) keep_when(builder, flag, o.elements[j], n.elements[j]);
  return SubSlotStartGadget{e0, e1, e2, e3, c, e, offset, count};
}

// Freezes the elements of the last leaf beyond the end of the run. The cases depend on count % 4
// because the number of leaves is sized for a start at 3. With count 6 the last of three leaves
// begins at position 8, and only a start at 3 (positions 3 to 8) reaches its element 0.
void SubSlotStartGadget::enforce_final_mask(CircuitBuilder& builder, const HashOutTarget& last_old,
                                            const HashOutTarget& last_new) const {
  const auto& o = last_old.elements;
  const auto& n = last_new.elements;
  const auto equal = [&](size_t j) { builder.connect(o[j], n[j]); };
  switch (count % 4) {
    case 0: {
      const Target e23 = or_flags(builder, offset_is_2, offset_is_3);
      keep_unless(builder, offset_is_not_0, o[0], n[0]);
      keep_unless(builder, e23, o[1], n[1]);
      keep_unless(builder, offset_is_3, o[2], n[2]);
      equal(3);
      break;
    }
    case 1: {
      // Element 0 gets no rule because the run covers it from each offset. With count 5 it is
      // position 4, inside both 0 to 4 and 3 to 7.
      const Target e23 = or_flags(builder, offset_is_2, offset_is_3);
      keep_unless(builder, offset_is_not_0, o[1], n[1]);
      keep_unless(builder, e23, o[2], n[2]);
      keep_unless(builder, offset_is_3, o[3], n[3]);
      break;
    }
    case 2:
      keep_unless(builder, offset_is_3, o[0], n[0]);
      equal(1);
      equal(2);
      equal(3);
      break;
    default: {
      const Target e23 = or_flags(builder, offset_is_2, offset_is_3);
      keep_unless(builder, e23, o[0], n[0]);
      keep_unless(builder, offset_is_3, o[1], n[1]);
      equal(2);
      equal(3);
      break;
    }
  }
}

// Covers positions after the run but before the last leaf, which the final mask doesn't see. With
// count 2 and two leaves, position 2 is frozen for offset 0, and position 3 for offsets 0 and 1.
// proofs must not be empty, or end would wrap.
void SubSlotStartGadget::enforce_run_end_mask(CircuitBuilder& builder,
                                              std::span<const DeltaMerkleProofGadget> proofs) const {
  const Target flags[4] = {offset_is_0, offset_is_1, offset_is_2, offset_is_3};
  const size_t end = 4 * (proofs.size() - 1);
  for (size_t p = count; p < end; ++p) {
    // Offsets k whose run [k, k + count) ends at or before p.
    size_t ks = 0;
    // p starts at count, so k = 0 always qualifies and f is set before it is used.
    Target f;
    for (size_t k = 0; k < 4 && k + count <= p; ++k, ++ks) f = ks == 0 ? flags[k] : or_flags(builder, f, flags[k]);
    const Target o = proofs[p / 4].old_value.elements[p % 4];
    const Target n = proofs[p / 4].new_value.elements[p % 4];
    if (ks == 4) builder.connect(o, n);
    else keep_when(builder, f, o, n);
  }
}

// Ties values[i] to the new leaf element at position offset + i, with constraints that bind only
// when the flag is 1. All four offsets are laid out, so the leaves must reach position n_values +
// 2 whatever the real offset is.
void SubSlotStartGadget::enforce_targets_from_dmps(CircuitBuilder& builder,
                                                   std::span<const DeltaMerkleProofGadget> proofs,
                                                   std::span<const Target> values, size_t n_values) const {
  const Target flags[4] = {offset_is_0, offset_is_1, offset_is_2, offset_is_3};
  for (size_t k = 0; k < 4; ++k) {
    for (size_t i = 0; i < n_values; ++i) {
      const size_t p = i + k;
      VYN_ASSERT(p / 4 < proofs.size(), "not enough delta merkle proofs for the new values");
      const Target x = builder.arithmetic(F::ONE, F::NEG_ONE, flags[k], values[i], values[i]);
      const Target y = builder.arithmetic(F::ONE, F::NEG_ONE, flags[k], proofs[p / 4].new_value.elements[p % 4], x);
      builder.connect(values[i], y);
    }
  }
}

SubSlotDeltaMerkleProofBatchGadget SubSlotDeltaMerkleProofBatchGadget::add_virtual_to(CircuitBuilder& builder,
                                                                                      size_t height, Target slot_id,
                                                                                      std::vector<Target> new_values,
                                                                                      bool aligned) {
  SubSlotDeltaMerkleProofBatchGadget g;
  g.slot_id = slot_id;
  // count has to be read before the vector is moved on the next line.
  g.count = new_values.size();
  g.new_values = std::move(new_values);
  std::tie(g.sub_slot, g.leaf_index) = split_slot_id(builder, slot_id);
  const size_t count = g.count;
  auto& proofs = g.delta_proofs;

  if (count == 1) {
    proofs.push_back(DeltaMerkleProofGadget::add_virtual_to(builder, height));
    // A single value touches one leaf, so no masks are needed: the new leaf must equal the old one
    // with just the element at sub_slot replaced.
    const HashOutTarget r = builder::set_target_in_hash(builder, proofs[0].old_value, g.sub_slot, g.new_values[0]);
    for (size_t j = 0; j < 4; ++j) builder.connect(proofs[0].new_value.elements[j], r.elements[j]);
    builder.connect(g.leaf_index, proofs[0].index);
  } else {
    SubSlotStartGadget mask;
    if (count <= 5) {
      proofs.push_back(DeltaMerkleProofGadget::add_virtual_to(builder, height));
      proofs.push_back(DeltaMerkleProofGadget::add_virtual_to(builder, height));
      if (aligned) builder.connect(g.sub_slot, builder.zero());
      for (size_t j = 0; j < 4; ++j) builder.connect(proofs[0].new_root.elements[j], proofs[1].old_root.elements[j]);
      builder.connect(g.leaf_index, proofs[0].index);
      builder.connect(proofs[1].index,
                      builder.arithmetic(F::ONE, F::ONE, g.leaf_index, builder.constant(F{1}), builder.constant(F{1})));
      mask = connect_sub_slot_start_mask_4_delta_merkle_proof(builder, g.sub_slot, proofs[0].old_value,
                                                              proofs[0].new_value, count);
      mask.enforce_final_mask(builder, proofs[1].old_value, proofs[1].new_value);
    } else {
      // Rounds (count + 3) / 4 up, the number of leaves needed for a start at 3. For count 6 this
      // gives 3; a start at 0 fills just two, and the masks then hold the third unchanged.
      const size_t n = (count + 6) / 4;
      proofs.push_back(DeltaMerkleProofGadget::add_virtual_to(builder, height));
      builder.connect(g.leaf_index, proofs[0].index);
      mask = connect_sub_slot_start_mask_4_delta_merkle_proof(builder, g.sub_slot, proofs[0].old_value,
                                                              proofs[0].new_value, count);
      const Target one = builder.one();
      Target prev = proofs[0].index;
      for (size_t j = 1; j < n; ++j) {
        proofs.push_back(DeltaMerkleProofGadget::add_virtual_to(builder, height));
        const Target idx = builder.arithmetic(F::ONE, F::ONE, prev, builder.constant(F{1}), one);
        builder.connect(proofs[j].index, idx);
        for (size_t e = 0; e < 4; ++e) builder.connect(proofs[j].old_root.elements[e], proofs[j - 1].new_root.elements[e]);
        prev = idx;
      }
      mask.enforce_final_mask(builder, proofs[n - 1].old_value, proofs[n - 1].new_value);
      if (aligned) builder.connect(g.sub_slot, builder.zero());
    }
    mask.enforce_run_end_mask(builder, proofs);
    if (aligned) {
      // With the offset pinned to 0 the position is known in advance: value 5 sits in leaf 1,
      // element 1.
      for (size_t k = 0; k < count; ++k) builder.connect(g.new_values[k], proofs[k / 4].new_value.elements[k % 4]);
    } else {
      mask.enforce_targets_from_dmps(builder, proofs, g.new_values, count);
    }
  }
  g.old_root = proofs.front().old_root;
  g.new_root = proofs.back().new_root;
  return g;
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
