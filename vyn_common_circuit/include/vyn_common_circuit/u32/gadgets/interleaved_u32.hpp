#pragma once
// Bitwise operations on 32-bit targets. AND and XOR add the interleaved forms of the two
// operands (each bit pair then holds the XOR at the even and the carry, the AND, at the
// odd position) and split the sum; shifts multiply by a power of two, NOT subtracts from
// 0xffffffff.

#include <cstdint>
#include <utility>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"

namespace vyn_common_circuit::u32::gadgets {

// The interleaved form of a 32-bit value: bit j at bit 2j, odd bits zero.
struct B32Target {
  varnak2::Target target;

  friend bool operator==(const B32Target&, const B32Target&) = default;
};

// Also range-checks x to 32 bits.
B32Target interleave_u32(varnak2::CircuitBuilder& builder, U32Target x);

// (a AND b, a XOR b).
std::pair<U32Target, U32Target> and_xor_u32_to_u32(varnak2::CircuitBuilder& builder, U32Target a, U32Target b);

// x << (n mod 32), truncated to 32 bits.
U32Target lsh_u32(varnak2::CircuitBuilder& builder, U32Target x, uint8_t n);

// x >> n for n below 32; x itself for n = 0. For larger n: 0 for multiples of 32,
// else x >> (n mod 32).
U32Target rsh_u32(varnak2::CircuitBuilder& builder, U32Target x, uint8_t n);

U32Target not_u32(varnak2::CircuitBuilder& builder, U32Target x);

}  // namespace vyn_common_circuit::u32::gadgets
