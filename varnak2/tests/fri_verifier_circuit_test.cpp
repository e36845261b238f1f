// The in-circuit FRI verifier on real proofs: satisfiable for a valid proof, its folded
// values equal the native ones step by step, and a changed value is unsatisfiable.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recursion_testing.hpp"
#include "varnak2/fri/recursive_verifier.hpp"
#include "varnak2/gates/coset_interpolation.hpp"
#include "varnak2/fri/verifier.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/plonk/get_challenges.hpp"
#include "varnak2/plonk/get_challenges_circuit.hpp"
#include "varnak2/plonk/openings.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {
namespace {

using namespace recursion_testing;

// native_folds multiplies this shift by a power of a root of unity to get the query point x. With
// another shift the native points, and so the expected folds, would no longer agree with the
// circuit's.
constexpr uint64_t kCosetShift = 0xc65c18b67785d900ULL;

// One entry of arity_bits per folding step, each the log2 of that step's arity: {2, 1} folds by 4,
// then by 2. An empty list means no folding.
struct Case {
  const char* name;
  std::vector<uint64_t> arity_bits;
};

// The fixed strategy pins the folding arities, so a test knows how many steps its proof has.
InnerCircuit inner_with(const std::vector<uint64_t>& arity_bits) {
  CircuitConfig config = inner_config();
  config.fri_config.reduction_strategy = FriReductionStrategy::Fixed{arity_bits};
  return make_inner_circuit(false, config);
}

// The targets in proof belong to builder, so the two travel together: evaluate assigns the targets
// and then runs the builder's rows.
struct FriCircuit {
  std::unique_ptr<CircuitBuilder> builder;
  ProofWithPublicInputsTarget proof;
};

// Wires up the transcript and the FRI check and nothing else of the plonk verifier, so an
// unsatisfied result points at one of those two. The challenges are derived inside the circuit; a
// changed value that the transcript absorbs therefore changes them too.
FriCircuit build_fri_circuit(const CircuitData& inner, CircuitConfig outer_config = CircuitConfig{}) {
  FriCircuit fc{std::make_unique<CircuitBuilder>(outer_config), {}};
  CircuitBuilder& b = *fc.builder;
  const CommonCircuitData& common = inner.common_data;
  fc.proof = add_virtual_proof_with_pis(b, common);
  const ProofTarget& p = fc.proof.proof;
  // The inner verifier data enters as constants, which ties the built circuit to this one inner
  // circuit.
  const VerifierCircuitTarget vd = b.constant_verifier_data(inner.verifier_data);
  const HashOutTarget pis_hash = b.hash_n_to_hash_no_pad(fc.proof.public_inputs);
  const ProofChallengesTarget ch = get_challenges(b, p, pis_hash, vd.circuit_digest, common);
  const FriInstanceInfoTarget instance = common.get_fri_instance_target(b, ch.zeta);
  // The order has to follow the oracle order of the FRI instance, since caps and oracles are
  // matched by position.
  const MerkleCapTarget caps[] = {vd.constants_sigmas_cap, p.wires_cap, p.plonk_zs_partial_products_cap,
                                  p.quotient_polys_cap};
  verify_fri_proof(b, instance, p.openings.to_fri_openings(), ch.fri, caps, p.opening_proof, common.fri_params);
  return fc;
}

// The assignment must succeed even for a changed proof, because the tampers alter values and never
// lengths. The evaluator then counts conflicts and bad rows, so an invalid proof still gives a
// result that can be queried.
LenientEvaluator evaluate(const FriCircuit& fc, const ProofWithPublicInputs& proof) {
  PartialWitness pw;
  EXPECT_TRUE(set_proof_with_pis_target(pw, fc.proof, proof).has_value());
  return LenientEvaluator(*fc.builder, pw);
}

// The value each folding step hands on, per query then per step, computed natively.
std::vector<FE> native_folds(const CircuitData& inner, const ProofWithPublicInputs& proof) {
  const CommonCircuitData& common = inner.common_data;
  const FriParams& params = common.fri_params;
  const ProofChallenges ch = get_challenges(proof.proof, PoseidonHash::hash_no_pad(proof.public_inputs),
                                            inner.verifier_data.circuit_digest, common);
  const FriInstanceInfo instance = common.get_fri_instance(ch.zeta);
  // One alpha combination per opening batch, by Horner from the last value: {a, b, c} becomes a +
  // alpha·b + alpha²·c.
  std::vector<FE> reduced;
  for (const FriOpeningBatch& batch : to_fri_openings(proof.proof.openings).batches) {
    FE acc = FE::ZERO;
    for (size_t i = batch.values.size(); i-- > 0;) acc = acc * ch.fri.alpha + batch.values[i];
    reduced.push_back(acc);
  }
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;
  std::vector<FE> out;
  for (size_t q = 0; q < ch.fri.query_indices.size(); ++q) {
    uint64_t index = ch.fri.query_indices[q];
    uint64_t rev = 0;
    // Leaves lie in bit-reversed order, so the exponent of the point is the index with its
    // lde_bits bits reversed. With 3 bits, index 1 gives rev 4.
    for (size_t k = 0; k < lde_bits; ++k) rev |= ((index >> k) & 1) << (lde_bits - 1 - k);
    F x = F::from_canonical_u64(kCosetShift) * F::primitive_root_of_unity(lde_bits).exp_u64(rev);
    const FriQueryRound& round = proof.proof.opening_proof.query_round_proofs[q];
    FE eval = fri_combine_initial(instance, round.initial_trees_proof, ch.fri.alpha, x, reduced, params);
    for (size_t s = 0; s < params.reduction_arity_bits.size(); ++s) {
      const size_t bits = params.reduction_arity_bits[s];
      // The low bits of index are the position inside the coset and the rest is the index in the
      // next, smaller domain. With arities {2, 1}, index 13 has position 1 and becomes 3, then has
      // position 1 again and becomes 1. x is raised to the arity to stay in step, and must not be
      // raised before this call has used it.
      eval = compute_evaluation(x, index & ((uint64_t{1} << bits) - 1), bits, round.steps[s].evals, ch.fri.betas[s]);
      // Just the folds are recorded. The initial combination is overwritten by the first step, and
      // without steps the list stays empty.
      out.push_back(eval);
      x = x.exp_u64(uint64_t{1} << bits);
      index >>= bits;
    }
  }
  return out;
}

class FriVerifierCircuit : public ::testing::TestWithParam<Case> {};

TEST_P(FriVerifierCircuit, ValidProofSatisfiesAndFoldsAsNative) {
  const InnerCircuit inner = inner_with(GetParam().arity_bits);
  ASSERT_EQ(inner.data.common_data.fri_params.reduction_arity_bits, GetParam().arity_bits);
  const ProofWithPublicInputs proof = prove_inner(inner);
  const FriCircuit fc = build_fri_circuit(inner.data);
  const LenientEvaluator e = evaluate(fc, proof);
  EXPECT_TRUE(e.satisfied()) << e.conflicts() << " conflicts, " << e.unsatisfied_rows() << " bad rows";

  const std::vector<FE> expected = native_folds(inner.data, proof);
  std::vector<FE> folded;
  // Comparing by position relies on one interpolation row per folding step, laid down query by
  // query in the order native_folds uses. For NoSteps both lists are empty, so the check is that
  // no such row exists.
  for (size_t r = 0; r < fc.builder->row_count(); ++r) {
    const auto& inst = fc.builder->gate_instances()[r];
    if (const auto* g = inst.gate_type->as<CosetInterpolationGate>()) {
      // The result is an extension element held in two neighbouring wires, w and w + 1.
      const size_t w = g->wires_evaluation_value();
      folded.push_back(FE(e.value(Target::wire(r, w)), e.value(Target::wire(r, w + 1))));
    }
  }
  EXPECT_EQ(folded, expected);
}

TEST_P(FriVerifierCircuit, ChangedValuesAreUnsatisfiable) {
  const InnerCircuit inner = inner_with(GetParam().arity_bits);
  const ProofWithPublicInputs proof = prove_inner(inner);
  const FriCircuit fc = build_fri_circuit(inner.data);
  using Tamper = void (*)(FriProof&);
  // One change each to an opened leaf value, a Merkle sibling and a folding value. The circuit is
  // built once; a change goes into the witness alone.
  const Tamper tampers[] = {
      [](FriProof& p) { p.query_round_proofs[0].initial_trees_proof.evals_proofs[2].first[1] += F::ONE; },
      [](FriProof& p) { p.query_round_proofs[2].initial_trees_proof.evals_proofs[0].second.siblings[0].elements[3] += F::ONE; },
      [](FriProof& p) {
        // NoSteps has no folding value to change, so its last final-polynomial coefficient is
        // changed instead.
        if (!p.query_round_proofs[1].steps.empty()) p.query_round_proofs[1].steps[0].evals[0] += FE::ONE;
        else p.final_poly.coeffs.back() += FE::ONE;
      },
  };
  for (size_t i = 0; i < std::size(tampers); ++i) {
    ProofWithPublicInputs bad = proof;
    tampers[i](bad.proof.opening_proof);
    EXPECT_FALSE(evaluate(fc, bad).satisfied()) << "tampering " << i;
  }
}

TEST(FriVerifierCircuitScopes, QueryRoundsAreScopedAndOnlyTheSecondAtDebugLevel) {
  const FriCircuit fc = build_fri_circuit(inner_with({4}).data);
  std::vector<std::string> names;
  std::vector<LogLevel> round_levels;
  for (const ContextTree& child : fc.builder->context_tree().children()) {
    names.push_back(child.name());
    if (child.name() == "verify one (of 3) query rounds") {
      // The three rounds share one scope name, so the position in round_levels is what tells them
      // apart.
      round_levels.push_back(child.level());
      std::vector<std::string> inner_names;
      for (const ContextTree& c : child.children()) inner_names.push_back(c.name());
      EXPECT_EQ(inner_names, (std::vector<std::string>{"check FRI initial proof", "compute x from its index",
                                                       "combine initial oracles",
                                                       "infer evaluation using interpolation",
                                                       "verify FRI round Merkle proof.",
                                                       "evaluate final polynomial of length 4"}));
    }
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "check PoW"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "precompute reduced evaluations"), 1);
  EXPECT_EQ(round_levels, (std::vector<LogLevel>{LogLevel::Trace, LogLevel::Debug, LogLevel::Trace}));
}

// Covers no fold, one fold by 16, and two folds of unequal arity, where index and x must shrink
// correctly between steps. The names become test name suffixes, which gtest requires to be unique.
INSTANTIATE_TEST_SUITE_P(Arities, FriVerifierCircuit,
                         ::testing::Values(Case{"NoSteps", {}}, Case{"OneStep", {4}}, Case{"TwoSteps", {2, 1}}),
                         [](const auto& info) { return info.param.name; });

// Arity 2^4 needs 90 wires under the standard configuration (a random-access row of 4
// copies) and 37 routed wires for the coset-interpolation row.
TEST(FriVerifierCircuitConfig, TooFewWiresForTheArityIsFatal) {
  const FriParams params = inner_with({4}).data.common_data.fri_params;
  check_recursion_config(CircuitBuilder(CircuitConfig{}), params);
  CircuitConfig narrow;
  // One below the limit, so the boundary itself is tested; the unchanged default configuration
  // passed just above.
  narrow.num_wires = 89;
  EXPECT_DEATH(check_recursion_config(CircuitBuilder(narrow), params),
               "To efficiently perform FRI checks with an arity of 2\\^4, at least 90 wires are needed. "
               "Consider reducing arity.");
  CircuitConfig few_routed;
  few_routed.num_routed_wires = 30;
  EXPECT_DEATH(check_recursion_config(CircuitBuilder(few_routed), params),
               "at least 37 routed wires are needed. Consider reducing arity.");
  // Without folding steps nothing is checked.
  FriParams no_steps = params;
  no_steps.reduction_arity_bits.clear();
  check_recursion_config(CircuitBuilder(narrow), no_steps);
}

}  // namespace
}  // namespace varnak2
