#pragma once
// Checked splits and comparisons the function circuits use beyond the shared gadgets.

#include <cstddef>
#include <span>
#include <vector>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_prover::zvk {

using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::Target;

// The 64 little-endian bits of x's canonical value: `split_le` over 64 bits, then bits 32
// to 63 all one force bits 0 to 31 to zero, so x + p has no second bit form.
std::vector<BoolTarget> split_le_canonical_64(CircuitBuilder& builder, Target x);

// 64 booleans whose sum sum_i b_i 2^i must stay below p: the same rule over given bits.
void assert_bits_below_order(CircuitBuilder& builder, std::span<const BoolTarget> bits);

// Satisfiable only when a < b (both within num_bits bits, or canonical above 32 bits).
void ensure_is_less_than(CircuitBuilder& builder, std::size_t num_bits, Target a, Target b);

}  // namespace vyn_prover::zvk
