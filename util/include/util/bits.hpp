#pragma once
// Logarithms, bit lengths and bit reversal of indices.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "util/assert.hpp"

namespace util {

inline uint64_t log2_strict(uint64_t n) {
  uint64_t k = n == 0 ? 64 : static_cast<uint64_t>(std::countr_zero(n));
  if ((n >> (k % 64)) != 1) [[unlikely]]
    fatal("Not a power of two: " + std::to_string(n));
  return k;
}

constexpr uint64_t log2_ceil(uint64_t n) {
  return n < 2 ? 0 : 64 - static_cast<uint64_t>(std::countl_zero(n - 1));
}

inline uint64_t log_floor(uint64_t n, uint64_t base) {
  VYN_ASSERT(n > 0, "assertion failed: n > 0");
  VYN_ASSERT(base > 1, "assertion failed: base > 1");
  uint64_t res = static_cast<uint64_t>(-1);
  uint64_t cur = 1;
  while (n >= cur) {
    ++res;
    uint64_t next;
    if (__builtin_mul_overflow(cur, base, &next)) break;
    cur = next;
  }
  return res;
}

constexpr uint64_t bits_u64(uint64_t n) {
  return 64 - static_cast<uint64_t>(std::countl_zero(n));
}

constexpr uint64_t reverse_bits_u64(uint64_t n) {
  n = ((n >> 1) & 0x5555555555555555ULL) | ((n & 0x5555555555555555ULL) << 1);
  n = ((n >> 2) & 0x3333333333333333ULL) | ((n & 0x3333333333333333ULL) << 2);
  n = ((n >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((n & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return std::byteswap(n);
}

// The low num_bits bits of n reversed; num_bits = 0 returns the full 64-bit reversal.
constexpr uint64_t reverse_bits(uint64_t n, uint64_t num_bits) {
  return reverse_bits_u64(n) >> ((64 - num_bits) % 64);
}

namespace detail {
inline constexpr std::array<uint8_t, 64> kRev6 = [] {
  std::array<uint8_t, 64> t{};
  for (uint64_t i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(reverse_bits(i, 6));
  return t;
}();
}  // namespace detail

// Transposes in place the square block of side 2^lb_size at (x, x) of a matrix with
// row length 2^lb_stride. No bounds checks: the caller keeps every index in range.
template <class T>
void transpose_in_place_square(T* arr, uint64_t lb_stride, uint64_t lb_size, uint64_t x);

// Exchanges and transposes the blocks of side 2^lb_size at (x, y) and (y, x).
template <class T>
void transpose_swap_square(T* arr, uint64_t lb_stride, uint64_t lb_size, uint64_t x, uint64_t y) {
  if (lb_size <= 3) {
    for (uint64_t i = x; i < x + 8; ++i)
      for (uint64_t j = y; j < y + 8; ++j)
        std::swap(arr[i + (j << lb_stride)], arr[(i << lb_stride) + j]);
    return;
  }
  uint64_t h = lb_size - 1;
  uint64_t s = uint64_t{1} << h;
  transpose_swap_square(arr, lb_stride, h, x, y);
  transpose_swap_square(arr, lb_stride, h, x + s, y);
  transpose_swap_square(arr, lb_stride, h, x, y + s);
  transpose_swap_square(arr, lb_stride, h, x + s, y + s);
}

template <class T>
void transpose_in_place_square(T* arr, uint64_t lb_stride, uint64_t lb_size, uint64_t x) {
  if (lb_size <= 3) {
    uint64_t end = x + (uint64_t{1} << lb_size);
    for (uint64_t i = x + 1; i < end; ++i)
      for (uint64_t j = x; j < i; ++j)
        std::swap(arr[i + (j << lb_stride)], arr[(i << lb_stride) + j]);
    return;
  }
  uint64_t h = lb_size - 1;
  transpose_in_place_square(arr, lb_stride, h, x);
  transpose_swap_square(arr, lb_stride, h, x, x + (uint64_t{1} << h));
  transpose_in_place_square(arr, lb_stride, h, x + (uint64_t{1} << h));
}

namespace detail {
template <class T>
void reverse_index_bits_direct(T* arr, uint64_t n, uint64_t lb_n) {
  if (lb_n <= 6) {
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t j = kRev6[i] >> (6 - lb_n);
      if (i < j) std::swap(arr[i], arr[j]);
    }
    return;
  }
  for (uint64_t c = 0; c < (n >> 6); ++c) {
    uint64_t c_rev = reverse_bits(c, lb_n - 6);
    for (uint64_t l = 0; l < 64; ++l) {
      uint64_t i = 64 * c + l;
      uint64_t j = (uint64_t{kRev6[l]} << (lb_n - 6)) + c_rev;
      if (i < j) std::swap(arr[i], arr[j]);
    }
  }
}

template <class T>
void swap_reversed_chunks(T* arr, uint64_t lb_num_chunks, uint64_t lb_chunk_size) {
  uint64_t chunk = uint64_t{1} << lb_chunk_size;
  for (uint64_t i = 0; i < (uint64_t{1} << lb_num_chunks); ++i) {
    uint64_t j = reverse_bits(i, lb_num_chunks);
    if (i < j) std::swap_ranges(arr + i * chunk, arr + (i + 1) * chunk, arr + j * chunk);
  }
}

template <class T>
void reverse_index_bits_blocked(T* arr, uint64_t lb_n) {
  uint64_t lb_num_chunks = lb_n >> 1;
  uint64_t lb_chunk_size = lb_n - lb_num_chunks;
  swap_reversed_chunks(arr, lb_num_chunks, lb_chunk_size);
  transpose_in_place_square(arr, lb_chunk_size, lb_num_chunks, 0);
  if (lb_chunk_size != lb_num_chunks)
    transpose_in_place_square(arr + (uint64_t{1} << lb_num_chunks), lb_chunk_size, lb_num_chunks, 0);
  swap_reversed_chunks(arr, lb_num_chunks, lb_chunk_size);
}
}  // namespace detail

// Moves arr[i] to position reverse_bits(i, log2(len)); small slices swap directly, large
// ones go through a cache-blocked transpose.
template <class T>
void reverse_index_bits_in_place(std::span<T> arr) {
  uint64_t n = arr.size();
  uint64_t lb_n = log2_strict(n);
  if (sizeof(T) * n <= 65536)
    detail::reverse_index_bits_direct(arr.data(), n, lb_n);
  else
    detail::reverse_index_bits_blocked(arr.data(), lb_n);
}

template <class T>
void reverse_index_bits_in_place(std::vector<T>& v) {
  reverse_index_bits_in_place(std::span<T>(v));
}

// Direct method regardless of size; kept so tests can compare the two methods.
template <class T>
void reverse_index_bits_in_place_direct(std::span<T> arr) {
  detail::reverse_index_bits_direct(arr.data(), arr.size(), log2_strict(arr.size()));
}

}  // namespace util
