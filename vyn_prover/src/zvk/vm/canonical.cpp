/*
 * Adds range and ordering constraints on Goldilocks field elements, where p = 2^64 - 2^32 + 1. An
 * input that breaks a rule leaves the constraints unsatisfiable instead of returning an error.
 */
#include "vyn_prover/zvk/vm/canonical.hpp"

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"

namespace vyn_prover::zvk {

using field::GoldilocksField;

// Bits are little-endian. A 64-bit value reaches p only if its high half is all ones and its low
// half is not zero, so the product of those two must be 0. For p - 1 the low half is 0 and passes;
// for p it is 1 and fails.
void assert_bits_below_order(CircuitBuilder& builder, std::span<const BoolTarget> bits) {
  VYN_ASSERT(bits.size() == 64, "assert_bits_below_order takes 64 bits");
  const Target low = builder.le_sum(bits.subspan(0, 32));
  const Target high = builder.le_sum(bits.subspan(32, 32));
  const BoolTarget high_all_ones = builder.is_equal(high, builder.constant(GoldilocksField{0xFFFF'FFFFull}));
  const Target both = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, high_all_ones.target, low,
                                         high_all_ones.target);
  builder.connect(both, builder.zero());
}

// Without the order check a small x has two splits: 5 could also be given as the bits of p + 5,
// which still fits in 64 bits.
std::vector<BoolTarget> split_le_canonical_64(CircuitBuilder& builder, Target x) {
  std::vector<BoolTarget> bits = builder.split_le(x, 64);
  assert_bits_below_order(builder, bits);
  return bits;
}

void ensure_is_less_than(CircuitBuilder& builder, std::size_t num_bits, Target a, Target b) {
  const BoolTarget le = vyn_common_circuit::builder::is_less_than_or_equal_split(builder, num_bits, a, b);
  const BoolTarget eq = builder.is_equal(a, b);
  const Target one = builder.one();
  // Computes 1 - eq. Multiplied by le it gives 1 only for a strictly smaller a; with a = b, le is
  // 1 but this is 0, so the final connect fails.
  const Target unequal = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, one, eq.target);
  const Target r = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, le.target, unequal, le.target);
  builder.connect(r, builder.one());
}

}  // namespace vyn_prover::zvk
