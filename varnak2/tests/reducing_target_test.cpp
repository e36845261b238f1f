/*
 * Checks the circuit helpers that reduce lists of targets by powers of alpha, and the one that
 * evaluates L_0, against native field arithmetic. A test gives values to input targets, builds the
 * expression, and only then constructs an evaluator, which completes the witness and yields the
 * output's value. Other checks read gate rows, copy constraints and the arithmetic memo straight
 * from the builder. A ReducingFactorTarget counts the terms it has reduced, and a later shift uses
 * up that count.
 */
#include "varnak2/util/reducing_target.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/reducing.hpp"
#include "varnak2/gates/reducing_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::ExtensionTarget;
using varnak2::ReducingFactorTarget;
using varnak2::Target;

using F = GoldilocksField;
using FE = QuadraticExtension;

// The ids serve to count rows by gate, so the sizes 32 and 43 must match the gates that the
// default configuration places.
const std::string EXT_ROW_ID = varnak2::ReducingExtensionGate(32).id();
const std::string BASE_ROW_ID = varnak2::ReducingGate(43).id();

// The order of the members matters: alpha_value draws from rng, and alpha is made by ext_input,
// which uses b and inputs, so those must be initialised first.
struct ReducingTarget : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{21};
  FE alpha_value{F{rng() % F::ORDER}, F{rng() % F::ORDER}};
  ExtensionTarget alpha = ext_input(alpha_value);

  F random_f() { return F{rng() % F::ORDER}; }
  ExtensionTarget ext_input(const FE& v) {
    const ExtensionTarget t = b.new_virtual_extension_target();
    EXPECT_TRUE(inputs.set_extension_target(t, v).has_value());
    return t;
  }
  Target input(F v) {
    const Target t = b.new_virtual_target();
    EXPECT_TRUE(inputs.set_target(t, v).has_value());
    return t;
  }
  // Sums in ascending powers, with the first term unscaled: terms 3 and 5 at alpha = 2 give 3 + 5
  // * 2 = 13.
  FE reference(const std::vector<FE>& terms) const {
    FE acc = FE::ZERO, power = FE::ONE;
    for (const FE& t : terms) acc = acc + t * power, power = power * alpha_value;
    return acc;
  }
};

// (terms, reducing rows): both paths give sum term_i alpha^i.
TEST_F(ReducingTarget, ReduceAndReduceBaseMatchReference) {
  struct Case {
    size_t n, ext_rows, base_rows;
  };
  // Below 12 terms no reducing row is used. From there on the counts are n / 32 and n / 43 rounded
  // up: 44 terms need two rows of either kind, 70 need three extension rows but two base rows.
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {11, 0, 0}, {12, 1, 1}, {32, 1, 1}, {33, 2, 1}, {44, 2, 2}, {70, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CircuitBuilder fresh{CircuitConfig{}};
    // Each case gets an empty builder, so the row counts start at zero. The witness and alpha have
    // to be made anew, as their targets belonged to the builder swapped out.
    std::swap(b, fresh);
    inputs = varnak2::PartialWitness{};
    alpha = ext_input(alpha_value);

    std::vector<FE> ext_values, base_values;
    std::vector<ExtensionTarget> ext_terms;
    std::vector<Target> base_terms;
    for (size_t i = 0; i < c.n; ++i) {
      ext_values.emplace_back(random_f(), random_f());
      ext_terms.push_back(ext_input(ext_values.back()));
      // The one-argument form puts the value in component 0, which is what the base target
      // receives on the next line.
      base_values.emplace_back(random_f());
      base_terms.push_back(input(base_values.back()[0]));
    }
    ReducingFactorTarget factor(alpha);
    const ExtensionTarget r_ext = factor.reduce(ext_terms, b);
    const ExtensionTarget r_base = factor.reduce_base(base_terms, b);
    // Both calls add their n terms to the same factor, yet the second result still starts at power
    // 0: the count matters to shift alone.
    EXPECT_EQ(factor.count, 2 * c.n);
    EXPECT_EQ(rows_of(b, EXT_ROW_ID), c.ext_rows);
    EXPECT_EQ(rows_of(b, BASE_ROW_ID), c.base_rows);

    CircuitEvaluator eval(b, inputs);
    EXPECT_EQ(eval.ext(r_ext), reference(ext_values));
    EXPECT_EQ(eval.ext(r_base), reference(base_values));
    EXPECT_EQ(eval.ext(r_ext), varnak2::plonk::reduce_with_powers(ext_values, alpha_value));
    eval.expect_rows_satisfied();
  }
}

TEST_F(ReducingTarget, RowLayout) {
  // 12 terms: one row, 20 zero slots then terms 11, 10, ..., 0.
  std::vector<ExtensionTarget> terms;
  for (int i = 0; i < 12; ++i) terms.push_back(b.new_virtual_extension_target());
  // A row folds from its first slot to its last, so the terms go in reversed and term 0, in the
  // last slot, ends with power 0. The zeros come first, where they leave the accumulator at zero.
  ReducingFactorTarget factor(alpha);
  EXPECT_EQ(factor.reduce(terms, b), ExtensionTarget::from_range(0, 0, 2));
  // Returns the first target tied to the given wire, or a far-off wire that makes the comparison
  // fail. It captures b by reference, so after the swap below it searches the new builder.
  auto connected_to = [&](Target wire) {
    for (const auto& cc : b.copy_constraints())
      if (cc.pair.second == wire) return cc.pair.first;
    return Target::wire(999, 999);
  };
  EXPECT_EQ(connected_to(Target::wire(0, 2)), alpha[0]);
  EXPECT_EQ(connected_to(Target::wire(0, 4)), b.zero());
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(connected_to(Target::wire(0, 6 + 2 * i)), b.zero()) << i;
  // The zero slots were checked on component 0, the terms on component 1. For i = 0 this is wire
  // 47, tied to terms[11][1].
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(connected_to(Target::wire(0, 6 + 2 * (20 + i) + 1)), terms[11 - i][1]) << i;

  // 44 base terms: the first row holds 42 zeros and term 43; the second chains on it.
  CircuitBuilder c{CircuitConfig{}};
  std::swap(b, c);
  const std::vector<Target> base_terms = b.new_virtual_targets(44);
  ReducingFactorTarget f2(b.new_virtual_extension_target());
  f2.reduce_base(base_terms, b);
  EXPECT_EQ(connected_to(Target::wire(0, 6 + 41)), b.zero());
  EXPECT_EQ(connected_to(Target::wire(0, 6 + 42)), base_terms[43]);
  // Wire 4 is the old accumulator of the second row, fed by the output of the first.
  EXPECT_EQ(connected_to(Target::wire(1, 4)), Target::wire(0, 0));
  EXPECT_EQ(connected_to(Target::wire(1, 6)), base_terms[42]);

  // An empty list is the zero constant and leaves the count alone.
  ReducingFactorTarget f3(alpha);
  f3.count = 4;
  EXPECT_EQ(f3.reduce({}, b), b.zero_extension());
  EXPECT_EQ(f3.count, 4u);
}

TEST_F(ReducingTarget, ShiftUsesAndResetsTheCount) {
  std::vector<FE> v(8);
  std::vector<ExtensionTarget> t;
  // The assignment inside the call keeps the native value in v while the same value goes to the
  // target.
  for (FE& x : v) t.push_back(ext_input(x = FE(random_f(), random_f())));
  ReducingFactorTarget factor(alpha);
  factor.reduce(std::span(t).first(5), b);
  factor.reduce(std::span(t).subspan(5), b);
  EXPECT_EQ(factor.count, 8u);
  const FE x_value(random_f(), random_f());
  const ExtensionTarget x = ext_input(x_value);
  const ExtensionTarget shifted = factor.shift(x, b);
  EXPECT_EQ(factor.count, 0u);
  // The count is zero now, so this shift is by alpha^0 and must return x itself.
  const ExtensionTarget again = factor.shift(x, b);

  const size_t memo_before = b.extension_arithmetic_memo().size();
  factor.count = 3;
  const ExtensionTarget zero_shift = factor.shift(b.zero_extension(), b);
  EXPECT_EQ(factor.count, 0u);
  EXPECT_EQ(b.extension_arithmetic_memo().size(), memo_before);  // no exponentiation, product folds

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.ext(shifted), x_value * alpha_value.exp_u64(8));
  EXPECT_EQ(eval.ext(again), x_value);
  EXPECT_EQ(eval.ext(zero_shift), FE::ZERO);
}

TEST_F(ReducingTarget, EvalL0) {
  const ExtensionTarget x = ext_input(FE(F{2}));
  const ExtensionTarget x4 = ext_input(FE(F{16}));
  // The caller supplies x^n as well as x. For x = 2 and n = 4 the result is (16 - 1) / (4 * (2 -
  // 1)) = 15 / 4, a field quotient with no rounding.
  const ExtensionTarget l0 = varnak2::eval_l_0_circuit(b, 4, x, x4);
  const FE y(random_f(), random_f());
  const ExtensionTarget yt = ext_input(y);
  const ExtensionTarget y8 = ext_input(y.exp_u64(8));
  const ExtensionTarget l0y = varnak2::eval_l_0_circuit(b, 8, yt, y8);
  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.ext(l0), FE(F{15}) / FE(F{4}));
  EXPECT_EQ(eval.ext(l0y), (y.exp_u64(8) - FE::ONE) / (FE(F{8}) * (y - FE::ONE)));
  eval.expect_rows_satisfied();
}

}  // namespace

namespace {

// At x = 1 both x^n - 1 and n * (x - 1) are zero, and zero has no inverse. Building succeeds
// because it sees targets and no values; the generator for the quotient then cannot finish.
TEST(EvalL0AtOne, BuildsButTheWitnessCannotBeCompleted) {
  varnak2::CircuitBuilder b{varnak2::CircuitConfig{}};
  varnak2::PartialWitness in;
  const varnak2::ExtensionTarget x = b.new_virtual_extension_target();
  const varnak2::ExtensionTarget xn = b.new_virtual_extension_target();
  ASSERT_TRUE(in.set_extension_target(x, field::QuadraticExtension::ONE).has_value());
  ASSERT_TRUE(in.set_extension_target(xn, field::QuadraticExtension::ONE).has_value());
  const varnak2::ExtensionTarget l0 = varnak2::eval_l_0_circuit(b, 8, x, xn);
  circuit_eval::CircuitEvaluator eval(b, in);
  // Looks the target up with find, which reports a missing value as an empty optional.
  EXPECT_FALSE(eval.find(l0[0]).has_value());
  EXPECT_GT(eval.unfinished_generators(), 0u);
}

}  // namespace
