/*
 * Tests the running products behind the permutation argument. Per-wire ratios are multiplied in
 * chunks by quotient_chunk_products, partial_products_and_z_gx accumulates the chunks starting
 * from Z(x), and check_partial_products expresses the same relations as terms that vanish. The
 * first tests use random vectors; the later ones build whole columns with
 * wires_permutation_partial_products_and_zs and compare them with a row-by-row calculation or a
 * known result. In those columns the partial products come first and Z is last.
 */
#include "varnak2/util/partial_products.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "field/goldilocks.hpp"
#include "tiny_plonk_circuit.hpp"
#include "varnak2/plonk/permutation_polys.hpp"

namespace varnak2 {
namespace {

using testing::F;
using testing::random_field;

TEST(PartialProducts, ChunkProductsMatchDirectProducts) {
  std::mt19937_64 rng(1);
  // (length, chunk size): exact multiple, ragged last chunk, one short chunk, chunk of 1.
  for (auto [len, q] : {std::pair{80, 8}, {10, 4}, {3, 8}, {5, 1}}) {
    std::vector<F> v(len);
    for (F& x : v) x = random_field(rng);
    const std::vector<F> chunks = quotient_chunk_products<F>(v, q);
    // Ceiling division: 10 values in chunks of 4 give (10 + 3) / 4 = 3 chunks, of sizes 4, 4 and
    // 2.
    ASSERT_EQ(chunks.size(), (len + q - 1) / q);
    for (size_t c = 0; c < chunks.size(); ++c) {
      F direct = F::ONE;
      for (size_t j = c * q; j < std::min<size_t>((c + 1) * q, len); ++j) direct *= v[j];
      EXPECT_EQ(chunks[c], direct) << len << " " << q << " chunk " << c;
    }

    const F z = random_field(rng);
    // Entry k is z times the first k + 1 chunks, so the starting z is not in the output and the
    // last entry is Z at the next point.
    const std::vector<F> cumulative = partial_products_and_z_gx<F>(z, chunks);
    F acc = z;
    for (size_t k = 0; k < chunks.size(); ++k) {
      acc *= chunks[k];
      EXPECT_EQ(cumulative[k], acc);
    }
  }
}

TEST(PartialProducts, ChecksVanishOnHonestAccumulatorsOnly) {
  std::mt19937_64 rng(2);
  const size_t n = 10, q = 4;
  std::vector<F> num(n), den(n);
  for (size_t j = 0; j < n; ++j) {
    num[j] = random_field(rng);
    den[j] = random_field(rng);
  }
  std::vector<F> ratios(n);
  for (size_t j = 0; j < n; ++j) ratios[j] = num[j] / den[j];
  const F z = random_field(rng);
  const std::vector<F> acc = partial_products_and_z_gx<F>(z, quotient_chunk_products<F>(ratios, q));
  // Ten ratios in chunks of 4 give three accumulators. The first two are the partial products; the
  // last is Z(gx), which the check takes as a separate argument.
  const std::vector<F> partials(acc.begin(), acc.end() - 1);

  auto terms = [&](const std::vector<F>& pp, F z_next) {
    std::vector<F> out;
    // Numerators and denominators go in separately, so the check works without the ratios. Term k
    // links one accumulator to the next, with z before the first partial product and z_next after
    // the last.
    check_partial_products<F>(
        n, [&](size_t j) { return num[j]; }, [&](size_t j) { return den[j]; }, [&](size_t k) { return pp[k]; },
        pp.size(), z, z_next, q, [&](F t) { out.push_back(t); });
    return out;
  };
  const std::vector<F> honest = terms(partials, acc.back());
  ASSERT_EQ(honest.size(), 3u);
  for (F t : honest) EXPECT_EQ(t, F::ZERO);

  std::vector<F> broken = partials;
  // pp[1] is the result of term 1 and the starting point of term 2, so both fail, while term 0
  // depends on z and pp[0] and still vanishes.
  broken[1] += F::ONE;
  const std::vector<F> bad = terms(broken, acc.back());
  EXPECT_EQ(bad[0], F::ZERO);
  EXPECT_NE(bad[1], F::ZERO);
  EXPECT_NE(bad[2], F::ZERO);
  // z_next enters the last term, so a wrong value must show up there even when the partial
  // products are honest.
  EXPECT_NE(terms(partials, acc.back() + F::ONE)[2], F::ZERO);
}

TEST(PartialProductsDeath, RefusesEmptyInputAndZeroChunks) {
  const std::vector<F> none;
  const std::vector<F> one{F::ONE};
  // This style re-executes the test binary for the child process instead of continuing from a
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(partial_products_and_z_gx<F>(F::ONE, none), "quotient_chunk_products.is_empty");
  EXPECT_DEATH(quotient_chunk_products<F>(one, 0), "chunk size must be non-zero");
}

// The permutation polynomials of a witness that keeps every copy constraint.
TEST(PermutationPolys, ZFollowsItsRecurrenceAndClosesAtOne) {
  for (bool lookups : {false, true}) {
    const testing::TinyCircuit t = testing::make_tiny_circuit(lookups, 3);
    std::mt19937_64 rng(4);
    const F beta = random_field(rng), gamma = random_field(rng);
    const auto polys = wires_permutation_partial_products_and_zs(t.witness, beta, gamma, t.prover, t.common);
    const size_t P = t.common.num_partial_products;
    // One partial product means two chunks per row: its column is at index 0 and Z at index P = 1.
    // The assertions guard the fixed indices used below.
    ASSERT_EQ(P, 1u);
    ASSERT_EQ(polys.size(), P + 1);
    const auto& z = polys[P].values;
    EXPECT_EQ(z[0], F::ONE);

    const size_t R = t.common.config.num_routed_wires, q = t.common.quotient_degree_factor;
    for (size_t r = 0; r < testing::kRows; ++r) {
      std::vector<F> ratios(R);
      for (size_t j = 0; j < R; ++j) {
        const F wv = t.witness.get_wire(r, j);
        // The numerator holds the wire's own position k_j·x_r, the denominator the position sigma
        // sends it to. When values agree along every cycle, both products over all rows have the
        // same factors and Z returns to 1.
        ratios[j] = (wv + beta * t.common.k_is[j] * t.prover.subgroup[r] + gamma) /
                    (wv + beta * t.prover.sigma_rows[r][j] + gamma);
      }
      const auto chunks = quotient_chunk_products<F>(ratios, q);
      ASSERT_EQ(chunks.size(), P + 1);
      EXPECT_EQ(polys[0].values[r], z[r] * chunks[0]) << "row " << r;
      // The last row's full product wraps to Z(x_0) = 1: the permutation closes.
      EXPECT_EQ(z[(r + 1) % testing::kRows], polys[0].values[r] * chunks[1]) << "row " << r;
    }
  }
}

// 80 routed wires in chunks of 8: ten chunk products per row, nine partial products and
// Z per round. With every sigma pointing at its own wire each ratio is 1.
TEST(PermutationPolys, StandardConfigurationShapeWithIdentityPermutation) {
  CommonCircuitData c;
  c.fri_params = c.config.fri_config.fri_params(3, false);
  c.quotient_degree_factor = 8;
  // ceil(80 / 8) - 1 = 9, because the tenth accumulator is Z at the next row and needs no column
  // of its own.
  c.num_partial_products = num_partial_products(80, 8);
  c.k_is = field::get_unique_coset_shifts(8, 80);
  ProverOnlyCircuitData prover;
  const F g = F::primitive_root_of_unity(3);
  for (size_t r = 0; r < 8; ++r) {
    prover.subgroup.push_back(g.exp_u64(r));
    prover.sigma_rows.emplace_back();
    for (size_t j = 0; j < 80; ++j) prover.sigma_rows[r].push_back(c.k_is[j] * prover.subgroup[r]);
  }
  std::mt19937_64 rng(6);
  MatrixWitness witness;
  // There are 135 columns but 80 routed ones; the values in the other 55 must not influence the
  // products.
  witness.wire_columns.assign(135, std::vector<F>(8));
  for (auto& col : witness.wire_columns)
    for (F& v : col) v = random_field(rng);
  // C++ leaves the order of the two draws open, so beta and gamma may swap between compilers. The
  // expected result is unaffected, since equal numerators and denominators cancel for either
  // choice.
  const auto polys = wires_permutation_partial_products_and_zs(witness, random_field(rng), random_field(rng), prover, c);
  ASSERT_EQ(c.num_partial_products, 9u);
  ASSERT_EQ(polys.size(), 10u);
  for (const auto& p : polys)
    for (F v : p.values) EXPECT_EQ(v, F::ONE);
}

TEST(PermutationPolys, BrokenCopyConstraintLeavesProductAwayFromOne) {
  testing::TinyCircuit t = testing::make_tiny_circuit(false, 5);
  t.witness.wire_columns[0][2] += F::ONE;  // (2, 0) no longer equals (1, 2)
  const F beta = F::from_canonical_u64(17), gamma = F::from_canonical_u64(23);
  const auto polys = wires_permutation_partial_products_and_zs(t.witness, beta, gamma, t.prover, t.common);
  const size_t last = testing::kRows - 1;
  // Z(g x_last) = pp(x_last) * last chunk; it is 1 exactly when the copies hold.
  const size_t R = t.common.config.num_routed_wires;
  // The product after the last row has no slot in Z, whose first entry is the starting 1, so it is
  // rebuilt from the partial product and the second chunk.
  F last_chunk = F::ONE;
  // Starts at 4 because wires 0 to 3 are already multiplied into polys[0]; this number has to
  // equal the tiny circuit's quotient_degree_factor.
  for (size_t j = 4; j < R; ++j) {
    const F wv = t.witness.get_wire(last, j);
    last_chunk *= (wv + beta * t.common.k_is[j] * t.prover.subgroup[last] + gamma) /
                  (wv + beta * t.prover.sigma_rows[last][j] + gamma);
  }
  EXPECT_NE(polys[0].values[last] * last_chunk, F::ONE);
}

}  // namespace
}  // namespace varnak2
