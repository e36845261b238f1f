#pragma once

#include <vector>

#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"

namespace vyn_common_circuit::u32::gadgets {

// Every value below 2^32, with one range-check row for the whole list; 17 wires per
// value, so the builder refuses lists longer than its wire count allows.
void range_check_u32_circuit(varnak2::CircuitBuilder& builder, std::vector<U32Target> values);

}  // namespace vyn_common_circuit::u32::gadgets
