#pragma once
// The Poseidon sponge over circuit targets. Every permutation is one `PoseidonGate` row;
// absorbing and squeezing are copy constraints only, so the circuit computes exactly
// the native `hash_n_to_m_no_pad` with no arithmetic rows.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/poseidon_constants.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

using StateTarget = std::array<Target, SPONGE_WIDTH>;

// One `PoseidonGate` row: the permutation of `inputs`, with blocks 0..3 and 4..7
// exchanged first when `swap` is 1.
StateTarget permute_swapped(CircuitBuilder& builder, const StateTarget& inputs, BoolTarget swap);
// `permute_swapped` with the constant 0 as the swap flag.
StateTarget permute(CircuitBuilder& builder, const StateTarget& inputs);

// Overwrite-absorb 8 at a time, then squeeze `num_outputs` (at least 1), permuting after
// every 8 outputs taken. ceil(n/8) + ceil(m/8) - 1 rows.
std::vector<Target> hash_n_to_m_no_pad(CircuitBuilder& builder, std::span<const Target> inputs, size_t num_outputs);
HashOutTarget hash_n_to_hash_no_pad(CircuitBuilder& builder, std::span<const Target> inputs);
// At most four inputs are the hash themselves (zero-filled, no row); more are hashed.
HashOutTarget hash_or_noop(CircuitBuilder& builder, std::span<const Target> inputs);
// One row: the permutation of (left, right, 0, 0, 0, 0), elements 0..3.
HashOutTarget two_to_one(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right);

// Element j of `x` with element j of `y`, j = 0..3.
void connect_hashes(CircuitBuilder& builder, const HashOutTarget& x, const HashOutTarget& y);

}  // namespace varnak2
