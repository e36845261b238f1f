#pragma once
// Random linear combinations by powers of a challenge, and the power-counting
// accumulator that lets a later sum be shifted past the powers already used.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ranges>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "parallel/parallel.hpp"

namespace varnak2::plonk {

// sum_i terms[i] * alpha^i by Horner's rule from the last term. Any sequence that can be
// walked from its end will do; a view that is already reversed runs from its first
// stored element.
template <std::ranges::bidirectional_range R, class T>
T reduce_with_powers(R&& terms, const T& alpha) {
  T sum = T::ZERO;
  for (const auto& term : std::views::reverse(terms)) sum = sum * alpha + term;
  return sum;
}

template <class T>
T reduce_with_powers(std::span<const T> terms, const T& alpha) {
  T sum = T::ZERO;
  for (size_t i = terms.size(); i-- > 0;) sum = sum * alpha + terms[i];
  return sum;
}

template <class T>
T reduce_with_powers(const std::vector<T>& terms, const T& alpha) {
  return reduce_with_powers(std::span<const T>(terms), alpha);
}

// One Horner sum per alpha, in one walk over the terms: result[k] = sum_j terms[j] *
// alphas[k]^j.
template <std::ranges::bidirectional_range R, class T>
std::vector<T> reduce_with_powers_multi(R&& terms, std::span<const T> alphas) {
  std::vector<T> cumul(alphas.size(), T::ZERO);
  for (const auto& term : std::views::reverse(terms))
    for (size_t j = 0; j < alphas.size(); ++j) cumul[j] = term + cumul[j] * alphas[j];
  return cumul;
}

template <std::ranges::bidirectional_range R, class T>
std::vector<T> reduce_with_powers_multi(R&& terms, const std::vector<T>& alphas) {
  return reduce_with_powers_multi(std::forward<R>(terms), std::span<const T>(alphas));
}

// Powers of base applied so far are counted, so that shift() can move a later sum past
// them.
struct ReducingFactor {
  using F = field::GoldilocksField;
  using FE = field::QuadraticExtension;

  FE base;
  uint64_t count = 0;

  static ReducingFactor new_(const FE& base) { return ReducingFactor{base, 0}; }

  // sum_i values[i] * base^i; counts values.size() powers.
  template <class T>
  FE reduce(std::span<const T> values) {
    count += values.size();
    FE acc = FE::ZERO;
    for (size_t i = values.size(); i-- > 0;) acc = acc * base + values[i];
    return acc;
  }
  template <class T>
  FE reduce(const std::vector<T>& values) {
    return reduce(std::span<const T>(values));
  }

  // sum_i base^i · polys[i], the shorter polynomials read as zero-padded; counts one power
  // per polynomial. Elements may be polynomials or reference_wrappers to them.
  template <std::ranges::forward_range R>
  field::PolynomialCoeffs<FE> reduce_polys_base(R&& polys) {
    std::vector<const field::PolynomialCoeffs<F>*> list;
    for (const field::PolynomialCoeffs<F>& p : polys) list.push_back(&p);
    size_t len = 0;
    for (const auto* p : list) len = std::max(len, p->len());
    std::vector<FE> powers(list.size());
    FE power = FE::ONE;
    for (size_t k = 0; k < list.size(); ++k) {
      powers[k] = power;
      power = power * base;
    }
    count += list.size();

    // Each coefficient sums over the polynomials in order, so splitting the coefficient
    // range over the pool changes no word of the result.
    field::PolynomialCoeffs<FE> result{std::vector<FE>(len, FE::ZERO)};
    auto accumulate = [&](size_t begin, size_t end) {
      for (size_t k = 0; k < list.size(); ++k) {
        const auto& c = list[k]->coeffs;
        const size_t stop = std::min(end, c.size());
        for (size_t i = begin; i < stop; ++i) result.coeffs[i] = result.coeffs[i] + powers[k] * c[i];
      }
    };
    // Small enough that a 2^13-coefficient batch spreads over every worker.
    constexpr size_t kGrain = 512;
    if (len >= 2 * kGrain)
      parallel::for_each_range(len, accumulate, kGrain);
    else
      accumulate(0, len);
    return result;
  }

  // base^count · x, then the count starts again from 0.
  FE shift(const FE& x) {
    const FE tmp = base.exp_u64(count) * x;
    count = 0;
    return tmp;
  }

  field::PolynomialCoeffs<FE> shift_poly(field::PolynomialCoeffs<FE> p) {
    p *= base.exp_u64(count);
    count = 0;
    return p;
  }

  void reset() { count = 0; }
};

}  // namespace varnak2::plonk
