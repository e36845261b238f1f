/*
 * Checks the integer logarithms, bit reversal, in-place index permutation and ceiling division
 * against hand-worked values and, for large vectors, against a plain out-of-place permutation.
 * Broken preconditions are expected to end the process, so those cases are death tests that match
 * part of the message.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "util/bits.hpp"
#include "util/math.hpp"

using namespace util;

TEST(Bits, Logarithms) {
  EXPECT_EQ(log2_strict(1), 0u);
  EXPECT_EQ(log2_strict(uint64_t{1} << 63), 63u);
  for (uint64_t n : {0, 3, 6})
    EXPECT_DEATH(log2_strict(n), "Not a power of two: " + std::to_string(n));
  struct { uint64_t n, want; } ceil_cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {~0ULL, 64}};
  for (auto c : ceil_cases) EXPECT_EQ(log2_ceil(c.n), c.want) << c.n;
  EXPECT_EQ(log_floor(1, 2), 0u);
  EXPECT_EQ(log_floor(8, 2), 3u);
  EXPECT_EQ(log_floor(9, 3), 2u);
  EXPECT_EQ(log_floor(~0ULL, 2), 63u);
  // The squared base is 2^64, one past the largest input, so a power kept in 64 bits would wrap to
  // 0 here.
  EXPECT_EQ(log_floor(~0ULL, 1ULL << 32), 1u);
  EXPECT_DEATH(log_floor(0, 2), "n > 0");
  EXPECT_DEATH(log_floor(5, 1), "base > 1");
  struct { uint64_t n, want; } bit_cases[] = {{0, 0}, {1, 1}, {255, 8}, {1ULL << 63, 64}};
  for (auto c : bit_cases) EXPECT_EQ(bits_u64(c.n), c.want);
}

TEST(Bits, ReverseBits) {
  EXPECT_EQ(reverse_bits(1, 3), 4u);
  EXPECT_EQ(reverse_bits(6, 3), 3u);
  EXPECT_EQ(reverse_bits(1, 64), 1ULL << 63);
  EXPECT_EQ(reverse_bits(0, 0), 0u);
}

TEST(Bits, ReverseIndexBitsSmall) {
  std::vector<int> one{7}, two{1, 2};
  reverse_index_bits_in_place(one);
  reverse_index_bits_in_place(two);
  EXPECT_EQ(one, std::vector<int>{7});
  EXPECT_EQ(two, (std::vector<int>{1, 2}));
  std::vector<int> v(8);
  std::iota(v.begin(), v.end(), 0);
  reverse_index_bits_in_place(v);
  EXPECT_EQ(v, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  std::vector<int> bad(6);
  EXPECT_DEATH(reverse_index_bits_in_place(bad), "Not a power of two: 6");
}

// The blocked method starts above 64 KiB; compare it with a reference permutation for
// even and odd logarithms and for two element sizes.
template <class T>
void check_against_reference(uint64_t lb_n) {
  uint64_t n = uint64_t{1} << lb_n;
  std::vector<T> v(n);
  // The multiplier is odd, so the values stay distinct even when cut to 32 bits, and a misplaced
  // element shows.
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(i * 2654435761ULL);
  std::vector<T> want(n);
  for (uint64_t i = 0; i < n; ++i) want[reverse_bits(i, lb_n)] = v[i];
  auto orig = v;
  reverse_index_bits_in_place(v);
  ASSERT_EQ(v, want) << lb_n;
  auto direct = orig;
  reverse_index_bits_in_place_direct(std::span<T>(direct));
  ASSERT_EQ(direct, want) << lb_n;
  // Reversing an index twice gives it back, so a second pass must restore the input.
  reverse_index_bits_in_place(v);
  ASSERT_EQ(v, orig) << lb_n;
}

TEST(Bits, ReverseIndexBitsBlockedEqualsDirect) {
  // 2^13 elements of 8 bytes are exactly 64 KiB, as are 2^14 of 4 bytes; the sizes lie on both
  // sides of each limit.
  for (uint64_t lb : {3, 7, 13, 14, 15, 16, 17}) {
    check_against_reference<uint64_t>(lb);
    check_against_reference<uint32_t>(lb);
  }
}

TEST(Math, CeilDiv) {
  EXPECT_EQ(ceil_div_usize(0, 3), 0u);
  EXPECT_EQ(ceil_div_usize(7, 3), 3u);
  EXPECT_EQ(ceil_div_usize(9, 3), 3u);
  // Adding b - 1 before dividing would wrap here; quotient plus remainder test does not.
  EXPECT_EQ(ceil_div_usize(SIZE_MAX, 2), SIZE_MAX / 2 + 1);
  EXPECT_DEATH(ceil_div_usize(1, 0), "divide by zero");
}
