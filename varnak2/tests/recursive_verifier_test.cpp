// An outer circuit verifying an inner proof: it proves and its proof verifies natively;
// a tampered inner proof makes outer proving fail with an error.

#include <gtest/gtest.h>

#include "recursion_testing.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"

namespace varnak2 {
namespace {

using namespace recursion_testing;

struct Outer {
  CircuitData data;
  ProofWithPublicInputsTarget proof_target;
};

// The inner public inputs become the outer circuit's.
Outer build_outer(const InnerCircuit& inner) {
  CircuitBuilder b(CircuitConfig{});
  ProofWithPublicInputsTarget pt = add_virtual_proof_with_pis(b, inner.data.common_data);
  const VerifierCircuitTarget vd = b.constant_verifier_data(inner.data.verifier_data);
  verify_proof(b, pt, vd, inner.data.common_data);
  for (const Target& t : pt.public_inputs) b.append_public_input(t);
  return Outer{b.build(std::make_shared<SeededRandomSource>(5)), std::move(pt)};
}

ProveResult prove_outer(const Outer& outer, const ProofWithPublicInputs& inner_proof) {
  PartialWitness pw;
  const auto written = set_proof_with_pis_target(pw, outer.proof_target, inner_proof);
  EXPECT_TRUE(written.has_value());
  SeededRandomSource rng(6);
  return prove(outer.data, std::move(pw), &rng);
}

struct Fixture {
  InnerCircuit inner;
  ProofWithPublicInputs inner_proof;
  Outer outer;

  explicit Fixture(InnerCircuit i) : inner(std::move(i)), inner_proof(prove_inner(inner)), outer(build_outer(inner)) {}
};

class RecursiveVerifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    with_work_ = new Fixture(make_inner_circuit(true));
    // Without work bits a changed transcript still passes the proof of work, so each
    // tampering meets the check it aims at.
    no_work_ = new Fixture(make_inner_circuit(false, inner_config(0)));
  }
  static void TearDownTestSuite() {
    delete with_work_;
    delete no_work_;
  }
  static Fixture* with_work_;
  static Fixture* no_work_;
};
Fixture* RecursiveVerifier::with_work_ = nullptr;
Fixture* RecursiveVerifier::no_work_ = nullptr;

TEST_F(RecursiveVerifier, OuterProofOfAValidInnerProofVerifies) {
  for (const Fixture* s : {with_work_, no_work_}) {
    ASSERT_GE(s->inner.data.common_data.degree_bits(), 6u);
    ASSERT_TRUE(verify_standard_proof(s->inner_proof, s->inner.data.verifier_data, s->inner.data.common_data));
    const ProveResult outer_proof = prove_outer(s->outer, s->inner_proof);
    ASSERT_TRUE(outer_proof.has_value()) << outer_proof.error().what();
    EXPECT_EQ(outer_proof->public_inputs, s->inner_proof.public_inputs);
    const auto verified =
        verify_standard_proof(*outer_proof, s->outer.data.verifier_data, s->outer.data.common_data);
    EXPECT_TRUE(verified.has_value()) << verified.error().what();
  }
}

// Openings, FRI values and public inputs all feed the transcript or a checked path; each
// change must surface as a proving error, whichever constraint meets it first.
TEST_F(RecursiveVerifier, TamperedInnerProofMakesOuterProvingFail) {
  using Tamper = void (*)(ProofWithPublicInputs&);
  struct Case {
    const char* name;
    const Fixture* setup;
    Tamper tamper;
  };
  const Case cases[] = {
      {"opened wire", no_work_, [](ProofWithPublicInputs& p) { p.proof.openings.wires[0] += FE::ONE; }},
      {"opened quotient", no_work_, [](ProofWithPublicInputs& p) { p.proof.openings.quotient_polys[1] += FE::ONE; }},
      {"initial leaf", no_work_,
       [](ProofWithPublicInputs& p) {
         p.proof.opening_proof.query_round_proofs[0].initial_trees_proof.evals_proofs[1].first[0] += F::ONE;
       }},
      {"commit-phase step value", no_work_,
       [](ProofWithPublicInputs& p) { p.proof.opening_proof.query_round_proofs[1].steps.at(0).evals[1] += FE::ONE; }},
      {"final polynomial", no_work_,
       [](ProofWithPublicInputs& p) { p.proof.opening_proof.final_poly.coeffs[0] += FE::ONE; }},
      {"public input", no_work_, [](ProofWithPublicInputs& p) { p.public_inputs[0] += F::ONE; }},
      {"pow witness", with_work_, [](ProofWithPublicInputs& p) { p.proof.opening_proof.pow_witness += F::ONE; }},
  };
  for (const Case& c : cases) {
    ProofWithPublicInputs bad = c.setup->inner_proof;
    c.tamper(bad);
    ASSERT_FALSE(verify_standard_proof(bad, c.setup->inner.data.verifier_data, c.setup->inner.data.common_data))
        << c.name;
    const ProveResult outer_proof = prove_outer(c.setup->outer, bad);
    EXPECT_FALSE(outer_proof.has_value()) << c.name;
  }
}

// Gates, constants and generators are placed in request order, so the verifier data of
// the verifying circuit does not change between builds.
TEST_F(RecursiveVerifier, RebuildingGivesTheSameVerifierData) {
  const Outer again = build_outer(no_work_->inner);
  EXPECT_EQ(again.data.verifier_data, no_work_->outer.data.verifier_data);
  EXPECT_EQ(again.data.common_data, no_work_->outer.data.common_data);
  EXPECT_NE(again.data.verifier_data, with_work_->outer.data.verifier_data);
}

// The configuration every circuit of the system is built under, on both sides.
TEST(RecursiveVerifierStandard, StandardInnerProofVerifiesInStandardOuterCircuit) {
  const Fixture s(make_inner_circuit(false, CircuitConfig::standard_recursion_config()));
  const ProveResult outer_proof = prove_outer(s.outer, s.inner_proof);
  ASSERT_TRUE(outer_proof.has_value()) << outer_proof.error().what();
  EXPECT_TRUE(verify_standard_proof(*outer_proof, s.outer.data.verifier_data, s.outer.data.common_data));
}

TEST(RecursiveVerifierBuild, PublicInputCountMismatchIsFatal) {
  const InnerCircuit inner = make_inner_circuit(false);
  CommonCircuitData other = inner.data.common_data;
  other.num_public_inputs += 1;
  EXPECT_DEATH(
      {
        CircuitBuilder b(CircuitConfig{});
        const ProofWithPublicInputsTarget pt = add_virtual_proof_with_pis(b, inner.data.common_data);
        const VerifierCircuitTarget vd = b.constant_verifier_data(inner.data.verifier_data);
        verify_proof(b, pt, vd, other);
      },
      "public inputs");
}

}  // namespace
}  // namespace varnak2
