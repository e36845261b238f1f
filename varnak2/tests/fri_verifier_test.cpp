/*
 * Makes small FRI proofs and checks that the native verifier accepts them and reports the fitting
 * kind of error once a field is altered. Honest::make commits two polynomial batches, opens them,
 * proves the openings and stores the verifier's challenges; verify() then runs the check on
 * whatever the members hold. Since the challenges are stored and not derived again, an altered
 * copy fails at the check that reads the altered field, while one test derives them anew on
 * purpose. The remaining tests take single pieces by themselves: the proof-of-work count, the fold
 * of one coset and the combination of the initial openings. The test data is drawn from fixed
 * seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "field/interpolation.hpp"
#include "util/bits.hpp"
#include "varnak2/fri/oracle.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/fri/verifier.hpp"
#include "varnak2/iop/random.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;
using Coeffs = field::PolynomialCoeffs<F>;

// 16 coefficients extended by 2^3 give 128 leaves, and a cap of height 1 has 2 hashes, which
// leaves 6 siblings in an initial path. The tamper cases index within these sizes.
constexpr size_t DEGREE_BITS = 4;
constexpr size_t RATE_BITS = 3;
constexpr size_t CAP_HEIGHT = 1;

// The arity bits may add up to DEGREE_BITS at most: the final polynomial keeps 2^(4 - sum)
// coefficients. hiding is set because one of the committed batches is blinded.
FriParams params_with(std::vector<uint64_t> arity_bits) {
  FriParams p;
  p.config.rate_bits = RATE_BITS;
  p.config.cap_height = CAP_HEIGHT;
  p.config.proof_of_work_bits = 6;
  p.config.num_query_rounds = 5;
  p.hiding = true;
  p.degree_bits = DEGREE_BITS;
  p.reduction_arity_bits = std::move(arity_bits);
  return p;
}

// Braces evaluate their elements left to right, so the two draws come in a fixed order and a seed
// gives the same element each time. The remainder keeps both words canonical.
Ext random_ext(std::mt19937_64& rng) { return Ext{F{rng() % F::ORDER}, F{rng() % F::ORDER}}; }

// The salt source is seeded from the same rng, which keeps blinded batches reproducible too. The
// seed is drawn whether or not blinding is on.
PolynomialBatch random_batch(std::mt19937_64& rng, size_t num_polys, bool blinding) {
  std::vector<Coeffs> polys(num_polys, Coeffs::zero(size_t{1} << DEGREE_BITS));
  for (auto& p : polys)
    for (auto& c : p.coeffs) c = F{rng() % F::ORDER};
  TimingTree timing;
  SeededRandomSource salt(rng());
  return PolynomialBatch::from_coeffs(std::move(polys), RATE_BITS, blinding, CAP_HEIGHT, timing, nullptr, &salt);
}

// Everything the verifier reads, honestly made: an unblinded oracle of 3 polynomials and
// a blinded one of 2, all opened at zeta and the blinded oracle's first also at g·zeta.
struct Honest {
  FriParams params;
  FriInstanceInfo instance;
  FriOpenings openings;
  std::vector<MerkleCap> caps;
  FriProof proof;
  FriChallengeSet challenges;

  // The steps depend on their order: commit, pick the points, evaluate, absorb caps and openings,
  // then prove. Each draw moves rng on, so reordering the draws changes the whole proof for a
  // given seed.
  static Honest make(std::vector<uint64_t> arity_bits, uint64_t seed = 11) {
    std::mt19937_64 rng(seed);
    Honest h;
    h.params = params_with(std::move(arity_bits));
    const PolynomialBatch b0 = random_batch(rng, 3, false);
    const PolynomialBatch b1 = random_batch(rng, 2, true);
    const Ext zeta = random_ext(rng);
    const Ext zeta_next = Ext::from_base(F::primitive_root_of_unity(DEGREE_BITS)) * zeta;
    // The first list gives each oracle's polynomial count and whether it is blinded. The second
    // gives each batch's point and its {oracle, polynomial} pairs: five at zeta, and {1, 0} alone
    // at zeta_next.
    h.instance = FriInstanceInfo{{{3, false}, {2, true}},
                                 {{zeta, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}}, {zeta_next, {{1, 0}}}}};
    const PolynomialBatch* oracles[] = {&b0, &b1};
    // The values must follow the order of batch.polynomials, because the verifier weights them
    // with powers of alpha by position.
    for (const FriBatchInfo& batch : h.instance.batches) {
      FriOpeningBatch values;
      for (const auto& info : batch.polynomials)
        values.values.push_back(oracles[info.oracle_index]->polynomials[info.polynomial_index].eval(batch.point));
      h.openings.batches.push_back(std::move(values));
    }
    h.caps = {b0.cap(), b1.cap()};

    Challenger transcript;
    for (const auto& cap : h.caps) transcript.observe_cap(cap);
    for (const auto& batch : h.openings.batches) transcript.observe_extension_elements(batch.values);
    // Copied before prove_openings advances the transcript. The verifier has to start from the
    // state the prover started from, or it would derive other challenges.
    Challenger verifier_transcript = transcript;

    TimingTree timing;
    h.proof = prove_openings(h.instance, oracles, transcript, h.params, timing);
    h.challenges = fri_challenges(verifier_transcript, h.proof.commit_phase_merkle_caps, h.proof.final_poly,
                                  h.proof.pow_witness, DEGREE_BITS, h.params.config);
    return h;
  }

  // Takes everything from the members, the stored challenges included, so a test can copy an
  // Honest, change one member and call this again.
  std::expected<void, ProofVerifyError> verify() const {
    const MerkleCap* caps_ptrs[] = {&caps[0], &caps[1]};
    return verify_fri_proof(instance, openings, challenges, caps_ptrs, proof, params);
  }
};

// Adding one changes a field element whatever its value, so a bump is never a no-op.
F bumped(F x) { return x + F::ONE; }
Ext bumped(Ext x) { return x + Ext::ONE; }
HashOut bumped(HashOut h) {
  h.elements[0] = bumped(h.elements[0]);
  return h;
}

class FriVerifierArities : public ::testing::TestWithParam<std::vector<uint64_t>> {};

TEST_P(FriVerifierArities, AcceptsAnHonestProof) {
  const Honest h = Honest::make(GetParam());
  // The prover commits one cap per folding step, so this confirms that the requested arities were
  // used.
  ASSERT_EQ(h.proof.commit_phase_merkle_caps.size(), GetParam().size());
  auto ok = h.verify();
  // gtest evaluates the streamed text on failure alone, so error() is not touched while ok holds a
  // value.
  EXPECT_TRUE(ok.has_value()) << ok.error().what();

  // The last fold (or, without steps, the initial combination) meets the final polynomial.
  Honest bad = h;
  // With the challenges unchanged, bumping the last of n coefficients moves the evaluation at x by
  // x^(n-1). Query points are nonzero, so the change cannot cancel out.
  bad.proof.final_poly.coeffs.back() = bumped(bad.proof.final_poly.coeffs.back());
  auto rejected = bad.verify();
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().kind, ProofVerifyErrorKind::FinalPolynomial);
}

// Of the 16 coefficients these leave final polynomials of 16, 8, 2, 1 and 1, so both the unfolded
// and the fully folded proof are covered.
INSTANTIATE_TEST_SUITE_P(Arities, FriVerifierArities,
                         ::testing::Values(std::vector<uint64_t>{}, std::vector<uint64_t>{1},
                                           std::vector<uint64_t>{2, 1}, std::vector<uint64_t>{1, 3},
                                           std::vector<uint64_t>{4}));

// tamper edits a copy of the honest proof in place. It is a std::function because some cases
// capture the query position.
struct TamperCase {
  std::string name;
  std::function<void(Honest&)> tamper;
  ProofVerifyErrorKind expected;
};

// The challenges stay those of the honest transcript, so each case reaches exactly the
// check its field feeds.
TEST(FriVerifier, RejectsEveryTamperedField) {
  using K = ProofVerifyErrorKind;
  const Honest honest = Honest::make({2, 1});
  // The first step folds by 4, so the low two bits of the query index are the position of the
  // queried value among the step's four.
  const size_t pos0 = honest.challenges.query_indices[0] & 3;

  // The expected kinds also pin down the order of the checks. An altered opened value changes the
  // initial combination, which is compared with the first step's value, hence FoldedValue. The
  // response p - 1 has no leading zeros where 6 are asked for. The cases that change a length or
  // count expect a count or Shape error, not a failed hash or fold.
  const std::vector<TamperCase> cases = {
      {"initial leaf value",
       [](Honest& h) {
         // The leaf is checked against its tree before its values are combined, so this is a
         // Merkle failure and not a folding one.
         auto& leaf = h.proof.query_round_proofs[0].initial_trees_proof.evals_proofs[0].first;
         leaf[1] = bumped(leaf[1]);
       },
       K::MerkleProof},
      {"initial leaf salt",
       [](Honest& h) {
         // The last element of a blinded leaf is salt. It takes no part in the combination but is
         // hashed with the leaf, so the path catches the change.
         auto& leaf = h.proof.query_round_proofs[1].initial_trees_proof.evals_proofs[1].first;
         leaf.back() = bumped(leaf.back());
       },
       K::MerkleProof},
      {"initial sibling",
       [](Honest& h) {
         auto& s = h.proof.query_round_proofs[0].initial_trees_proof.evals_proofs[1].second.siblings;
         s[2] = bumped(s[2]);
       },
       K::MerkleProof},
      {"initial cap",
       [](Honest& h) {
         // Both cap hashes are bumped, because a query is compared with the one above its own half
         // of the tree and the queries might all fall in the other half.
         h.caps[1].hashes[1] = bumped(h.caps[1].hashes[1]);
         h.caps[1].hashes[0] = bumped(h.caps[1].hashes[0]);
       },
       K::MerkleProof},
      {"commit-phase cap",
       [](Honest& h) {
         // All hashes of the second step's cap, for the same reason: whichever one a query needs
         // is wrong.
         for (auto& c : h.proof.commit_phase_merkle_caps[1].hashes) c = bumped(c);
       },
       K::MerkleProof},
      {"step value at the query position",
       [pos0](Honest& h) {
         // The value at the query position is compared with the previous evaluation before the
         // coset is hashed, so the fold reports the change first.
         auto& e = h.proof.query_round_proofs[0].steps[0].evals;
         e[pos0] = bumped(e[pos0]);
       },
       K::FoldedValue},
      {"step value elsewhere in the coset",
       [pos0](Honest& h) {
         // Here that comparison still passes and the Merkle path finds the change. The remainder
         // stays inside the four values: position 3 wraps to 0.
         auto& e = h.proof.query_round_proofs[0].steps[0].evals;
         e[(pos0 + 1) % 4] = bumped(e[(pos0 + 1) % 4]);
       },
       K::MerkleProof},
      {"step sibling",
       [](Honest& h) {
         // Sits in the third round's second step, so it would go unnoticed if checking stopped
         // after the first round or the first step.
         auto& s = h.proof.query_round_proofs[2].steps[1].merkle_proof.siblings;
         s[0] = bumped(s[0]);
       },
       K::MerkleProof},
      {"final polynomial", [](Honest& h) { h.proof.final_poly.coeffs[0] = bumped(h.proof.final_poly.coeffs[0]); },
       K::FinalPolynomial},
      {"opened value", [](Honest& h) { h.openings.batches[1].values[0] = bumped(h.openings.batches[1].values[0]); },
       K::FoldedValue},
      {"failing proof-of-work response", [](Honest& h) { h.challenges.pow_response = F{F::ORDER - 1}; },
       K::ProofOfWork},
      {"one query round fewer", [](Honest& h) { h.proof.query_round_proofs.pop_back(); }, K::QueryRoundCount},
      {"one query round more", [](Honest& h) { h.proof.query_round_proofs.push_back(h.proof.query_round_proofs[0]); },
       K::QueryRoundCount},
      {"one commit-phase cap fewer", [](Honest& h) { h.proof.commit_phase_merkle_caps.pop_back(); },
       K::CommitPhaseCapCount},
      {"no commit-phase caps", [](Honest& h) { h.proof.commit_phase_merkle_caps.clear(); }, K::CommitPhaseCapCount},
      {"one opening batch fewer", [](Honest& h) { h.openings.batches.pop_back(); }, K::OpeningBatchCount},
      {"commit-phase cap of the wrong height", [](Honest& h) { h.proof.commit_phase_merkle_caps[0].hashes.pop_back(); },
       K::Shape},
      {"initial oracle opening missing",
       [](Honest& h) { h.proof.query_round_proofs[1].initial_trees_proof.evals_proofs.pop_back(); }, K::Shape},
      {"initial leaf truncated",
       [](Honest& h) { h.proof.query_round_proofs[0].initial_trees_proof.evals_proofs[0].first.pop_back(); }, K::Shape},
      {"initial path truncated",
       [](Honest& h) { h.proof.query_round_proofs[0].initial_trees_proof.evals_proofs[0].second.siblings.pop_back(); },
       K::Shape},
      {"query step missing", [](Honest& h) { h.proof.query_round_proofs[3].steps.pop_back(); }, K::Shape},
      {"step values truncated", [](Honest& h) { h.proof.query_round_proofs[0].steps[1].evals.pop_back(); }, K::Shape},
      {"step path truncated",
       [](Honest& h) { h.proof.query_round_proofs[0].steps[0].merkle_proof.siblings.pop_back(); }, K::Shape},
      {"final polynomial truncated", [](Honest& h) { h.proof.final_poly.coeffs.pop_back(); }, K::Shape},
      {"final polynomial emptied", [](Honest& h) { h.proof.final_poly.coeffs.clear(); }, K::Shape},
  };
  // The unchanged proof must pass first; otherwise the rejections below would say nothing about
  // the tampering.
  ASSERT_TRUE(honest.verify().has_value());
  for (const TamperCase& c : cases) {
    Honest h = honest;
    c.tamper(h);
    auto result = h.verify();
    // Has to stop the test, since error() on a result that holds a value is undefined.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.expected) << c.name << ": " << result.error().what();
  }
}

TEST(FriVerifier, ErrorTexts) {
  using K = ProofVerifyErrorKind;
  EXPECT_EQ((ProofVerifyError{K::ProofOfWork, {}}.what()), "Invalid proof of work witness.");
  EXPECT_EQ((ProofVerifyError{K::QueryRoundCount, {}}.what()), "Number of query rounds does not match config.");
  EXPECT_EQ((ProofVerifyError{K::MerkleProof, {}}.what()), "Invalid Merkle proof.");
  EXPECT_EQ((ProofVerifyError{K::FoldedValue, {}}.what()),
            "Condition failed: `evals[x_index_within_coset] == old_eval`");
  EXPECT_EQ((ProofVerifyError{K::FinalPolynomial, {}}.what()), "Final polynomial evaluation is invalid.");
  EXPECT_EQ((ProofVerifyError{K::Shape, "Condition failed: `x` (1 vs 2)"}.what()), "Condition failed: `x` (1 vs 2)");

  // A shape failure keeps the shape check's own message.
  Honest h = Honest::make({1});
  // One fold by 2 leaves 2^(4-1) = 8 coefficients, so dropping one gives the 7 vs 8 of the
  // message.
  h.proof.final_poly.coeffs.pop_back();
  auto result = h.verify();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ProofVerifyErrorKind::Shape);
  EXPECT_EQ(result.error().what(), "Condition failed: `final_poly.len() == params.final_poly_len()` (7 vs 8)");
}

// Changing what the transcript absorbs changes the challenges; re-deriving them rejects.
TEST(FriVerifier, RejectsAProofWhoseTranscriptChanged) {
  const Honest honest = Honest::make({2, 1});
  // Repeats the order used in Honest::make, caps first and then openings. Any other order would
  // change the challenges by itself and the test would reject for the wrong reason.
  Challenger transcript;
  for (const auto& cap : honest.caps) transcript.observe_cap(cap);
  for (const auto& batch : honest.openings.batches) transcript.observe_extension_elements(batch.values);

  Honest h = honest;
  h.proof.pow_witness = bumped(h.proof.pow_witness);
  // fri_challenges advances the challenger it is given, so it works on a copy and transcript stays
  // at the starting state for the second half.
  Challenger ch = transcript;
  h.challenges = fri_challenges(ch, h.proof.commit_phase_merkle_caps, h.proof.final_poly, h.proof.pow_witness,
                                DEGREE_BITS, h.params.config);
  // The kind is left open: a new response still meets 6 bits about once in 64, so the check that
  // fails first depends on the derived values.
  EXPECT_FALSE(h.verify().has_value());

  h = honest;
  h.proof.final_poly.coeffs[1] = bumped(h.proof.final_poly.coeffs[1]);
  ch = transcript;
  h.challenges = fri_challenges(ch, h.proof.commit_phase_merkle_caps, h.proof.final_poly, h.proof.pow_witness,
                                DEGREE_BITS, h.params.config);
  EXPECT_FALSE(h.verify().has_value());
}

TEST(FriVerifyProofOfWork, CountsLeadingZerosOfTheCanonicalResponse) {
  FriConfig config;
  config.proof_of_work_bits = 16;
  EXPECT_TRUE(fri_verify_proof_of_work(F{uint64_t{1} << 47}, config).has_value());  // exactly 16 zeros
  auto fewer = fri_verify_proof_of_work(F{uint64_t{1} << 48}, config);              // 15
  ASSERT_FALSE(fewer.has_value());
  EXPECT_EQ(fewer.error().what(), "Invalid proof of work witness.");
  EXPECT_TRUE(fri_verify_proof_of_work(F{0}, config).has_value());
  // The word p is zero: accepted although the stored word has no leading zeros.
  EXPECT_TRUE(fri_verify_proof_of_work(F{F::ORDER}, config).has_value());
  // With no bits demanded, even p - 1, whose top bit is set, is accepted.
  config.proof_of_work_bits = 0;
  EXPECT_TRUE(fri_verify_proof_of_work(F{F::ORDER - 1}, config).has_value());
}

// The fold against the textbook: interpolate the coset's points at beta.
TEST(FriComputeEvaluation, AgreesWithDirectInterpolation) {
  std::mt19937_64 rng(5);
  // Starts at 0, a coset of a single point, where the interpolant is constant and the fold must
  // return the one value unchanged.
  for (size_t arity_bits = 0; arity_bits <= 4; ++arity_bits) {
    const size_t arity = size_t{1} << arity_bits;
    const F g = F::primitive_root_of_unity(arity_bits);
    const F coset_start = F{rng() % F::ORDER};
    std::vector<Ext> evals(arity);  // committed order: evals[rev(i)] at coset_start·g^i
    std::vector<std::pair<Ext, Ext>> points;
    for (size_t i = 0; i < arity; ++i) evals[i] = random_ext(rng);
    for (size_t i = 0; i < arity; ++i)
      points.emplace_back(Ext::from_base(coset_start * g.exp_u64(i)), evals[util::reverse_bits(i, arity_bits)]);
    // The weights depend on the points but not on beta, so one set serves every position below.
    const auto weights = field::barycentric_weights(points);

    // Each position passes a different x of the same coset, so the fold has to work out the coset
    // from x and pos together. For arity_bits 2, position 1 holds the value at coset_start·g^2.
    for (size_t pos = 0; pos < arity; ++pos) {
      // x is the point whose value sits at `pos` of the committed coset.
      const F x = coset_start * g.exp_u64(util::reverse_bits(pos, arity_bits));
      const Ext beta = random_ext(rng);
      EXPECT_EQ(compute_evaluation(x, pos, arity_bits, evals, beta), field::interpolate(points, beta, weights))
          << "arity_bits " << arity_bits << " pos " << pos;
      // At one of the points the fold is that point's value.
      EXPECT_EQ(compute_evaluation(x, pos, arity_bits, evals, Ext::from_base(x)), evals[pos]);
    }
  }
}

TEST(FriCombineInitial, SkipsSaltAndShiftsEarlierBatches) {
  const Ext alpha{F{3}, F{1}};
  const Ext p0{F{5}, F{2}}, p1{F{9}, F{4}};
  const F x{1234};
  FriInstanceInfo instance{{{2, false}, {1, true}}, {{p0, {{0, 0}, {0, 1}, {1, 0}}}, {p1, {{1, 0}}}}};
  // The second leaf is one value, 30, followed by four salt elements. 77 to 80 must not show up in
  // the expected result. The Merkle proofs are empty because the combination does not check paths.
  FriInitialTreeProof opened{{{{F{10}, F{20}}, {}}, {{F{30}, F{77}, F{78}, F{79}, F{80}}, {}}}};
  const std::vector<Ext> reduced{Ext{F{6}, F{0}}, Ext{F{7}, F{8}}};
  FriParams params = params_with({});

  // A batch's quotient is its alpha combination minus the claimed one, over x minus the opening
  // point. Polynomial {1, 0} is in both batches, so 30 enters both quotients, with weight alpha²
  // here and weight 1 in q1.
  const Ext q0 = (Ext(F{10}) + alpha * F{20} + alpha * alpha * F{30} - reduced[0]) / (Ext(x) - p0);
  const Ext q1 = (Ext(F{30}) - reduced[1]) / (Ext(x) - p1);
  // The first batch is multiplied by alpha once, the second batch holding one polynomial, so that
  // no two terms share a power.
  EXPECT_EQ(fri_combine_initial(instance, opened, alpha, x, reduced, params), q0 * alpha + q1);
}

}  // namespace
}  // namespace varnak2
