#pragma once
// Radix-2 FFT over power-of-two subgroups, with its table of roots of unity.
//
// The transform is iterative and in place: bit-reverse the input, then run the butterfly
// layers in increasing order. The Goldilocks instance runs a cache-blocked, vectorised
// kernel (field/src/fft.cpp) that performs exactly the same butterflies on the same
// operands as the plain layer loop below, so both give identical words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "field/goldilocks.hpp"
#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"

namespace field {

// Row l holds the first max(2^l, 2) powers of the primitive 2^(l+1)-th root of unity.
// The rows do not depend on the size: a table for 2^k is a prefix of any larger one.
template <class T>
using RootTable = std::vector<std::vector<T>>;

template <class T>
RootTable<T> fft_root_table(size_t n) {
  const size_t lg_n = util::log2_strict(n);
  RootTable<T> table;
  if (lg_n == 0) return table;
  std::vector<T> bases(lg_n);
  bases[0] = T::primitive_root_of_unity(lg_n);
  for (size_t i = 1; i < lg_n; ++i) bases[i] = bases[i - 1].square();

  table.reserve(lg_n);
  for (size_t lg_m = 1; lg_m <= lg_n; ++lg_m) {
    const T base = bases[lg_n - lg_m];
    const size_t len = std::max<size_t>(size_t{1} << (lg_m - 1), 2);
    std::vector<T> row(len);
    T power = T::ONE;
    for (size_t k = 0; k < len; ++k) {
      row[k] = power;
      power = power * base;
    }
    table.push_back(std::move(row));
  }
  return table;
}

namespace detail {

inline void check_root_table_rows(size_t lg_n, size_t rows) {
  if (rows != lg_n) [[unlikely]]
    util::fatal("Expected root table of length " + std::to_string(lg_n) + ", but it was " +
                std::to_string(rows) + ".");
}

// Copies each element at a multiple of 2^r over the 2^r - 1 positions that follow it: the
// first r layers of a bit-reversed input whose inputs beyond n / 2^r are zero.
template <class T>
void spread_zero_factor(std::span<T> values, size_t r) {
  const size_t n = values.size();
  const size_t step = size_t{1} << r;
  for (size_t k = 0; k < n; k += step) {
    const T v = values[k];
    for (size_t i = 1; i < step; ++i) values[k + i] = v;
  }
}

// Butterfly layers lo .. hi-1 of one block (values already bit-reversed).
template <class T>
void butterfly_layers(T* values, size_t n, size_t lo, size_t hi, const RootTable<T>& table) {
  for (size_t l = lo; l < hi; ++l) {
    const size_t half = size_t{1} << l;
    const T* roots = table[l].data();
    for (size_t k = 0; k < n; k += 2 * half) {
      T* a = values + k;
      T* b = values + k + half;
      for (size_t j = 0; j < half; ++j) {
        const T t = roots[j] * b[j];
        const T u = a[j];
        a[j] = u + t;
        b[j] = u - t;
      }
    }
  }
}

// The same butterflies on the worker pool for a large transform: blocks that fit in L2
// take the low layers, and each higher layer splits over its independent butterflies.
template <class T>
void butterfly_layers_parallel(T* values, size_t n, size_t lo, size_t hi, const RootTable<T>& table) {
  constexpr size_t LG_BLOCK = 12;
  constexpr size_t BLOCK = size_t{1} << LG_BLOCK;
  if (n < 4 * BLOCK) {
    butterfly_layers(values, n, lo, hi, table);
    return;
  }
  size_t l = lo;
  if (l < LG_BLOCK) {
    const size_t top = std::min(hi, LG_BLOCK);
    parallel::for_each_index(0, n / BLOCK, [&](size_t b) { butterfly_layers(values + b * BLOCK, BLOCK, l, top, table); });
    l = top;
  }
  for (; l < hi; ++l) {
    const size_t half = size_t{1} << l;
    const T* roots = table[l].data();
    parallel::for_each_range(
        n / 2,
        [&](size_t begin, size_t end) {
          for (size_t m = begin; m < end; ++m) {
            const size_t j = m & (half - 1);
            T* a = values + ((m >> l) << (l + 1)) + j;
            T* b = a + half;
            const T t = roots[j] * *b;
            const T u = *a;
            *a = u + t;
            *b = u - t;
          }
        },
        BLOCK / 2);
  }
}

}  // namespace detail

// The butterfly layers r .. lg_n-1 of the Goldilocks transform over an already
// bit-reversed and zero-factor-spread slice (compiled kernel).
void fft_butterflies_goldilocks(std::span<GoldilocksField> values, size_t r,
                                const RootTable<GoldilocksField>& root_table);

// The same with the inputs not yet spread: the first n / 2^r entries hold them in
// bit-reversed order, each standing for 2^r copies, the rest is overwritten. Spreading
// block by block lets each block run its layers while it is in cache.
void fft_spread_butterflies_goldilocks(std::span<GoldilocksField> values, size_t r,
                                       const RootTable<GoldilocksField>& root_table);

// In-place transform from coefficients to values on the subgroup of order n. The caller
// guarantees that only the first n / 2^r inputs can be non-zero (nothing checks it).
template <class T>
void fft_classic(std::span<T> values, size_t r, const RootTable<T>& root_table) {
  const size_t n = values.size();
  const size_t lg_n = util::log2_strict(n);
  util::reverse_index_bits_in_place(values);
  detail::check_root_table_rows(lg_n, root_table.size());
  if (r > lg_n) r = lg_n;
  if (r > 0) detail::spread_zero_factor(values, r);
  if constexpr (std::is_same_v<T, GoldilocksField>) {
    fft_butterflies_goldilocks(values, r, root_table);
  } else {
    detail::butterfly_layers_parallel(values.data(), n, r, lg_n, root_table);
  }
}

// The plain layer loop for any element type, kept as the reference the compiled kernel
// is tested against.
template <class T>
void fft_classic_reference(std::span<T> values, size_t r, const RootTable<T>& root_table) {
  const size_t n = values.size();
  const size_t lg_n = util::log2_strict(n);
  util::reverse_index_bits_in_place(values);
  detail::check_root_table_rows(lg_n, root_table.size());
  if (r > lg_n) r = lg_n;
  if (r > 0) {
    const size_t mask = ~((size_t{1} << r) - 1);
    for (size_t i = 0; i < n; ++i) values[i] = values[i & mask];
  }
  detail::butterfly_layers(values.data(), n, r, lg_n, root_table);
}

// The entry the transforms use: a missing table is built for this call alone.
template <class T>
void fft_dispatch(std::span<T> values, std::optional<size_t> zero_factor = std::nullopt,
                  const RootTable<T>* root_table = nullptr) {
  const size_t r = zero_factor.value_or(0);
  if (root_table != nullptr) {
    fft_classic(values, r, *root_table);
  } else {
    const RootTable<T> table = fft_root_table<T>(values.size());
    fft_classic(values, r, table);
  }
}

}  // namespace field
