// In-circuit forms of the arithmetic gates, bound to the circuit builder. The order of
// the builder calls fixes the rows of every circuit that checks these gates.

#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

#include "gates/extension_wires.hpp"
#include "gates/slice_errors.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;

namespace {

using gate_wires::wire_pair;

using gate_slices::index_out_of_bounds;
using gate_slices::pair_out_of_range;

// Constraints of an extension gate: output - (const_0 * m0 * m1 [+ const_1 * addend]),
// coordinate 0 then 1 per operation. `addend_wire` is none for the product gate.
template <class AddendWire>
std::vector<ExtensionTarget> extension_constraints(CircuitBuilder& builder, const EvaluationTargets& vars,
                                                   size_t num_ops, size_t num_constants, size_t num_wires,
                                                   size_t (*m0_wire)(size_t), size_t (*m1_wire)(size_t),
                                                   size_t (*output_wire)(size_t), AddendWire addend_wire) {
  const auto& c = vars.local_constants;
  // The reported index equals the length, which is the first position that is absent. A gate that
  // passes an addend must ask for at least two constants, because c[1] is read below.
  if (c.size() < num_constants) index_out_of_bounds(c.size(), c.size());
  if (vars.local_wires.size() < num_wires) pair_out_of_range(vars.local_wires.size());
  const GoldilocksField one = GoldilocksField::ONE;
  std::vector<ExtensionTarget> res;
  res.reserve(2 * num_ops);
  for (size_t i = 0; i < num_ops; ++i) {
    // The builder has a multiply-add for algebra elements, so a plain product is requested with a
    // zero addend. This constant and the second zero below are requested anew for each operation,
    // and both requests belong to the fixed call order.
    const ExtensionAlgebraTarget zero = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
    const ExtensionAlgebraTarget mul =
        builder.mul_add_ext_algebra(wire_pair(vars, m0_wire(i)), wire_pair(vars, m1_wire(i)), zero);
    const ExtensionAlgebraTarget zero2 = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
    ExtensionAlgebraTarget computed;
    // The gate constant is a scalar over the algebra, so it multiplies each coordinate on its own,
    // and zero2 contributes nothing to the value.
    for (size_t j = 0; j < 2; ++j) computed[j] = builder.arithmetic_extension(one, one, c[0], mul[j], zero2[j]);
    // Passing nullptr for addend_wire removes this block at compile time, so the product gate
    // issues no addend calls and never reads c[1].
    if constexpr (!std::is_same_v<AddendWire, std::nullptr_t>) {
      const ExtensionAlgebraTarget addend = wire_pair(vars, addend_wire(i));
      for (size_t j = 0; j < 2; ++j) computed[j] = builder.arithmetic_extension(one, one, c[1], addend[j], computed[j]);
    }
    // Output minus computed, taken per coordinate; both differences must vanish for the operation
    // to hold, which gives two constraints per operation.
    const ExtensionAlgebraTarget diff = builder.sub_ext_algebra(wire_pair(vars, output_wire(i)), computed);
    res.push_back(diff[0]);
    res.push_back(diff[1]);
  }
  return res;
}

}  // namespace

// Emits one constraint per operation, output - (c0 * m0 * m1 + c1 * addend). With c0 = 2, c1 = 3,
// multiplicands 5 and 7 and addend 4, the computed value is 70 + 12 = 82, so only an output of 82
// gives zero.
std::vector<ExtensionTarget> ArithmeticGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                     const EvaluationTargets& vars) const {
  const auto& c = vars.local_constants;
  const auto& w = vars.local_wires;
  if (c.size() < 2) index_out_of_bounds(c.size(), c.size());
  // With no operations the loop reads no wire, so the length is checked only when there is at
  // least one.
  if (num_ops_ > 0 && w.size() < num_wires()) index_out_of_bounds(w.size(), w.size());
  const GoldilocksField one = GoldilocksField::ONE;
  std::vector<ExtensionTarget> res;
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionTarget factors[3] = {c[0], w[wire_ith_multiplicand_0(i)], w[wire_ith_multiplicand_1(i)]};
    const ExtensionTarget product = builder.mul_many_extension(factors);
    const ExtensionTarget computed = builder.arithmetic_extension(one, one, c[1], w[wire_ith_addend(i)], product);
    const ExtensionTarget one_ext = builder.one_extension();
    // arithmetic_extension(a, b, x, y, z) stands for a * x * y + b * z, so factors of one and
    // minus one turn it into a subtraction.
    res.push_back(builder.arithmetic_extension(one, GoldilocksField::NEG_ONE, one_ext, w[wire_ith_output(i)], computed));
  }
  return res;
}

template <bool ADDEND>
std::vector<ExtensionTarget> ExtensionMulAddGate<ADDEND>::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                                  const EvaluationTargets& vars) const {
  // The choice is made at compile time because the nullptr argument sets the AddendWire type,
  // which in turn selects the shorter call sequence.
  if constexpr (ADDEND)
    return extension_constraints(builder, vars, num_ops_, CONSTANTS, num_wires(), &wires_ith_multiplicand_0,
                                 &wires_ith_multiplicand_1, &wires_ith_output, &wires_ith_addend);
  else
    return extension_constraints(builder, vars, num_ops_, CONSTANTS, num_wires(), &wires_ith_multiplicand_0,
                                 &wires_ith_multiplicand_1, &wires_ith_output, nullptr);
}

template std::vector<ExtensionTarget> ExtensionMulAddGate<true>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                                        const EvaluationTargets&) const;
template std::vector<ExtensionTarget> ExtensionMulAddGate<false>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                                         const EvaluationTargets&) const;

}  // namespace varnak2
