#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "field/cosets.hpp"
#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/interpolation.hpp"
#include "field/polynomial.hpp"
#include "field/zero_poly_coset.hpp"

namespace {

using field::F;
using field::FE;
using Points = std::vector<std::pair<FE, FE>>;

FE fe(uint64_t a, uint64_t b = 0) { return FE{F{a}, F{b}}; }

TEST(Interpolate, ReproducesThePolynomialThroughThePoints) {
  // 3 + 2x + 5x^2 + x^3 through four points, evaluated off the points.
  const field::PolynomialCoeffs<FE> p{{fe(3), fe(2, 1), fe(5), fe(1, 7)}};
  Points pts;
  for (uint64_t i : {1, 4, 9, 100}) pts.emplace_back(fe(i, i + 1), p.eval(fe(i, i + 1)));
  const auto w = field::barycentric_weights(pts);
  for (const FE& x : {fe(0), fe(12345, 6), fe(F::ORDER - 1, 3)}) EXPECT_EQ(field::interpolate(pts, x, w), p.eval(x));

  // A line through three points.
  const Points line{{fe(1), fe(5)}, {fe(2), fe(7)}, {fe(3), fe(9)}};  // y = 2x + 3
  EXPECT_EQ(field::interpolate(line, fe(10, 1), field::barycentric_weights(line)), fe(23, 2));
}

TEST(Interpolate, AtAPointReturnsItsValueWhateverTheWeights) {
  const Points pts{{fe(1), fe(5)}, {fe(2, 3), fe(7, 1)}};
  const std::vector<FE> wrong{fe(0), fe(0)};
  EXPECT_EQ(field::interpolate(pts, fe(2, 3), wrong), fe(7, 1));
  // A non-canonical word of the same element matches too.
  EXPECT_EQ(field::interpolate(pts, FE{F{F::ORDER + 1}, F{0}}, wrong), fe(5));
}

TEST(CosetShifts, PowersOfTheGenerator) {
  const F g = F::MULTIPLICATIVE_GROUP_GENERATOR;
  EXPECT_EQ(field::get_unique_coset_shifts(1 << 10, 1), (std::vector<F>{F::ONE}));
  EXPECT_EQ(field::get_unique_coset_shifts(1 << 10, 3), (std::vector<F>{F::ONE, g, g * g}));
  EXPECT_TRUE(field::get_unique_coset_shifts(8, 0).empty());
  // (p - 1) / 2^31 = 2 * (2^32 - 1) cosets: the last one allowed, one more refused.
  const uint64_t cosets = (F::ORDER - 1) >> 31;
  EXPECT_EQ(cosets, 2 * 0xFFFFFFFFull);
  EXPECT_DEATH(field::get_unique_coset_shifts(uint64_t{1} << 31, cosets + 1),
               "The subgroup does not have enough distinct cosets");
  // The shifts give distinct cosets: g^i / g^j is never in H.
  const auto s = field::get_unique_coset_shifts(1 << 4, 6);
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE((s[i] / s[j]).exp_u64(1 << 4), F::ONE);
}

TEST(ZeroPolyOnCoset, MatchesTheVanishingPolynomialOnTheCoset) {
  const size_t n_log = 4, rate_bits = 2;
  const auto z = field::ZeroPolyOnCoset::new_(n_log, rate_bits);
  ASSERT_EQ(z.rate, 4u);
  ASSERT_EQ(z.evals.size(), 4u);
  EXPECT_EQ(z.n, F{16});
  const F g = F::MULTIPLICATIVE_GROUP_GENERATOR;
  const F w = F::primitive_root_of_unity(n_log + rate_bits);
  for (size_t i = 0; i < (size_t{1} << (n_log + rate_bits)); ++i) {
    const F x = g * w.exp_u64(i);
    const F zh = x.exp_u64(16) - F::ONE;
    EXPECT_EQ(z.eval(i), zh);
    EXPECT_EQ(z.eval_inverse(i) * zh, F::ONE);
    // L_0 = Z_H(x) / (n (x - 1)) agrees with the extension formula at the same point.
    EXPECT_EQ(FE{z.eval_l_0(i, x)}, field::eval_l_0(16, FE{x}));
  }
  EXPECT_EQ(z.eval_l_0(1, g * w), z.eval_l_0(1 + 4, g * w) * z.eval(1) / z.eval(5));
  EXPECT_DEATH(z.eval_l_0(0, F::ONE), "Tried to invert zero");
  EXPECT_DEATH(field::ZeroPolyOnCoset::new_(3, 33), "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(EvalL0, OneAtOneZeroElsewhereOnTheSubgroup) {
  EXPECT_EQ(field::eval_l_0(8, FE::ONE), FE::ONE);
  EXPECT_EQ(field::eval_l_0(8, FE{F{F::ORDER + 1}, F{0}}), FE::ONE);
  const F w = F::primitive_root_of_unity(3);
  for (uint64_t j = 1; j < 8; ++j) EXPECT_EQ(field::eval_l_0(8, FE{w.exp_u64(j)}), FE::ZERO);
  // Off the subgroup: L_0 interpolates 1 at x = 1 and 0 at the other points of H.
  const FE x = fe(5, 9);
  FE expect = FE::ONE;
  for (uint64_t j = 1; j < 8; ++j) expect = expect * (x - FE{w.exp_u64(j)}) / (FE::ONE - FE{w.exp_u64(j)});
  EXPECT_EQ(field::eval_l_0(8, x), expect);
}

}  // namespace
