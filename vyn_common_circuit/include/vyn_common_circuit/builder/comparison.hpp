#pragma once
// Ordered comparisons of unsigned values, equality and zero tests of hashes, non-zero
// assertions. The order of builder calls is part of every circuit's layout.
//
// Ordered comparisons hold for values below 2^num_bits up to 32 bits, and for canonical
// field elements above that (every wider comparison splits at 32 bits); num_bits >= 1.

#include <cstddef>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::builder {

using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;

BoolTarget is_less_than(CircuitBuilder& builder, size_t num_bits, Target a, Target b);
BoolTarget is_zero_hash(CircuitBuilder& builder, const HashOutTarget& h);
BoolTarget is_equal_hash(CircuitBuilder& builder, const HashOutTarget& x, const HashOutTarget& y);
void assert_non_zero(CircuitBuilder& builder, Target a);
// Every element non-zero, not only the hash as a whole.
void assert_non_zero_hash(CircuitBuilder& builder, const HashOutTarget& h);
BoolTarget is_greater_than_or_equal(CircuitBuilder& builder, size_t num_bits, Target a, Target b);
BoolTarget is_less_than_or_equal_split(CircuitBuilder& builder, size_t num_bits, Target a, Target b);

}  // namespace vyn_common_circuit::builder
