#pragma once
// In-circuit twins of the native hashes: two-to-one compression (plain and with a swap
// bit for Merkle steps), the length-framed list hash, element replacement inside a hash,
// and the non-zero assertion of a hash.

#include <span>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::builder {

using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;

HashOutTarget hash_two_to_one(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right);
// `value` at position `index` (0 to 3), `hash` elsewhere; any other index leaves the hash
// unchanged and is not range-checked.
HashOutTarget set_target_in_hash(CircuitBuilder& builder, const HashOutTarget& hash, Target index, Target value);
// two_to_one(left, right) when swap is 0, two_to_one(right, left) when it is 1: one row.
HashOutTarget two_to_one_swapped(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right,
                                 BoolTarget swap);
// The sponge over [n, elements..., n].
HashOutTarget safe_hash_fixed_length(CircuitBuilder& builder, std::span<const Target> elements);
// Unsatisfiable when all four elements are zero.
void ensure_hash_is_non_zero(CircuitBuilder& builder, const HashOutTarget& hash);

}  // namespace vyn_common_circuit::builder
