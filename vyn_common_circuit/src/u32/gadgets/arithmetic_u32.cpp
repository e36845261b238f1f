/*
 * Builds circuit pieces for 32-bit word arithmetic: multiply-add, subtraction with borrow and byte
 * reversal. The first two share one pattern: get an operation slot for a gate from the builder,
 * connect the inputs to that slot's wires and return its output wires as the results. Multiply-add
 * skips the gate when all three inputs are known constants that fit in 32 bits. Byte reversal
 * works on the 32 bits directly.
 */
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"

#include <utility>
#include <vector>

#include "varnak2/gadgets/split_base.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"

namespace vyn_common_circuit::u32::gadgets {

using field::GoldilocksField;
using gates::U32ArithmeticGate;
using gates::U32SubtractionGate;
using varnak2::GateRef;
using varnak2::Target;

std::pair<U32Target, U32Target> mul_add_u32(varnak2::CircuitBuilder& builder, U32Target x, U32Target y, U32Target z) {
  const auto cx = builder.target_as_constant(x.target);
  const auto cy = builder.target_as_constant(y.target);
  const auto cz = builder.target_as_constant(z.target);
  // A constant of 2^32 or more is no 32-bit operand: its range check leaves the circuit
  // unsatisfiable rather than folding a product reduced modulo p.
  bool folds = cx && cy && cz;
  // Each constant is tested on its own, so an oversized one is range checked even when the other
  // operands are not constants.
  for (const auto& [t, v] : {std::pair{x.target, cx}, std::pair{y.target, cy}, std::pair{z.target, cz}})
    if (v && v->to_canonical_u64() >= (uint64_t{1} << 32)) {
      builder.range_check(t, 32);
      folds = false;
    }
  if (folds) {
    // At most 2^64 - 2^32 for 32-bit operands: no reduction.
    const uint64_t v = (*cx * *cy + *cz).to_canonical_u64();
    // Example: 0xFFFFFFFF * 0xFFFFFFFF + 0xFFFFFFFF is 0xFFFFFFFF00000000, so low is 0 and high is
    // 0xFFFFFFFF.
    const Target low = builder.constant(GoldilocksField::from_canonical_u64(v & 0xFFFFFFFFULL));
    const Target high = builder.constant(GoldilocksField::from_canonical_u64(v >> 32));
    return {U32Target{low}, U32Target{high}};
  }
  const GateRef gate = GateRef::make<U32ArithmeticGate>(U32ArithmeticGate::new_from_config(builder.config()));
  // k selects one operation within the row. Inputs and outputs must use the same k, or the results
  // would belong to another operation.
  const auto [row, k] = builder.find_slot(gate, {}, {});
  builder.connect(Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_0(k)), x.target);
  builder.connect(Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_1(k)), y.target);
  builder.connect(Target::wire(row, U32ArithmeticGate::wire_ith_addend(k)), z.target);
  return {U32Target{Target::wire(row, U32ArithmeticGate::wire_ith_output_low_half(k))},
          U32Target{Target::wire(row, U32ArithmeticGate::wire_ith_output_high_half(k))}};
}

// Returns the difference first and the outgoing borrow second. Constants are not folded here, so
// even a fully known subtraction takes a slot.
std::pair<U32Target, U32Target> sub_u32(varnak2::CircuitBuilder& builder, U32Target x, U32Target y, U32Target borrow) {
  const GateRef gate = GateRef::make<U32SubtractionGate>(U32SubtractionGate::new_from_config(builder.config()));
  const auto [row, k] = builder.find_slot(gate, {}, {});
  builder.connect(Target::wire(row, U32SubtractionGate::wire_ith_input_x(k)), x.target);
  builder.connect(Target::wire(row, U32SubtractionGate::wire_ith_input_y(k)), y.target);
  builder.connect(Target::wire(row, U32SubtractionGate::wire_ith_input_borrow(k)), borrow.target);
  return {U32Target{Target::wire(row, U32SubtractionGate::wire_ith_output_result(k))},
          U32Target{Target::wire(row, U32SubtractionGate::wire_ith_output_borrow(k))}};
}

U32Target u32_reverse_endian(varnak2::CircuitBuilder& builder, U32Target x) {
  const std::vector<varnak2::BoolTarget> bits = varnak2::split_le(builder, x.target, 32);
  std::vector<varnak2::BoolTarget> swapped;
  swapped.reserve(32);
  // Bits are least significant first, so taking byte 3 first moves the top byte to the bottom; the
  // bit order inside a byte stays. Example: 0x01020304 becomes 0x04030201.
  for (size_t byte = 4; byte-- > 0;)
    for (size_t j = 0; j < 8; ++j) swapped.push_back(bits[8 * byte + j]);
  return U32Target{varnak2::le_sum(builder, swapped)};
}

}  // namespace vyn_common_circuit::u32::gadgets
