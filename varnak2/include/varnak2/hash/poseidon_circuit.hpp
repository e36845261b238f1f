#pragma once
// The Poseidon round layers over a state of extension targets, for checking Poseidon
// rows inside a circuit. Constants go through the builder's constant map and the
// products through its extension arithmetic; with at least 48 routed wires a full MDS
// layer is one `PoseidonMdsGate` row instead of 145 operation slots.

#include <array>
#include <cstddef>

#include "varnak2/hash/poseidon_constants.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

using ExtStateTarget = std::array<ExtensionTarget, SPONGE_WIDTH>;

ExtStateTarget mds_layer_circuit(CircuitBuilder& builder, const ExtStateTarget& state);
void sbox_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state);
// Fatal for a round of 30 or more.
void constant_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state, size_t round);
void partial_first_constant_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state);
ExtStateTarget mds_partial_layer_init_circuit(CircuitBuilder& builder, const ExtStateTarget& state);
// Fatal for a partial round of 22 or more.
ExtStateTarget mds_partial_layer_fast_circuit(CircuitBuilder& builder, const ExtStateTarget& state, size_t r);

}  // namespace varnak2
