#pragma once
// Element-wise loops over the points of a quotient batch, four (AVX2) or eight (AVX-512)
// points at a time where the build has vector units, the rest one at a time. Every form
// computes the same words as the field's scalar operators, so results never depend on
// which path ran.

#include <cstddef>
#include <span>

#include "field/goldilocks.hpp"
#include "varnak2/gates/gate.hpp"

namespace varnak2::lanes {

using F = field::GoldilocksField;

// acc[k] = acc[k] * alpha + row[k].
void horner_step(F* acc, const F* row, F alpha, size_t n);

// prod[k] *= w[k] + a[k] * b + gamma.
void multiply_by_linear(F* prod, const F* w, const F* a, F b, F gamma, size_t n);

// acc[k] = acc[k] + a[k] * b[k].
void mul_add_into(F* acc, const F* a, const F* b, size_t n);

// out[k] = compute_filter(row, group_range, s[k], many_selectors).
void filters_into(F* out, const F* s, size_t n, size_t row, IndexRange group_range, bool many_selectors);

}  // namespace varnak2::lanes
