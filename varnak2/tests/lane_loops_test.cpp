// The quotient's element-wise loops against the field's scalar operators, word for word:
// lengths around the vector width, and inputs with non-canonical words.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "varnak2/util/lane_loops.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
constexpr uint64_t P = F::ORDER;

// The seed fixes the whole vector, so a failure at a given n repeats exactly. About one word in
// six is drawn from [P, 2^64 - 1], one is P - 1, one is the largest word, and the rest are raw
// 64-bit draws.
std::vector<F> words(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<F> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (rng() % 6) {
      case 0: v[i] = F{P + rng() % (UINT64_MAX - P + 1)}; break;  // non-canonical
      case 1: v[i] = F{P - 1}; break;
      case 2: v[i] = F{UINT64_MAX}; break;
      default: v[i] = F{rng()}; break;
    }
  }
  return v;
}

// Takes out the stored words, since comparing field elements would accept two words of the same
// value: a loop that left P + 3 where the operator gives 3 must fail here.
std::vector<uint64_t> raw(const std::vector<F>& v) {
  std::vector<uint64_t> r;
  for (F x : v) r.push_back(x.value);
  return r;
}

const size_t kLengths[] = {0, 1, 3, 4, 5, 8, 13, 31, 32, 33};

TEST(LaneLoops, ArithmeticLoopsEqualTheScalarOperators) {
  for (size_t n : kLengths) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<F> a = words(n, 1 + n), b = words(n, 2 + n), w = words(n, 3 + n);
    // Both scalars are non-canonical too: with P = 0xFFFFFFFF00000001, alpha stands for 0x12345677
    // and gamma for 5.
    const F alpha{0xFFFFFFFF12345678ULL}, gamma{P + 5};

    std::vector<F> acc = words(n, 4 + n), want = acc;
    lanes::horner_step(acc.data(), a.data(), alpha, n);
    for (size_t k = 0; k < n; ++k) want[k] = want[k] * alpha + a[k];
    EXPECT_EQ(raw(acc), raw(want)) << "horner_step";

    // The comma runs left to right, so want copies the new acc and both sides start from the same
    // words.
    acc = words(n, 5 + n), want = acc;
    lanes::multiply_by_linear(acc.data(), w.data(), a.data(), alpha, gamma, n);
    for (size_t k = 0; k < n; ++k) want[k] = want[k] * (w[k] + a[k] * alpha + gamma);
    EXPECT_EQ(raw(acc), raw(want)) << "multiply_by_linear";

    acc = words(n, 6 + n), want = acc;
    lanes::mul_add_into(acc.data(), a.data(), b.data(), n);
    for (size_t k = 0; k < n; ++k) want[k] = want[k] + a[k] * b[k];
    EXPECT_EQ(raw(acc), raw(want)) << "mul_add_into";
  }
}

TEST(LaneLoops, FiltersEqualComputeFilter) {
  struct Case {
    size_t row;
    IndexRange group;
    bool many;
  };
  // Row 9 lies outside its group, the other rows inside theirs; the flag is tried both ways on the
  // group {3, 11}.
  const Case cases[] = {{0, {0, 1}, false}, {2, {0, 6}, true}, {5, {3, 11}, true}, {7, {3, 11}, false}, {9, {0, 3}, true}};
  for (size_t n : kLengths) {
    std::vector<F> s = words(n, 7 + n);
    // Selector values as the circuit has them: the group's indices and the unused mark.
    for (size_t k = 0; k < n; k += 3) s[k] = F{k % 11};
    // Runs second and so wins where both strides meet, as at k = 6. Positions that neither stride
    // reaches, such as k = 2, keep their random words.
    for (size_t k = 1; k < n; k += 5) s[k] = F{UNUSED_SELECTOR};
    for (const Case& c : cases) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", row " + std::to_string(c.row));
      std::vector<F> got(n), want(n);
      lanes::filters_into(got.data(), s.data(), n, c.row, c.group, c.many);
      for (size_t k = 0; k < n; ++k) want[k] = compute_filter(c.row, c.group, s[k], c.many);
      EXPECT_EQ(raw(got), raw(want));
    }
  }
}

}  // namespace
}  // namespace varnak2
