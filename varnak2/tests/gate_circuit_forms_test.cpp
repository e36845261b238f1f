// Every gate's circuit form, evaluated on a witness, equals its native form.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/base_sum.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/coset_interpolation.hpp"
#include "varnak2/gates/exponentiation.hpp"
#include "varnak2/gates/gate_circuit.hpp"
#include "varnak2/gates/lookup.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/multiplication_extension.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/gates/reducing.hpp"
#include "varnak2/gates/reducing_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::EvaluationTargets;
using varnak2::ExtensionTarget;
using varnak2::Gate;
using varnak2::IndexRange;

using F = GoldilocksField;
using FE = QuadraticExtension;
using CircuitForm = std::function<std::vector<ExtensionTarget>(CircuitBuilder&, const EvaluationTargets&)>;

// One row's values and their circuit inputs: every constant and wire a fresh extension
// target holding a random extension value, the hash random base values.
struct RowFixture {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::vector<FE> constants, wires;
  varnak2::HashOut hash;
  std::vector<ExtensionTarget> constant_targets, wire_targets;
  varnak2::HashOutTarget hash_target;

  // Values are drawn first and targets made afterwards, constants before wires before the hash, so
  // equal arguments give the same row and the same target numbering.
  RowFixture(size_t num_constants, size_t num_wires, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto rf = [&] { return F{rng() % F::ORDER}; };
    for (size_t i = 0; i < num_constants; ++i) constants.emplace_back(rf(), rf());
    for (size_t i = 0; i < num_wires; ++i) wires.emplace_back(rf(), rf());
    for (auto& e : hash.elements) e = rf();
    for (const FE& c : constants) constant_targets.push_back(input(c));
    for (const FE& w : wires) wire_targets.push_back(input(w));
    hash_target = b.new_virtual_hash();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(inputs.set_target(hash_target.elements[i], hash.elements[i]).has_value());
  }

  // Tests also call this to add operands outside the row, such as accumulator entries. The value
  // has to be recorded before a CircuitEvaluator is built from the inputs.
  ExtensionTarget input(const FE& v) {
    const ExtensionTarget t = b.new_virtual_extension_target();
    EXPECT_TRUE(inputs.set_extension_target(t, v).has_value());
    return t;
  }
  // The result holds a pointer to this fixture's hash, so it must not outlive the fixture.
  varnak2::EvaluationVars vars() const { return varnak2::EvaluationVars{constants, wires, &hash}; }
  EvaluationTargets targets() const { return EvaluationTargets{constant_targets, wire_targets, hash_target}; }
};

// The random row does not satisfy the gate, so constraint values are in general not zero. The test
// compares the two forms as polynomials at a random extension point, which catches a difference
// that a valid row, where both give zero, would hide.
void expect_circuit_matches_native(const Gate& gate, const CircuitForm& circuit, uint64_t seed = 1) {
  SCOPED_TRACE(gate.id());
  RowFixture row(gate.num_constants(), gate.num_wires(), seed);
  const std::vector<FE> native = gate.eval_unfiltered(row.vars());
  const std::vector<ExtensionTarget> in_circuit = circuit(row.b, row.targets());
  // Fatal on a mismatch, because the loop below indexes both vectors by the native size. For a
  // gate without constraints this is the whole comparison of results.
  ASSERT_EQ(in_circuit.size(), native.size());
  CircuitEvaluator eval(row.b, row.inputs);
  for (size_t k = 0; k < native.size(); ++k) EXPECT_EQ(eval.ext(in_circuit[k]), native[k]) << "constraint " << k;
  // This concerns the rows that the circuit form itself placed in the builder, not the random row
  // under test.
  eval.expect_rows_satisfied();
}

// Uses the gate's own circuit form. Capturing the gate by reference is fine even for a temporary
// argument, because the lambda runs before this call returns.
void expect_circuit_matches_native(const Gate& gate, uint64_t seed = 1) {
  expect_circuit_matches_native(
      gate, [&gate](CircuitBuilder& b, const EvaluationTargets& v) { return gate.eval_unfiltered_circuit(b, v); },
      seed);
}

TEST(GateCircuitFormsTest, FrameworkGates) {
  expect_circuit_matches_native(varnak2::ConstantGate(2));
  expect_circuit_matches_native(varnak2::PublicInputGate{});
  expect_circuit_matches_native(varnak2::NoopGate{});
  const auto table = varnak2::make_lookup_table({{1, 2}, {3, 4}});
  expect_circuit_matches_native(varnak2::LookupGate::new_from_table(CircuitConfig{}, table));
  expect_circuit_matches_native(varnak2::LookupTableGate::new_from_table(CircuitConfig{}, table, 5));
}

TEST(GateCircuitFormsTest, ArithmeticGates) {
  const CircuitConfig config;
  expect_circuit_matches_native(varnak2::ArithmeticGate::new_from_config(config));
  expect_circuit_matches_native(varnak2::ArithmeticExtensionGate::new_from_config(config));
  expect_circuit_matches_native(varnak2::MulExtensionGate::new_from_config(config));
  // The trailing 2 is the seed of the random row, not a gate parameter; the one operation per row
  // is the constructor argument.
  expect_circuit_matches_native(varnak2::ArithmeticGate(1), 2);
}

TEST(GateCircuitFormsTest, BaseSumGates) {
  // 63 limbs take reducing-gate rows for the weighted sum; 3 limbs take the short chain.
  expect_circuit_matches_native(varnak2::BaseSumGate<2>::new_from_config(CircuitConfig{}));
  expect_circuit_matches_native(varnak2::BaseSumGate<2>(3), 6);
  expect_circuit_matches_native(varnak2::BaseSumGate<4>(16), 7);
}

TEST(GateCircuitFormsTest, ExponentiationGate) {
  expect_circuit_matches_native(varnak2::ExponentiationGate::new_from_config(CircuitConfig{}));
  expect_circuit_matches_native(varnak2::ExponentiationGate(1), 3);
}

TEST(GateCircuitFormsTest, ReducingGates) {
  const CircuitConfig config;
  expect_circuit_matches_native(varnak2::ReducingGate::new_from_config(config));
  expect_circuit_matches_native(varnak2::ReducingExtensionGate::new_from_config(config));
  expect_circuit_matches_native(varnak2::ReducingGate(1), 4);
  expect_circuit_matches_native(varnak2::ReducingExtensionGate(1), 5);
}

TEST(GateCircuitFormsTest, RandomAccessGate) {
  const CircuitConfig config;
  // The bit count doubles as the seed, so each size is also tested on different values.
  for (size_t bits : {1, 2, 4, 6}) expect_circuit_matches_native(varnak2::RandomAccessGate::new_from_config(config, bits), bits);
}

TEST(GateCircuitFormsTest, CosetInterpolationGate) {
  // The instance the recursive verifier uses, one with several chunks, and the smallest.
  expect_circuit_matches_native(varnak2::CosetInterpolationGate::with_max_degree(4, 8));
  expect_circuit_matches_native(varnak2::CosetInterpolationGate::with_max_degree(4, 3), 6);
  expect_circuit_matches_native(varnak2::CosetInterpolationGate::with_max_degree(1, 2), 7);
}

// c0 * w0 * w1 - w2 and w3 - c1: enough shape to exercise the filtered forms.
class TwoConstraintGate final : public Gate {
 public:
  std::string id() const override { return "TwoConstraintGate"; }
  void serialize(util::ByteWriter&, const varnak2::CommonCircuitData&) const override {}
  // Both forms must return the constraints in the same order, because the comparison goes index by
  // index.
  std::vector<FE> eval_unfiltered(const varnak2::EvaluationVars& v) const override {
    return {v.local_constants[0] * v.local_wires[0] * v.local_wires[1] - v.local_wires[2],
            v.local_wires[3] - v.local_constants[1]};
  }
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& b, const EvaluationTargets& v) const override {
    const ExtensionTarget one = b.one_extension();
    const ExtensionTarget prod[] = {v.local_constants[0], v.local_wires[0], v.local_wires[1]};
    const ExtensionTarget p = b.mul_many_extension(prod);
    // With a = one, const_0 = 1 and const_1 = -1 the operation 1 * one * p - w2 is a plain
    // subtraction. The product of three factors has to be built beforehand, since one operation
    // multiplies only two targets.
    return {b.arithmetic_extension(F::ONE, F::NEG_ONE, one, p, v.local_wires[2]),
            b.arithmetic_extension(F::ONE, F::NEG_ONE, one, v.local_wires[3], v.local_constants[1])};
  }
  std::vector<varnak2::WitnessGeneratorRef> generators(size_t, std::span<const F>) const override { return {}; }
  size_t num_wires() const override { return 4; }
  size_t num_constants() const override { return 2; }
  // The selector-style constant counts as a factor too, so c0 * w0 * w1 has degree 3.
  size_t degree() const override { return 3; }
  size_t num_constraints() const override { return 2; }
};

TEST(GateCircuitFormsTest, FilteredFormMatchesNative) {
  const TwoConstraintGate gate;
  // The unfiltered forms are compared first, so a later failure points at the filter or the
  // accumulation.
  expect_circuit_matches_native(gate);

  // row is the gate's own index inside group, a half-open range, and selector_index picks the
  // constant that is compared with it. combined_len is deliberately not tied to the gate's two
  // constraints.
  struct Case {
    size_t row, selector_index;
    IndexRange group;
    size_t num_selectors, num_lookup_selectors, combined_len;
  };
  // With s as the selector value, the second case filters by (0 - s)(2 - s), and the third by (3 -
  // s) times the unused-selector factor. The last case leaves only (1 - s).
  const Case cases[] = {
      {0, 0, {0, 1}, 1, 0, 2},  // alone in its group: the filter is one
      {1, 0, {0, 3}, 1, 0, 2},
      {2, 1, {2, 4}, 2, 0, 3},  // many selectors: also the unused-selector factor
      {0, 0, {0, 2}, 1, 4, 1},  // lookup selectors skipped; only one combined entry
  };
  for (const Case& c : cases) {
    // Gives each case its own number in failure output: 1, 103, 204 and 2.
    SCOPED_TRACE(c.row * 100 + c.group.end);
    // Selector constants, lookup selectors, then the gate's own two.
    RowFixture row(c.num_selectors + c.num_lookup_selectors + 2, 4, c.row + 7);
    std::vector<ExtensionTarget> combined;
    std::vector<FE> combined_values;
    for (size_t k = 0; k < c.combined_len; ++k) {
      // Distinct nonzero starting values show that constraints are added to the entries and do not
      // overwrite them.
      combined_values.emplace_back(F::from_canonical_u64(k + 11), F::from_canonical_u64(k));
      combined.push_back(row.input(combined_values.back()));
    }
    const std::vector<FE> native =
        gate.eval_filtered(row.vars(), c.row, c.selector_index, c.group, c.num_selectors, c.num_lookup_selectors);
    // Changes combined in place: each entry touched is replaced by the target of its new sum.
    gate.eval_filtered_circuit(row.b, row.targets(), c.row, c.selector_index, c.group, c.num_selectors,
                               c.num_lookup_selectors, combined);
    // The call must neither grow nor shrink the accumulator, even when the gate has more
    // constraints than it has entries.
    ASSERT_EQ(combined.size(), c.combined_len);
    CircuitEvaluator eval(row.b, row.inputs);
    for (size_t k = 0; k < c.combined_len; ++k) {
      // With three entries the last one has no constraint and must keep its value; with a single
      // entry the second constraint has nowhere to go and is dropped.
      const FE expected = combined_values[k] + (k < native.size() ? native[k] : FE::ZERO);
      EXPECT_EQ(eval.ext(combined[k]), expected) << "entry " << k;
    }
    eval.expect_rows_satisfied();
  }
}

TEST(GateCircuitFormsTest, GateWithoutConstraintsStillBuildsItsFilter) {
  RowFixture row(1, 0, 9);
  const ExtensionTarget entry = row.input(FE(F::from_canonical_u64(3), F::ZERO));
  std::vector<ExtensionTarget> combined = {entry};
  varnak2::NoopGate{}.eval_filtered_circuit(row.b, row.targets(), 1, 0, IndexRange{0, 3}, 1, 0, combined);
  // The entry must be the same target, not merely an equal value, because no constraint is added
  // to it.
  EXPECT_EQ(combined[0], entry);
  // (0 - s) and (2 - s), then their product.
  EXPECT_EQ(row.b.extension_arithmetic_memo().size(), 3u);
}

TEST(GateCircuitFormsTest, FilterOfALoneGateIsTheConstantOne) {
  CircuitBuilder b{CircuitConfig{}};
  const ExtensionTarget s = b.new_virtual_extension_target();
  // An empty product has to give the builder's shared one target, so a gate alone in its group
  // costs no row for its filter.
  EXPECT_EQ(varnak2::compute_filter_circuit(b, 0, IndexRange{0, 1}, s, false), b.one_extension());
  EXPECT_EQ(b.row_count(), 0u);
}

TEST(GateCircuitFormsTest, ConstantExtAlgebraRequestOrder) {
  CircuitBuilder b{CircuitConfig{}};
  // The 5 appears in both components on purpose, to show that a repeated value reuses its target.
  const field::ExtensionAlgebra c(FE(F::from_canonical_u64(5), F::from_canonical_u64(6)),
                                  FE(F::from_canonical_u64(7), F::from_canonical_u64(5)));
  const auto t = b.constant_ext_algebra(c);
  // 0 first (index 0), then 5, 6, 7 in request order; 5 is shared.
  EXPECT_EQ(t[0][0], varnak2::Target::virtual_target(1));
  EXPECT_EQ(t[0][1], varnak2::Target::virtual_target(2));
  EXPECT_EQ(t[1][0], varnak2::Target::virtual_target(3));
  EXPECT_EQ(t[1][1], varnak2::Target::virtual_target(1));
  // Four targets for the values 0, 5, 6 and 7. The zero takes index 0 although no coordinate of
  // the result uses it, so leaving out that request would shift every later index.
  EXPECT_EQ(b.virtual_target_count(), 4u);
}

}  // namespace
