/*
 * Checks compute_quotient_polys through the identity Q * Z_H = V, where V is evaluated separately
 * from the committed polynomials. commit turns a tiny circuit and its witness into wire and Z
 * batches, quotients runs the code under test on them, and vanishing_at supplies the other side of
 * the equation. Both sides must use the same challenges and the same public input hash, so these
 * travel in Committed or are fixed alike in both helpers. Seeds are constants, which makes every
 * run repeatable.
 */
#include "varnak2/plonk/quotient.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tiny_plonk_circuit.hpp"
#include "varnak2/plonk/vanishing_poly.hpp"

namespace varnak2 {
namespace {

using testing::F;
using testing::FE;

struct Committed {
  testing::TinyCircuit t;
  testing::TinyChallenges ch;
  PolynomialBatch wires, zs;
};

Committed commit(testing::TinyCircuit t, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // The circuit moves into the result first; from here on only out.t may be read, as t has been
  // moved from.
  Committed out{std::move(t), {}, PolynomialBatch::empty(), PolynomialBatch::empty()};
  // The challenges must exist before the Z batch, whose values are computed from the betas, gammas
  // and deltas.
  out.ch = testing::random_challenges(out.t, rng);
  const size_t rate_bits = out.t.common.config.fri_config.rate_bits;
  TimingTree timing;
  std::vector<field::PolynomialValues<F>> wire_values;
  for (const auto& col : out.t.witness.wire_columns) wire_values.push_back({col});
  out.wires = PolynomialBatch::from_values(std::move(wire_values), rate_bits, false, 0, timing);
  out.zs = PolynomialBatch::from_values(
      testing::zs_partial_products_lookups(out.t, out.ch.betas, out.ch.gammas, out.ch.deltas), rate_bits, false, 0,
      timing);
  return out;
}

std::vector<FE> eval_all(const PolynomialBatch& b, const FE& x) {
  std::vector<FE> out;
  for (const auto& p : b.polynomials) out.push_back(p.eval(x));
  return out;
}

// The vanishing polynomial at x from the committed polynomials themselves.
std::vector<FE> vanishing_at(const Committed& s, const FE& x) {
  const CommonCircuitData& c = s.t.common;
  // Multiplying by the generator of the row subgroup moves from one row to the next, so
  // evaluations at gx are the "next row" values of the Z polynomials.
  const FE gx = x * FE(F::primitive_root_of_unity(c.degree_bits()));
  const std::vector<FE> pre = eval_all(s.t.prover.constants_sigmas_batch, x);
  const std::vector<FE> wires = eval_all(s.wires, x);
  const std::vector<FE> zs = eval_all(s.zs, x), zs_next = eval_all(s.zs, gx);
  // The Z batch is laid out as Zs in [0, nc), partial products in [nc, pp_end) and lookup
  // polynomials from pp_end to the end. Without lookups the last range is empty.
  const size_t nc = c.config.num_challenges, pp_end = c.num_zs_partial_products_polys();
  auto part = [](const std::vector<FE>& v, size_t b, size_t e) { return std::span<const FE>(v).subspan(b, e - b); };
  // Must equal the HashOut{} that quotients passes, or the two sides would describe different
  // statements.
  const HashOut pi_hash{};
  const EvaluationVars vars{part(pre, 0, c.num_constants), wires, &pi_hash};
  return eval_vanishing_poly(c, x, vars, part(zs, 0, nc), part(zs_next, 0, nc), part(zs, pp_end, zs.size()),
                             part(zs_next, pp_end, zs.size()), part(zs, nc, pp_end),
                             part(pre, c.num_constants, pre.size()), s.ch.betas, s.ch.gammas, s.ch.alphas,
                             s.ch.deltas);
}

std::vector<field::PolynomialCoeffs<F>> quotients(const Committed& s) {
  return compute_quotient_polys(s.t.common, s.t.prover, HashOut{}, s.wires, s.zs, s.ch.betas, s.ch.gammas,
                                s.ch.deltas, s.ch.alphas);
}

// Q * Z_H = V at a random extension point holds only if V vanishes on the rows, i.e.
// the quotient computation divided an honest combination exactly.
TEST(QuotientPolys, QuotientTimesZhIsTheVanishingPolynomial) {
  // (rate bits, quotient degree factor): sub-sampled LDE (step 2), the full LDE (step 1),
  // and a factor that is no power of two (quotient degree bits 3, as for 8).
  for (auto [rate_bits, factor] : {std::pair<size_t, size_t>{3, 4}, {2, 4}, {3, 5}})
    for (bool lookups : {false, true}) {
      const Committed s = commit(testing::make_tiny_circuit(lookups, 31, rate_bits, factor), 32);
      const auto q = quotients(s);
      ASSERT_EQ(q.size(), s.ch.alphas.size());
      // The factor rounded up to a power of two, as a bit count: 4 gives 2, and 5 gives 3 because
      // it needs a domain of 8 * kRows points.
      const size_t quotient_bits = factor == 4 ? 2 : 3;
      for (const auto& p : q) EXPECT_EQ(p.len(), testing::kRows << quotient_bits);

      std::mt19937_64 rng(33);
      const FE zeta = testing::random_ext(rng);
      // Z_H(zeta) = zeta^kRows - 1, which is zero exactly on the rows.
      const FE z_h = zeta.exp_u64(testing::kRows) - FE::ONE;
      const std::vector<FE> v = vanishing_at(s, zeta);
      for (size_t a = 0; a < q.size(); ++a)
        EXPECT_EQ(q[a].eval(zeta) * z_h, v[a]) << "rate " << rate_bits << " factor " << factor << " lookups " << lookups << " round " << a;

      // On the quotient domain itself the identity holds point by point.
      const F w = F::primitive_root_of_unity(testing::kDegreeBits + quotient_bits);
      // The first point, one inside and the last, which for factor 4 is 4 * kRows - 1.
      for (size_t i : {size_t{0}, size_t{7}, (testing::kRows << quotient_bits) - 1}) {
        // The generator shifts the domain off the row subgroup, so Z_H is nonzero at x and the
        // comparison cannot hold merely as 0 = 0.
        const F x = F::MULTIPLICATIVE_GROUP_GENERATOR * w.exp_u64(i);
        const FE z_h_x = FE(x.exp_u64(testing::kRows) - F::ONE);
        const std::vector<FE> vx = vanishing_at(s, FE(x));
        for (size_t a = 0; a < q.size(); ++a) EXPECT_EQ(FE(q[a].eval(x)) * z_h_x, vx[a]) << "point " << i;
      }
    }
}

TEST(QuotientPolys, UnsatisfiedWitnessBreaksTheIdentity) {
  for (auto [column, row] : {std::pair{2u, 1u}, {0u, 3u}, {3u, 5u}}) {
    testing::TinyCircuit t = testing::make_tiny_circuit(true, 34);
    // Changed before commit, so the Z polynomials are computed from the altered column as well.
    // The quotient computation still returns polynomials; the damage shows only in the identity.
    t.witness.wire_columns[column][row] += F::ONE;
    const Committed s = commit(std::move(t), 35);
    const auto q = quotients(s);
    std::mt19937_64 rng(36);
    const FE zeta = testing::random_ext(rng);
    const FE z_h = zeta.exp_u64(testing::kRows) - FE::ONE;
    EXPECT_NE(q[0].eval(zeta) * z_h, vanishing_at(s, zeta)[0]) << column << "," << row;
  }
}

TEST(QuotientPolysDeath, QuotientDegreeAboveTheRate) {
  // The threadsafe style runs the death test in a freshly started process, which matters when
  // other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Committed s = commit(testing::make_tiny_circuit(false, 37, 2), 38);
  CommonCircuitData c = s.t.common;
  // Altered on a copy after committing. Rate bits of 2 extend the domain by a factor of 4, while a
  // degree factor of 8 needs 3 bits.
  c.quotient_degree_factor = 8;
  EXPECT_DEATH(compute_quotient_polys(c, s.t.prover, HashOut{}, s.wires, s.zs, s.ch.betas, s.ch.gammas, s.ch.deltas,
                                      s.ch.alphas),
               "Having constraints of degree higher than the rate is not supported yet");
}

}  // namespace
}  // namespace varnak2
