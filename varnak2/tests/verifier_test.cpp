/*
 * Tests which check of verify_standard_proof refuses a proof, without running the prover. A helper
 * fills a proof of the right shape with random values, derives the challenges from it and then
 * fits the quotient openings so that the identity at zeta holds. Left alone, such a proof gets as
 * far as the FRI checks; changed after the fitting, it must fail earlier, at the identity or at
 * the shape check. The tests share one circuit built once for the suite, and each works on its own
 * proof.
 */
#include "varnak2/plonk/verifier.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "varnak2/hash/hashing.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/get_challenges.hpp"
#include "varnak2/plonk/vanishing_poly.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;

F f(uint64_t v) { return F::from_canonical_u64(v); }

// Keeps query rounds and proof of work small, since the tests need the circuit's shape and not its
// strength. It has two public inputs, the count that identity_satisfying_proof supplies, and a
// seeded random source makes the build repeatable.
CircuitData small_circuit() {
  CircuitConfig config;
  config.fri_config.num_query_rounds = 3;
  config.fri_config.proof_of_work_bits = 2;
  config.security_bits = 10;
  CircuitBuilder builder(config);
  const Target x = builder.new_virtual_target();
  const Target y = builder.new_virtual_target();
  const Target z = builder.arithmetic(f(3), f(5), x, y, x);
  builder.append_public_input(z);
  builder.append_public_input(y);
  return builder.build(std::make_shared<SeededRandomSource>(1));
}

// A proof of the right shape whose quotient openings satisfy the identity at zeta for
// its other (random) openings; its FRI proof is a placeholder of the right shape.
ProofWithPublicInputs identity_satisfying_proof(const CircuitData& data, uint64_t seed = 4) {
  const CommonCircuitData& common = data.common_data;
  std::mt19937_64 rng(seed);
  auto rand_f = [&] { return F{rng() % F::ORDER}; };
  auto rand_ext = [&] { return Ext{rand_f(), rand_f()}; };
  auto rand_vec = [&](size_t n) {
    std::vector<Ext> v(n);
    for (auto& x : v) x = rand_ext();
    return v;
  };
  auto rand_cap = [&] {
    MerkleCap cap;
    // A cap of height h has 2^h hashes, so height 4 gives 16. Any other count fails the shape
    // check.
    cap.hashes.resize(size_t{1} << common.fri_params.config.cap_height);
    for (auto& h : cap.hashes)
      for (auto& e : h.elements) e = rand_f();
    return cap;
  };

  ProofWithPublicInputs p;
  // These numbers need not come from a real witness. Their count must match the circuit, and their
  // hash enters the challenges.
  p.public_inputs = {f(11), f(22)};
  p.proof.wires_cap = rand_cap();
  p.proof.plonk_zs_partial_products_cap = rand_cap();
  p.proof.quotient_polys_cap = rand_cap();
  // A reference into p, so the quotient values fitted at the end land in the returned proof.
  OpeningSet& o = p.proof.openings;
  const size_t c = common.config.num_challenges;
  o.constants = rand_vec(common.num_constants);
  o.plonk_sigmas = rand_vec(common.config.num_routed_wires);
  o.wires = rand_vec(common.config.num_wires);
  o.plonk_zs = rand_vec(c);
  o.plonk_zs_next = rand_vec(c);
  o.partial_products = rand_vec(c * common.num_partial_products);
  o.lookup_zs = rand_vec(common.num_all_lookup_polys());
  o.lookup_zs_next = rand_vec(common.num_all_lookup_polys());
  // Placeholders that give the vector its size; the fitting loop below overwrites them.
  o.quotient_polys = rand_vec(common.num_quotient_polys());
  p.proof.opening_proof.final_poly.coeffs = rand_vec(common.fri_params.final_poly_len());
  for (size_t i = 0; i < common.fri_params.reduction_arity_bits.size(); ++i)
    p.proof.opening_proof.commit_phase_merkle_caps.push_back(rand_cap());

  // zeta is drawn before the openings are observed, so the quotient values can be
  // fitted to it: chunk i = [v_i / Z_H(zeta), 0, ...] reduces to v_i / Z_H(zeta).
  const HashOut pi_hash = PoseidonHash::hash_no_pad(p.public_inputs);
  // The caps and public inputs must be final by now. A later change to them would move the
  // challenges, and the values fitted below would no longer match those the verifier derives.
  const ProofChallenges ch = get_challenges(p.proof, pi_hash, data.verifier_data.circuit_digest, common);
  const EvaluationVars vars{o.constants, o.wires, &pi_hash};
  const auto v = eval_vanishing_poly(common, ch.zeta, vars, o.plonk_zs, o.plonk_zs_next, o.lookup_zs, o.lookup_zs_next,
                                     o.partial_products, o.plonk_sigmas, ch.betas, ch.gammas, ch.alphas, ch.deltas);
  // Z_H(zeta) = zeta^n - 1, where n = 2^degree_bits is reached by repeated squaring.
  const Ext z_h = ch.zeta.exp_power_of_2(common.degree_bits()) - Ext::ONE;
  const size_t factor = common.quotient_degree_factor;
  // With two challenges and a factor of 8, openings 0 and 8 carry the fitted values and the other
  // 14 are zero.
  for (size_t i = 0; i < c; ++i)
    for (size_t j = 0; j < factor; ++j) o.quotient_polys[i * factor + j] = j == 0 ? v[i] / z_h : Ext::ZERO;
  return p;
}

class VerifyStandardProof : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the circuit is built a single time. Tests get
  // it through a const reference and cannot alter it for one another.
  static void SetUpTestSuite() { data_ = std::make_unique<CircuitData>(small_circuit()); }
  static void TearDownTestSuite() { data_.reset(); }
  static const CircuitData& data() { return *data_; }

  std::expected<void, ProofVerifyError> verify(const ProofWithPublicInputs& p) const {
    return verify_standard_proof(p, data().verifier_data, data().common_data);
  }

  static std::unique_ptr<CircuitData> data_;
};

std::unique_ptr<CircuitData> VerifyStandardProof::data_;

// Past the identity, the placeholder FRI proof is the first thing refused: no query
// rounds, so its proof of work or its query count.
TEST_F(VerifyStandardProof, FittedQuotientPassesTheIdentityAndFailsInFri) {
  const ProofWithPublicInputs p = identity_satisfying_proof(data());
  const ProofWithPublicInputs before = p;
  auto result = verify(p);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().kind == ProofVerifyErrorKind::ProofOfWork ||
              result.error().kind == ProofVerifyErrorKind::QueryRoundCount)
      << result.error().what();
  EXPECT_EQ(p, before);
}

TEST_F(VerifyStandardProof, ChangedPublicInputFailsAtTheQuotientIdentity) {
  ProofWithPublicInputs p = identity_satisfying_proof(data());
  // The count stays right, so the shape check still passes. The new hash changes the derived
  // challenges, and the quotient fitted to the old ones no longer satisfies the identity.
  p.public_inputs[1] = p.public_inputs[1] + F::ONE;
  const ProofWithPublicInputs before = p;
  auto result = verify(p);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ProofVerifyErrorKind::QuotientIdentity);
  EXPECT_EQ(result.error().what(),
            "Condition failed: `vanishing_polys_zeta[i] == z_h_zeta * reduce_with_powers(chunk, zeta_pow_deg)`");
  EXPECT_EQ(p, before);
}

TEST_F(VerifyStandardProof, ChangedOpeningFailsAtTheQuotientIdentity) {
  ProofWithPublicInputs p = identity_satisfying_proof(data());
  // Zeta does not depend on the openings, so it stays the same. The last chunk's top coefficient
  // goes from 0 to 1, which breaks the equation for the last challenge alone.
  p.proof.openings.quotient_polys.back() = p.proof.openings.quotient_polys.back() + Ext::ONE;
  auto result = verify(p);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ProofVerifyErrorKind::QuotientIdentity);
}

TEST_F(VerifyStandardProof, MalformedShapesAreErrors) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*tamper)(ProofWithPublicInputs&);
    // When null, only the error kind is checked, because an emptied proof breaks several shape
    // rules and the test does not fix which is reported first.
    const char* message;
  };
  // The numbers in the messages follow from the tampering: halving a cap of 16 hashes leaves 8,
  // which is height 3 instead of 4, and dropping one of 16 quotient openings leaves 15.
  const Case cases[] = {
      {"public input missing", [](ProofWithPublicInputs& p) { p.public_inputs.pop_back(); },
       "Number of public inputs doesn't match circuit data."},
      {"wires cap halved",
       [](ProofWithPublicInputs& p) { p.proof.wires_cap.hashes.resize(p.proof.wires_cap.len() / 2); },
       "Condition failed: `wires_cap.height() == cap_height` (3 vs 4)"},
      {"quotient opening missing", [](ProofWithPublicInputs& p) { p.proof.openings.quotient_polys.pop_back(); },
       "Condition failed: `quotient_polys.len() == common_data.num_quotient_polys()` (15 vs 16)"},
      {"empty opening set", [](ProofWithPublicInputs& p) { p.proof.openings = OpeningSet{}; }, nullptr},
      {"empty proof", [](ProofWithPublicInputs& p) { p = ProofWithPublicInputs{}; }, nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a new valid-shaped proof, so the tampering of one case cannot hide
    // that of the next.
    ProofWithPublicInputs p = identity_satisfying_proof(data());
    c.tamper(p);
    auto result = verify(p);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, ProofVerifyErrorKind::Shape) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnak2
