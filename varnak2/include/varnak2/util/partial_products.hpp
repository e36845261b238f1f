#pragma once
// The permutation argument's running product, cut into chunks so that each committed
// partial product adds at most quotient_degree_factor factors: the chunk products of a
// row, their cumulative products from the row's Z, and the constraint terms that tie
// consecutive accumulators together.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "util/assert.hpp"

namespace varnak2 {

// Products of consecutive chunks of `max_degree` values, the last chunk possibly
// shorter, written to out[0 .. ceil(len / max_degree)). Returns the number written.
template <class F>
size_t quotient_chunk_products_into(std::span<const F> quotient_values, size_t max_degree, std::span<F> out) {
  VYN_ASSERT(max_degree != 0, "chunk size must be non-zero");
  size_t n = 0;
  for (size_t start = 0; start < quotient_values.size(); start += max_degree) {
    const size_t end = std::min(start + max_degree, quotient_values.size());
    F prod = quotient_values[start];
    for (size_t j = start + 1; j < end; ++j) prod = prod * quotient_values[j];
    VYN_ASSERT(n < out.size(), "chunk product buffer too small");
    out[n++] = prod;
  }
  return n;
}

template <class F>
std::vector<F> quotient_chunk_products(std::span<const F> quotient_values, size_t max_degree) {
  VYN_ASSERT(max_degree != 0, "chunk size must be non-zero");
  std::vector<F> out((quotient_values.size() + max_degree - 1) / max_degree);
  quotient_chunk_products_into(quotient_values, max_degree, std::span<F>(out));
  return out;
}

// Element k is z times the product of the first k + 1 chunk products.
template <class F>
std::vector<F> partial_products_and_z_gx(F z, std::span<const F> quotient_chunk_products) {
  VYN_ASSERT(!quotient_chunk_products.empty(), "assertion failed: !quotient_chunk_products.is_empty()");
  std::vector<F> res;
  res.reserve(quotient_chunk_products.size());
  F acc = z;
  for (const F& p : quotient_chunk_products) {
    acc = acc * p;
    res.push_back(acc);
  }
  return res;
}

// The chunk checks of one repetition: with accumulators z, partials..., z_next, chunk c
// must satisfy acc_c * prod(numerators of c) = acc_{c+1} * prod(denominators of c).
// Each check's difference is handed to `push`. Numerators, denominators and partial
// products are read through accessors taking an index.
template <class T, class Num, class Den, class Partial, class Push>
[[gnu::always_inline]] inline void check_partial_products(size_t num_terms, Num&& numerator, Den&& denominator,
                                                          Partial&& partial, size_t num_partials, const T& z,
                                                          const T& z_next, size_t max_degree, Push&& push) {
  VYN_ASSERT(max_degree != 0, "chunk size must be non-zero");
  const size_t num_chunks = (num_terms + max_degree - 1) / max_degree;
  VYN_ASSERT(num_partials + 1 == num_chunks, "partial products do not match the chunk count");
  T acc = z;
  for (size_t c = 0; c < num_chunks; ++c) {
    const size_t start = c * max_degree;
    const size_t end = std::min(start + max_degree, num_terms);
    T num_prod = numerator(start);
    T den_prod = denominator(start);
    for (size_t j = start + 1; j < end; ++j) {
      num_prod = num_prod * numerator(j);
      den_prod = den_prod * denominator(j);
    }
    const T next = c + 1 < num_chunks ? T(partial(c)) : z_next;
    push(acc * num_prod - next * den_prod);
    acc = next;
  }
}

}  // namespace varnak2
