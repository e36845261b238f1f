// In-circuit forms of the constant and public-input gates, bound to the circuit builder.

#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

std::vector<ExtensionTarget> ConstantGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                   const EvaluationTargets& vars) const {
  return eval_unfiltered_circuit_with(builder, vars);
}

std::vector<ExtensionTarget> PublicInputGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                      const EvaluationTargets& vars) const {
  return eval_unfiltered_circuit_with(builder, vars);
}

}  // namespace varnak2
