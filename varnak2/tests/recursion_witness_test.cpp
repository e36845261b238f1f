/*
 * Tests how a native proof is written into the targets of a verifying circuit. Fixture allocates
 * the target record and makes a proof of matching shape; each test alters one of them, writes the
 * proof, and then reads the partial witness. Two kinds of behaviour are covered: parts of the FRI
 * proof that may be shorter than their targets are padded with zeros, and other differences in
 * length or value end in an error. An error leaves the earlier writes in place, so every test and
 * every misfit case starts with a new Fixture.
 */
#include <gtest/gtest.h>

#include <functional>

#include "proof_target_testing.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {
namespace {

using testing::F;
using testing::FE;

constexpr uint64_t P = F::ORDER;

// A target record and a native proof of one small circuit shape (with lookups, so that
// every opening field is exercised).
struct Fixture {
  // Declaration order matters from here on: the builder must exist before the targets are
  // allocated in it, and the targets and the proof both take their shape from common.
  CommonCircuitData common = testing::small_common({.name = "", .num_lookup_polys = 1});
  CircuitBuilder builder{CircuitConfig::standard_recursion_config()};
  ProofWithPublicInputsTarget target = add_virtual_proof_with_pis(builder, common);
  ProofWithPublicInputs proof = testing::native_proof(common);
  PartialWitness w;

  const FriProofTarget& fri_t() const { return target.proof.opening_proof; }
  FriProof& fri_p() { return proof.proof.opening_proof; }
  // No allocated target left unset, nothing else written.
  bool wrote_all_targets() const { return w.values_by_target.size() == builder.virtual_target_count(); }
  bool is_zero_hash(const HashOutTarget& h) const { return w.get_hash_target(h) == HashOut{}; }
  bool is_zero_ext(const ExtensionTarget& e) const { return w.get_extension_target(e) == FE::ZERO; }
};

TEST(SetProofTarget, SecondWriteOfSameProofSucceeds) {
  Fixture f;
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  const size_t n = f.w.values_by_target.size();
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  // The repeated write hit the same targets and added no entries.
  EXPECT_EQ(f.w.values_by_target.size(), n);
}

TEST(SetProofTarget, NonCanonicalEqualValueIsNoConflict) {
  Fixture f;
  f.fri_p().pow_witness = F::from_canonical_u64(5);
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  // P + 5 has the same residue as 5 but a different stored number, so values must be compared as
  // field elements and not by their raw words.
  f.fri_p().pow_witness = F::from_noncanonical_u64(P + 5);
  EXPECT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
}

// A different proof with the same public inputs fails at the first target, in write
// order, whose values differ; everything before it was already equal.
TEST(SetProofTarget, ConflictingProofNamesFirstDifferingTarget) {
  Fixture f;
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));

  // The second argument gives this proof different contents. The next two lines copy over what is
  // written earlier, which leaves element 1 of the first wires cap hash as the first difference.
  ProofWithPublicInputs other = testing::native_proof(f.common, 50'000);
  other.public_inputs = f.proof.public_inputs;
  other.proof.wires_cap.hashes[0].elements[0] = f.proof.proof.wires_cap.hashes[0].elements[0];
  const Target first_diff = f.target.proof.wires_cap.hashes[0].elements[1];
  const auto r = set_proof_with_pis_target(f.w, f.target, other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProofWitnessErrorKind::TargetSetTwice);
  EXPECT_EQ(r.error().what(), "Target " + first_diff.to_debug_string() + " was set twice with different values: " +
                                  f.proof.proof.wires_cap.hashes[0].elements[1].to_string() +
                                  " != " + other.proof.wires_cap.hashes[0].elements[1].to_string());
  // The witness already holds the new value when the error is returned. After a failure it is a
  // mix of both proofs and no longer represents the first one.
  EXPECT_EQ(f.w.target_value(first_diff), other.proof.wires_cap.hashes[0].elements[1]);
}

TEST(SetProofTarget, PublicInputFixedEarlierConflicts) {
  Fixture f;
  ASSERT_TRUE(f.w.set_target(f.target.public_inputs[1], F::from_canonical_u64(7)));
  const auto r = set_proof_with_pis_target(f.w, f.target, f.proof);
  ASSERT_FALSE(r);
  // The message gives the value already present, 7, before the one being written.
  EXPECT_EQ(r.error().what(), "Target " + f.target.public_inputs[1].to_debug_string() +
                                  " was set twice with different values: 7 != " + f.proof.public_inputs[1].to_string());
}

// ---- padding ------------------------------------------------------------------------

TEST(SetFriProofTarget, ShorterFinalPolyPadsWithZeros) {
  Fixture f;
  // A reference into the fixture's proof, so the resize below shortens the proof that is written.
  auto& coeffs = f.fri_p().final_poly.coeffs;
  const size_t full = coeffs.size();
  ASSERT_GE(full, 2u);
  coeffs.resize(full / 2);
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  EXPECT_TRUE(f.wrote_all_targets());
  const auto& t = f.fri_t().final_poly.coeffs;
  for (size_t i = 0; i < full / 2; ++i) EXPECT_EQ(f.w.get_extension_target(t[i]), coeffs[i]);
  // The padded coefficients are set to zero explicitly. get_extension_target needs a value to
  // read, and the count check above covers the same targets.
  for (size_t i = full / 2; i < full; ++i) EXPECT_TRUE(f.is_zero_ext(t[i])) << i;
}

// One folding step fewer: the last cap and, in every round, the last step are zeros.
TEST(SetFriProofTarget, FewerFoldingStepsPadCapsAndSteps) {
  Fixture f;
  FriProof& fp = f.fri_p();
  ASSERT_GE(fp.commit_phase_merkle_caps.size(), 1u);
  // The cap and the step in each query round go together; removing just one would describe no
  // consistent number of folding steps.
  fp.commit_phase_merkle_caps.pop_back();
  for (auto& round : fp.query_round_proofs) round.steps.pop_back();
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  EXPECT_TRUE(f.wrote_all_targets());

  const FriProofTarget& ft = f.fri_t();
  for (const HashOutTarget& h : ft.commit_phase_merkle_caps.back().hashes) EXPECT_TRUE(f.is_zero_hash(h));
  // A value from the part that was kept, to show that the padding went to the end and did not
  // shift the real data.
  EXPECT_EQ(f.w.get_hash_target(ft.commit_phase_merkle_caps[0].hashes[1]), fp.commit_phase_merkle_caps[0].hashes[1]);
  for (const FriQueryRoundTarget& r : ft.query_round_proofs) {
    for (const ExtensionTarget& e : r.steps.back().evals) EXPECT_TRUE(f.is_zero_ext(e));
    for (const HashOutTarget& h : r.steps.back().merkle_proof.siblings) EXPECT_TRUE(f.is_zero_hash(h));
  }
  EXPECT_EQ(f.w.get_extension_target(ft.query_round_proofs[1].steps[0].evals[2]),
            fp.query_round_proofs[1].steps[0].evals[2]);
}

TEST(SetFriProofTarget, ShorterPathsPadWithZeroHashes) {
  Fixture f;
  for (auto& round : f.fri_p().query_round_proofs) {
    // Every initial tree path loses its last sibling, but only the first folding step does, so
    // shortened and full paths occur in the same proof.
    for (auto& [leaf, path] : round.initial_trees_proof.evals_proofs) path.siblings.pop_back();
    round.steps[0].merkle_proof.siblings.pop_back();
  }
  ASSERT_TRUE(set_proof_with_pis_target(f.w, f.target, f.proof));
  EXPECT_TRUE(f.wrote_all_targets());
  for (size_t q = 0; q < f.fri_t().query_round_proofs.size(); ++q) {
    const auto& rt = f.fri_t().query_round_proofs[q];
    const auto& rp = f.fri_p().query_round_proofs[q];
    for (size_t i = 0; i < rt.initial_trees_proof.evals_proofs.size(); ++i) {
      const auto& ts = rt.initial_trees_proof.evals_proofs[i].second.siblings;
      const auto& ps = rp.initial_trees_proof.evals_proofs[i].second.siblings;
      // One sibling was removed from the proof, so the targets have exactly one more, and that
      // last one must be the zero hash.
      ASSERT_EQ(ts.size(), ps.size() + 1);
      for (size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(f.w.get_hash_target(ts[k]), ps[k]);
      EXPECT_TRUE(f.is_zero_hash(ts.back()));
    }
    EXPECT_TRUE(f.is_zero_hash(rt.steps[0].merkle_proof.siblings.back()));
  }
}

// ---- a proof that does not fit --------------------------------------------------------

struct MisfitCase {
  const char* name;
  // Changes a fitting proof in one place, by adding an element in some cases and removing one in
  // others.
  std::function<void(ProofWithPublicInputs&)> grow;
  // TargetShorterThanProof belongs to parts that accept a shorter proof and pad it, so only excess
  // is an error. LengthMismatch belongs to parts whose length must match exactly.
  ProofWitnessErrorKind kind;
  std::string message;
  // Whether `pow_witness`, the first FRI write, is already in the witness.
  bool pow_written;
};

const FE kExtra(F::from_canonical_u64(3), F::from_canonical_u64(4));

std::vector<MisfitCase> misfit_cases() {
  using K = ProofWitnessErrorKind;
  // Captured by value in the lambdas below, because they are returned and outlive this local.
  const auto fri = [](ProofWithPublicInputs& p) -> FriProof& { return p.proof.opening_proof; };
  // pow_written is false for the public inputs, the cap and the opening values, which are checked
  // before any FRI write. The FRI cases have it true, since the part that fails comes after
  // pow_witness.
  return {
      {"final_poly", [=](auto& p) { fri(p).final_poly.coeffs.push_back(kExtra); }, K::TargetShorterThanProof,
       "fri_proof->final_poly's target length is less than the proof length", true},
      {"commit_caps", [=](auto& p) { fri(p).commit_phase_merkle_caps.push_back(fri(p).commit_phase_merkle_caps[0]); },
       K::TargetShorterThanProof, "fri_proof->commit_phase_merkle_caps's target length is less than the proof length",
       true},
      {"initial_path",
       [=](auto& p) { fri(p).query_round_proofs[1].initial_trees_proof.evals_proofs[2].second.siblings.push_back({}); },
       K::TargetShorterThanProof,
       "fri_proof->query_round_proofs->initial_trees_proof->evals_proofs->siblings' target length is less than the "
       "proof length",
       true},
      {"step_path", [=](auto& p) { fri(p).query_round_proofs[0].steps[1].merkle_proof.siblings.push_back({}); },
       K::TargetShorterThanProof,
       "fri_proof->query_round_proofs->steps->merkle_proof->siblings' target length is less than the proof length",
       true},
      {"extra_step",
       [=](auto& p) { fri(p).query_round_proofs[0].steps.push_back(fri(p).query_round_proofs[0].steps[1]); },
       K::TargetShorterThanProof, "fri_proof->query_round_proofs->steps's target length is less than the proof length",
       true},
      {"public_inputs", [](auto& p) { p.public_inputs.pop_back(); }, K::LengthMismatch,
       "public_inputs: target length 2 differs from proof length 1", false},
      {"cap_hashes", [](auto& p) { p.proof.quotient_polys_cap.hashes.pop_back(); }, K::LengthMismatch,
       "quotient_polys_cap: target length 4 differs from proof length 3", false},
      {"opening_values", [](auto& p) { p.proof.openings.wires.push_back(kExtra); }, K::LengthMismatch,
       "openings->batches->values: target length 29 differs from proof length 30", false},
      {"query_rounds", [=](auto& p) { fri(p).query_round_proofs.pop_back(); }, K::LengthMismatch,
       "fri_proof->query_round_proofs: target length 2 differs from proof length 1", true},
      {"initial_trees", [=](auto& p) { fri(p).query_round_proofs[0].initial_trees_proof.evals_proofs.pop_back(); },
       K::LengthMismatch,
       "fri_proof->query_round_proofs->initial_trees_proof->evals_proofs: target length 4 differs from proof length 3",
       true},
      {"leaf_values",
       [=](auto& p) { fri(p).query_round_proofs[0].initial_trees_proof.evals_proofs[1].first.push_back(F::ONE); },
       K::LengthMismatch,
       "fri_proof->query_round_proofs->initial_trees_proof->evals_proofs->leaf: target length 6 differs from proof "
       "length 7",
       true},
      {"step_evals", [=](auto& p) { fri(p).query_round_proofs[1].steps[0].evals.pop_back(); }, K::LengthMismatch,
       "fri_proof->query_round_proofs->steps->evals: target length 4 differs from proof length 3", true},
  };
}

TEST(SetProofTarget, MisfitsAreErrorsNamingThePart) {
  for (const MisfitCase& c : misfit_cases()) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.grow(f.proof);
    const auto r = set_proof_with_pis_target(f.w, f.target, f.proof);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().what(), c.message);
    // Shows how far the write got: a change in the order of parts would flip this for some cases
    // even if the message stayed the same.
    EXPECT_EQ(f.w.find_target_value(f.fri_t().pow_witness).has_value(), c.pow_written);
  }
}

// Each shortfall is detected just before its part: what precedes it is in the witness.
TEST(SetFriProofTarget, EarlierPartsStayWrittenOnError) {
  Fixture f;
  // One cap too many, a repeat of the first, so the surplus lies in the number of caps and not in
  // the form of any single one.
  f.fri_p().commit_phase_merkle_caps.push_back(f.fri_p().commit_phase_merkle_caps[0]);
  ASSERT_FALSE(set_fri_proof_target(f.w, f.fri_t(), f.fri_p()));
  EXPECT_EQ(f.w.target_value(f.fri_t().pow_witness), f.fri_p().pow_witness);
  const auto& coeffs = f.fri_t().final_poly.coeffs;
  for (size_t i = 0; i < coeffs.size(); ++i)
    EXPECT_EQ(f.w.get_extension_target(coeffs[i]), f.fri_p().final_poly.coeffs[i]);
  // Even the first cap, which would have fitted, is unset: the number of caps is checked before
  // any of them is written.
  EXPECT_FALSE(f.w.find_target_value(f.fri_t().commit_phase_merkle_caps[0].hashes[0].elements[0]));
}

}  // namespace
}  // namespace varnak2
