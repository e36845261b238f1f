/*
 * Checks the transforms over F and its extension FE against slower definitions of the same result.
 * Small sizes are compared with a quadratic sum and larger ones with a plain reference loop, often
 * on stored words, so that another representative of the same residue counts as a mismatch. Random
 * inputs come from fixed seeds, and because the span transforms work in place, expected results
 * are taken from the input or a copy first. Inverse and coset tests recover the coefficients or
 * evaluate the polynomial point by point. Bad lengths, a wrong table and a zero shift must end the
 * process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/fft.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"

namespace {

using field::F;
using field::FE;
using field::PolynomialCoeffs;
using field::PolynomialValues;

// Random words over the whole 64-bit range: non-canonical words included, so the kernel
// must match the scalar arithmetic word for word, not only modulo p.
std::vector<F> random_words(size_t n, uint64_t seed) {
  // The same n and seed give the same words again, which lets a test rebuild its input later
  // instead of keeping a copy.
  std::mt19937_64 rng(seed);
  std::vector<F> v(n);
  for (auto& x : v) {
    const uint64_t w = rng();
    // Bias towards the edges where the carry and borrow corrections fire.
    switch (w % 8) {
      // ORDER + EPSILON is exactly 2^64, so the largest word made here is 2^64 - 1 and the sum
      // cannot wrap back to a small canonical value.
      case 0: x = F{F::ORDER + (rng() % F::EPSILON)}; break;
      case 1: x = F{UINT64_MAX - (rng() % 4)}; break;
      case 2: x = F{rng() % 4}; break;
      default: x = F{rng()};
    }
  }
  return v;
}

std::vector<FE> random_ext(size_t n, uint64_t seed) {
  // Neighbouring words become the two coordinates of one element, so the extension inputs inherit
  // the bias towards edge words.
  auto a = random_words(2 * n, seed);
  std::vector<FE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = FE{a[2 * i], a[2 * i + 1]};
  return v;
}

// Computes out[j] as the sum of a[i] * w^(i*j) in natural order, with x stepping through the
// powers of wj. For n = 4 and j = 2 the factors are w^0, w^2, w^4 and w^6. The order of additions
// differs from a layered transform, so callers compare residues with ==, not stored words.
template <class T>
std::vector<T> naive_dft(const std::vector<T>& a) {
  const size_t n = a.size();
  const T w = T::primitive_root_of_unity(util::log2_strict(n));
  std::vector<T> out(n, T::ZERO);
  T wj = T::ONE;
  for (size_t j = 0; j < n; ++j) {
    T x = T::ONE;
    for (size_t i = 0; i < n; ++i) {
      out[j] += a[i] * x;
      x *= wj;
    }
    wj *= w;
  }
  return out;
}

// Compares the value members because == on F treats p and 0 as equal. A failing ASSERT returns
// only from this helper, so the calling test carries on with its next statement.
void expect_same_words(const std::vector<F>& a, const std::vector<F>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].value, b[i].value) << "index " << i;
}

TEST(RootTable, RowsArePowersOfNestedRoots) {
  const auto table = field::fft_root_table<F>(1 << 5);
  ASSERT_EQ(table.size(), 5u);
  // Row 0 holds two entries where the 2^l rule of the later rows would give one, which is why the
  // loop below starts at l = 1.
  EXPECT_EQ(table[0], (std::vector<F>{F::ONE, F::NEG_ONE}));
  EXPECT_EQ(table[0][1].value, F::ORDER - 1);
  ASSERT_EQ(table[1].size(), 2u);
  EXPECT_EQ(table[1][1].square(), F::NEG_ONE);  // a primitive fourth root
  for (size_t l = 1; l < 5; ++l) {
    ASSERT_EQ(table[l].size(), size_t{1} << l);
    // Row l belongs to a root of order 2^(l+1) and stores the first half of its powers; the other
    // half is their negation.
    const F w = F::primitive_root_of_unity(l + 1);
    for (size_t k = 0; k < table[l].size(); ++k) EXPECT_EQ(table[l][k], w.exp_u64(k));
  }
  // A smaller table is a prefix of a larger one.
  const auto small = field::fft_root_table<F>(1 << 3);
  for (size_t l = 0; l < 3; ++l) EXPECT_EQ(small[l], table[l]);
  // A transform of length 1 has no layers, so an empty table is the valid table for it.
  EXPECT_TRUE(field::fft_root_table<F>(1).empty());
  EXPECT_EQ(field::fft_root_table<FE>(1 << 4).size(), 4u);
}

TEST(RootTable, Failures) {
  EXPECT_DEATH(field::fft_root_table<F>(12), "Not a power of two: 12");
  EXPECT_DEATH(field::fft_root_table<F>(0), "Not a power of two: 0");
  // 2^33 passes the power-of-two check and must be stopped by the separate limit on the root
  // order, which is 2^32.
  EXPECT_DEATH(field::fft_root_table<F>(uint64_t{1} << 33), "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(Fft, MatchesNaiveEvaluation) {
  for (size_t lg = 0; lg <= 7; ++lg) {
    const size_t n = size_t{1} << lg;
    auto a = random_words(n, 100 + lg);
    // Has to run before the transform, which overwrites a in place.
    auto expect = naive_dft(a);
    auto table = field::fft_root_table<F>(n);
    field::fft_classic(std::span<F>(a), 0, table);
    EXPECT_EQ(a, expect) << "n = " << n;

    auto e = random_ext(n, 200 + lg);
    auto expect_e = naive_dft(e);
    field::fft_dispatch(std::span<FE>(e));
    EXPECT_EQ(e, expect_e) << "extension, n = " << n;
  }
}

TEST(Fft, UnitVectors) {
  std::vector<F> a(8, F::ZERO);
  a[0] = F::ONE;
  field::fft_dispatch(std::span<F>(a));
  for (const F& x : a) EXPECT_EQ(x, F::ONE);

  std::vector<F> b(8, F::ZERO);
  // The input is the polynomial X, so output j must be w^j itself. This fixes both the natural
  // output order and the choice of w over its inverse, which the constant input above cannot tell
  // apart.
  b[1] = F::ONE;
  field::fft_dispatch(std::span<F>(b));
  const F w = F::primitive_root_of_unity(3);
  for (size_t j = 0; j < 8; ++j) EXPECT_EQ(b[j], w.exp_u64(j));

  std::vector<F> one{F{12345}};
  field::fft_dispatch(std::span<F>(one));
  EXPECT_EQ(one[0].value, 12345u);
}

// The blocked, vectorised kernel against the plain layer loop, word for word, across
// sizes that exercise the register, vector, paired and cache-blocked layers.
TEST(Fft, KernelIsBitExactWithPlainLoop) {
  for (size_t lg : {1, 2, 3, 4, 5, 6, 9, 14, 15, 16, 17}) {
    const size_t n = size_t{1} << lg;
    const auto table = field::fft_root_table<F>(n);
    for (size_t r : {0, 1, 3}) {
      // With r > lg the shift n >> r is 0, leaving no live input at all; that range has its own
      // test below.
      if (r > lg) continue;
      auto input = random_words(n, lg * 31 + r);
      // A zero factor r promises that only the first n / 2^r inputs are live. For n = 16 and r = 3
      // the words from index 2 on must be cleared, or the shortcut would ignore real data.
      for (size_t i = n >> r; i < n; ++i) input[i] = F::ZERO;
      auto fast = input, slow = input;
      field::fft_classic(std::span<F>(fast), r, table);
      field::fft_classic_reference(std::span<F>(slow), r, table);
      expect_same_words(fast, slow);
      if (r > 0) {
        auto plain = input;
        field::fft_classic(std::span<F>(plain), 0, table);
        // Compared as residues: the shortcut and the full transform do different arithmetic and
        // may store different words for one element.
        EXPECT_EQ(fast, plain) << "zero factor " << r << " at n = " << n;
      }
    }
  }
}

// Large extension transforms run their layers on the worker pool: the same words as the
// plain loop, also with live inputs only in the first 1/2^r.
TEST(Fft, ExtensionKernelOnThePoolIsBitExact) {
  for (size_t lg : {14, 15, 16}) {
    const size_t n = size_t{1} << lg;
    const auto table = field::fft_root_table<FE>(n);
    for (size_t r : {0, 3}) {
      auto input = random_ext(n, lg * 7 + r);
      for (size_t i = n >> r; i < n; ++i) input[i] = FE::ZERO;
      auto fast = input, slow = input;
      field::fft_classic(std::span<FE>(fast), r, table);
      field::fft_classic_reference(std::span<FE>(slow), r, table);
      for (size_t i = 0; i < n; ++i) {
        // Both coordinates are checked by stored word, since == on the elements would accept a
        // non-canonical variant.
        ASSERT_EQ(fast[i].value[0].value, slow[i].value[0].value) << "index " << i << " at n = " << n;
        ASSERT_EQ(fast[i].value[1].value, slow[i].value[1].value) << "index " << i << " at n = " << n;
      }
    }
  }
}

TEST(Fft, ZeroFactorBeyondSizeCopiesInputZero) {
  std::vector<F> a{F{7}, F::ZERO, F::ZERO, F::ZERO};
  // 2^5 exceeds the length 4, so only a[0] counts as live. A constant polynomial takes the value 7
  // at each point.
  field::fft_dispatch(std::span<F>(a), 5);
  EXPECT_EQ(a, (std::vector<F>(4, F{7})));
}

TEST(Fft, WrongTableIsFatal) {
  std::vector<F> a(16, F::ONE);
  // A table for length 8 has 3 rows while length 16 needs 4, giving the two numbers in the
  // message. The death pattern is a regular expression, hence the escaped full stop.
  const auto table = field::fft_root_table<F>(8);
  EXPECT_DEATH(field::fft_classic(std::span<F>(a), 0, table), "Expected root table of length 4, but it was 3\\.");
  std::vector<F> odd(6, F::ONE);
  EXPECT_DEATH(field::fft_dispatch(std::span<F>(odd)), "Not a power of two: 6");
}

TEST(Ifft, RoundTripsAndReusesTheTable) {
  for (size_t lg : {0, 1, 3, 8, 15}) {
    const size_t n = size_t{1} << lg;
    const auto coeffs = random_words(n, 7 + lg);
    const auto table = field::fft_root_table<F>(n);
    PolynomialCoeffs<F> p{coeffs};
    // One table serves both directions, so the inverse must work from the forward roots and leave
    // the table unchanged.
    auto values = p.fft_with_options(std::nullopt, &table);
    auto back = field::ifft_with_options(std::move(values), std::nullopt, &table);
    EXPECT_EQ(back.coeffs, coeffs) << "n = " << n;
  }
}

TEST(Ifft, InvertsNaiveValues) {
  const auto coeffs = random_words(16, 3);
  auto back = field::ifft_with_options(PolynomialValues<F>{naive_dft(coeffs)});
  EXPECT_EQ(back.coeffs, coeffs);
  EXPECT_EQ(field::detail::inverse_2exp(5) * F{32}, F::ONE);
  // 32 is the largest exponent for which a root of unity of order 2^n exists in F, so this is the
  // upper end of the useful range.
  EXPECT_EQ(field::detail::inverse_2exp(32) * F{uint64_t{1} << 32}, F::ONE);
}

TEST(Coset, FftEvaluatesOnShiftedPoints) {
  const size_t n = 16;
  const F shift = F::MULTIPLICATIVE_GROUP_GENERATOR;
  const PolynomialCoeffs<F> p{random_words(n, 11)};
  const auto values = p.coset_fft(shift);
  const F w = F::primitive_root_of_unity(4);
  // Output j belongs to the point shift * w^j, in natural order.
  for (size_t j = 0; j < n; ++j) EXPECT_EQ(values.values[j], p.eval(shift * w.exp_u64(j)));
  EXPECT_EQ(p.coeffs, PolynomialCoeffs<F>{random_words(n, 11)}.coeffs);  // untouched

  // Shifting by 1 is the plain transform.
  EXPECT_EQ(p.coset_fft(F::ONE), p.fft());
  EXPECT_EQ(PolynomialValues<F>(values).coset_ifft(shift), p);
  EXPECT_EQ(std::move(PolynomialValues<F>(values)).coset_ifft(shift), p);
}

// Sizes below one block, at one and over many (spread block by block), and a zero factor
// as large as a block.
TEST(Coset, ZeroFactorAndLdeMatchThePlainPath) {
  const F shift = F::MULTIPLICATIVE_GROUP_GENERATOR;
  for (size_t lg : {0, 1, 4, 9, 12, 14, 16}) {
    for (size_t rate_bits : {0, 1, 3, 12}) {
      // Rate 12 multiplies the length by 4096. At lg = 4 that is 2^16 points, but at lg = 16 it
      // would already be 2^28.
      if (rate_bits == 12 && lg > 4) continue;
      const size_t n = size_t{1} << lg;
      const PolynomialCoeffs<F> p{random_words(n, lg + 50 * rate_bits)};
      // Padding puts zeros above the first n coefficients, which is exactly what a zero factor of
      // rate_bits requires. With lg = 4 and rate 3, 16 coefficients fill a length of 128.
      const auto padded = p.padded(n << rate_bits);
      const auto table = field::fft_root_table<F>(n << rate_bits);

      // The plain definition: shift, then the transform without the shortcut.
      std::vector<F> modified(padded.coeffs.size());
      F power = F::ONE;
      // Scaling coefficient i by shift^i turns evaluation at w^j into evaluation at shift * w^j.
      for (size_t i = 0; i < modified.size(); ++i, power *= shift) modified[i] = power * padded.coeffs[i];
      field::fft_classic_reference(std::span<F>(modified), rate_bits, table);

      const auto fast = padded.coset_fft_with_options(shift, rate_bits, &table);
      expect_same_words(fast.values, modified);
      expect_same_words(p.lde_onto_coset(rate_bits, shift, &table).values, modified);
      expect_same_words(padded.coset_fft_with_options(shift, rate_bits).values, modified);
      // Factor 0 runs the full transform over the padding, so only residues are compared here.
      EXPECT_EQ(padded.coset_fft_with_options(shift, 0, &table).values, modified);

      // Three equal polynomials must give three equal results, so state carried from one batch
      // entry to the next would show up.
      const std::vector<PolynomialCoeffs<F>> polys{p, p, p};
      const auto batch = field::coset_lde_batch(std::span<const PolynomialCoeffs<F>>(polys), rate_bits, shift);
      ASSERT_EQ(batch.size(), 3u);
      for (const auto& v : batch) expect_same_words(v.values, modified);

      EXPECT_EQ(PolynomialValues<F>{modified}.coset_ifft(shift), padded);
    }
  }
}

TEST(Coset, ExtensionTransform) {
  const size_t n = 8;
  const FE shift = FE::from_base(F::MULTIPLICATIVE_GROUP_GENERATOR);
  const PolynomialCoeffs<FE> p{random_ext(n, 5)};
  const auto values = p.coset_fft_with_options(shift);
  const FE w = FE::primitive_root_of_unity(3);
  for (size_t j = 0; j < n; ++j) EXPECT_EQ(values.values[j], p.eval(shift * w.exp_u64(j)));
  // For sizes up to 2^32 the extension roots are the base roots, lifted.
  const auto te = field::fft_root_table<FE>(n);
  const auto tb = field::fft_root_table<F>(n);
  for (size_t l = 0; l < 3; ++l)
    for (size_t k = 0; k < tb[l].size(); ++k) EXPECT_EQ(te[l][k], FE::from_base(tb[l][k]));

  const auto padded = PolynomialCoeffs<FE>{random_ext(4, 9)}.padded(16);
  // Only 4 of the 16 coefficients are live and 16 >> 2 = 4, so factor 2 is the largest one allowed
  // for this input.
  auto plain = padded.coset_fft_with_options(shift);
  EXPECT_EQ(padded.coset_fft_with_options(shift, 2), plain);
}

TEST(Coset, ZeroShiftIsFatal) {
  // Undoing the shift needs its inverse, which zero does not have.
  const PolynomialValues<F> v{{F::ONE, F::ONE}};
  EXPECT_DEATH(v.coset_ifft(F::ZERO), "Tried to invert zero");
}

}  // namespace
