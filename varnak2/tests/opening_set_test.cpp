/*
 * Checks the division of a polynomial by a linear factor and the openings of a circuit's committed
 * polynomials. Circuit::make builds small parameters and four random batches from one seed; open
 * evaluates them at zeta and g·zeta, and to_fri_openings regroups the values to match the FRI
 * instance. One parameterized test compares the opened values with direct evaluations, the other
 * runs prover and verifier from the same transcript state. The oracle order (constants and sigmas,
 * wires, zs, quotient) has to be the same throughout, because the instance refers to oracles by
 * index.
 */
#include "varnak2/plonk/opening_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "varnak2/fri/challenges.hpp"
#include "varnak2/fri/oracle.hpp"
#include "varnak2/fri/verifier.hpp"
#include "varnak2/iop/random.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;
using Coeffs = field::PolynomialCoeffs<F>;
using ExtCoeffs = field::PolynomialCoeffs<Ext>;

constexpr size_t DEGREE_BITS = 3;

// Reducing modulo ORDER keeps both coordinates canonical, and the braces fix left-to-right
// evaluation, so a seed yields the same element with any compiler.
Ext random_ext(std::mt19937_64& rng) { return Ext{F{rng() % F::ORDER}, F{rng() % F::ORDER}}; }

TEST(DivideByLinear, QuotientKeepsTheLengthAndDropsTheRemainder) {
  std::mt19937_64 rng(1);
  ExtCoeffs p;
  for (int i = 0; i < 6; ++i) p.coeffs.push_back(random_ext(rng));
  const Ext point = random_ext(rng);
  // Dividing a polynomial of degree 5 leaves five coefficients; a zero on top keeps the length at
  // 6, and the remainder p(point) is not returned.
  const ExtCoeffs q = divide_by_linear_padded(p, point);
  ASSERT_EQ(q.len(), 6u);
  EXPECT_EQ(q.coeffs.back(), Ext::ZERO);
  // With the remainder put back as p(point), the division identity must hold at an unrelated point
  // r.
  const Ext r = random_ext(rng);
  EXPECT_EQ(p.eval(r) - p.eval(point), (r - point) * q.eval(r));

  // A constant divides to zero, still of length 1, and an empty polynomial stays empty instead of
  // gaining a padding coefficient.
  EXPECT_EQ(divide_by_linear_padded(ExtCoeffs{{Ext{F{4}, F{1}}}}, point).coeffs, std::vector<Ext>{Ext::ZERO});
  EXPECT_TRUE(divide_by_linear_padded(ExtCoeffs{}, point).is_empty());
}

// A small circuit's counts and four batches of random polynomials.
struct Circuit {
  CommonCircuitData common;
  // The four batches start out empty and are replaced once make has filled in the counts they are
  // sized by.
  PolynomialBatch constants_sigmas = PolynomialBatch::empty();
  PolynomialBatch wires = PolynomialBatch::empty();
  PolynomialBatch zs = PolynomialBatch::empty();
  PolynomialBatch quotient = PolynomialBatch::empty();

  static Circuit make(size_t num_lookup_polys, uint64_t seed = 7) {
    std::mt19937_64 rng(seed);
    SeededRandomSource salt(seed);
    Circuit c;
    c.common.num_constants = 3;
    c.common.config.num_routed_wires = 4;
    c.common.config.num_wires = 6;
    c.common.config.num_challenges = 2;
    c.common.num_partial_products = 2;
    c.common.num_lookup_polys = num_lookup_polys;
    c.common.quotient_degree_factor = 3;
    c.common.fri_params.degree_bits = DEGREE_BITS;
    // Goes together with the blinding argument below: wires, zs and quotient are salted,
    // constants_sigmas is not.
    c.common.fri_params.hiding = true;
    c.common.fri_params.config.cap_height = 1;
    c.common.fri_params.config.proof_of_work_bits = 4;
    c.common.fri_params.config.num_query_rounds = 4;
    // One folding by 2^2 = 4 takes the 8 coefficients down to 2.
    c.common.fri_params.reduction_arity_bits = {2};

    // Both generators are captured by reference and advance from batch to batch, so reordering the
    // four calls below changes the polynomials a seed produces.
    auto batch = [&](size_t n, bool blinding) {
      std::vector<Coeffs> polys(n, Coeffs::zero(size_t{1} << DEGREE_BITS));
      for (auto& p : polys)
        for (auto& x : p.coeffs) x = F{rng() % F::ORDER};
      TimingTree timing;
      return PolynomialBatch::from_coeffs(std::move(polys), c.common.fri_params.config.rate_bits, blinding,
                                          c.common.fri_params.config.cap_height, timing, nullptr, &salt);
    };
    c.constants_sigmas = batch(c.common.num_preprocessed_polys(), false);
    c.wires = batch(c.common.config.num_wires, true);
    // The columns are 2 Zs, then 2·2 partial products, then the lookup polynomials, which is why
    // the tests slice lookups from index 6.
    c.zs = batch(c.common.num_zs_partial_products_polys() + c.common.num_all_lookup_polys(), true);
    c.quotient = batch(c.common.num_quotient_polys(), true);
    return c;
  }

  // Must follow the oracle numbering of get_fri_instance, since the tests index this list with
  // oracle_index.
  std::vector<const PolynomialBatch*> oracles() const { return {&constants_sigmas, &wires, &zs, &quotient}; }
  Ext g() const { return Ext::from_base(F::primitive_root_of_unity(DEGREE_BITS)); }
  OpeningSet open(const Ext& zeta) const {
    return new_opening_set(zeta, g(), constants_sigmas, wires, zs, quotient, common);
  }
};

// The range is half-open, so begin == end gives an empty vector; the lookup checks rely on this
// when the lookup count is zero.
std::vector<Ext> evals(const PolynomialBatch& b, size_t begin, size_t end, const Ext& x) {
  std::vector<Ext> out;
  for (size_t i = begin; i < end; ++i) out.push_back(b.polynomials[i].eval(x));
  return out;
}

class OpeningSetLookups : public ::testing::TestWithParam<size_t> {};

TEST_P(OpeningSetLookups, OpensEveryPolynomialAndRegroupsInInstanceOrder) {
  const Circuit c = Circuit::make(GetParam());
  std::mt19937_64 rng(3);
  const Ext zeta = random_ext(rng);
  // Multiplying by g moves a point to the next row of the subgroup. Just the Zs and lookup
  // polynomials are opened there as well.
  const Ext next = c.g() * zeta;
  const OpeningSet o = c.open(zeta);

  const size_t lookups = c.common.num_all_lookup_polys();
  EXPECT_EQ(o.constants, evals(c.constants_sigmas, 0, 3, zeta));
  EXPECT_EQ(o.plonk_sigmas, evals(c.constants_sigmas, 3, 7, zeta));
  EXPECT_EQ(o.wires, evals(c.wires, 0, 6, zeta));
  EXPECT_EQ(o.plonk_zs, evals(c.zs, 0, 2, zeta));
  EXPECT_EQ(o.plonk_zs_next, evals(c.zs, 0, 2, next));
  EXPECT_EQ(o.partial_products, evals(c.zs, 2, 6, zeta));
  EXPECT_EQ(o.quotient_polys, evals(c.quotient, 0, 6, zeta));
  EXPECT_EQ(o.lookup_zs, evals(c.zs, 6, 6 + lookups, zeta));
  EXPECT_EQ(o.lookup_zs_next, evals(c.zs, 6, 6 + lookups, next));

  // The regrouped values are, one for one, the instance's polynomials at its points.
  const FriInstanceInfo instance = c.common.get_fri_instance(zeta);
  const FriOpenings fri = to_fri_openings(o);
  ASSERT_EQ(fri.batches.size(), 2u);
  ASSERT_EQ(instance.batches.size(), 2u);
  // 3 constants, 4 sigmas, 6 wires, one Z and two partial products for each of 2 challenges, and 6
  // quotient polynomials make 25 values before lookups.
  EXPECT_EQ(fri.batches[0].values.size(), 3 + 4 + 6 + 2 * 3 + 6 + lookups);
  EXPECT_EQ(fri.batches[1].values.size(), 2 + lookups);
  const auto oracles = c.oracles();
  for (size_t b = 0; b < 2; ++b) {
    const FriBatchInfo& batch = instance.batches[b];
    ASSERT_EQ(fri.batches[b].values.size(), batch.polynomials.size());
    for (size_t j = 0; j < batch.polynomials.size(); ++j) {
      const auto& info = batch.polynomials[j];
      EXPECT_EQ(fri.batches[b].values[j],
                oracles[info.oracle_index]->polynomials[info.polynomial_index].eval(batch.point))
          << "batch " << b << " value " << j;
    }
  }
  // A second conversion gives the same result, so the first one did not consume o.
  EXPECT_EQ(to_fri_openings(o), fri);
}

// The circuit-shaped instance, four oracles with three of them salted, proved and verified.
TEST_P(OpeningSetLookups, ProvedOpeningsVerify) {
  const Circuit c = Circuit::make(GetParam());
  std::mt19937_64 rng(9);
  const Ext zeta = random_ext(rng);
  const OpeningSet o = c.open(zeta);
  const FriInstanceInfo instance = c.common.get_fri_instance(zeta);
  const FriOpenings fri = to_fri_openings(o);

  Challenger transcript;
  // The caps go in first and the claimed values second, so the challenges drawn afterwards depend
  // on both.
  for (const auto* oracle : c.oracles()) transcript.observe_cap(oracle->cap());
  for (const auto& batch : fri.batches) transcript.observe_extension_elements(batch.values);
  // Copied before proving, because prove_openings advances transcript; the verifier has to start
  // from this state and replay what the proof contains.
  Challenger verifier_transcript = transcript;

  TimingTree timing;
  const auto oracles = c.oracles();
  const FriProof proof = prove_openings(instance, oracles, transcript, c.common.fri_params, timing);
  const FriChallengeSet challenges =
      fri_challenges(verifier_transcript, proof.commit_phase_merkle_caps, proof.final_poly, proof.pow_witness,
                     DEGREE_BITS, c.common.fri_params.config);
  // Both sides leave the transcript in the same state.
  EXPECT_EQ(verifier_transcript.get_challenge(), transcript.get_challenge());

  const MerkleCap* caps[] = {&c.constants_sigmas.cap(), &c.wires.cap(), &c.zs.cap(), &c.quotient.cap()};
  auto ok = verify_fri_proof(instance, fri, challenges, caps, proof, c.common.fri_params);
  // GoogleTest evaluates the streamed message only on failure, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(ok.has_value()) << ok.error().what();

  // Openings at a different point are not what the proof proves.
  FriOpenings wrong = fri;
  // The challenges stay those of the honest run, so the rejection comes from the FRI check itself
  // and not from a transcript that diverged.
  wrong.batches[0].values[5] = wrong.batches[0].values[5] + Ext::ONE;
  EXPECT_FALSE(verify_fri_proof(instance, wrong, challenges, caps, proof, c.common.fri_params).has_value());
}

// Zero covers a circuit without lookups, two a circuit with lookup columns appended to zs.
INSTANTIATE_TEST_SUITE_P(Lookups, OpeningSetLookups, ::testing::Values(0, 2));

}  // namespace
}  // namespace varnak2
