/*
 * Checks the native vanishing polynomial from several sides, mostly on a tiny circuit whose rows
 * can be evaluated one by one. An honest witness must give zero on the subgroup, and a witness
 * with one altered cell must not. Other tests pin the lookup table polynomial, its padding and the
 * first term of the sum. The base-field batch form is compared with the extension form on random
 * values at coset points. Seeds are fixed, and the Z, partial product and lookup columns are
 * computed from a witness after its last change.
 */
#include "varnak2/plonk/vanishing_poly.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "field/zero_poly_coset.hpp"
#include "tiny_plonk_circuit.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/plonk/quotient.hpp"

namespace varnak2 {
namespace {

using testing::F;
using testing::FE;
using testing::random_ext;
using testing::random_field;

// Relies on the conversion from F to FE, so base-field openings can be passed to the extension
// form.
std::vector<FE> lift(std::span<const F> xs) { return std::vector<FE>(xs.begin(), xs.end()); }

// The values every polynomial of the tiny circuit takes on row r, as the vanishing
// polynomial reads them at an extension point.
struct RowOpening {
  // The fields ending in _next hold the value on the following row; the other fields hold the
  // value on row r itself.
  std::vector<FE> constants, sigmas, wires, zs, zs_next, pps, lookups, lookups_next;
};

// Splits zs_batch by position: first the Zs, then the partial products, then the lookup columns.
// The order must match the one in which zs_partial_products_lookups emits them.
RowOpening open_row(const testing::TinyCircuit& t, const std::vector<field::PolynomialValues<F>>& zs_batch, size_t r) {
  const auto& c = t.common;
  // The row after the last one is row 0, because multiplying the last subgroup element by the
  // generator gives 1 again.
  const size_t next = (r + 1) % testing::kRows;
  RowOpening o;
  for (const auto& p : t.constant_polys) o.constants.push_back(p.values[r]);
  for (const auto& p : t.sigma_polys) o.sigmas.push_back(p.values[r]);
  for (const auto& col : t.witness.wire_columns) o.wires.push_back(col[r]);
  // With two challenges and one partial product for each, columns 0 and 1 are Zs, 2 and 3 are
  // partial products, and lookup columns start at 4.
  const size_t nc = c.config.num_challenges, pp_end = c.num_zs_partial_products_polys();
  for (size_t k = 0; k < zs_batch.size(); ++k) {
    const F v = zs_batch[k].values[r], vn = zs_batch[k].values[next];
    if (k < nc) {
      o.zs.push_back(v);
      o.zs_next.push_back(vn);
    } else if (k < pp_end) {
      // Partial products are read on the current row only, so no next value is kept.
      o.pps.push_back(v);
    } else {
      o.lookups.push_back(v);
      o.lookups_next.push_back(vn);
    }
  }
  return o;
}

// Evaluates at the subgroup element of row r, lifted to the extension field. The openings there
// are simply the table's cells, so no interpolation is needed.
std::vector<FE> eval_at_row(const testing::TinyCircuit& t, const std::vector<field::PolynomialValues<F>>& zs_batch,
                            const testing::TinyChallenges& ch, size_t r) {
  const RowOpening o = open_row(t, zs_batch, r);
  const HashOut pi_hash{};
  const EvaluationVars vars{o.constants, o.wires, &pi_hash};
  return eval_vanishing_poly(t.common, FE(t.prover.subgroup[r]), vars, o.zs, o.zs_next, o.lookups, o.lookups_next,
                             o.pps, o.sigmas, ch.betas, ch.gammas, ch.alphas, ch.deltas);
}

TEST(VanishingPoly, HonestWitnessVanishesOnEveryRow) {
  for (bool lookups : {false, true}) {
    const testing::TinyCircuit t = testing::make_tiny_circuit(lookups, 11);
    std::mt19937_64 rng(12);
    const testing::TinyChallenges ch = testing::random_challenges(t, rng);
    const auto zs = testing::zs_partial_products_lookups(t, ch.betas, ch.gammas, ch.deltas);
    // Two challenges, each with one Z, one partial product and its lookup columns; without lookups
    // that makes 4 columns.
    ASSERT_EQ(zs.size(), 2 * (1 + 1 + t.common.num_lookup_polys));
    for (size_t r = 0; r < testing::kRows; ++r) {
      const std::vector<FE> v = eval_at_row(t, zs, ch, r);
      // One value comes back per alpha, and each must vanish on its own.
      ASSERT_EQ(v.size(), 2u);
      EXPECT_EQ(v[0], FE::ZERO) << "lookups " << lookups << " row " << r;
      EXPECT_EQ(v[1], FE::ZERO) << "lookups " << lookups << " row " << r;
    }
  }
}

// Each fault breaks a different argument: a gate, a copy, a lookup multiplicity, a
// looked-up value outside the table.
TEST(VanishingPoly, BrokenWitnessShowsOnSomeRow) {
  struct Fault {
    const char* name;
    size_t row, column;
  };
  for (const Fault f : {Fault{"gate output", 2, 2}, Fault{"copied input", 3, 0}, Fault{"multiplicity", 9, 2},
                        Fault{"looked-up output", 5, 3}}) {
    // The circuit is rebuilt from the same seed for each fault, so faults do not add up.
    testing::TinyCircuit t = testing::make_tiny_circuit(true, 13);
    // The cell changes before the Z and lookup columns are computed. Those columns therefore
    // belong to the broken witness, and a nonzero result cannot be blamed on columns left over
    // from the honest one.
    t.witness.wire_columns[f.column][f.row] += F::ONE;
    std::mt19937_64 rng(14);
    const testing::TinyChallenges ch = testing::random_challenges(t, rng);
    const auto zs = testing::zs_partial_products_lookups(t, ch.betas, ch.gammas, ch.deltas);
    bool nonzero = false;
    // A fault may show on one row only, so the rows are combined with OR. Looking at the first
    // challenge's value is enough.
    for (size_t r = 0; r < testing::kRows; ++r) nonzero |= !eval_at_row(t, zs, ch, r)[0].is_zero();
    EXPECT_TRUE(nonzero) << f.name;
  }
}

TEST(VanishingPoly, TableEvaluationReachesTheTablePolynomial) {
  const testing::TinyCircuit t = testing::make_tiny_circuit(true, 15);
  std::mt19937_64 rng(16);
  const testing::TinyChallenges ch = testing::random_challenges(t, rng);
  // Each challenge owns four consecutive deltas; these are the ones of challenge 0.
  const std::span<const F> d(ch.deltas.data(), 4);
  const auto polys = compute_lookup_polys(t.witness, {d[0], d[1], d[2], d[3]}, t.prover, t.common);
  ASSERT_EQ(polys.size(), 3u);
  // The running evaluation is zero above last_table_row and complete at first_table_row, so it
  // accumulates toward lower row numbers. Its final value must equal lut_poly_eval, which works
  // from the table alone.
  EXPECT_EQ(polys[0].values[testing::kLookupRows.first_table_row], lut_poly_eval(t.common, 0, d));
  // For an honest witness the lookups and the table's multiplicities cancel, which brings this
  // column back to zero at first_lookup_row.
  EXPECT_EQ(polys[2].values[testing::kLookupRows.first_lookup_row], F::ZERO);
  for (size_t r = testing::kLookupRows.last_table_row + 1; r < testing::kRows; ++r)
    for (const auto& p : polys) EXPECT_EQ(p.values[r], F::ZERO);
}

TEST(LutPoly, PadsToWholeRowsWithTheFirstEntry) {
  CommonCircuitData c;  // 80 routed wires: 26 table slots
  const F d1 = F::from_canonical_u64(1000);
  const std::vector<F> deltas{F::ZERO, d1};
  // 26 entries fill one row of table slots exactly and 27 spill into a second, which covers both
  // sides of the padding boundary.
  for (size_t len : {26u, 27u}) {
    std::vector<LookupEntry> entries;
    // Entry 0 is (1, 5) and entry 1 is (2, 7). Their coefficients are input + 1000 * output, hence
    // 5001 and 7002.
    for (size_t e = 0; e < len; ++e) entries.push_back({uint16_t(e + 1), uint16_t(2 * e + 5)});
    c.luts = {make_lookup_table(entries)};
    // Rounds up to whole rows: 26 gives 26 * (51 / 26) = 26, and 27 gives 26 * (52 / 26) = 52.
    const size_t padded = 26 * ((len + 25) / 26);
    const auto poly = get_lut_poly(c, 0, deltas, padded + 3);
    ASSERT_EQ(poly.len(), padded + 3);
    // Reversed: the zeros come first, the first entry's coefficient last.
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(poly.coeffs[j], F::ZERO);
    const F first = F::from_canonical_u64(1) + d1 * F::from_canonical_u64(5);
    EXPECT_EQ(poly.coeffs.back(), first);
    for (size_t e = 0; e < len; ++e)
      EXPECT_EQ(poly.coeffs[poly.len() - 1 - e], F::from_canonical_u64(e + 1) + d1 * F::from_canonical_u64(2 * e + 5));
    // For 27 entries this covers positions 27 to 51, 25 copies of the first entry; for 26 entries
    // the loop does not run.
    for (size_t e = len; e < padded; ++e) EXPECT_EQ(poly.coeffs[poly.len() - 1 - e], first) << len;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // c still holds the 27-entry table from the last pass, which pads to 52, so a length of 10 is
  // too short.
  EXPECT_DEATH(get_lut_poly(c, 0, deltas, 10), "degree below the padded table length");
}

// Random (not honest) values at points of the quotient coset: the batch form over base
// points equals the extension form at the same points lifted.
TEST(VanishingPoly, BaseBatchEqualsExtensionFormAtLiftedPoints) {
  // Runs once with the tiny circuit's own selector layout and once with two selector groups.
  for (size_t num_groups : {1u, 2u}) {
    testing::TinyCircuit t = testing::make_tiny_circuit(true, 17);
    CommonCircuitData& c = t.common;
    if (num_groups == 2) {
      // Gate 0 and gate 1 each get their own group and selector. The second selector needs one
      // more constant column, so num_constants must grow before the constants are sized below.
      c.selectors_info = SelectorsInfo{{0, 1}, {IndexRange{0, 1}, IndexRange{1, 2}}};
      c.num_constants += 1;
    }
    std::mt19937_64 rng(18);
    const testing::TinyChallenges ch = testing::random_challenges(t, rng);
    const size_t quotient_degree_bits = 2;
    // The coset has four times as many points as the subgroup, so x^n - 1 takes just four
    // different values on it.
    const auto z_h = field::ZeroPolyOnCoset::new_(testing::kDegreeBits, quotient_degree_bits);
    const F w = F::primitive_root_of_unity(testing::kDegreeBits + quotient_degree_bits);
    // The table evaluations depend on the deltas but not on the point, so one computation serves
    // the whole batch.
    const std::vector<std::vector<F>> lut_evals = compute_lut_evals(c, ch.deltas);

    // More points than a vector holds, and a remainder past the last whole vector.
    const std::vector<size_t> indices{0, 1, 5, 22, 63, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40};
    const size_t n = indices.size();
    const size_t nc = c.num_constants, nw = c.config.num_wires, R = c.config.num_routed_wires;
    const size_t nz = c.config.num_challenges, npp = nz * c.num_partial_products, nl = c.num_all_lookup_polys();
    std::vector<F> xs, constants(nc * n), wires(nw * n);
    std::vector<std::vector<F>> zs(n), zs_next(n), pps(n), lookups(n), lookups_next(n), sigmas(n);
    for (size_t k = 0; k < n; ++k) {
      // The generator factor moves the points off the subgroup. There x^n - 1 is nonzero, and x is
      // never 1, where the quotient form of L_0 would divide by zero.
      xs.push_back(F::MULTIPLICATIVE_GROUP_GENERATOR * w.exp_u64(indices[k]));
      // Constants and wires are stored column by column: with n = 21, column 2 at point 3 is at 2
      // * 21 + 3 = 45. The other openings have one vector per point.
      for (size_t j = 0; j < nc; ++j) constants[j * n + k] = random_field(rng);
      for (size_t j = 0; j < nw; ++j) wires[j * n + k] = random_field(rng);
      auto fill = [&](std::vector<F>& v, size_t len) {
        for (size_t j = 0; j < len; ++j) v.push_back(random_field(rng));
      };
      fill(zs[k], nz);
      fill(zs_next[k], nz);
      fill(pps[k], npp);
      fill(lookups[k], nl);
      fill(lookups_next[k], nl);
      fill(sigmas[k], R);
    }
    // The spans own nothing, so the vectors they view must stay alive and keep their size until
    // the last batch call.
    auto spans = [](const std::vector<std::vector<F>>& v) {
      return std::vector<std::span<const F>>(v.begin(), v.end());
    };
    const auto s_zs = spans(zs), s_zn = spans(zs_next), s_pp = spans(pps), s_l = spans(lookups),
               s_ln = spans(lookups_next), s_sig = spans(sigmas);
    const HashOut pi_hash{};
    const EvaluationVarsBaseBatch vars_batch(n, constants, wires, pi_hash);
    // The batch form takes deltas before alphas, while eval_vanishing_poly takes alphas before
    // deltas. Take care when copying a call from one to the other.
    const auto batch = eval_vanishing_poly_base_batch(c, indices, xs, vars_batch, s_zs, s_zn, s_l, s_ln, s_pp,
                                                      s_sig, ch.betas, ch.gammas, ch.deltas, ch.alphas, z_h,
                                                      lut_evals);
    ASSERT_EQ(batch.size(), n);
    for (size_t k = 0; k < n; ++k) {
      std::vector<FE> pc, pw;
      // Gathers one point's column entries into the contiguous form that EvaluationVars reads.
      for (size_t j = 0; j < nc; ++j) pc.push_back(constants[j * n + k]);
      for (size_t j = 0; j < nw; ++j) pw.push_back(wires[j * n + k]);
      const EvaluationVars vars{pc, pw, &pi_hash};
      const auto ext = eval_vanishing_poly(c, FE(xs[k]), vars, lift(zs[k]), lift(zs_next[k]), lift(lookups[k]),
                                           lift(lookups_next[k]), lift(pps[k]), lift(sigmas[k]), ch.betas,
                                           ch.gammas, ch.alphas, ch.deltas);
      ASSERT_EQ(ext.size(), batch[k].size());
      for (size_t a = 0; a < ext.size(); ++a) {
        EXPECT_EQ(ext[a], FE(batch[k][a])) << "groups " << num_groups << " point " << k;
        // Random openings should not satisfy the constraints, so a zero here would mean the
        // comparison above had matched trivial values.
        EXPECT_FALSE(ext[a].is_zero());
      }
    }

    // No alphas: one empty vector per point.
    const auto none = eval_vanishing_poly_base_batch(c, indices, xs, vars_batch, s_zs, s_zn, s_l, s_ln, s_pp, s_sig,
                                                     ch.betas, ch.gammas, ch.deltas, {}, z_h, lut_evals);
    ASSERT_EQ(none.size(), n);
    for (const auto& v : none) EXPECT_TRUE(v.empty());

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One point too few must stop the call at the length check, before any slice is read out of
    // step.
    const std::vector<F> short_xs(xs.begin(), xs.end() - 1);
    EXPECT_DEATH(eval_vanishing_poly_base_batch(c, indices, short_xs, vars_batch, s_zs, s_zn, s_l, s_ln, s_pp, s_sig,
                                                ch.betas, ch.gammas, ch.deltas, ch.alphas, z_h, lut_evals),
                 "batch slices differ in length");
  }
}

// With alpha = 0 only the first term survives: L_0(x) (Z - 1), and L_0(1) = 1.
TEST(VanishingPoly, FirstTermIsLagrangeTimesZMinusOne) {
  const testing::TinyCircuit t = testing::make_tiny_circuit(false, 19);
  std::mt19937_64 rng(20);
  const testing::TinyChallenges ch = testing::random_challenges(t, rng);
  const size_t R = t.common.config.num_routed_wires;
  std::vector<FE> constants(t.common.num_constants), wires(t.common.config.num_wires), sigmas(R);
  for (auto* v : {&constants, &wires, &sigmas})
    for (FE& x : *v) x = random_ext(rng);
  const std::vector<FE> zs{random_ext(rng), random_ext(rng)}, zs_next{random_ext(rng), random_ext(rng)};
  const std::vector<FE> pps{random_ext(rng), random_ext(rng)};
  const HashOut pi_hash{};
  const EvaluationVars vars{constants, wires, &pi_hash};
  // The number of alphas sets the number of results, so one alpha gives one value even though
  // betas and gammas still cover two challenges.
  const std::vector<F> zero_alpha{F::ZERO};
  // At x = 1 the Lagrange factor is 1 and the result is plainly Z - 1; the random point tests the
  // factor itself.
  for (const FE x : {FE::ONE, random_ext(rng)}) {
    const auto v = eval_vanishing_poly(t.common, x, vars, zs, zs_next, {}, {}, pps, sigmas, ch.betas, ch.gammas,
                                       zero_alpha, {});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], field::eval_l_0(testing::kRows, x) * (zs[0] - FE::ONE));
  }
  EXPECT_EQ(field::eval_l_0(testing::kRows, FE::ONE), FE::ONE);
  // With no alphas there is nothing to reduce, and the result is empty rather than an error.
  EXPECT_TRUE(eval_vanishing_poly(t.common, FE::ONE, vars, zs, zs_next, {}, {}, pps, sigmas, ch.betas, ch.gammas, {},
                                  {})
                  .empty());
}

}  // namespace
}  // namespace varnak2
