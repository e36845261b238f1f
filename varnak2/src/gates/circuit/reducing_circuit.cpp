// In-circuit forms of the reducing gates, bound to the circuit builder: one Horner step
// acc * alpha + c_i - acc_i per coefficient, over the extension algebra.

#include "varnak2/gates/reducing.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

#include "gates/extension_wires.hpp"

namespace varnak2 {

namespace {

using gate_wires::wire_pair;

// Builds two constraints per coefficient, one for each component of the difference between the
// computed step and the accumulator wires. With old accumulator a and coefficients c0, c1, the
// wires must hold a * alpha + c0 and then a * alpha^2 + c0 * alpha + c1.
template <class Gate, class Coefficient>
std::vector<ExtensionTarget> horner_constraints(const Gate& gate, CircuitBuilder& builder,
                                                const EvaluationTargets& vars, Coefficient coefficient) {
  const ExtensionAlgebraTarget alpha = wire_pair(vars, Gate::WIRES_ALPHA);
  ExtensionAlgebraTarget acc = wire_pair(vars, Gate::WIRES_OLD_ACC);
  std::vector<ExtensionTarget> res;
  res.reserve(2 * gate.num_coeffs);
  for (size_t i = 0; i < gate.num_coeffs; ++i) {
    const ExtensionAlgebraTarget c = coefficient(i);
    const ExtensionAlgebraTarget t = builder.mul_add_ext_algebra(acc, alpha, c);
    const ExtensionAlgebraTarget acc_i = wire_pair(vars, gate.wires_accs(i));
    const ExtensionAlgebraTarget e = builder.sub_ext_algebra(t, acc_i);
    res.push_back(e[0]);
    res.push_back(e[1]);
    // Continuing from the wires instead of t keeps each constraint at the degree of one
    // multiplication, however many coefficients there are.
    acc = acc_i;
  }
  return res;
}

}  // namespace

template <size_t D>
std::vector<ExtensionTarget> ReducingGateOf<D>::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                        const EvaluationTargets& vars) const {
  return horner_constraints(*this, builder, vars, [&](size_t i) {
    const size_t w = coeff_wire(i);
    if constexpr (D == 2) {
      return wire_pair(vars, w);
    } else {
      // A base coefficient takes one wire, so the bound is checked here for w alone; wire_pair
      // would also demand w + 1.
      if (w >= vars.local_wires.size())
        util::fatal("index out of bounds: the len is " + std::to_string(vars.local_wires.size()) +
                    " but the index is " + std::to_string(w));
      // The single wire c becomes the algebra element (c, 0), so both values of D share the same
      // Horner loop.
      const ExtensionTarget zero = builder.zero_extension();
      return ExtensionAlgebraTarget{{vars.local_wires[w], zero}};
    }
  });
}

// The template body lives in this source file, so both degrees have to be instantiated here for
// other units to link against them.
template std::vector<ExtensionTarget> ReducingGateOf<1>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                                 const EvaluationTargets&) const;
template std::vector<ExtensionTarget> ReducingGateOf<2>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                                 const EvaluationTargets&) const;

}  // namespace varnak2
