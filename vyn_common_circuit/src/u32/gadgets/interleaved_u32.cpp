#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace vyn_common_circuit::u32::gadgets {

using field::GoldilocksField;
using gates::U32InterleaveGate;
using gates::UninterleaveToU32Gate;
using varnak2::GateRef;
using varnak2::Target;

B32Target interleave_u32(varnak2::CircuitBuilder& builder, U32Target x) {
  const GateRef gate = GateRef::make<U32InterleaveGate>(U32InterleaveGate::new_from_config(builder.config()));
  const auto [row, k] = builder.find_slot(gate, {}, {});
  builder.connect(Target::wire(row, U32InterleaveGate::wire_ith_x(k)), x.target);
  return B32Target{Target::wire(row, U32InterleaveGate::wire_ith_x_interleaved(k))};
}

std::pair<U32Target, U32Target> and_xor_u32_to_u32(varnak2::CircuitBuilder& builder, U32Target a, U32Target b) {
  const B32Target ia = interleave_u32(builder, a);
  const B32Target ib = interleave_u32(builder, b);
  const Target one = builder.one();
  // Below p (at most 0xaaaaaaaaaaaaaaaa): the integer sum.
  const Target s = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, ia.target, one, ib.target);

  const GateRef gate = GateRef::make<UninterleaveToU32Gate>(UninterleaveToU32Gate::new_from_config(builder.config()));
  const auto [row, k] = builder.find_slot(gate, {}, {});
  builder.connect(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(k)), s);
  const Target and_t = Target::wire(row, UninterleaveToU32Gate::wire_ith_x_odds(k));
  const Target xor_t = Target::wire(row, UninterleaveToU32Gate::wire_ith_x_evens(k));

  // The split holds only modulo p: for a sum below 2^32 - 1 the bits of sum + p pass too,
  // and give words with their top 16 bits set. a + b = xor + 2 * and holds for the real
  // words and fails for those (their side is at least 3 * (2^32 - 2^16) > a + b); both
  // sides stay far below p.
  const Target lhs = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, a.target, one, b.target);
  const Target rhs = builder.arithmetic(GoldilocksField::TWO, GoldilocksField::ONE, and_t, one, xor_t);
  builder.connect(lhs, rhs);
  return {U32Target{and_t}, U32Target{xor_t}};
}

U32Target lsh_u32(varnak2::CircuitBuilder& builder, U32Target x, uint8_t n) {
  const Target c = builder.constant(GoldilocksField::from_canonical_u64(uint64_t{1} << (n % 32)));
  const Target zero = builder.constant(GoldilocksField::ZERO);
  return mul_add_u32(builder, x, U32Target{c}, U32Target{zero}).first;
}

U32Target rsh_u32(varnak2::CircuitBuilder& builder, U32Target x, uint8_t n) {
  if (n == 0) return x;
  const Target c = builder.constant(GoldilocksField::from_canonical_u64(uint64_t{1} << ((32 - n % 32) % 32)));
  const Target zero = builder.constant(GoldilocksField::ZERO);
  return mul_add_u32(builder, x, U32Target{c}, U32Target{zero}).second;
}

U32Target not_u32(varnak2::CircuitBuilder& builder, U32Target x) {
  const Target zero = builder.constant(GoldilocksField::ZERO);
  const Target ones = builder.constant(GoldilocksField::from_canonical_u64(0xFFFFFFFFULL));
  return sub_u32(builder, U32Target{ones}, x, U32Target{zero}).first;
}

}  // namespace vyn_common_circuit::u32::gadgets
