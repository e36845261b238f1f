// In-circuit form of the base-sum gate, bound to the circuit builder.

#include <string>
#include <vector>

#include "varnak2/gates/base_sum.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/reducing_target.hpp"

namespace varnak2 {

using field::GoldilocksField;

// Rebuilds the native constraints as targets in the same order: the weighted sum minus the sum
// wire, then one range product per limb.
template <size_t B>
std::vector<ExtensionTarget> BaseSumGate<B>::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                     const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  // The request order (base, zero, reduction, one, ...) fixes the rows and slots taken.
  const Target base = builder.constant(GoldilocksField::from_canonical_u64(B));
  if (w.empty()) util::fatal("index out of bounds: the len is 0 but the index is 0");
  const ExtensionTarget sum = w[WIRE_SUM];
  const size_t end = START_LIMBS + num_limbs;
  if (w.size() < end)
    util::fatal("range end index " + std::to_string(end) + " out of range for slice of length " +
                std::to_string(w.size()));
  // Limbs are copied lowest first, and the reduction has to give limb i the weight B^i to agree
  // with the native Horner loop.
  const std::vector<ExtensionTarget> limbs(w.begin() + START_LIMBS, w.begin() + end);

  const Target zero = builder.constant(GoldilocksField::ZERO);
  // The base lies in the base field, so its extension form has zero as second coordinate.
  ReducingFactorTarget factor(ExtensionTarget{{base, zero}});
  const ExtensionTarget computed_sum = factor.reduce(limbs, builder);

  std::vector<ExtensionTarget> constraints;
  constraints.reserve(num_constraints());
  const ExtensionTarget one = builder.one_extension();
  constraints.push_back(
      builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, computed_sum, sum));
  for (const ExtensionTarget& limb : limbs) {
    ExtensionTarget acc = builder.one_extension();
    // Each step forms acc * limb - k * acc, which is acc * (limb - k), in a single arithmetic
    // operation. For B = 4 and limb 3, acc runs 1, 3, 6, 6, 0. An out-of-range limb such as 4 ends
    // at 24 instead.
    for (size_t k = 0; k < B; ++k)
      acc = builder.arithmetic_extension(GoldilocksField::ONE, -GoldilocksField::from_canonical_u64(k), acc, limb, acc);
    constraints.push_back(acc);
  }
  return constraints;
}

template std::vector<ExtensionTarget> BaseSumGate<2>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                              const EvaluationTargets&) const;
template std::vector<ExtensionTarget> BaseSumGate<4>::eval_unfiltered_circuit(CircuitBuilder&,
                                                                              const EvaluationTargets&) const;

}  // namespace varnak2
