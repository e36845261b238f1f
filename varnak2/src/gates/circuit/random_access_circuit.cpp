// In-circuit form of the random-access gate, bound to the circuit builder.

#include "varnak2/gates/random_access.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

// For each copy the constraints are the bit checks, the index check and the claimed element; the
// extra constants follow once after all copies.
std::vector<ExtensionTarget> RandomAccessGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                       const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  const auto& c = vars.local_constants;
  if (w.size() < num_wires())
    util::fatal("index out of bounds: the len is " + std::to_string(w.size()) + " but the index is " +
                std::to_string(w.size()));
  if (c.size() < num_extra_constants)
    util::fatal("index out of bounds: the len is " + std::to_string(c.size()) + " but the index is " +
                std::to_string(c.size()));
  const GoldilocksField one = GoldilocksField::ONE;
  const GoldilocksField neg_one = GoldilocksField::NEG_ONE;

  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  const ExtensionTarget zero = builder.zero_extension();
  const ExtensionTarget two = builder.constant_extension(QuadraticExtension::from_canonical_u64(2));
  for (size_t k = 0; k < num_copies; ++k) {
    std::vector<ExtensionTarget> bit(bits);
    for (size_t i = 0; i < bits; ++i) {
      bit[i] = w[wire_bit(i, k)];
      // bit * bit - bit is zero only for 0 and 1, which the selection below depends on.
      res.push_back(builder.arithmetic_extension(one, neg_one, bit[i], bit[i], bit[i]));
    }
    ExtensionTarget r = zero;
    // Horner from the highest bit: with bits 1, 0, 1 stored lowest first, r runs 1, 2, 5.
    for (size_t i = bits; i-- > 0;) r = builder.arithmetic_extension(one, one, r, two, bit[i]);
    const ExtensionTarget one_a = builder.one_extension();
    res.push_back(builder.arithmetic_extension(one, neg_one, one_a, r, w[wire_access_index(k)]));

    // L_m := L_2m + bit * (L_2m+1 - L_2m), one halving per bit.
    std::vector<ExtensionTarget> list(vec_size());
    for (size_t i = 0; i < vec_size(); ++i) list[i] = w[wire_list_item(i, k)];
    // Bit 0 chooses between neighbours, so the lowest bit must be folded first. For index 5 of 8
    // items, bit 0 keeps 1, 3, 5, 7, bit 1 keeps 1, 5, and bit 2 keeps 5.
    for (size_t i = 0; i < bits; ++i) {
      for (size_t m = 0; m < list.size() / 2; ++m) {
        // t is bit * L_2m - L_2m, and subtracting it below restores L_2m. Writing to list[m] in
        // place destroys no item that a later step reads, as later reads start at 2m + 2.
        const ExtensionTarget t = builder.arithmetic_extension(one, neg_one, bit[i], list[2 * m], list[2 * m]);
        list[m] = builder.arithmetic_extension(one, neg_one, bit[i], list[2 * m + 1], t);
      }
      list.resize(list.size() / 2);
    }
    // The list has vec_size() entries and is halved once per bit, which leaves the selected item
    // in list[0].
    const ExtensionTarget one_b = builder.one_extension();
    res.push_back(builder.arithmetic_extension(one, neg_one, one_b, list[0], w[wire_claimed_element(k)]));
  }
  // Ties each extra wire to its gate constant, outside the copies.
  for (size_t j = 0; j < num_extra_constants; ++j) {
    const ExtensionTarget one_c = builder.one_extension();
    res.push_back(builder.arithmetic_extension(one, neg_one, one_c, c[j], w[wire_extra_constant(j)]));
  }
  return res;
}

}  // namespace varnak2
