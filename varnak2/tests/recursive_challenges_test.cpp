// The in-circuit transcript draws exactly the native challenges of a real proof.

#include <gtest/gtest.h>

#include "recursion_testing.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/plonk/get_challenges.hpp"
#include "varnak2/plonk/get_challenges_circuit.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {
namespace {

using namespace recursion_testing;

// Keeps both sides of one run together. The builder sits on the heap, so its address stays the
// same when a Drawn is returned or moved.
struct Drawn {
  ProofChallenges native;
  ProofChallengesTarget targets;
  std::unique_ptr<LenientEvaluator> eval;
  std::unique_ptr<CircuitBuilder> outer;
};

// Runs the native and the in-circuit transcript over the same proof. Both start from the public
// input hash and the circuit digest: the circuit hashes its public input targets itself, while the
// digest enters as a constant. Nothing here verifies the proof, so a changed one works too, as
// long as it keeps the shape `common` describes.
Drawn draw_both(const InnerCircuit& inner, const ProofWithPublicInputs& proof) {
  const CommonCircuitData& common = inner.data.common_data;
  const HashOut pis_hash = PoseidonHash::hash_no_pad(proof.public_inputs);
  Drawn d;
  d.native = get_challenges(proof.proof, pis_hash, inner.data.verifier_data.circuit_digest, common);

  d.outer = std::make_unique<CircuitBuilder>(CircuitConfig{});
  CircuitBuilder& b = *d.outer;
  const ProofWithPublicInputsTarget pt = add_virtual_proof_with_pis(b, common);
  const HashOutTarget pis_hash_t = b.hash_n_to_hash_no_pad(pt.public_inputs);
  const HashOutTarget digest_t = b.constant_hash(inner.data.verifier_data.circuit_digest);
  d.targets = get_challenges(b, pt.proof, pis_hash_t, digest_t, common);

  PartialWitness pw;
  // Values go to the proof and public input targets alone. The hash and the challenges have to
  // follow from them through the circuit.
  const auto written = set_proof_with_pis_target(pw, pt, proof);
  EXPECT_TRUE(written.has_value());
  // The evaluator comes last, once the builder holds the whole transcript and the witness is
  // filled.
  d.eval = std::make_unique<LenientEvaluator>(b, pw);
  return d;
}

void expect_equal_values(const LenientEvaluator& e, std::span<const Target> t, std::span<const F> v,
                         const char* what) {
  // Equal sizes keep v[i] in range. A failed ASSERT leaves this helper only, so the calling test
  // goes on to its other comparisons.
  ASSERT_EQ(t.size(), v.size()) << what;
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(e.value(t[i]), v[i]) << what << " " << i;
}

class RecursiveChallenges : public ::testing::TestWithParam<bool> {};

TEST_P(RecursiveChallenges, EqualNativeChallengesOfTheSameProof) {
  const InnerCircuit inner = make_inner_circuit(GetParam());
  const ProofWithPublicInputs proof = prove_inner(inner);
  const Drawn d = draw_both(inner, proof);
  const LenientEvaluator& e = *d.eval;
  ASSERT_TRUE(e.satisfied()) << e.conflicts() << " conflicts, " << e.unfinished() << " unfinished";

  expect_equal_values(e, d.targets.betas, d.native.betas, "beta");
  expect_equal_values(e, d.targets.gammas, d.native.gammas, "gamma");
  expect_equal_values(e, d.targets.alphas, d.native.alphas, "alpha");
  expect_equal_values(e, d.targets.deltas, d.native.deltas, "delta");
  // Pins the length, because the delta comparison above would also pass on two empty lists.
  EXPECT_EQ(d.native.deltas.size(), GetParam() ? 8u : 0u);
  EXPECT_EQ(e.ext(d.targets.zeta), d.native.zeta);

  const FriChallengeSet& nf = d.native.fri;
  const FriChallengeSetTarget& tf = d.targets.fri;
  EXPECT_EQ(e.ext(tf.alpha), nf.alpha);
  ASSERT_EQ(tf.betas.size(), nf.betas.size());
  for (size_t i = 0; i < nf.betas.size(); ++i) EXPECT_EQ(e.ext(tf.betas[i]), nf.betas[i]);
  EXPECT_EQ(e.value(tf.pow_response), nf.pow_response);
  ASSERT_EQ(tf.query_indices.size(), nf.query_indices.size());
  // The native index is already reduced to the domain, the target is not, so only its low bits are
  // compared. With a domain of 8 the mask is 7, and a target value of 29 matches index 5.
  const uint64_t lde_mask = inner.data.common_data.lde_size() - 1;
  for (size_t i = 0; i < nf.query_indices.size(); ++i)
    EXPECT_EQ(e.value(tf.query_indices[i]).to_canonical_u64() & lde_mask, nf.query_indices[i]);
}

INSTANTIATE_TEST_SUITE_P(Lookups, RecursiveChallenges, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithLookups" : "WithoutLookups"; });

TEST(RecursiveChallengesTranscript, ChangedObservationChangesLaterDraws) {
  const InnerCircuit inner = make_inner_circuit(false);
  ProofWithPublicInputs proof = prove_inner(inner);
  // Drawn before the proof is altered below, so it keeps the challenges of the unchanged proof.
  const Drawn honest = draw_both(inner, proof);
  proof.proof.quotient_polys_cap.hashes[0].elements[0] += F::ONE;
  const Drawn changed = draw_both(inner, proof);
  // Draws before the quotient cap stay, zeta and all later ones move; native and circuit
  // still agree.
  EXPECT_EQ(changed.native.alphas, honest.native.alphas);
  EXPECT_NE(changed.native.zeta, honest.native.zeta);
  EXPECT_NE(changed.native.fri.alpha, honest.native.fri.alpha);
  EXPECT_EQ(changed.eval->ext(changed.targets.zeta), changed.native.zeta);
  EXPECT_EQ(changed.eval->value(changed.targets.fri.pow_response), changed.native.fri.pow_response);
}

}  // namespace
}  // namespace varnak2
