/*
 * Builds boolean answers about field elements and hashes from a range comparison, equality tests
 * and multiply-add operations. Logic is arithmetic on 0/1 targets, where arithmetic(c0, c1, x, y,
 * z) is c0 * x * y + c1 * z: a product is AND, and u - u * v + v is OR. The strict and the
 * reversed comparison both rest on is_less_than_or_equal_split, and the assertions connect an
 * equality flag to zero.
 */
#include "vyn_common_circuit/builder/comparison.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"

namespace vyn_common_circuit::builder {

using F = field::GoldilocksField;
using u32::gadgets::list_lte_circuit;

namespace {
BoolTarget lte(CircuitBuilder& b, Target u, Target v, size_t num_bits) { return list_lte_circuit(b, {u}, {v}, num_bits); }
// Takes no builder, so it cannot constrain t; the callers here pass only ANDs and ORs of flags
// that are already 0 or 1.
BoolTarget bool_of(Target t) { return BoolTarget::new_unsafe(t); }
}  // namespace

// Above 32, num_bits only selects the split path: both values are then compared as full 64-bit
// numbers.
BoolTarget is_less_than_or_equal_split(CircuitBuilder& builder, size_t num_bits, Target a, Target b) {
  if (num_bits <= 32) return lte(builder, a, b, num_bits);
  // The 64-bit split is canonical, so a forged (high, low) pair for a + p cannot flip
  // the answer.
  const auto [a_lo, a_hi] = builder.split_low_high(a, 32, 64);
  const auto [b_lo, b_hi] = builder.split_low_high(b, 32, 64);
  const BoolTarget hi_le = lte(builder, a_hi, b_hi, 32);
  const BoolTarget lo_le = lte(builder, a_lo, b_lo, 32);
  const BoolTarget hi_gt = builder.not_(hi_le);
  const BoolTarget lo_gt = builder.not_(lo_le);
  const BoolTarget hi_eq = builder.is_equal(a_hi, b_hi);
  // a > b if the high words say so, or if they are equal and the low words say so. For a = 2^32 +
  // 5 and b = 2^32 + 3, hi_gt = 0 and t = 1, so u = 0, gt = 1 and the answer is 0.
  const Target t = builder.arithmetic(F::ONE, F::ZERO, hi_eq.target, lo_gt.target, hi_eq.target);
  const Target u = builder.arithmetic(F::NEG_ONE, F::ONE, hi_gt.target, t, hi_gt.target);
  const Target one = builder.one();
  const Target gt = builder.arithmetic(F::ONE, F::ONE, u, one, t);
  return builder.not_(bool_of(gt));
}

BoolTarget is_less_than(CircuitBuilder& builder, size_t num_bits, Target a, Target b) {
  const BoolTarget le = is_less_than_or_equal_split(builder, num_bits, a, b);
  const BoolTarget eq = builder.is_equal(a, b);
  const BoolTarget ne = builder.not_(eq);
  return bool_of(builder.arithmetic(F::ONE, F::ZERO, le.target, ne.target, le.target));
}

BoolTarget is_greater_than_or_equal(CircuitBuilder& builder, size_t num_bits, Target a, Target b) {
  const BoolTarget le = is_less_than_or_equal_split(builder, num_bits, a, b);
  const BoolTarget gt = builder.not_(le);
  const BoolTarget eq = builder.is_equal(a, b);
  // gt OR eq; for a = b = 7, gt = 0 and eq = 1, so u = 0 and the sum is 1.
  const Target u = builder.arithmetic(F::NEG_ONE, F::ONE, gt.target, eq.target, gt.target);
  const Target one = builder.one();
  return bool_of(builder.arithmetic(F::ONE, F::ONE, u, one, eq.target));
}

BoolTarget is_zero_hash(CircuitBuilder& builder, const HashOutTarget& h) {
  BoolTarget z[4];
  for (size_t i = 0; i < 4; ++i) {
    const Target zero = builder.zero();
    z[i] = builder.is_equal(h.elements[i], zero);
  }
  const Target s = builder.arithmetic(F::ONE, F::ZERO, z[0].target, z[1].target, z[0].target);
  const Target t = builder.arithmetic(F::ONE, F::ZERO, z[2].target, z[3].target, z[2].target);
  return bool_of(builder.arithmetic(F::ONE, F::ZERO, s, t, s));
}

BoolTarget is_equal_hash(CircuitBuilder& builder, const HashOutTarget& x, const HashOutTarget& y) {
  Target acc = builder.one();
  for (size_t i = 0; i < 4; ++i) {
    const BoolTarget e = builder.is_equal(x.elements[i], y.elements[i]);
    acc = builder.arithmetic(F::ONE, F::ZERO, e.target, acc, e.target);
  }
  return bool_of(acc);
}

void assert_non_zero(CircuitBuilder& builder, Target a) {
  const Target zero = builder.zero();
  const BoolTarget z = builder.is_equal(a, zero);
  builder.connect(z.target, builder.zero());
}

// Each element must be non-zero by itself, so (0, 5, 6, 7) is rejected as well, whereas
// ensure_hash_is_non_zero rejects only four zeros.
void assert_non_zero_hash(CircuitBuilder& builder, const HashOutTarget& h) {
  for (const Target& e : h.elements) assert_non_zero(builder, e);
}

}  // namespace vyn_common_circuit::builder
