#pragma once
// The vanishing polynomial of the trace subgroup on the low-degree-extension coset, and
// the first Lagrange polynomial.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/field.hpp"
#include "field/goldilocks.hpp"

namespace field {

// Z_H(x) = x^n - 1 on g·K, K of order n·rate, takes only `rate` values: at g·ω^i it is
// g^n·ω_r^(i mod rate) - 1. They and their inverses are all that is stored.
struct ZeroPolyOnCoset {
  GoldilocksField n;  // 2^n_log
  size_t rate = 0;    // 2^rate_bits
  std::vector<GoldilocksField> evals;
  std::vector<GoldilocksField> inverses;

  static ZeroPolyOnCoset new_(size_t n_log, size_t rate_bits) {
    const GoldilocksField g_n = GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR.exp_power_of_2(n_log);
    const GoldilocksField w_r = GoldilocksField::primitive_root_of_unity(rate_bits);
    const size_t rate = size_t{1} << rate_bits;
    std::vector<GoldilocksField> evals(rate);
    GoldilocksField power = GoldilocksField::ONE;
    for (size_t j = 0; j < rate; ++j) {
      evals[j] = g_n * power - GoldilocksField::ONE;
      power = power * w_r;
    }
    std::vector<GoldilocksField> inverses = batch_multiplicative_inverse(std::span<const GoldilocksField>(evals));
    return ZeroPolyOnCoset{GoldilocksField::from_canonical_u64(uint64_t{1} << n_log), rate, std::move(evals),
                           std::move(inverses)};
  }

  // Z_H and its inverse at the i-th coset point.
  GoldilocksField eval(size_t i) const { return evals[i % rate]; }
  GoldilocksField eval_inverse(size_t i) const { return inverses[i % rate]; }

  // L_0 at the i-th coset point x = g·ω^i: Z_H(x) / (n (x - 1)).
  GoldilocksField eval_l_0(size_t i, GoldilocksField x) const {
    return evals[i % rate] * (n * (x - GoldilocksField::ONE)).inverse();
  }
};

// L_0 of the subgroup of order n at x: 1 at x = 1, else (x^n - 1) / (n (x - 1)).
inline QuadraticExtension eval_l_0(size_t n, const QuadraticExtension& x) {
  if (x.is_one()) return QuadraticExtension::ONE;
  const GoldilocksField nf = GoldilocksField::from_canonical_u64(n);
  return (x.exp_u64(n) - QuadraticExtension::ONE) / ((x - QuadraticExtension::ONE) * nf);
}

}  // namespace field
