#pragma once
// An extension value held in two adjacent wires, read by the gates' native and in-circuit
// forms alike.

#include <cstddef>

#include "gates/slice_errors.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2::gate_wires {

// Wires w and w + 1 of a row, without the range's vector.
inline ExtensionTarget ext_wire(size_t row, size_t w) {
  return ExtensionTarget{{Target::wire(row, w), Target::wire(row, w + 1)}};
}

// Local wires first and first + 1 of a gate's evaluation.
inline ExtensionAlgebraTarget wire_pair(const EvaluationTargets& vars, size_t first) {
  if (first + 2 > vars.local_wires.size()) gate_slices::range_end_out_of_range(first + 2, vars.local_wires.size());
  return ExtensionAlgebraTarget{{vars.local_wires[first], vars.local_wires[first + 1]}};
}

}  // namespace varnak2::gate_wires
