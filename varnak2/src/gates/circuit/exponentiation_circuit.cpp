// In-circuit form of the exponentiation gate, bound to the circuit builder.

#include "varnak2/gates/exponentiation.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

// Square-and-multiply with one intermediate wire per bit. For base 3 and bits 1, 0, 1 the
// intermediates are 3, 9 and 9 * 9 * 3 = 243.
std::vector<ExtensionTarget> ExponentiationGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                         const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  // A zero bit count would make n - 1 wrap in the final constraint.
  VYN_ASSERT(num_power_bits > 0, "exponentiation gate without power bits");
  if (w.size() < num_wires())
    util::fatal("index out of bounds: the len is " + std::to_string(w.size()) + " but the index is " +
                std::to_string(w.size()));
  const GoldilocksField one = GoldilocksField::ONE;
  const GoldilocksField neg_one = GoldilocksField::NEG_ONE;
  const size_t n = num_power_bits;
  const ExtensionTarget base = w[WIRE_BASE];

  std::vector<ExtensionTarget> res;
  res.reserve(n + 1);
  const ExtensionTarget one_ext = builder.one_extension();
  for (size_t i = 0; i < n; ++i) {
    // prev * (b * base + 1 - b) - intermediate_i, bits from the most significant.
    std::optional<ExtensionTarget> prev;
    if (i > 0) {
      const ExtensionTarget zero = builder.zero_extension();
      const ExtensionTarget last = w[wire_intermediate_value(i - 1)];
      // Squares the previous intermediate wire. The first step has nothing to square and uses one
      // instead.
      prev = builder.arithmetic_extension(one, GoldilocksField::ZERO, last, last, zero);
    }
    // Bit wires are stored least significant first, so the index runs backwards.
    const ExtensionTarget b = w[wire_power_bit(n - 1 - i)];
    // t1 is b - 1, so t2 = b * base - t1 selects base for b = 1 and one for b = 0.
    const ExtensionTarget t1 = builder.arithmetic_extension(one, neg_one, b, one_ext, one_ext);
    const ExtensionTarget t2 = builder.arithmetic_extension(one, neg_one, b, base, t1);
    res.push_back(builder.arithmetic_extension(one, neg_one, prev ? *prev : one_ext, t2, w[wire_intermediate_value(i)]));
  }
  const ExtensionTarget one_again = builder.one_extension();
  // The intermediate after the lowest bit is the full power, which the output wire must equal.
  res.push_back(builder.arithmetic_extension(one, neg_one, one_again, w[wire_output()], w[wire_intermediate_value(n - 1)]));
  return res;
}

}  // namespace varnak2
