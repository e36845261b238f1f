/*
 * Checks the alpha-weighted sums of reducing.hpp, where term i is multiplied by alpha^i, against
 * the same sums written out with explicit powers or worked by hand. The free functions are tried
 * on different kinds of ranges over base and extension elements. The stateful reducer is followed
 * through its count, which grows with each reduction and which shift uses up. A last test compares
 * a large reduction with a plain serial loop, word for word.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ranges>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace {

using field::F;
using field::FE;
using field::PolynomialCoeffs;
using varnak2::plonk::ReducingFactor;

// Builds the extension element with limbs a and b; leaving b out embeds a base element.
FE fe(uint64_t a, uint64_t b = 0) { return FE{F{a}, F{b}}; }

TEST(ReduceWithPowers, HornerSum) {
  const FE alpha = fe(3, 2);
  const std::vector<FE> terms{fe(1, 1), fe(2), fe(5, 7), fe(0, 4)};
  FE expect = FE::ZERO;
  for (size_t i = 0; i < terms.size(); ++i) expect = expect + terms[i] * alpha.exp_u64(i);
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(terms, alpha), expect);
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(std::span<const FE>(terms), alpha), expect);
  // No terms sum to zero, and a single term is returned unscaled because its power is alpha^0.
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(std::vector<FE>{}, alpha), FE::ZERO);
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(std::vector<FE>{fe(9, 1)}, alpha), fe(9, 1));
  // A reversed view walks the stored terms from the first.
  const std::vector<FE> reversed(terms.rbegin(), terms.rend());
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(std::views::reverse(reversed), alpha), expect);
  // With base elements on both sides: 1 + 2 * 10 = 21.
  EXPECT_EQ(varnak2::plonk::reduce_with_powers(std::vector<F>{F{1}, F{2}}, F{10}), F{21});
}

TEST(ReduceWithPowersMulti, OneSumPerAlpha) {
  const std::vector<F> terms{F{4}, F{5}, F{6}};
  // Alpha 0 keeps just the first term, as 0^0 counts as one; alpha 1 gives 4 + 5 + 6 = 15.
  const auto r = varnak2::plonk::reduce_with_powers_multi(terms, std::vector<F>{F{0}, F{1}, F{2}});
  EXPECT_EQ(r, (std::vector<F>{F{4}, F{15}, F{4 + 10 + 24}}));
  EXPECT_TRUE(varnak2::plonk::reduce_with_powers_multi(terms, std::vector<F>{}).empty());
  // The result has one entry per alpha, so without terms it is two zeros and not an empty vector.
  EXPECT_EQ(varnak2::plonk::reduce_with_powers_multi(std::vector<F>{}, std::vector<F>{F{3}, F{4}}),
            (std::vector<F>{F::ZERO, F::ZERO}));

  // Groups chained one after the other read as one sequence of terms.
  const std::vector<std::vector<F>> groups{{F{4}}, {F{5}, F{6}}};
  EXPECT_EQ(varnak2::plonk::reduce_with_powers_multi(groups | std::views::join, std::vector<F>{F{2}}),
            (std::vector<F>{F{38}}));

  const std::vector<FE> ext{fe(1, 2), fe(3, 4)};
  const std::vector<FE> alphas{fe(5, 6), fe(7)};
  const auto re = varnak2::plonk::reduce_with_powers_multi(std::span<const FE>(ext), alphas);
  for (size_t k = 0; k < alphas.size(); ++k) EXPECT_EQ(re[k], varnak2::plonk::reduce_with_powers(ext, alphas[k]));
}

TEST(ReducingFactor, ReducesPolynomialsAndShiftsPastTheirPowers) {
  const FE alpha = fe(11, 3);
  auto rf = ReducingFactor::new_(alpha);
  EXPECT_EQ(rf.count, 0u);
  const PolynomialCoeffs<F> p0{{F{1}, F{2}, F{3}}}, p1{{F{4}}}, p2{{F{5}, F{6}, F{7}, F{8}}};
  const std::vector<std::reference_wrapper<const PolynomialCoeffs<F>>> polys{p0, p1, p2};
  // The lengths 3, 1 and 4 differ; the sum takes the longest, and shorter polynomials add nothing
  // to the higher coefficients.
  const auto sum = rf.reduce_polys_base(polys);
  EXPECT_EQ(rf.count, 3u);
  ASSERT_EQ(sum.len(), 4u);
  const FE x = fe(123, 456);
  EXPECT_EQ(sum.eval(x), p0.eval(x) + alpha * p1.eval(x) + alpha * alpha * p2.eval(x));

  // shift multiplies by alpha^count, here alpha^3 for the three polynomials just reduced, and sets
  // count back to zero. The second call therefore multiplies by alpha^0 and returns its argument
  // unchanged.
  EXPECT_EQ(rf.shift(fe(2, 1)), alpha.exp_u64(3) * fe(2, 1));
  EXPECT_EQ(rf.count, 0u);
  EXPECT_EQ(rf.shift(fe(2, 1)), fe(2, 1));

  EXPECT_EQ(rf.reduce(std::vector<F>{F{1}, F{2}}), FE{F{1}} + alpha * F{2});
  EXPECT_EQ(rf.count, 2u);
  EXPECT_TRUE(rf.reduce_polys_base(std::vector<PolynomialCoeffs<F>>{}).is_empty());
}

TEST(ReducingFactor, LargePolynomialsSplitOverThePoolGiveTheSameWords) {
  const FE alpha = fe(0x1234567, 0x89abcdef);
  std::vector<PolynomialCoeffs<F>> polys;
  for (uint64_t k = 0; k < 5; ++k) {
    // Lengths run 16384, 16284 and so on down to 15984. The first is the longest, which is why
    // expect below is sized to 1 << 14.
    std::vector<F> c((1 << 14) - k * 100);
    // The product wraps modulo 2^64 and is then xored with k, since * binds tighter than ^.
    for (size_t i = 0; i < c.size(); ++i) c[i] = F{(i + 1) * 0x9E3779B97F4A7C15ull ^ k};
    polys.push_back({std::move(c)});
  }
  auto rf = ReducingFactor::new_(alpha);
  const auto sum = rf.reduce_polys_base(polys);
  std::vector<FE> expect(1 << 14, FE::ZERO);
  FE power = FE::ONE;
  for (const auto& p : polys) {
    for (size_t i = 0; i < p.len(); ++i) expect[i] = expect[i] + power * p.coeffs[i];
    power = power * alpha;
  }
  ASSERT_EQ(sum.len(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    // Compares the stored words of both limbs directly, without going through the equality of
    // field elements.
    ASSERT_EQ(sum.coeffs[i].value[0].value, expect[i].value[0].value);
    ASSERT_EQ(sum.coeffs[i].value[1].value, expect[i].value[1].value);
  }
}

}  // namespace
