/*
 * Proves small circuits end to end and checks the results against values computed natively, the
 * shape validators and the verifier. TestCircuit builds its circuit in the constructor and then
 * hands out partial witnesses for it, while expected_public_inputs repeats the same computation on
 * plain field values. The public inputs have a fixed order that the tests index by: the arithmetic
 * result, four hash elements, then one output per lookup. Where proof bytes are compared between
 * runs, the randomness comes from seeded sources.
 */
#include "varnak2/plonk/prover.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/validate_shape.hpp"
#include "varnak2/plonk/verifier.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;

F f(uint64_t v) { return F::from_canonical_u64(v); }

// The standard configuration with fewer queries and work bits, so that proving stays quick.
CircuitConfig test_config(bool zero_knowledge = false) {
  CircuitConfig config = CircuitConfig::standard_recursion_config();
  config.fri_config.num_query_rounds = 6;
  config.fri_config.proof_of_work_bits = 4;
  // Derived from the two values set just above, so it must come after them; computed earlier it
  // would describe the standard query count and work bits.
  config.security_bits = config.fri_security_bits();
  config.zero_knowledge = zero_knowledge;
  return config;
}

// A chain of base arithmetic, a chain of Poseidon hashes over it and, optionally, lookups:
// at least 64 rows, so FRI folds at least once.
struct TestCircuit {
  static constexpr size_t kArithmeticOps = 300;
  static constexpr size_t kHashes = 40;

  Target x, y;
  // The swap flag of one Poseidon row, constrained to be a bit but set by the caller and
  // never checked by a generator.
  Target flag;
  std::vector<Target> lookup_inputs;
  CircuitData data;

  explicit TestCircuit(CircuitConfig config, size_t num_lookups = 0, uint64_t seed = 7) {
    CircuitBuilder b(config);
    x = b.new_virtual_target();
    y = b.new_virtual_target();
    flag = b.new_virtual_target();
    Target acc = b.arithmetic(f(3), f(5), x, y, x);  // 3xy + 5x
    // Each step computes acc * y + (i + 1) * x. With x = 1 and y = 2 the start value is 3 * 1 * 2
    // + 5 * 1 = 11, and the steps give 11 * 2 + 1 = 23, then 23 * 2 + 2 = 48.
    // expected_public_inputs has to follow any change here.
    for (size_t i = 0; i < kArithmeticOps; ++i) acc = b.arithmetic(f(1), f(i + 1), acc, y, x);
    b.append_public_input(acc);
    StateTarget state;
    state.fill(b.zero());
    state[0] = x;
    state[4] = y;
    // Nothing later reads the permuted state. The row matters for the constraint on its flag,
    // which a witness value of 2 breaks in UnsatisfiableWitnessesAreErrors.
    permute_swapped(b, state, BoolTarget::new_unsafe(flag));
    HashOutTarget h = hash_n_to_hash_no_pad(b, std::vector<Target>{x, y, acc});
    for (size_t i = 0; i < kHashes; ++i) {
      h = hash_n_to_hash_no_pad(b, std::vector<Target>{h.elements[0], h.elements[1], h.elements[2], h.elements[3]});
    }
    for (const Target& t : h.elements) b.append_public_input(t);
    if (num_lookups > 0) {
      // Squares mod 2^16 of 0 .. 99, input 7 listed twice: the later entry takes its lookups.
      std::vector<LookupEntry> entries;
      for (uint16_t i = 0; i < 100; ++i) entries.emplace_back(i, static_cast<uint16_t>(i * i));
      // The duplicate has the same output, so a lookup of 7 yields 49 whichever entry serves it.
      entries.emplace_back(7, 49);
      const size_t table = b.add_lookup_table_from_pairs(make_lookup_table(std::move(entries)));
      for (size_t i = 0; i < num_lookups; ++i) {
        lookup_inputs.push_back(b.new_virtual_target());
        b.append_public_input(b.add_lookup_from_index(lookup_inputs.back(), table));
      }
    }
    data = b.build(std::make_shared<SeededRandomSource>(seed));
  }

  // Lookup i looks up (7i) mod 100, or `bad_lookup_value` for lookup `bad_lookup`.
  PartialWitness witness(uint64_t xv = 11, uint64_t yv = 13, size_t bad_lookup = SIZE_MAX,
                         uint64_t bad_lookup_value = 0, uint64_t flag_value = 1) const {
    PartialWitness w;
    EXPECT_TRUE(w.set_target(x, f(xv)));
    EXPECT_TRUE(w.set_target(y, f(yv)));
    EXPECT_TRUE(w.set_target(flag, f(flag_value)));
    // With the default SIZE_MAX no index equals bad_lookup, so lookups 0, 1 and 2 get 0, 7 and 14,
    // and lookup 15 gets 105 mod 100 = 5.
    for (size_t i = 0; i < lookup_inputs.size(); ++i) {
      EXPECT_TRUE(w.set_target(lookup_inputs[i], f(i == bad_lookup ? bad_lookup_value : (i * 7) % 100)));
    }
    return w;
  }
};

// The public inputs the circuit should expose for x, y.
std::vector<F> expected_public_inputs(uint64_t xv, uint64_t yv) {
  const F x = f(xv), y = f(yv);
  F acc = f(3) * x * y + f(5) * x;
  for (size_t i = 0; i < TestCircuit::kArithmeticOps; ++i) acc = acc * y + f(i + 1) * x;
  HashOut h = PoseidonHash::hash_no_pad(std::vector<F>{x, y, acc});
  for (size_t i = 0; i < TestCircuit::kHashes; ++i) h = PoseidonHash::hash_no_pad(h.elements);
  // Lookup outputs are not included, so comparing the whole vector suits only circuits built
  // without lookups.
  return {acc, h.elements[0], h.elements[1], h.elements[2], h.elements[3]};
}

// Checks the outer shape, then the FRI shape, then the proof itself, so a malformed proof is
// reported by the part that is wrong. A failed ASSERT returns from this helper only; the calling
// test goes on.
void expect_valid(const ProofWithPublicInputs& proof, const CircuitData& data) {
  const auto shape = validate_proof_with_pis_shape(proof, data.common_data);
  ASSERT_TRUE(shape) << shape.error().what();
  // The opening point given here is zero, not the proof's own. The instance serves just the shape
  // check below and is not passed to the verifier.
  const FriInstanceInfo instance = data.common_data.get_fri_instance(field::QuadraticExtension::ZERO);
  const auto fri_shape = validate_fri_proof_shape(proof.proof.opening_proof, instance, data.common_data.fri_params);
  ASSERT_TRUE(fri_shape) << fri_shape.error().what();
  const auto verified = verify_standard_proof(proof, data.verifier_data, data.common_data);
  ASSERT_TRUE(verified) << verified.error().what();
}

TEST(Prover, ProofHasItsShapeVerifiesAndCarriesThePublicInputs) {
  const TestCircuit circuit(test_config());
  ASSERT_GE(circuit.data.common_data.degree_bits(), 6u);
  const ProveResult proof = prove(circuit.data, circuit.witness());
  ASSERT_TRUE(proof) << proof.error().what();
  EXPECT_EQ(proof->public_inputs, expected_public_inputs(11, 13));
  // Without lookups the Zs batch holds the Zs and partial products only.
  const CommonCircuitData& common = circuit.data.common_data;
  EXPECT_EQ(proof->proof.openings.partial_products.size(), common.config.num_challenges * common.num_partial_products);
  EXPECT_TRUE(proof->proof.openings.lookup_zs.empty());
  EXPECT_EQ(proof->proof.openings.quotient_polys.size(), 16u);
  expect_valid(*proof, circuit.data);

  // The verifier is not vacuous: a changed public input or opening is refused.
  ProofWithPublicInputs bad = *proof;
  bad.public_inputs[0] = bad.public_inputs[0] + F::ONE;
  EXPECT_FALSE(verify_standard_proof(bad, circuit.data.verifier_data, common));
  // Starts again from the good proof, so that the changed opening is the only thing wrong with it.
  bad = *proof;
  bad.proof.openings.wires[3] = bad.proof.openings.wires[3] + field::QuadraticExtension::ONE;
  EXPECT_FALSE(verify_standard_proof(bad, circuit.data.verifier_data, common));
}

TEST(Prover, OneCircuitProvesManyWitnesses) {
  const TestCircuit circuit(test_config());
  // F::ORDER - 1 acts as -1: with y = 5 the accumulator starts at 3 * (-1) * 5 + 5 * (-1) = -20,
  // so values wrap around the order. The pair (0, 0) keeps the accumulator at zero throughout.
  for (const auto& [xv, yv] : std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {0, 0}, {F::ORDER - 1, 5}}) {
    const ProveResult proof = prove(circuit.data, circuit.witness(xv, yv));
    ASSERT_TRUE(proof) << proof.error().what();
    EXPECT_EQ(proof->public_inputs, expected_public_inputs(xv, yv));
    expect_valid(*proof, circuit.data);
  }
}

TEST(Prover, LookupWiresAreFilled) {
  // 40 looking slots per row: 1 lookup pads 39 slots, 40 fill a row, 45 pad 35; input 7
  // comes up more than once and sits twice in the table. The first lookup's input is
  // given non-canonically in the last case.
  struct Case {
    size_t num_lookups;
    uint64_t first_input;
  };
  for (const Case& c : {Case{1, 0}, Case{40, 0}, Case{45, F::ORDER + 7}}) {
    SCOPED_TRACE(c.num_lookups);
    const TestCircuit circuit(test_config(), c.num_lookups);
    // The bad-lookup parameters serve here to choose the input of lookup 0. The values passed are
    // all in the table once reduced, so proving must succeed.
    const ProveResult proof = prove(circuit.data, circuit.witness(11, 13, 0, c.first_input));
    ASSERT_TRUE(proof) << proof.error().what();
    EXPECT_FALSE(proof->proof.openings.lookup_zs.empty());
    for (size_t i = 0; i < circuit.lookup_inputs.size(); ++i) {
      // Lookup 1 asks for 7 and expects 49. In the last case lookup 0 does too, because (F::ORDER
      // + 7) % F::ORDER = 7.
      const uint64_t in = i == 0 ? c.first_input % F::ORDER : (i * 7) % 100;
      EXPECT_EQ(proof->public_inputs[5 + i], f((in * in) % 65536));
    }
    expect_valid(*proof, circuit.data);
  }
}

TEST(Prover, UnsatisfiableWitnessesAreErrors) {
  const TestCircuit circuit(test_config(), 3);
  struct Case {
    std::string name;
    std::function<PartialWitness()> witness;
    ProverErrorKind kind;
    std::string message_part;
  };
  // The lambdas hold the circuit by reference and run in the loop below, while it is still alive.
  // The error kind tells the stages apart: the first three cases stop during witness generation,
  // the last gets through it and fails at the quotient.
  const std::vector<Case> cases = {
      {"unset input: the generators that need y never run",
       [&] {
         PartialWitness w;
         EXPECT_TRUE(w.set_target(circuit.x, f(1)));
         for (const Target& t : circuit.lookup_inputs) EXPECT_TRUE(w.set_target(t, f(1)));
         return w;
       },
       ProverErrorKind::Witness, "generators weren't run"},
      {"a public input contradicting the generators",
       [&] {
         PartialWitness w = circuit.witness();
         // Target 0 is the accumulator. Setting it succeeds because the partial witness has no
         // value for it yet; the conflict appears only once prove has run the generators.
         EXPECT_TRUE(w.set_target(circuit.data.prover_data.public_inputs[0], f(42)));
         return w;
       },
       ProverErrorKind::Witness, "was set twice with different values"},
      {"looked-up input missing from its table", [&] { return circuit.witness(11, 13, 1, 1000); },
       ProverErrorKind::Witness, "generators weren't run"},
      {"a gate constraint broken by a value no generator checks",
       [&] { return circuit.witness(11, 13, SIZE_MAX, 0, 2); }, ProverErrorKind::QuotientNotDivisible,
       // q = 8 fills the quotient domain exactly, so only the degree bound can notice.
       "not divisible by Z_H: Condition failed: `self.coeffs[q * (n - 1)..]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProveResult proof = prove(circuit.data, c.witness());
    ASSERT_FALSE(proof);
    EXPECT_EQ(proof.error().kind, c.kind);
    // Matches a part of the message, so the surrounding text, such as target names and values, may
    // vary.
    EXPECT_NE(proof.error().what().find(c.message_part), std::string::npos) << proof.error().what();
  }
}

// Builds (random-value generators) and proves (salt) from seeded sources.
std::vector<uint8_t> prove_bytes(bool zero_knowledge, uint64_t build_seed, uint64_t salt_seed, int threads) {
  const TestCircuit circuit(test_config(zero_knowledge), 3, build_seed);
  SeededRandomSource salt(salt_seed);
  std::vector<uint8_t> bytes;
  // Limits the threads for proving and checking. The circuit is already built at this point,
  // outside the arena.
  tbb::task_arena arena(threads);
  arena.execute([&] {
    const ProveResult proof = prove(circuit.data, circuit.witness(), &salt);
    EXPECT_TRUE(proof) << proof.error().what();
    // On failure the vector stays empty. Callers check for that first, since two failed runs would
    // otherwise compare as equal.
    if (proof) {
      expect_valid(*proof, circuit.data);
      bytes = proof->to_bytes();
    }
  });
  return bytes;
}

TEST(Prover, SameSeedSameBytesForAnyThreadCount) {
  const std::vector<uint8_t> serial = prove_bytes(false, 5, 5, 1);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, prove_bytes(false, 5, 5, tbb::task_arena::automatic));
}

TEST(Prover, BlindedProofsFollowTheInjectedRandomness) {
  constexpr int all = tbb::task_arena::automatic;
  const std::vector<uint8_t> first = prove_bytes(true, 5, 5, all);
  ASSERT_FALSE(first.empty());
  // Equality under equal seeds comes first; without it the inequality below could stem from
  // variation between runs instead of the salt seed.
  EXPECT_EQ(first, prove_bytes(true, 5, 5, all));
  // Only the salt changes: the prover draws it from the source it is given.
  EXPECT_NE(first, prove_bytes(true, 5, 6, all));
}

TEST(Prover, TimingTreeHoldsThePipelineScopes) {
  const TestCircuit circuit(test_config());
  TimingTree timing;
  const ProveResult proof =
      prover::prove(circuit.data.prover_data, circuit.data.common_data, circuit.witness(), timing);
  ASSERT_TRUE(proof) << proof.error().what();
  std::vector<std::string> names;
  for (const TimingTree& child : timing.children()) names.push_back(child.name());
  // Compared as a whole list, so a scope that is added, renamed or moved at the top level fails
  // the test. The first name contains the number of generators in this circuit.
  const std::vector<std::string> expected = {
      "run " + std::to_string(circuit.data.prover_data.generators.size()) + " generators",
      "compute full witness",
      "compute wire polynomials",
      "compute wires commitment",
      "compute partial products",
      "commit to partial products, Z's and, if any, lookup polynomials",
      "compute quotient polys",
      "split up quotient polys",
      "commit to quotient polys",
      "construct the opening set, including lookups",
      "compute opening proofs",
  };
  EXPECT_EQ(names, expected);
  // The batch constructors time their own steps inside the commitment scope.
  const TimingTree& wires = timing.children()[3];
  ASSERT_FALSE(wires.children().empty());
  EXPECT_FALSE(timing.children().back().children().empty());
}

}  // namespace
}  // namespace varnak2
