/*
 * Puts a whole list of values on a single gate row: the gate is built for exactly that many input
 * limbs, and value i is connected to limb i.
 */
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"

namespace vyn_common_circuit::u32::gadgets {

void range_check_u32_circuit(varnak2::CircuitBuilder& builder, std::vector<U32Target> values) {
  const gates::U32RangeCheckGate gate(values.size());
  const size_t row = builder.add_gate(gate, {});
  for (size_t i = 0; i < values.size(); ++i)
    builder.connect(varnak2::Target::wire(row, gates::U32RangeCheckGate::wire_ith_input_limb(i)), values[i].target);
}

}  // namespace vyn_common_circuit::u32::gadgets
