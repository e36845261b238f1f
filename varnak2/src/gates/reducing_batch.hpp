#pragma once
// Constraint-major batch evaluation shared by the two reducing gates: step i gives one
// extension value per point, written as constraints 2i and 2i + 1.

#include <cstddef>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2::detail {

// `step(i, wire)` evaluates step i with `wire(k)` reading wire k of the current point.
template <class Step>
std::vector<field::GoldilocksField> eval_reducing_steps_batch(size_t num_steps, size_t num_wires,
                                                              const EvaluationVarsBaseBatch& vars, Step step) {
  const size_t n = vars.len();
  const field::GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<field::GoldilocksField> res(2 * num_steps * n);
  for (size_t i = 0; i < num_steps; ++i) {
    field::GoldilocksField* out0 = res.data() + 2 * i * n;
    field::GoldilocksField* out1 = out0 + n;
    for (size_t p = 0; p < n; ++p) {
      const field::QuadraticExtension e = step(i, [&](size_t k) { return w[k * n + p]; });
      out0[p] = e[0];
      out1[p] = e[1];
    }
  }
  return res;
}

}  // namespace varnak2::detail
