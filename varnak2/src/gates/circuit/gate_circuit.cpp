// The framework's in-circuit filtered form, bound to the circuit builder.

#include "varnak2/gates/gate_circuit.hpp"

#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

// Hands the concrete gate and all arguments unchanged to the shared template, which receives the
// caller's combined vector by reference. Any change to the filtering itself belongs in that
// template.
void Gate::eval_filtered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars, size_t row,
                                 size_t selector_index, IndexRange group_range, size_t num_selectors,
                                 size_t num_lookup_selectors, std::vector<ExtensionTarget>& combined) const {
  eval_filtered_circuit_of(*this, builder, vars, row, selector_index, group_range, num_selectors,
                           num_lookup_selectors, combined);
}

}  // namespace varnak2
