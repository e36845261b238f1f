// Common gate sets make circuits of different logic share common data; minifiers keep
// public inputs and, in chains, add gate kinds only at the last step.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "varnak2/fri/witness_util.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace {

using namespace vyn_common_circuit::builder;
using namespace vyn_common_circuit::proof_minifier;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::GateRef;
using varnak2::Target;
using vyn_common_circuit::u32::gates::ComparisonGate;
using F = GoldilocksField;

// Sorted, so that two builders compare by the gate kinds they hold and not by the order in which
// those were added.
std::vector<std::string> gate_ids(const CircuitBuilder& b) {
  std::vector<std::string> ids;
  for (const auto& g : b.gates()) ids.push_back(g.id());
  std::sort(ids.begin(), ids.end());
  return ids;
}
bool has_gate(const std::vector<GateRef>& gates, const std::string& id) {
  return std::any_of(gates.begin(), gates.end(), [&](const GateRef& g) { return g.id() == id; });
}
// A fixed seed makes a build repeatable. Tests that compare fingerprints pass the same seed to
// each build, so randomness cannot explain a difference.
std::shared_ptr<varnak2::SeededRandomSource> seeded(uint64_t s) {
  return std::make_shared<varnak2::SeededRandomSource>(s);
}

// x^e + y (with `salt` folded into the logic), public inputs x and the result.
struct Inner {
  varnak2::CircuitData data;
  Target x, y;
};
// The exponent is fixed when the circuit is built, so another e gives other logic, while x and y
// stay witness values. A null gate_set leaves just the gates that the logic itself needs. Braced
// initialisers run left to right, so x is made before y.
Inner inner_circuit(uint64_t e, void (*gate_set)(CircuitBuilder&) = nullptr) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  Inner c{{}, b.new_virtual_target(), b.new_virtual_target()};
  Target acc = b.exp_u64(c.x, e);
  // Computes 1 * acc * 1 + 1 * y. With e = 7, x = 3 and y = 11 that is 2187 + 11 = 2198.
  acc = b.arithmetic(F::ONE, F::ONE, acc, b.one(), c.y);
  b.append_public_input(c.x);
  b.append_public_input(acc);
  // Has to run before build, which takes the builder's gate kinds into the common data.
  if (gate_set) gate_set(b);
  c.data = b.build(seeded(e));
  return c;
}
// Sets x and y alone; the other wires follow from them during proving. The checks are EXPECT
// because a fatal ASSERT does not compile in a function that returns a value.
varnak2::ProofWithPublicInputs prove_inner(const Inner& c, uint64_t x, uint64_t y) {
  varnak2::PartialWitness pw;
  EXPECT_TRUE(pw.set_target(c.x, F{x}).has_value());
  EXPECT_TRUE(pw.set_target(c.y, F{y}).has_value());
  varnak2::SeededRandomSource rng(x);
  auto p = varnak2::prove(c.data, std::move(pw), &rng);
  EXPECT_TRUE(p.has_value());
  return *p;
}

TEST(CommonGateSets, SetsAreFixedAndOnlyAddKinds) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  add_vyn_type_b_common_gates(b);
  EXPECT_EQ(b.gates().size(), 12u);
  // Registering a gate kind places no row and no public input, so a set can be added to a circuit
  // without touching its logic.
  EXPECT_EQ(b.row_count(), 0u);
  EXPECT_EQ(b.public_inputs().size(), 0u);
  const auto after_b = gate_ids(b);
  add_vyn_type_b_common_gates(b);
  // Adding B again and then C changes nothing, so kinds are held without duplicates and C's kinds
  // all lie within B's. B has 12 and C has 11; the one kind of difference is the comparison gate
  // checked below.
  add_vyn_type_c_common_gates(b);
  EXPECT_EQ(gate_ids(b), after_b);

  CircuitBuilder c(CircuitConfig::standard_recursion_config());
  add_vyn_type_c_common_gates(c);
  EXPECT_EQ(c.gates().size(), 11u);
  const std::string cmp = ComparisonGate(32, 16).id();
  EXPECT_TRUE(std::count(after_b.begin(), after_b.end(), cmp));
  const auto c_ids = gate_ids(c);
  EXPECT_FALSE(std::count(c_ids.begin(), c_ids.end(), cmp));

  // A duplicate extra gate leaves type A at eleven kinds; a new one makes twelve.
  CircuitBuilder a(CircuitConfig::standard_recursion_config());
  add_vyn_type_a_common_gates(a, GateRef::make<ComparisonGate>(32, 16));
  EXPECT_EQ(a.gates().size(), 11u);
  // Parameters are part of a gate's identity: (32, 16) is already counted, but (32, 8) is a new
  // kind.
  add_vyn_type_a_common_gates(a, GateRef::make<ComparisonGate>(32, 8));
  EXPECT_EQ(a.gates().size(), 12u);

  // Derived parameters under the standard configuration.
  for (const std::string& id : {std::string("ArithmeticGate { num_ops: 20 }"),
                                std::string("ArithmeticExtensionGate { num_ops: 10 }"),
                                std::string("MulExtensionGate { num_ops: 13 }")}) {
    // The id spells out num_ops, so an exact match checks the operation count as well as the kind.
    EXPECT_TRUE(std::count(after_b.begin(), after_b.end(), id)) << id;
  }
}

TEST(CommonGateSets, CosetGateWithMaxDegree) {
  const auto g = new_coset_gate_with_max_degree(4, 8);
  // The limit of 8 is an upper bound, not the result. For 16 points the expected values fit 14 /
  // (degree - 1) rounded down: degree 8 gives 2 intermediates, 6 still gives 2, and 5 would give
  // 3, so 6 is the lowest degree at that count.
  EXPECT_EQ(g.degree(), 6u);
  EXPECT_EQ(g.barycentric_weights.size(), 16u);
  EXPECT_EQ(g.num_intermediates(), 2u);
  // Weight i inverts the product of g^i - g^j over j != i.
  const F w = F::primitive_root_of_unity(4);
  for (size_t i = 0; i < 16; ++i) {
    // The root has order 16, so its powers are distinct and each factor with j != i is nonzero.
    // The factor for j == i would be zero and wipe out the product.
    F prod = F::ONE;
    for (size_t j = 0; j < 16; ++j)
      if (j != i) prod *= w.exp_u64(i) - w.exp_u64(j);
    EXPECT_EQ(prod * g.barycentric_weights[i], F::ONE) << i;
  }
  const auto q = new_coset_gate_with_max_degree(4, 2);
  EXPECT_EQ(q.degree(), 2u);
  // With degree 2 the same division gives 14 / 1 = 14 intermediates.
  EXPECT_EQ(q.num_intermediates(), 14u);
  EXPECT_DEATH((void)new_coset_gate_with_max_degree(4, 1), "need at least quadratic constraints");
  // The multiplicative group of the Goldilocks field has a subgroup of size 2^32 but none of size
  // 2^33, so 33 is the first size that must abort.
  EXPECT_DEATH((void)new_coset_gate_with_max_degree(33, 8), "n_log <= Self::TWO_ADICITY");
}

TEST(CommonGateSets, DifferentLogicSharesCommonDataUnderOneSet) {
  const Inner b1 = inner_circuit(5, add_vyn_type_b_common_gates);
  const Inner b2 = inner_circuit(1000003, add_vyn_type_b_common_gates);
  const Inner c1 = inner_circuit(5, add_vyn_type_c_common_gates);
  // Checked first and fatally: if the two exponents led to different circuit sizes, the common
  // data could not match whatever the gate set did.
  ASSERT_EQ(b1.data.common_data.degree_bits(), b2.data.common_data.degree_bits());
  EXPECT_TRUE(b1.data.common_data == b2.data.common_data);
  // The logic still tells the circuits apart, through the verifier data and not the common data.
  EXPECT_FALSE(b1.data.verifier_data == b2.data.verifier_data);
  // c1 has the same exponent and seed as b1, so the gate set is the sole cause of this difference.
  EXPECT_FALSE(b1.data.common_data == c1.data.common_data);
}

// One inner circuit for all minifier cases.
const Inner& shared_inner() {
  // Built on first use and kept until the program ends, so the tests can hold references to it and
  // pay for one build.
  static const Inner c = inner_circuit(7);
  return c;
}

TEST(ProofMinifier, KeepsPublicInputsAndChainsAddGatesAtTheEnd) {
  const Inner& inner = shared_inner();
  const auto proof = prove_inner(inner, 3, 11);
  // Step 0 verifies the inner circuit and step 1 verifies step 0, so the proofs must be made in
  // that order. The extra gate list is meant for the last step.
  const auto chain = VYNProofMinifierChain::new_add_gates(inner.data.verifier_data, inner.data.common_data, 2,
                                                          std::vector<GateRef>{GateRef::make<ComparisonGate>(32, 16)},
                                                          seeded(9));
  ASSERT_EQ(chain.steps().size(), 2u);
  const std::string cmp = ComparisonGate(32, 16).id();
  EXPECT_FALSE(has_gate(chain.steps()[0].circuit_data().common_data.gates, cmp));
  EXPECT_TRUE(has_gate(chain.steps()[1].circuit_data().common_data.gates, cmp));
  // The chain's fingerprint is that of its final circuit, the one an outside verifier deals with.
  EXPECT_EQ(chain.fingerprint(), vyn_crypto::common::get_circuit_fingerprint_generic(chain.circuit_data().verifier_data));
  EXPECT_EQ(chain.steps()[0].circuit_data().common_data.config, CircuitConfig::standard_recursion_config());

  varnak2::SeededRandomSource rng(4);
  // The steps are run by hand here so that the public inputs can be checked after each one;
  // chain.prove runs them together.
  const auto step0 = chain.steps()[0].prove(proof, &rng);
  ASSERT_TRUE(step0.has_value()) << step0.error().what();
  EXPECT_EQ(step0->public_inputs, proof.public_inputs);
  const auto out = chain.steps()[1].prove(*step0, &rng);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(out->public_inputs, proof.public_inputs);
  EXPECT_TRUE(varnak2::verify_standard_proof(*out, chain.circuit_data().verifier_data, chain.circuit_data().common_data)
                  .has_value());

  // A forged inner public input does not minify.
  auto forged = proof;
  // Index 1 holds the result, 3^7 + 11 = 2198, which becomes 2199 while the proof itself is
  // unchanged. The verifier circuit in step 0 can then not be satisfied, so proving returns an
  // error.
  forged.public_inputs[1] += F::ONE;
  EXPECT_FALSE(chain.prove(forged, &rng).has_value());
}

TEST(ProofMinifier, DynamicVerifierDataIsBoundToTheInnerFingerprint) {
  const Inner& inner = shared_inner();
  const auto proof = prove_inner(inner, 2, 5);

  // With no steps there is nothing to prove, and the input's public inputs come back as they were.
  const auto empty = VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
      inner.data.verifier_data, inner.data.common_data, {}, seeded(1));
  const auto same = empty.prove(proof);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->public_inputs, proof.public_inputs);

  // The flag true leaves both optionals empty, so there is no verifier data target for a prover to
  // fill. The false flags in the chain below give steps that have both.
  const auto constant = VYNProofMinifierDynamic::new_with_dynamic_constant_verifier(
      inner.data.verifier_data, inner.data.common_data, true, seeded(2));
  EXPECT_FALSE(constant.verifier_data_target().has_value());
  EXPECT_FALSE(constant.inner_verifier_data().has_value());

  const auto chain = VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
      inner.data.verifier_data, inner.data.common_data, {false, false}, seeded(3));
  ASSERT_EQ(chain.steps().size(), 2u);
  for (const auto& s : chain.steps()) ASSERT_TRUE(s.verifier_data_target().has_value());
  EXPECT_EQ(*chain.steps()[0].inner_verifier_data(), inner.data.verifier_data);
  // Each step remembers the verifier data of the circuit just before it: the inner circuit for
  // step 0, and step 0 for step 1.
  EXPECT_EQ(*chain.steps()[1].inner_verifier_data(), chain.steps()[0].circuit_data().verifier_data);

  varnak2::SeededRandomSource rng(8);
  const auto out = chain.prove(proof, &rng);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(out->public_inputs, proof.public_inputs);

  // A proof of another circuit with the same common data, with its own verifier data in
  // the witness, fails the fingerprint constraints of step 0.
  const Inner other = inner_circuit(13);
  // Needed for the rest to mean anything: equal common data gives the proof the shape that step
  // 0's targets expect, so it cannot be refused for its shape.
  ASSERT_TRUE(other.data.common_data == inner.data.common_data);
  const auto other_proof = prove_inner(other, 2, 5);
  const auto& step0 = chain.steps()[0];
  varnak2::PartialWitness pw;
  // The proof and this verifier data belong together, so the proof check in step 0 holds by
  // itself. What refuses the pair is the tie to the exponent 7 circuit, and it shows when proving,
  // not when the targets are set.
  ASSERT_TRUE(pw.set_verifier_data_target(*step0.verifier_data_target(), other.data.verifier_data).has_value());
  ASSERT_TRUE(varnak2::set_proof_with_pis_target(pw, step0.proof_target(), other_proof).has_value());
  EXPECT_FALSE(varnak2::prove(step0.circuit_data(), std::move(pw), &rng).has_value());
}

TEST(ProofMinifier, ChainOfZeroStepsIsOneStepWithoutExtraGates) {
  const Inner& inner = shared_inner();
  const std::vector<GateRef> cmp_gate{GateRef::make<ComparisonGate>(32, 16)};
  const std::string cmp = ComparisonGate(32, 16).id();
  // A count of 0 still builds one step, and cmp_gate is ignored. All three chains use seed 9, so
  // their fingerprints differ by gate kinds alone.
  const auto zero = VYNProofMinifierChain::new_add_gates(inner.data.verifier_data, inner.data.common_data, 0, cmp_gate,
                                                         seeded(9));
  const auto one_plain = VYNProofMinifierChain::new_add_gates(inner.data.verifier_data, inner.data.common_data, 1,
                                                              std::nullopt, seeded(9));
  const auto one_with_gate = VYNProofMinifierChain::new_add_gates(inner.data.verifier_data, inner.data.common_data, 1,
                                                                  cmp_gate, seeded(9));
  ASSERT_EQ(zero.steps().size(), 1u);
  EXPECT_FALSE(has_gate(zero.circuit_data().common_data.gates, cmp));
  EXPECT_EQ(zero.fingerprint(), one_plain.fingerprint());
  EXPECT_TRUE(has_gate(one_with_gate.circuit_data().common_data.gates, cmp));
  EXPECT_NE(zero.fingerprint(), one_with_gate.fingerprint());

  const auto proof = prove_inner(inner, 4, 1);
  varnak2::SeededRandomSource rng(2);
  // The single step is a working minifier: it carries 4 and 4^7 + 1 = 16385 through unchanged.
  const auto out = zero.prove(proof, &rng);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(out->public_inputs, proof.public_inputs);
}

}  // namespace
