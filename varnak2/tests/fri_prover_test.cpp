/*
 * Tests the FRI prover by replaying its transcript with a second challenger and recomputing each
 * fold from the polynomial's coefficients. A fixture supplies a random low-degree polynomial, one
 * oracle of random rows, and a challenger that has already absorbed something. The replay has to
 * follow the prover's order: each cap then its beta, the final polynomial, the proof-of-work
 * witness and its draw, then the query indices. Any step out of order changes every later
 * challenge. The proof-of-work search is also tested alone, for different buffer fills and worker
 * counts.
 */
#include "varnak2/fri/prover.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <random>

#include "parallel/parallel.hpp"
#include "util/bits.hpp"
#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;
using Coeffs = field::PolynomialCoeffs<Ext>;

constexpr size_t DEGREE_BITS = 5;
constexpr size_t RATE_BITS = 3;
constexpr size_t LDE_BITS = DEGREE_BITS + RATE_BITS;
// The domain has 2^(5 + 3) = 256 points, for a polynomial with at most 32 coefficients.
constexpr size_t N = size_t{1} << LDE_BITS;
constexpr size_t CAP_HEIGHT = 1;
constexpr size_t LEAF_LEN = 3;

// The arity bits used in these tests add up to at most DEGREE_BITS, since every reduction divides
// the number of coefficients by its arity. For example, {1, 2} leaves 2^(5 - 3) = 4 final
// coefficients.
FriParams params_with(std::vector<uint64_t> arity_bits, uint32_t pow_bits = 4, size_t rounds = 6) {
  FriParams p;
  p.config.rate_bits = RATE_BITS;
  p.config.cap_height = CAP_HEIGHT;
  p.config.proof_of_work_bits = pow_bits;
  p.config.num_query_rounds = rounds;
  p.degree_bits = DEGREE_BITS;
  p.reduction_arity_bits = std::move(arity_bits);
  return p;
}

// Holds the same committed rows twice: as a tree to compare query openings with, and as columns
// from which the prover's own oracle is built.
struct Fixture {
  Coeffs coeffs;  // degree below 2^DEGREE_BITS, padded to the LDE size
  MerkleTree initial_tree;  // over the rows
  std::vector<std::vector<F>> columns;  // the same leaves as a batch holds them
  Challenger challenger;  // after alpha

  static Fixture make(uint64_t seed = 3) {
    std::mt19937_64 rng(seed);
    Coeffs c = Coeffs::zero(N);
    // Only the lowest 32 coefficients are set. The other 224 stay zero, which is what makes the
    // polynomial low-degree on the larger domain.
    for (size_t i = 0; i < (N >> RATE_BITS); ++i) c.coeffs[i] = Ext{F{rng() % F::ORDER}, F{rng() % F::ORDER}};
    std::vector<std::vector<F>> leaves(N, std::vector<F>(LEAF_LEN));
    for (auto& leaf : leaves)
      for (auto& x : leaf) x = F{rng()};
    std::vector<std::vector<F>> columns(LEAF_LEN, std::vector<F>(N));
    // Leaf i holds the evaluations at position reverse_bits(i) of the natural order, so with 8
    // bits leaf 1 goes to position 128 of each column. If this mapping were wrong, the leaves
    // opened by the prover would differ from those of initial_tree.
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < LEAF_LEN; ++j) columns[j][util::reverse_bits(i, LDE_BITS)] = leaves[i][j];
    Challenger ch;
    ch.observe_element(F{42});
    (void)ch.get_extension_challenge();
    // The leaves are moved into the tree here, so the columns have to be filled from them first.
    return Fixture{std::move(c), MerkleTree(std::move(leaves), CAP_HEIGHT), std::move(columns), ch};
  }

  FriProof prove(const FriParams& params) const {
    // Works on a copy, so the fixture's challenger stays at its starting point for a replay or a
    // second proof. The other overload advances the caller's challenger.
    Challenger ch = challenger;
    return prove(params, ch);
  }
  FriProof prove(const FriParams& params, Challenger& ch) const {
    // The values are taken on the coset shifted by the group generator, and the replay has to
    // start from that same shift.
    auto values = coeffs.coset_fft_with_options(Ext::from_base(F::MULTIPLICATIVE_GROUP_GENERATOR));
    // The oracle keeps its extension, so its polynomials are never read.
    std::vector<const F*> data;
    // These are pointers into the fixture's own columns, each of which must have N entries.
    for (const auto& col : columns) data.push_back(col.data());
    const PolynomialBatch oracle{
        {}, MerkleTree::from_bit_reversed_columns(data, N, CAP_HEIGHT), DEGREE_BITS, RATE_BITS, false, columns};
    const PolynomialBatch* oracles[] = {&oracle};
    TimingTree timing;
    return fri_proof(oracles, coeffs, std::move(values), ch, params, timing);
  }
};

class FriProverArities : public ::testing::TestWithParam<std::vector<uint64_t>> {};

// Replays the transcript and checks every part of the proof against an independent
// fold of the polynomial.
TEST_P(FriProverArities, ProofMatchesAReplayedFold) {
  const auto fixture = Fixture::make();
  const FriParams params = params_with(GetParam());
  const FriProof proof = fixture.prove(params);

  ASSERT_EQ(proof.commit_phase_merkle_caps.size(), params.reduction_arity_bits.size());
  ASSERT_EQ(proof.final_poly.len(), params.final_poly_len());
  ASSERT_EQ(proof.query_round_proofs.size(), params.config.num_query_rounds);

  Challenger ch = fixture.challenger;
  std::vector<Coeffs> folds = {fixture.coeffs};
  // Entry k is the coset shift of codeword k, in step with entry k of folds.
  std::vector<F> shifts = {F::MULTIPLICATIVE_GROUP_GENERATOR};
  for (size_t k = 0; k < params.reduction_arity_bits.size(); ++k) {
    const size_t arity = size_t{1} << params.reduction_arity_bits[k];
    EXPECT_EQ(proof.commit_phase_merkle_caps[k].len(), size_t{1} << CAP_HEIGHT);
    // Beta must depend on the cap, so the cap is observed before the draw.
    ch.observe_cap(proof.commit_phase_merkle_caps[k]);
    const Ext beta = ch.get_extension_challenge();
    const auto& prev = folds.back().coeffs;
    Coeffs next;
    // Each run of arity neighbouring coefficients becomes c0 + c1 * beta + c2 * beta^2 and so on,
    // so an arity of 4 turns 256 coefficients into 64.
    for (size_t i = 0; i < prev.size(); i += arity)
      next.coeffs.push_back(plonk::reduce_with_powers(std::span<const Ext>(prev).subspan(i, arity), beta));
    folds.push_back(next);
    // Folding maps a point x to x^arity, so the shift is raised to the same power.
    shifts.push_back(shifts.back().exp_u64(arity));
  }
  // The honest fold has no coefficients past the final polynomial.
  const auto& last = folds.back().coeffs;
  for (size_t i = proof.final_poly.len(); i < last.size(); ++i) ASSERT_EQ(last[i], Ext::ZERO);
  EXPECT_EQ(proof.final_poly.coeffs, std::vector<Ext>(last.begin(), last.begin() + proof.final_poly.len()));

  ch.observe_extension_elements(proof.final_poly.coeffs);
  const uint32_t min_zeros = fri_min_pow_leading_zeros(params);
  EXPECT_EQ(min_zeros, params.config.proof_of_work_bits);
  EXPECT_TRUE(fri_pow_response_passes(ch, proof.pow_witness, min_zeros));
  // Passing is not enough: every smaller candidate must fail, because the search promises the
  // least witness.
  for (uint64_t w = 0; w < proof.pow_witness.value; ++w)
    ASSERT_FALSE(fri_pow_response_passes(ch, F{w}, min_zeros)) << "smaller witness " << w << " passes";
  // The witness is absorbed and one challenge drawn before any query index. That draw must happen
  // in the replay even if its value were not checked, or all indices below would be off by one.
  ch.observe_element(proof.pow_witness);
  EXPECT_GE(std::countl_zero(ch.get_challenge().to_canonical_u64()), int(min_zeros));

  for (const FriQueryRound& round : proof.query_round_proofs) {
    size_t x_index = ch.get_challenge().to_canonical_u64() % N;
    ASSERT_EQ(round.initial_trees_proof.evals_proofs.size(), 1u);
    const auto& [leaf, path] = round.initial_trees_proof.evals_proofs[0];
    EXPECT_EQ(leaf, fixture.initial_tree.leaves.to_rows()[x_index]);
    EXPECT_TRUE(verify_merkle_proof_to_cap(leaf, x_index, fixture.initial_tree.cap, path).has_value());

    ASSERT_EQ(round.steps.size(), params.reduction_arity_bits.size());
    // Tracks the size of the current codeword and shrinks by the arity bits after each step, along
    // with x_index.
    size_t lde_bits = LDE_BITS;
    for (size_t k = 0; k < round.steps.size(); ++k) {
      const size_t arity_bits = params.reduction_arity_bits[k];
      const FriQueryStep& step = round.steps[k];
      ASSERT_EQ(step.evals.size(), size_t{1} << arity_bits);
      // The value at this query's point of codeword k, which sits at x_index & (arity - 1) of its coset.
      const F x = shifts[k] * F::primitive_root_of_unity(lde_bits).exp_u64(util::reverse_bits(x_index, lde_bits));
      // The low bits pick the value within the coset and the high bits pick the leaf. With 2 arity
      // bits, index 181 reads entry 1 of leaf 45.
      EXPECT_EQ(step.evals[x_index & ((size_t{1} << arity_bits) - 1)], folds[k].eval(Ext::from_base(x)));

      const size_t index = x_index >> arity_bits;
      std::vector<F> flat;
      // A leaf of the commit-phase tree is the coset's extension values flattened to two base
      // elements each, in order, so the path check needs the same flattening.
      for (const Ext& e : step.evals) flat.insert(flat.end(), {e.value[0], e.value[1]});
      EXPECT_TRUE(verify_merkle_proof_to_cap(flat, index, proof.commit_phase_merkle_caps[k], step.merkle_proof)
                      .has_value());
      x_index = index;
      lde_bits -= arity_bits;
    }
  }

  // The proof has exactly the shape its parameters prescribe.
  FriInstanceInfo instance{{FriOracleShape{LEAF_LEN, false}}, {}};
  auto shape = validate_fri_proof_shape(proof, instance, params);
  EXPECT_TRUE(shape.has_value()) << shape.error().what();
}

// The cases cover no reduction, a single one, uneven arities in both orders, and {2, 2, 1}, which
// uses all 5 degree bits and leaves one final coefficient.
INSTANTIATE_TEST_SUITE_P(Arities, FriProverArities,
                         ::testing::Values(std::vector<uint64_t>{}, std::vector<uint64_t>{1},
                                           std::vector<uint64_t>{1, 2}, std::vector<uint64_t>{2, 1},
                                           std::vector<uint64_t>{2, 2, 1}, std::vector<uint64_t>{4}));

TEST(FriProver, EmptyReductionKeepsTheLeadingCoefficients) {
  const auto fixture = Fixture::make();
  const FriProof proof = fixture.prove(params_with({}));
  EXPECT_TRUE(proof.commit_phase_merkle_caps.empty());
  // With nothing folded, the final polynomial is the input itself cut to its 256 >> 3 = 32
  // possible non-zero coefficients.
  EXPECT_EQ(proof.final_poly.coeffs,
            std::vector<Ext>(fixture.coeffs.coeffs.begin(), fixture.coeffs.coeffs.begin() + (N >> RATE_BITS)));
  for (const auto& round : proof.query_round_proofs) EXPECT_TRUE(round.steps.empty());
}

TEST(FriProver, ProofIsIndependentOfThreadCount) {
  const auto fixture = Fixture::make();
  // Eight proof-of-work bits make the search run over about 256 candidates on average, so the
  // witness search is part of what is compared.
  const FriParams params = params_with({2, 1}, /*pow_bits=*/8);
  const FriProof many = fixture.prove(params);
  const FriProof one = parallel::with_threads(1, [&] { return fixture.prove(params); });
  util::ByteWriter a, b;
  many.encode(a);
  one.encode(b);
  // Comparing the encodings covers the caps, the openings, the final polynomial and the witness at
  // once.
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(FriProver, ChallengerEndsAfterTheQueryDraws) {
  const auto fixture = Fixture::make();
  const FriParams params = params_with({1, 2});
  Challenger ch = fixture.challenger;
  const FriProof proof = fixture.prove(params, ch);
  // Replaying the whole FRI transcript leaves the replica in the same state.
  Challenger replay = fixture.challenger;
  for (const auto& cap : proof.commit_phase_merkle_caps) {
    replay.observe_cap(cap);
    (void)replay.get_extension_challenge();
  }
  replay.observe_extension_elements(proof.final_poly.coeffs);
  // Next come one draw for the proof of work and one per query round. Both are needed to reach the
  // prover's end state.
  replay.observe_element(proof.pow_witness);
  (void)replay.get_challenge();
  (void)replay.get_n_challenges(params.config.num_query_rounds);
  // The next draw from each challenger is compared in place of their internal states, since any
  // difference in what was absorbed or drawn would change it.
  EXPECT_EQ(replay.get_challenge(), ch.get_challenge());
}

// The witness is absorbed together with whatever the challenger still buffers: the
// search must agree with a real observation and draw for every buffer fill.
TEST(FriProofOfWork, AgreesWithTheChallengerForEveryBufferFill) {
  constexpr uint32_t bits = 6;
  // The loop stops below SPONGE_RATE because a full input buffer is absorbed at once, so a waiting
  // buffer never holds that many elements.
  for (size_t buffered = 0; buffered < SPONGE_RATE; ++buffered) {
    Challenger ch;
    ch.observe_element(F{5});
    (void)ch.get_challenge();  // leaves draws in the output buffer
    for (size_t i = 0; i < buffered; ++i) ch.observe_element(F{100 + i});
    ASSERT_EQ(ch.input_buffer().size(), buffered);
    const F w = fri_proof_of_work(ch, bits);
    // The scan includes w itself, so it shows both that w passes and that each smaller candidate
    // fails.
    for (uint64_t c = 0; c <= w.value; ++c) {
      // Each candidate needs its own copy, because observing and drawing change the challenger.
      Challenger real = ch;
      real.observe_element(F{c});
      const bool ok = std::countl_zero(real.get_challenge().to_canonical_u64()) >= int(bits);
      ASSERT_EQ(ok, c == w.value) << "buffered " << buffered << ", candidate " << c;
      ASSERT_EQ(ok, fri_pow_response_passes(ch, F{c}, bits));
    }
  }
}

// Enough bits that the answer lies many search chunks in: whatever the worker count,
// the witness is the first passing candidate of a plain scan.
TEST(FriProofOfWork, SmallestPassingCandidateOnAnyWorkerCount) {
  // About 2^12 = 4096 candidates are tried on average before one passes.
  constexpr uint32_t bits = 12;
  for (uint64_t seed : {1, 2, 3}) {
    Challenger ch;
    ch.observe_element(F{seed});
    uint64_t first = 0;
    while (!fri_pow_response_passes(ch, F{first}, bits)) ++first;
    for (int threads : {1, 3, tbb::task_arena::automatic}) {
      tbb::task_arena arena(threads);
      // Running inside the arena limits the search to that arena's workers. With several workers a
      // later chunk may find a passing value first, and the result must still be the smallest one.
      const F w = arena.execute([&] { return fri_proof_of_work(ch, bits); });
      EXPECT_EQ(w.value, first) << "seed " << seed << ", threads " << threads;
    }
  }
}

TEST(FriProofOfWork, ZeroBitsTakesTheFirstCandidate) {
  Challenger ch;
  // With no leading zeros required every candidate passes, so the least of them, 0, is returned.
  EXPECT_EQ(fri_proof_of_work(ch, 0), F::ZERO);
}

}  // namespace
}  // namespace varnak2
