#pragma once
// The in-circuit forms of the gate framework, written over any builder that offers
//   Target constant(GoldilocksField)
//   ExtensionTarget arithmetic_extension(F const_0, F const_1, ExtensionTarget m0,
//                                        ExtensionTarget m1, ExtensionTarget addend)
//   ExtensionTarget mul_many_extension(std::span<const ExtensionTarget>)
// The order of the calls fixes constant indices and gate slots, so it is part of every
// circuit's layout.

#include <cstddef>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

template <class Builder>
ExtensionTarget constant_extension_u64(Builder& builder, uint64_t v) {
  return constant_extension(builder, field::QuadraticExtension(field::GoldilocksField::from_canonical_u64(v)));
}

// c - s, built as 1 * one * c + (-1) * s; c is requested before one.
template <class Builder>
ExtensionTarget sub_constant_extension(Builder& builder, uint64_t c, const ExtensionTarget& s) {
  const ExtensionTarget ct = constant_extension_u64(builder, c);
  const ExtensionTarget one = constant_extension_u64(builder, 1);
  return builder.arithmetic_extension(field::GoldilocksField::ONE, field::GoldilocksField::NEG_ONE, one, ct, s);
}

// The filter of `compute_filter` in the circuit: every factor first, then their product
// (the extension constant one for no factors).
template <class Builder>
ExtensionTarget compute_filter_circuit(Builder& builder, size_t row, IndexRange group_range, const ExtensionTarget& s,
                                       bool many_selectors) {
  std::vector<ExtensionTarget> factors;
  factors.reserve(group_range.len() + 1);
  for (size_t i = group_range.start; i < group_range.end; ++i)
    if (i != row) factors.push_back(sub_constant_extension(builder, i, s));
  if (many_selectors) factors.push_back(sub_constant_extension(builder, UNUSED_SELECTOR, s));
  return builder.mul_many_extension(std::span<const ExtensionTarget>(factors));
}

// combined[k] += filter * constraint k, for k below both lengths. `eval_unfiltered`
// is called with (builder, shortened vars) and returns the gate's constraints.
template <class Builder, class EvalUnfiltered>
void eval_filtered_circuit_with(Builder& builder, const EvaluationTargets& vars, size_t row, size_t selector_index,
                                IndexRange group_range, size_t num_selectors, size_t num_lookup_selectors,
                                std::vector<ExtensionTarget>& combined, EvalUnfiltered&& eval_unfiltered) {
  if (selector_index >= vars.local_constants.size()) [[unlikely]]
    util::fatal("index out of bounds: the len is " + std::to_string(vars.local_constants.size()) +
                " but the index is " + std::to_string(selector_index));
  const ExtensionTarget s = vars.local_constants[selector_index];
  const ExtensionTarget filter = compute_filter_circuit(builder, row, group_range, s, num_selectors > 1);
  const EvaluationTargets own = vars.remove_prefix(num_selectors).remove_prefix(num_lookup_selectors);
  const std::vector<ExtensionTarget> constraints = eval_unfiltered(builder, own);
  for (size_t k = 0; k < constraints.size() && k < combined.size(); ++k)
    combined[k] = builder.arithmetic_extension(field::GoldilocksField::ONE, field::GoldilocksField::ONE, filter,
                                               constraints[k], combined[k]);
}

// `Gate::eval_filtered_circuit` over the gate's own `eval_unfiltered_circuit`, for the
// builder's definition of that member.
template <class Builder>
void eval_filtered_circuit_of(const Gate& gate, Builder& builder, const EvaluationTargets& vars, size_t row,
                              size_t selector_index, IndexRange group_range, size_t num_selectors,
                              size_t num_lookup_selectors, std::vector<ExtensionTarget>& combined) {
  eval_filtered_circuit_with(builder, vars, row, selector_index, group_range, num_selectors, num_lookup_selectors,
                             combined, [&gate](Builder& b, const EvaluationTargets& v) {
                               return gate.eval_unfiltered_circuit(b, v);
                             });
}

}  // namespace varnak2
