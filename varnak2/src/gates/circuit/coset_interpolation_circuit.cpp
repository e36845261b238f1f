// In-circuit form of the coset interpolation gate, bound to the circuit builder.

#include "varnak2/gates/coset_interpolation.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// The barycentric recurrence of `partial_interpolate` over targets, for the points of
// one chunk; stops at the end of the shortest sequence.
std::pair<ExtensionAlgebraTarget, ExtensionAlgebraTarget> partial_interpolate_ext_algebra_target(
    CircuitBuilder& builder, std::span<const GoldilocksField> domain, std::span<const ExtensionAlgebraTarget> values,
    std::span<const GoldilocksField> weights, const ExtensionAlgebraTarget& x, ExtensionAlgebraTarget eval,
    ExtensionAlgebraTarget prod) {
  const GoldilocksField one = GoldilocksField::ONE;
  const size_t n = std::min({domain.size(), values.size(), weights.size()});
  for (size_t j = 0; j < n; ++j) {
    // One step adds a point x_j with value v_j and weight w_j: eval becomes eval * (x - x_j) + w_j
    // * v_j * prod, and prod becomes prod * (x - x_j). From eval 0 and prod 1, two points give w_0
    // * v_0 * (x - x_1) + w_1 * v_1 * (x - x_0).
    const ExtensionAlgebraTarget point =
        builder.constant_ext_algebra(ExtensionAlgebra(QuadraticExtension(domain[j]), QuadraticExtension::ZERO));
    const Target w = builder.constant(weights[j]);
    const ExtensionTarget weight{{w, builder.constant(GoldilocksField::ZERO)}};
    const ExtensionAlgebraTarget term = builder.sub_ext_algebra(x, point);
    const ExtensionAlgebraTarget z1 = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
    ExtensionAlgebraTarget weighted;
    weighted[0] = builder.arithmetic_extension(one, one, weight, values[j][0], z1[0]);
    weighted[1] = builder.arithmetic_extension(one, one, weight, values[j][1], z1[1]);
    const ExtensionAlgebraTarget z2 = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
    const ExtensionAlgebraTarget t = builder.mul_add_ext_algebra(eval, term, z2);
    // This needs prod as it was before the current point, so prod may only be updated afterwards.
    eval = builder.mul_add_ext_algebra(weighted, prod, t);
    const ExtensionAlgebraTarget z3 = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
    prod = builder.mul_add_ext_algebra(prod, term, z3);
  }
  return {eval, prod};
}

}  // namespace

// Emits the constraints in a fixed order: two for the shifted point, four for each intermediate
// pair, then two for the final value.
std::vector<ExtensionTarget> CosetInterpolationGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                             const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires())
    util::fatal("range end index " + std::to_string(num_wires()) + " out of range for slice of length " +
                std::to_string(w.size()));
  // An algebra element occupies two consecutive wires, its first coordinate at the lower index.
  const auto pair = [&](size_t first) { return ExtensionAlgebraTarget{{w[first], w[first + 1]}}; };
  const GoldilocksField one = GoldilocksField::ONE;

  const ExtensionTarget shift = w[WIRE_SHIFT];
  const ExtensionAlgebraTarget x = pair(wires_evaluation_point());
  const ExtensionAlgebraTarget z = pair(wires_shifted_evaluation_point());

  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  const Target m = builder.constant(GoldilocksField::NEG_ONE);
  const Target zero = builder.constant(GoldilocksField::ZERO);
  // Computes -1 * shift; the addend has coefficient zero and does not affect the value.
  const ExtensionTarget neg_shift =
      builder.arithmetic_extension(one, GoldilocksField::ZERO, ExtensionTarget{{m, zero}}, shift,
                                   ExtensionTarget{{zero, zero}});
  // Requires x = shift * z in each coordinate, written as x - shift * z. With shift 3 and z 5, x
  // has to be 15. Interpolation can then work with z over the unshifted subgroup.
  for (size_t j = 0; j < 2; ++j) res.push_back(builder.arithmetic_extension(one, one, neg_shift, z[j], x[j]));

  const size_t n = num_points();
  std::vector<ExtensionAlgebraTarget> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = pair(wires_value(i));
  std::vector<GoldilocksField> domain(n);
  GoldilocksField d = GoldilocksField::ONE;
  // The domain holds successive powers of the generator, starting at one. Values and barycentric
  // weights are sliced with the same bounds below, so all three must keep this order.
  for (size_t i = 0; i < n; ++i, d *= subgroup_generator()) domain[i] = d;

  // Continues the recurrence over chunk c from a given eval and prod. The point passed in is z,
  // not x, because the domain carries no shift.
  const auto interpolate_chunk = [&](size_t c, const ExtensionAlgebraTarget& e, const ExtensionAlgebraTarget& r) {
    const auto [start, end] = chunk(c);
    return partial_interpolate_ext_algebra_target(
        builder, std::span(domain).subspan(start, end - start), std::span(values).subspan(start, end - start),
        std::span(barycentric_weights).subspan(start, end - start), z, e, r);
  };

  // The empty sum and the empty product, which are the neutral start for the first chunk.
  const ExtensionAlgebraTarget initial_eval = builder.constant_ext_algebra(ExtensionAlgebra::ZERO);
  const ExtensionAlgebraTarget initial_prod = builder.constant_ext_algebra(ExtensionAlgebra::ONE);
  auto [eval, prod] = interpolate_chunk(0, initial_eval, initial_prod);
  // The chunk results are compared with the intermediate wires, and the next chunk then starts
  // from those wires rather than from the computed targets. This stops the constraint degree from
  // growing across chunks. Chunk 0 has already run, hence i + 1 for the next one.
  for (size_t i = 0; i < num_intermediates(); ++i) {
    const ExtensionAlgebraTarget e_i = pair(wires_intermediate_eval(i));
    const ExtensionAlgebraTarget r_i = pair(wires_intermediate_prod(i));
    const ExtensionAlgebraTarget de = builder.sub_ext_algebra(e_i, eval);
    res.push_back(de[0]);
    res.push_back(de[1]);
    const ExtensionAlgebraTarget dr = builder.sub_ext_algebra(r_i, prod);
    res.push_back(dr[0]);
    res.push_back(dr[1]);
    std::tie(eval, prod) = interpolate_chunk(i + 1, e_i, r_i);
  }
  // After the last chunk eval covers the whole domain, so it is compared with the claimed value
  // directly.
  const ExtensionAlgebraTarget dy = builder.sub_ext_algebra(pair(wires_evaluation_value()), eval);
  res.push_back(dy[0]);
  res.push_back(dy[1]);
  return res;
}

}  // namespace varnak2
