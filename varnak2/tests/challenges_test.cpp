/*
 * Tests get_challenges, which derives a proof's challenges from its transcript, on fixtures whose
 * random values have the right shapes but form no valid proof. One test replays the transcript by
 * hand on a Challenger, and another changes one observed value at a time to see which draws move.
 * The rest cover a proof without commit caps, the grinding response, and the grouping of openings
 * by to_fri_openings, whose order must agree with the transcript.
 */
#include "varnak2/plonk/get_challenges.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/fri/prover.hpp"
#include "varnak2/iop/challenger.hpp"
#include "varnak2/plonk/openings.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;

// The modulo brings the word below ORDER, the range from_canonical_u64 takes. The engine is passed
// by reference, so successive calls continue one sequence.
F rand_f(std::mt19937_64& rng) { return F::from_canonical_u64(rng() % F::ORDER); }
FE rand_fe(std::mt19937_64& rng) { return FE(rand_f(rng), rand_f(rng)); }
HashOut rand_hash(std::mt19937_64& rng) {
  HashOut h;
  for (F& e : h.elements) e = rand_f(rng);
  return h;
}
MerkleCap rand_cap(std::mt19937_64& rng, size_t len) {
  MerkleCap cap;
  for (size_t i = 0; i < len; ++i) cap.hashes.push_back(rand_hash(rng));
  return cap;
}
std::vector<FE> rand_vec(std::mt19937_64& rng, size_t len) {
  std::vector<FE> v(len);
  for (FE& x : v) x = rand_fe(rng);
  return v;
}

struct Fixture {
  CommonCircuitData common;
  Proof proof;
  HashOut pi_hash, digest;
};

Fixture make_fixture(bool lookups, size_t num_commit_caps = 2) {
  std::mt19937_64 rng(lookups ? 7 : 8);
  Fixture f;
  // Ten degree bits are assumed by the tests below, which expect query indices under 1 << 13, that
  // is, 10 bits plus 3 for the LDE blowup.
  f.common.fri_params = f.common.config.fri_config.fri_params(10, false);
  f.common.num_lookup_polys = lookups ? 3 : 0;
  const size_t lookup_values = lookups ? 6 : 0;
  OpeningSet& o = f.proof.openings;
  o.constants = rand_vec(rng, 4);
  o.plonk_sigmas = rand_vec(rng, 80);
  o.wires = rand_vec(rng, 135);
  o.plonk_zs = rand_vec(rng, 2);
  o.plonk_zs_next = rand_vec(rng, 2);
  // The sizes follow two challenge rounds: 2 x 9 partial products, 2 x 8 quotient chunks and, with
  // lookups, 2 x 3 lookup values.
  o.partial_products = rand_vec(rng, 18);
  o.quotient_polys = rand_vec(rng, 16);
  o.lookup_zs = rand_vec(rng, lookup_values);
  o.lookup_zs_next = rand_vec(rng, lookup_values);
  f.proof.wires_cap = rand_cap(rng, 16);
  f.proof.plonk_zs_partial_products_cap = rand_cap(rng, 16);
  f.proof.quotient_polys_cap = rand_cap(rng, 16);
  for (size_t i = 0; i < num_commit_caps; ++i) f.proof.opening_proof.commit_phase_merkle_caps.push_back(rand_cap(rng, 16));
  f.proof.opening_proof.final_poly.coeffs = rand_vec(rng, 8);
  f.proof.opening_proof.pow_witness = rand_f(rng);
  f.pi_hash = rand_hash(rng);
  f.digest = rand_hash(rng);
  return f;
}

ProofChallenges challenges_of(const Fixture& f) { return get_challenges(f.proof, f.pi_hash, f.digest, f.common); }

// The transcript written out step by step, independently of the implementation.
TEST(Challenges, FollowTheTranscriptOrder) {
  for (bool lookups : {false, true}) {
    const Fixture f = make_fixture(lookups);
    const ProofChallenges got = challenges_of(f);

    Challenger ch;
    // The digest and the public-input hash go in before the first draw, which ties the challenges
    // to the circuit and its public inputs.
    ch.observe_hash(f.digest);
    ch.observe_hash(f.pi_hash);
    ch.observe_cap(f.proof.wires_cap);
    const auto betas = ch.get_n_challenges(2);
    const auto gammas = ch.get_n_challenges(2);
    std::vector<F> deltas;
    // The first four of the eight deltas reuse betas and gammas. Together with those, the four new
    // draws use exactly one block of eight; drawing eight new ones would force another permutation
    // and shift all later challenges.
    if (lookups) {
      deltas = {betas[0], betas[1], gammas[0], gammas[1]};
      for (int i = 0; i < 4; ++i) deltas.push_back(ch.get_challenge());
    }
    ch.observe_cap(f.proof.plonk_zs_partial_products_cap);
    const auto alphas = ch.get_n_challenges(2);
    ch.observe_cap(f.proof.quotient_polys_cap);
    const FE zeta = ch.get_extension_challenge();
    const OpeningSet& o = f.proof.openings;
    // The first seven vectors form the first batch of to_fri_openings and the last two form the
    // second, so lookup_zs comes before plonk_zs_next.
    for (const auto* v : {&o.constants, &o.plonk_sigmas, &o.wires, &o.plonk_zs, &o.partial_products,
                          &o.quotient_polys, &o.lookup_zs, &o.plonk_zs_next, &o.lookup_zs_next})
      ch.observe_extension_elements(*v);
    const FE fri_alpha = ch.get_extension_challenge();
    std::vector<FE> fri_betas;
    // Each beta is drawn after its own cap and before the next one, so it depends on the caps up
    // to that round.
    for (const auto& cap : f.proof.opening_proof.commit_phase_merkle_caps) {
      ch.observe_cap(cap);
      fri_betas.push_back(ch.get_extension_challenge());
    }
    ch.observe_extension_elements(f.proof.opening_proof.final_poly.coeffs);
    // The witness is observed last, and the next draw is the grinding response. The query indices
    // follow it, so they depend on the witness too.
    ch.observe_element(f.proof.opening_proof.pow_witness);
    const F pow_response = ch.get_challenge();
    const uint64_t lde_size = uint64_t{1} << (10 + 3);
    std::vector<uint64_t> queries;
    // An index is the canonical value of a draw modulo 8192, taken once for each of 28 query
    // rounds.
    for (int q = 0; q < 28; ++q) queries.push_back(ch.get_challenge().to_canonical_u64() % lde_size);

    EXPECT_EQ(got.betas, betas);
    EXPECT_EQ(got.gammas, gammas);
    EXPECT_EQ(got.deltas, deltas);
    EXPECT_EQ(got.deltas.size(), lookups ? 8u : 0u);
    EXPECT_EQ(got.alphas, alphas);
    EXPECT_EQ(got.zeta, zeta);
    EXPECT_EQ(got.fri.alpha, fri_alpha);
    EXPECT_EQ(got.fri.betas, fri_betas);
    EXPECT_EQ(got.fri.pow_response, pow_response);
    EXPECT_EQ(got.fri.query_indices, queries);
    EXPECT_EQ(challenges_of(f), got);  // deterministic
  }
}

// Each observed field moves every draw after its observation and none before it.
TEST(Challenges, ChangingAnObservedFieldChangesEveryLaterDraw) {
  // The stages stand in transcript order because the final loop compares them as numbers: a stage
  // must change exactly when it is not before first_changed.
  enum Stage { kBetas, kAlphas, kZeta, kFriAlpha, kFriBeta1, kPow, kQueries };
  struct Mutation {
    const char* name;
    Stage first_changed;
    std::function<void(Fixture&)> apply;
  };
  // The lambdas below capture this by reference, so it has to outlive the vector that holds them.
  const F one = F::ONE;
  // Values observed with no draw between them share a stage: the final polynomial and the witness
  // both first move the response.
  const std::vector<Mutation> mutations{
      {"circuit digest", kBetas, [&](Fixture& f) { f.digest.elements[3] += one; }},
      {"public inputs hash", kBetas, [&](Fixture& f) { f.pi_hash.elements[0] += one; }},
      {"wires cap", kBetas, [&](Fixture& f) { f.proof.wires_cap.hashes[15].elements[2] += one; }},
      {"zs cap", kAlphas, [&](Fixture& f) { f.proof.plonk_zs_partial_products_cap.hashes[0].elements[0] += one; }},
      {"quotient cap", kZeta, [&](Fixture& f) { f.proof.quotient_polys_cap.hashes[7].elements[1] += one; }},
      {"one opening", kFriAlpha, [&](Fixture& f) { f.proof.openings.wires[100] += FE(one); }},
      {"lookup opening at g zeta", kFriAlpha, [&](Fixture& f) { f.proof.openings.lookup_zs_next[5] += FE(one); }},
      {"second commit cap", kFriBeta1,
       [&](Fixture& f) { f.proof.opening_proof.commit_phase_merkle_caps[1].hashes[3].elements[0] += one; }},
      {"final poly", kPow, [&](Fixture& f) { f.proof.opening_proof.final_poly.coeffs[7] += FE(F::ZERO, one); }},
      {"pow witness", kPow, [&](Fixture& f) { f.proof.opening_proof.pow_witness += one; }},
  };
  // Lookups are on so that lookup_zs_next[5] exists, and the default two commit caps give the
  // fri.betas[1] that one stage reads.
  const Fixture base = make_fixture(true);
  const ProofChallenges a = challenges_of(base);
  for (const Mutation& m : mutations) {
    Fixture f = base;
    m.apply(f);
    const ProofChallenges b = challenges_of(f);
    // The first FRI beta is grouped with alpha, since no mutation touches the first commit cap.
    // The second cap is observed after both, so it must leave that stage alone.
    auto changed = [&](Stage s) {
      switch (s) {
        case kBetas: return a.betas != b.betas && a.gammas != b.gammas;
        case kAlphas: return a.alphas != b.alphas;
        case kZeta: return a.zeta != b.zeta;
        case kFriAlpha: return a.fri.alpha != b.fri.alpha && a.fri.betas[0] != b.fri.betas[0];
        case kFriBeta1: return a.fri.betas[1] != b.fri.betas[1];
        case kPow: return a.fri.pow_response != b.fri.pow_response;
        case kQueries: return a.fri.query_indices != b.fri.query_indices;
      }
      return false;
    };
    for (int s = kBetas; s <= kQueries; ++s)
      EXPECT_EQ(changed(Stage(s)), s >= m.first_changed) << m.name << " stage " << s;
  }
}

TEST(Challenges, WithoutCommitCapsTheFinalPolyFollowsAlpha) {
  const Fixture f = make_fixture(false, 0);
  const ProofChallenges got = challenges_of(f);
  // A beta is drawn per commit cap, so no caps means no betas, while the number of query indices
  // stays at 28.
  EXPECT_TRUE(got.fri.betas.empty());
  EXPECT_TRUE(got.deltas.empty());
  ASSERT_EQ(got.fri.query_indices.size(), 28u);
  for (uint64_t q : got.fri.query_indices) EXPECT_LT(q, uint64_t{1} << 13);
}

// The response is what the prover's grinding checks: a witness found for the
// transcript passes, and the derived response carries the leading zeros.
TEST(Challenges, PowResponseCarriesTheGroundWork) {
  // Replays the transcript up to the point just before the witness, which is the state the
  // grinding starts from.
  Fixture f = make_fixture(false);
  Challenger ch;
  ch.observe_hash(f.digest);
  ch.observe_hash(f.pi_hash);
  ch.observe_cap(f.proof.wires_cap);
  ch.get_n_challenges(4);
  ch.observe_cap(f.proof.plonk_zs_partial_products_cap);
  ch.get_n_challenges(2);
  ch.observe_cap(f.proof.quotient_polys_cap);
  ch.get_extension_challenge();
  for (const auto& batch : to_fri_openings(f.proof.openings).batches) ch.observe_extension_elements(batch.values);
  // This draw matters though its value is dropped. The 257 openings are 514 elements, 2 past a
  // multiple of 8, so drawing permutes with two inputs pending. Without it the next cap would be
  // absorbed into that unfinished block.
  ch.get_extension_challenge();
  for (const auto& cap : f.proof.opening_proof.commit_phase_merkle_caps) {
    ch.observe_cap(cap);
    ch.get_extension_challenge();
  }
  ch.observe_extension_elements(f.proof.opening_proof.final_poly.coeffs);

  constexpr uint32_t kBits = 10;
  // The same ch is passed to the checks below, so the test relies on the search leaving its state
  // as it was.
  f.proof.opening_proof.pow_witness = fri_proof_of_work(ch, kBits);
  const F response = challenges_of(f).fri.pow_response;
  // Ten leading zeros mean the canonical response is below 2^54.
  EXPECT_GE(std::countl_zero(response.to_canonical_u64()), int(kBits));
  EXPECT_TRUE(fri_pow_response_passes(ch, f.proof.opening_proof.pow_witness, kBits));

  f.proof.opening_proof.pow_witness += F::ONE;
  const F other = challenges_of(f).fri.pow_response;
  // A changed witness can still pass by chance, about once in 1024, so the two verdicts are
  // compared instead of expecting a failure.
  EXPECT_EQ(fri_pow_response_passes(ch, f.proof.opening_proof.pow_witness, kBits),
            std::countl_zero(other.to_canonical_u64()) >= int(kBits));
}

TEST(FriOpenings, TwoBatchesInInstanceOrder) {
  for (bool lookups : {false, true}) {
    const Fixture f = make_fixture(lookups);
    const OpeningSet& o = f.proof.openings;
    const FriOpenings fo = to_fri_openings(o);
    ASSERT_EQ(fo.batches.size(), 2u);
    const size_t extra = lookups ? 6 : 0;
    EXPECT_EQ(fo.batches[0].values.size(), 4 + 80 + 135 + 2 + 18 + 16 + extra);
    EXPECT_EQ(fo.batches[1].values.size(), 2 + extra);
    // 4 constants and 80 sigmas come first, so the wires start at index 84. The quotient values
    // start at 4 + 80 + 135 + 2 + 18 = 239.
    EXPECT_EQ(fo.batches[0].values[4 + 80], o.wires[0]);
    EXPECT_EQ(fo.batches[0].values[4 + 80 + 135 + 2 + 18], o.quotient_polys[0]);
    if (lookups) {
      EXPECT_EQ(fo.batches[0].values.back(), o.lookup_zs.back());
      EXPECT_EQ(fo.batches[1].values.back(), o.lookup_zs_next.back());
    }
    EXPECT_EQ(to_fri_openings(o), fo);
  }
}

}  // namespace
}  // namespace varnak2
