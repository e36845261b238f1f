#pragma once
// Fixed gate sets. A recursive verifier accepts the proofs of every circuit with its
// common data, and that depends on the gate kinds a circuit holds: circuits of different
// logic registered with one of these sets (and the same configuration, public-input
// count and degree) share their common data, as long as their logic places no gate
// outside the set. Each call only adds kinds: no rows, targets or constraints.

#include <cstddef>
#include <optional>

#include "varnak2/gates/coset_interpolation.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::builder {

// ConstantGate, ComparisonGate(32, 16), RandomAccessGate (4 bits), Poseidon, Poseidon MDS,
// Reducing(43), ReducingExtension(32), Arithmetic, ArithmeticExtension, MulExtension,
// BaseSum<2>, then `extra` when given.
void add_vyn_type_a_common_gates(varnak2::CircuitBuilder& builder, const std::optional<varnak2::GateRef>& extra);
// Type A without an extra gate, with the (4, 8) coset interpolation gate after the
// random-access gate.
void add_vyn_type_b_common_gates(varnak2::CircuitBuilder& builder);
// Type B without the comparison gate.
void add_vyn_type_c_common_gates(varnak2::CircuitBuilder& builder);

// The interpolation gate over 2^subgroup_bits points with the largest constraint degree
// up to max_degree that needs the fewest intermediate values. Fatal "need at least
// quadratic constraints" below 2 and the two-adicity assertion above 32 subgroup bits.
varnak2::CosetInterpolationGate new_coset_gate_with_max_degree(size_t subgroup_bits, size_t max_degree);

}  // namespace vyn_common_circuit::builder
