/*
 * Exercises two shape checks on native proofs: validate_proof_with_pis_shape for the caps,
 * openings and public inputs, and validate_fri_proof_shape for the nested FRI proof. common_data
 * fixes small circuit parameters, and good_proof derives from them a proof whose counts match. The
 * table tests build such a proof anew for each row, change one or two counts and compare the error
 * text exactly, so the wording and both printed numbers are part of what is tested. Hash and field
 * contents stay at their defaults because the expectations concern lengths and heights alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/plonk/fri_instance.hpp"
#include "varnak2/plonk/validate_shape.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;

// The fields of a circuit's common data that the checks read.
struct TestConfig {
  size_t num_wires = 6;
  size_t num_routed_wires = 4;
  size_t num_challenges = 2;
};

// Passed directly to the outer check and to CircuitOpeningCounts::of, so the member names and
// degree_bits() have to match what those read.
struct TestCommonData {
  TestConfig config;
  FriParams fri_params;
  size_t num_constants = 3;
  size_t num_partial_products = 2;
  size_t num_lookup_polys = 0;
  size_t quotient_degree_factor = 4;
  size_t num_public_inputs = 2;
  size_t degree_bits() const { return fri_params.degree_bits; }
};

// Derived sizes used by the tests: lde_bits is 6 + 3 = 9, a cap holds 2^2 = 4 hashes, and folding
// by 2 and then 1 bits leaves a final polynomial of 2^(6 - 3) = 8 coefficients. The expected
// messages contain these numbers, so the two have to change together.
TestCommonData common_data(bool hiding = false) {
  TestCommonData c;
  c.fri_params.config.rate_bits = 3;
  c.fri_params.config.cap_height = 2;
  c.fri_params.config.num_query_rounds = 2;
  c.fri_params.hiding = hiding;
  c.fri_params.degree_bits = 6;
  c.fri_params.reduction_arity_bits = {2, 1};
  return c;
}

// Takes any n, so the tests can also build caps of 0, 3 or 5 hashes, which have no height because
// the length is not a power of two.
MerkleCap cap_of(size_t n) { return MerkleCap{std::vector<HashOut>(n)}; }
MerkleProof path_of(size_t n) { return MerkleProof{std::vector<HashOut>(n)}; }
std::vector<Ext> exts(size_t n) { return std::vector<Ext>(n); }

// A proof with exactly the shape the common data prescribes.
ProofWithPublicInputs good_proof(const TestCommonData& c) {
  // check_fri derives its instance from the same counts, so the leaf lengths built here follow the
  // circuit, lookups included, without a second formula to keep in step.
  const auto counts = CircuitOpeningCounts::of(c);
  const auto& params = c.fri_params;
  const size_t cap = size_t{1} << params.config.cap_height;
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;
  ProofWithPublicInputs p;
  p.proof.wires_cap = p.proof.plonk_zs_partial_products_cap = p.proof.quotient_polys_cap = cap_of(cap);
  auto& o = p.proof.openings;
  o.constants = exts(c.num_constants);
  o.plonk_sigmas = exts(c.config.num_routed_wires);
  o.wires = exts(c.config.num_wires);
  o.plonk_zs = o.plonk_zs_next = exts(c.config.num_challenges);
  o.partial_products = exts(c.config.num_challenges * c.num_partial_products);
  o.quotient_polys = exts(counts.num_quotient_polys());
  o.lookup_zs = o.lookup_zs_next = exts(counts.num_all_lookup_polys());
  p.public_inputs = std::vector<F>(c.num_public_inputs);

  auto& fri = p.proof.opening_proof;
  fri.commit_phase_merkle_caps.assign(params.reduction_arity_bits.size(), cap_of(cap));
  for (size_t q = 0; q < params.config.num_query_rounds; ++q) {
    FriQueryRound round;
    for (const auto& oracle : fri_oracles(counts)) {
      // Salt is added only when both flags hold: with hiding on, the wires leaf grows from 6 to 10
      // values, while an oracle without blinding keeps its plain length.
      const size_t len = oracle.num_polys + (params.hiding && oracle.blinding ? 4 : 0);
      // Every initial tree has 2^9 leaves and its path ends at the cap, so 9 - 2 = 7 siblings
      // remain whatever the leaf length is.
      round.initial_trees_proof.evals_proofs.push_back({std::vector<F>(len), path_of(lde_bits - params.config.cap_height)});
    }
    size_t bits = lde_bits;
    for (uint64_t r : params.reduction_arity_bits) {
      // Subtract before sizing the path, because a step's tree covers the codeword after that
      // fold. The bits run 9, 7, 6, which gives paths of 7 - 2 = 5 and 6 - 2 = 4 siblings.
      bits -= r;
      round.steps.push_back({exts(size_t{1} << r), path_of(bits - params.config.cap_height)});
    }
    fri.query_round_proofs.push_back(round);
  }
  fri.final_poly.coeffs = exts(params.final_poly_len());
  return p;
}

// The instance comes from the common data and not from the proof, so an edited opening list cannot
// shift the leaf lengths that are expected. A fixed point is enough, since the sizes built by
// good_proof do not depend on one.
std::expected<void, ProofShapeError> check_fri(const ProofWithPublicInputs& p, const TestCommonData& c) {
  const auto instance = get_fri_instance(CircuitOpeningCounts::of(c), Ext{F{3}, F{4}});
  return validate_fri_proof_shape(p.proof.opening_proof, instance, c.fri_params);
}

TEST(ProofShape, GoodProofPassesBothChecks) {
  for (bool hiding : {false, true}) {
    const auto c = common_data(hiding);
    const auto p = good_proof(c);
    auto pis = validate_proof_with_pis_shape(p, c);
    // The streamed part runs only when the expectation fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(pis.has_value()) << pis.error().what();
    auto fri = check_fri(p, c);
    EXPECT_TRUE(fri.has_value()) << fri.error().what();
  }
}

// One table row: edit breaks a good proof in place, message is the complete text the check must
// then return, and name labels the row when an assertion fails.
struct Case {
  const char* name;
  std::function<void(ProofWithPublicInputs&)> edit;
  std::string message;
};

TEST(ProofShape, EachWrongCountOfTheOuterProofNamesItsCondition) {
  const auto c = common_data();
  // A cap's height is the base-2 logarithm of its length, so 8, 2 and 1 hashes print as 3, 1 and 0
  // against the required 2. The products behind the other numbers are 2 * 2 = 4 partial products
  // and 2 * 4 = 8 quotient polynomials. The circuit has no lookups, so a single lookup value is
  // already one too many.
  const Case cases[] = {
      {"wires cap", [](auto& p) { p.proof.wires_cap = cap_of(8); },
       "Condition failed: `wires_cap.height() == cap_height` (3 vs 2)"},
      {"zs cap", [](auto& p) { p.proof.plonk_zs_partial_products_cap = cap_of(2); },
       "Condition failed: `plonk_zs_partial_products_cap.height() == cap_height` (1 vs 2)"},
      {"quotient cap", [](auto& p) { p.proof.quotient_polys_cap = cap_of(1); },
       "Condition failed: `quotient_polys_cap.height() == cap_height` (0 vs 2)"},
      {"constants", [](auto& p) { p.proof.openings.constants.pop_back(); },
       "Condition failed: `constants.len() == common_data.num_constants` (2 vs 3)"},
      {"sigmas", [](auto& p) { p.proof.openings.plonk_sigmas.emplace_back(); },
       "Condition failed: `plonk_sigmas.len() == config.num_routed_wires` (5 vs 4)"},
      {"wires", [](auto& p) { p.proof.openings.wires.clear(); },
       "Condition failed: `wires.len() == config.num_wires` (0 vs 6)"},
      {"zs", [](auto& p) { p.proof.openings.plonk_zs.emplace_back(); },
       "Condition failed: `plonk_zs.len() == config.num_challenges` (3 vs 2)"},
      {"zs next", [](auto& p) { p.proof.openings.plonk_zs_next.pop_back(); },
       "Condition failed: `plonk_zs_next.len() == config.num_challenges` (1 vs 2)"},
      {"partial products", [](auto& p) { p.proof.openings.partial_products.emplace_back(); },
       "Condition failed: `partial_products.len() == config.num_challenges * common_data.num_partial_products` (5 vs 4)"},
      {"quotient", [](auto& p) { p.proof.openings.quotient_polys.pop_back(); },
       "Condition failed: `quotient_polys.len() == common_data.num_quotient_polys()` (7 vs 8)"},
      {"lookup zs without lookups", [](auto& p) { p.proof.openings.lookup_zs.emplace_back(); },
       "Condition failed: `lookup_zs.len() == common_data.num_all_lookup_polys()` (1 vs 0)"},
      {"lookup zs next", [](auto& p) { p.proof.openings.lookup_zs_next.emplace_back(); },
       "Condition failed: `lookup_zs_next.len() == common_data.num_all_lookup_polys()` (1 vs 0)"},
      {"public inputs", [](auto& p) { p.public_inputs.emplace_back(); },
       "Number of public inputs doesn't match circuit data."},
      {"bad cap reported before the public inputs",
       [](auto& p) {
         // Both counts are wrong here, which pins the order of the checks: the cap has to be
         // reported even though the public inputs do not match either.
         p.public_inputs.emplace_back();
         p.proof.quotient_polys_cap = cap_of(8);
       },
       "Condition failed: `quotient_polys_cap.height() == cap_height` (3 vs 2)"},
      {"cap of no power-of-two length", [](auto& p) { p.proof.wires_cap = cap_of(3); },
       "Condition failed: `wires_cap.height() == cap_height` (a cap of 3 hashes has no height vs 2)"},
      {"empty cap", [](auto& p) { p.proof.wires_cap = cap_of(0); },
       "Condition failed: `wires_cap.height() == cap_height` (a cap of 0 hashes has no height vs 2)"},
  };
  for (const auto& k : cases) {
    // A fresh proof per row keeps one edit from leaking into the next.
    auto p = good_proof(c);
    k.edit(p);
    auto r = validate_proof_with_pis_shape(p, c);
    // Stops the test before error() is read from a result that has none; the rows after a failing
    // one are then not run.
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_EQ(r.error().what(), k.message) << k.name;
    // Compared in both directions: PublicInputCount must come with the message that starts with
    // "Number" and with no other.
    EXPECT_EQ(r.error().kind == ProofShapeErrorKind::PublicInputCount, k.message.starts_with("Number")) << k.name;
    // The outer check never looks into the FRI proof.
    EXPECT_TRUE(check_fri(p, c).has_value()) << k.name;
  }
}

TEST(ProofShape, LookupCountsFollowTheCircuit) {
  auto c = common_data();
  // Each lookup list has to hold 2 challenges * 3 polynomials = 6 values. The lookup polynomials
  // also lengthen a FRI leaf, which is why check_fri is run on this circuit too.
  c.num_lookup_polys = 3;
  auto p = good_proof(c);
  EXPECT_EQ(p.proof.openings.lookup_zs.size(), 6u);
  EXPECT_TRUE(validate_proof_with_pis_shape(p, c).has_value());
  EXPECT_TRUE(check_fri(p, c).has_value());
  p.proof.openings.lookup_zs.clear();
  EXPECT_EQ(validate_proof_with_pis_shape(p, c).error().what(),
            "Condition failed: `lookup_zs.len() == common_data.num_all_lookup_polys()` (0 vs 6)");
}

TEST(ProofShape, EachWrongCountOfTheFriProofNamesItsCondition) {
  // lde_bits 9, cap height 2: initial paths of 7, step paths of 5 and 4.
  auto fri = [](ProofWithPublicInputs& p) -> FriProof& { return p.proof.opening_proof; };
  // The explicit reference return type matters: a deduced one would return a copy of the round,
  // and the edits below would be lost.
  auto round = [&](ProofWithPublicInputs& p, size_t q) -> FriQueryRound& { return fri(p).query_round_proofs[q]; };
  // The left number in each message follows from the edit. An initial path of 7 + 1 siblings plus
  // cap height 2 gives 10 against 9; a first step path of 5 - 1 gives 4 + 2 = 6 against 7; a
  // second one of 4 + 1 gives 7 against 6. The first step folds 2 bits, so it needs 2^2 = 4 evals.
  const Case cases[] = {
      {"second commit cap before a bad leaf",
       [&](auto& p) {
         fri(p).commit_phase_merkle_caps[1] = cap_of(2);
         // This second error must stay unreported, which shows that all commit caps are checked
         // before the query rounds.
         round(p, 0).initial_trees_proof.evals_proofs[0].first.pop_back();
       },
       "Condition failed: `cap.height() == cap_height` (1 vs 2)"},
      {"commit cap of no height", [&](auto& p) { fri(p).commit_phase_merkle_caps[0] = cap_of(5); },
       "Condition failed: `cap.height() == cap_height` (a cap of 5 hashes has no height vs 2)"},
      {"oracle count", [&](auto& p) { round(p, 1).initial_trees_proof.evals_proofs.pop_back(); },
       "Condition failed: `oracle_count == inst.oracles.len()` (3 vs 4)"},
      {"preprocessed leaf", [&](auto& p) { round(p, 0).initial_trees_proof.evals_proofs[0].first.emplace_back(); },
       "Condition failed: `leaf.len() == leaf_len[i]` (8 vs 7)"},
      {"salt without hiding", [&](auto& p) { round(p, 0).initial_trees_proof.evals_proofs[1].first.resize(6 + 4); },
       "Condition failed: `leaf.len() == leaf_len[i]` (10 vs 6)"},
      {"initial path",
       [&](auto& p) { round(p, 0).initial_trees_proof.evals_proofs[3].second.siblings.emplace_back(); },
       "Condition failed: `merkle_proof.len() + cap_height == params.lde_bits()` (10 vs 9)"},
      {"step count", [&](auto& p) { round(p, 0).steps.pop_back(); },
       "Condition failed: `steps.len() == params.reduction_arity_bits.len()` (1 vs 2)"},
      {"evals", [&](auto& p) { round(p, 1).steps[0].evals.pop_back(); },
       "Condition failed: `evals.len() == arity` (3 vs 4)"},
      {"first step path", [&](auto& p) { round(p, 0).steps[0].merkle_proof.siblings.pop_back(); },
       "Condition failed: `merkle_proof.len() + cap_height == codeword_len_bits` (6 vs 7)"},
      {"second step path", [&](auto& p) { round(p, 0).steps[1].merkle_proof.siblings.emplace_back(); },
       "Condition failed: `merkle_proof.len() + cap_height == codeword_len_bits` (7 vs 6)"},
      {"final poly", [&](auto& p) { fri(p).final_poly.coeffs.emplace_back(); },
       "Condition failed: `final_poly.len() == params.final_poly_len()` (9 vs 8)"},
  };
  const auto c = common_data();
  for (const auto& k : cases) {
    auto p = good_proof(c);
    k.edit(p);
    auto r = check_fri(p, c);
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_EQ(r.error().what(), k.message) << k.name;
  }
}

// With these parameters the four leaves hold 7, 6 + 4 = 10, 6 + 4 = 10 and 8 + 4 = 12 values. The
// formula for the third one needs no lookup term because this circuit has no lookup polynomials.
TEST(ProofShape, HidingAddsTheSaltToBlindedOraclesOnly) {
  const auto c = common_data(/*hiding=*/true);
  const auto counts = CircuitOpeningCounts::of(c);
  const auto p = good_proof(c);
  const auto& pairs = p.proof.opening_proof.query_round_proofs[0].initial_trees_proof.evals_proofs;
  EXPECT_EQ(pairs[0].first.size(), counts.num_preprocessed_polys());
  EXPECT_EQ(pairs[1].first.size(), counts.num_wires + 4);
  EXPECT_EQ(pairs[2].first.size(), counts.num_challenges * (1 + counts.num_partial_products) + 4);
  EXPECT_EQ(pairs[3].first.size(), counts.num_quotient_polys() + 4);
  auto unsalted = p;
  // Cutting 10 values to 6 gives the length that is right without hiding, so the same leaf must be
  // refused once hiding is on.
  unsalted.proof.opening_proof.query_round_proofs[0].initial_trees_proof.evals_proofs[2].first.resize(6);
  EXPECT_EQ(check_fri(unsalted, c).error().what(), "Condition failed: `leaf.len() == leaf_len[i]` (6 vs 10)");
}

// The FRI shape check looks at the rounds and caps that are present and does not compare how many
// there are. No rounds at all pass, and so does one cap of the right height where the parameters
// list two folds. Code that depends on these counts has to compare them separately.
TEST(ProofShape, FriShapeLeavesRoundAndCapCountsToTheVerifier) {
  const auto c = common_data();
  auto p = good_proof(c);
  p.proof.opening_proof.query_round_proofs.clear();
  EXPECT_TRUE(check_fri(p, c).has_value());
  p.proof.opening_proof.commit_phase_merkle_caps.pop_back();
  EXPECT_TRUE(check_fri(p, c).has_value());
}

}  // namespace
}  // namespace varnak2
