/*
 * Chooses hashes or hash elements with equality flags instead of branches, so every candidate
 * costs gates whichever one is taken. Lookups by index sum each entry times its flag, while the
 * other selections blend two values by a single flag. The inputs are circuit targets, so the
 * choice is made when the witness is filled, not when the circuit is built.
 */
#include "vyn_common_circuit/builder/select.hpp"

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"

namespace vyn_common_circuit::builder {

using F = field::GoldilocksField;
using varnak2::BoolTarget;

// At most one flag is set, so the sum is the chosen element: (10, 20, 30, 40) with index 2 runs 0,
// 0, 30, 30. An index above 3 yields 0.
Target select_in_hash(CircuitBuilder& builder, const HashOutTarget& hash, Target index) {
  Target k[4];
  for (uint64_t i = 0; i < 4; ++i) k[i] = builder.constant(F{i});
  BoolTarget eq[4];
  for (size_t i = 0; i < 4; ++i) eq[i] = builder.is_equal(index, k[i]);
  Target acc = builder.arithmetic(F::ONE, F::ZERO, hash.elements[0], eq[0].target, hash.elements[0]);
  for (size_t i = 1; i < 4; ++i) acc = builder.arithmetic(F::ONE, F::ONE, hash.elements[i], eq[i].target, acc);
  return acc;
}

HashOutTarget state_root_of_leaf(CircuitBuilder& builder, const HashOutTarget& leaf, const HashOutTarget& empty_root) {
  const BoolTarget empty = is_zero_hash(builder, leaf);
  HashOutTarget root;
  for (size_t i = 0; i < 4; ++i) {
    // kept is leaf * (1 - empty), so the next step adds empty_root only for an all-zero leaf and
    // otherwise passes the leaf through.
    const Target kept = builder.arithmetic(F::NEG_ONE, F::ONE, empty.target, leaf.elements[i], leaf.elements[i]);
    root.elements[i] = builder.arithmetic(F::ONE, F::ONE, empty.target, empty_root.elements[i], kept);
  }
  return root;
}

// An index past the end, or an empty list, yields the all-zero hash.
HashOutTarget select_in_hash_array(CircuitBuilder& builder, std::span<const HashOutTarget> hashes, Target index) {
  HashOutTarget acc;
  for (auto& e : acc.elements) e = builder.zero();
  for (size_t i = 0; i < hashes.size(); ++i) {
    const BoolTarget eq = builder.is_equal(index, builder.constant(F{static_cast<uint64_t>(i)}));
    for (size_t j = 0; j < 4; ++j)
      acc.elements[j] = builder.arithmetic(F::ONE, F::ONE, hashes[i].elements[j], eq.target, acc.elements[j]);
  }
  return acc;
}

// Returns hash if it equals one of the candidates and candidates[0] otherwise, so the result is
// always a candidate. For candidates A, B, C, hash B gives A, B, B, while an unlisted D stays at
// A.
HashOutTarget select_from_hashes(CircuitBuilder& builder, const HashOutTarget& hash,
                                 std::span<const HashOutTarget> candidates) {
  VYN_ASSERT(!candidates.empty(), "must pass at least one hash to select_from_hashes");
  HashOutTarget r = candidates[0];
  // Starts at 1 because r already holds candidates[0], which is also the right result when hash
  // equals it.
  for (size_t c = 1; c < candidates.size(); ++c) {
    const BoolTarget e = is_equal_hash(builder, hash, candidates[c]);
    for (size_t j = 0; j < 4; ++j) {
      const Target t = builder.arithmetic(F::ONE, F::NEG_ONE, e.target, r.elements[j], r.elements[j]);
      r.elements[j] = builder.arithmetic(F::ONE, F::NEG_ONE, e.target, hash.elements[j], t);
    }
  }
  return r;
}

}  // namespace vyn_common_circuit::builder
