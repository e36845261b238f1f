#pragma once
// 32-bit arithmetic on the circuit builder. Every call takes the next free operation of
// the open row of its gate type, so all uses of one gate type in a builder share rows.

#include <utility>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::u32::gadgets {

// A target the circuit treats as an unsigned integer below 2^32. Wrapping adds no
// constraint.
struct U32Target {
  varnak2::Target target;

  friend bool operator==(const U32Target&, const U32Target&) = default;
};

// (low, high) with low + 2^32 * high = x * y + z. Three constants below 2^32 fold to
// constants; a constant of 2^32 or more is range-checked, which no witness satisfies.
std::pair<U32Target, U32Target> mul_add_u32(varnak2::CircuitBuilder& builder, U32Target x, U32Target y, U32Target z);

// (result, borrow_out) with result - 2^32 * borrow_out = x - y - borrow; the borrow
// input must be 0 or 1 (nothing here checks it).
std::pair<U32Target, U32Target> sub_u32(varnak2::CircuitBuilder& builder, U32Target x, U32Target y, U32Target borrow);

// The four bytes of x in reverse order; also range-checks x to 32 bits.
U32Target u32_reverse_endian(varnak2::CircuitBuilder& builder, U32Target x);

}  // namespace vyn_common_circuit::u32::gadgets
