/*
 * Tests the circuit builder's quadratic-extension gadgets: single operations, products, powers,
 * division and the algebra built on them. The fixture can make operands that carry a recorded
 * witness value; a test then calls gadgets on the builder and checks the rows, copy constraints
 * and memo entries they leave behind. Where the computed value matters, a CircuitEvaluator is
 * built from the builder and the recorded inputs once the gadgets have run, and its results are
 * compared with native field arithmetic. The last test needs no circuit and pins the byte and text
 * forms of a generator.
 */
#include "varnak2/gadgets/arithmetic_extension.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/multiplication_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::ExtensionAlgebraTarget;
using varnak2::ExtensionTarget;
using varnak2::Target;

using F = GoldilocksField;
using FE = QuadraticExtension;

F f(uint64_t v) { return F::from_canonical_u64(v); }

// 10 and 13 are the operations that one row of each gate holds under the default CircuitConfig
// used by the fixture. Rows are looked up by this id text, so these numbers have to follow the
// config.
const std::string ARITH_EXT_ID = varnak2::ArithmeticExtensionGate(10).id();
const std::string MUL_EXT_ID = varnak2::MulExtensionGate(13).id();

struct ExtGadgets : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  // The fixed seed gives every run the same operands, so a failure can be reproduced.
  std::mt19937_64 rng{42};

  // Reducing modulo ORDER keeps both coordinates canonical.
  FE random_fe() { return FE(F{rng() % F::ORDER}, F{rng() % F::ORDER}); }
  // A non-constant operand with a known witness value.
  ExtensionTarget input(FE value) {
    // The builder sees no constant behind a virtual target, so an operation on it can only fold
    // through its other operands or its coefficients.
    const ExtensionTarget t = b.new_virtual_extension_target();
    EXPECT_TRUE(inputs.set_extension_target(t, value).has_value());
    return t;
  }
  ExtensionTarget input() { return input(random_fe()); }
};

TEST_F(ExtGadgets, FoldsWithoutRows) {
  const ExtensionTarget x = b.new_virtual_extension_target();
  const ExtensionTarget y = b.new_virtual_extension_target();
  const ExtensionTarget zero = b.zero_extension();
  const ExtensionTarget one = b.one_extension();

  // The operation is const_0 * x * y + const_1 * addend. With both coefficients zero the result is
  // the shared zero target, whatever the operands are.
  EXPECT_EQ(b.arithmetic_extension(F::ZERO, F::ZERO, x, y, x), zero);
  // p is a non-canonical zero.
  EXPECT_EQ(b.arithmetic_extension(F{F::ORDER}, F::ONE, x, y, y), y);
  // A constant-one factor, const_0 = 1 and a vanishing addend term leave just the other factor, so
  // x itself comes back. The next line checks the same with the factors swapped.
  EXPECT_EQ(b.arithmetic_extension(F::ONE, F::ZERO, one, x, y), x);
  EXPECT_EQ(b.arithmetic_extension(F::ONE, F::ZERO, x, one, y), x);
  EXPECT_EQ(b.arithmetic_extension(F::ZERO, F::ONE, x, y, y), y);
  // k0 * const_0 = 1: 2 * 1/2.
  const F half = f(2).inverse();
  EXPECT_EQ(b.arithmetic_extension(half, F::ZERO, b.constant_extension(FE(f(2))), x, y), x);

  // All operands constant: c0 * a * b + c1 * c with X^2 = 7.
  const FE ka(f(3), f(5)), kb(f(11), f(2)), kc(f(4), f(9));
  const ExtensionTarget folded = b.arithmetic_extension(f(6), f(10), b.constant_extension(ka),
                                                        b.constant_extension(kb), b.constant_extension(kc));
  const FE expected = ka * kb * f(6) + kc * f(10);
  // Worked by hand: (3 + 5X)(11 + 2X) = 33 + 70 + (6 + 55)X = 103 + 61X. Times 6 that is 618 +
  // 366X, and adding 10 * (4 + 9X) gives 658 + 456X. This checks the native arithmetic before it
  // is used to judge the fold.
  EXPECT_EQ(expected, FE(f(6 * (3 * 11 + 7 * 5 * 2) + 40), f(6 * (3 * 2 + 5 * 11) + 90)));
  EXPECT_EQ(b.target_as_constant_ext(folded), expected);

  EXPECT_EQ(b.row_count(), 0u);
  // A folded operation is not memoised either, so the memo size counts only operations that took a
  // gate slot. Later tests rely on that.
  EXPECT_TRUE(b.extension_arithmetic_memo().empty());
}

TEST_F(ExtGadgets, ZeroConst0WithOtherConst1TakesAGateSlot) {
  const ExtensionTarget x = b.new_virtual_extension_target();
  const ExtensionTarget y = b.new_virtual_extension_target();
  const ExtensionTarget a = b.new_virtual_extension_target();
  // The product is multiplied by zero, but the result 3 * a is no existing target, so no fold
  // applies. A fold would need const_1 to be 0 or 1 here.
  const ExtensionTarget out = b.arithmetic_extension(F::ZERO, f(3), x, y, a);
  ASSERT_EQ(b.row_count(), 1u);
  EXPECT_EQ(b.gate_instances()[0].gate_type.id(), ARITH_EXT_ID);
  EXPECT_EQ(b.gate_instances()[0].constants, (std::vector<F>{F::ZERO, f(3)}));
  // Slot 0 reads its operands from wires 0 to 5 and puts the result on wires 6 and 7.
  EXPECT_EQ(out, ExtensionTarget::from_range(0, 6, 8));
  // Two coordinates for each of three operands give six constraints. x and y are wired in too,
  // although const_0 is zero. The order below, operand first and wire second, is part of what is
  // checked.
  ASSERT_EQ(b.copy_constraints().size(), 6u);
  const Target expected_pairs[6][2] = {{x[0], Target::wire(0, 0)}, {x[1], Target::wire(0, 1)},
                                       {y[0], Target::wire(0, 2)}, {y[1], Target::wire(0, 3)},
                                       {a[0], Target::wire(0, 4)}, {a[1], Target::wire(0, 5)}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(b.copy_constraints()[i].pair.first, expected_pairs[i][0]);
    EXPECT_EQ(b.copy_constraints()[i].pair.second, expected_pairs[i][1]);
  }
}

TEST_F(ExtGadgets, MemoReuseAndOperandOrder) {
  const ExtensionTarget x = b.new_virtual_extension_target();
  const ExtensionTarget y = b.new_virtual_extension_target();
  const ExtensionTarget zero = b.zero_extension();
  const ExtensionTarget p1 = b.arithmetic_extension(f(2), f(5), x, y, zero);
  const ExtensionTarget p2 = b.arithmetic_extension(f(2), f(6), x, y, zero);
  // Products differing only in const_1 are different operations, both in the one
  // MulExtensionGate row with constants [2].
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1, ExtensionTarget::from_range(0, 4, 6));
  // A multiplication slot spans 6 wires, so the second one starts at wire 6 and has its output on
  // wires 10 and 11.
  EXPECT_EQ(p2, ExtensionTarget::from_range(0, 10, 12));
  EXPECT_EQ(b.gate_instances()[0].gate_type.id(), MUL_EXT_ID);
  EXPECT_EQ(b.gate_instances()[0].constants, (std::vector<F>{f(2)}));
  // Taken before the repeated calls, to show that a memo hit adds no wiring.
  const size_t constraints = b.copy_constraints().size();
  EXPECT_EQ(b.arithmetic_extension(f(2), f(5), x, y, zero), p1);
  // ORDER + 2 represents the same element as 2, so the memo has to compare field values and not
  // raw integers.
  EXPECT_EQ(b.arithmetic_extension(GoldilocksField{F::ORDER + 2}, f(5), x, y, zero), p1);
  EXPECT_EQ(b.copy_constraints().size(), constraints);
  // The memo does not treat multiplication as commutative: swapping x and y takes a new slot. That
  // makes the third entry, after the two that differ in const_1.
  EXPECT_NE(b.arithmetic_extension(f(2), f(5), y, x, zero), p1);
  EXPECT_EQ(b.extension_arithmetic_memo().size(), 3u);
  EXPECT_EQ(b.row_count(), 1u);
}

TEST_F(ExtGadgets, RowsFillByConstantsUnderTheStandardConfig) {
  // Each operand is a new target, so no call can hit the memo: 11 operations overflow one row of
  // 10 slots, and the 14 products below overflow one row of 13.
  for (int i = 0; i < 11; ++i) b.arithmetic_extension(F::ONE, F::ONE, input(), input(), input());
  for (int i = 0; i < 14; ++i) b.arithmetic_extension(F::ONE, F::ZERO, input(), input(), b.zero_extension());
  EXPECT_EQ(rows_of(b, ARITH_EXT_ID), 2u);
  EXPECT_EQ(rows_of(b, MUL_EXT_ID), 2u);
  // Row order: arith, arith (the 11th op), mul, mul (the 14th op).
  EXPECT_EQ(b.gate_instances()[1].gate_type.id(), ARITH_EXT_ID);
  EXPECT_EQ(b.gate_instances()[3].gate_type.id(), MUL_EXT_ID);

  CircuitEvaluator eval(b, inputs);
  // The free slots of the two second rows have no inputs until the build completes them.
  EXPECT_EQ(eval.unfinished_generators(), 9u + 12u);
  eval.expect_rows_satisfied();
}

TEST_F(ExtGadgets, MulManyAndExponentiation) {
  const FE xv = random_fe();
  const ExtensionTarget x = input(xv);
  EXPECT_EQ(b.mul_many_extension({}), b.one_extension());
  const ExtensionTarget single[] = {x};
  EXPECT_EQ(b.mul_many_extension(single), x);
  EXPECT_EQ(b.exp_u64_extension(x, 0), b.one_extension());
  EXPECT_EQ(b.exp_u64_extension(x, 1), x);
  // None of the trivial cases above took a row, so the memo of b is still empty when the four-term
  // product is counted below.
  EXPECT_EQ(b.row_count(), 0u);

  // Slots taken by each exponent on a fresh builder.
  for (const auto& [e, slots] : std::vector<std::pair<uint64_t, size_t>>{{2, 1}, {3, 2}, {4, 2}, {7, 4}, {10, 4}}) {
    // A new builder for each exponent starts the memo at zero, so its size is the cost of that one
    // power.
    CircuitBuilder fresh{CircuitConfig{}};
    varnak2::PartialWitness w;
    const ExtensionTarget t = fresh.new_virtual_extension_target();
    ASSERT_TRUE(w.set_extension_target(t, xv).has_value());
    const ExtensionTarget r = fresh.exp_u64_extension(t, e);
    // The cost is one squaring per bit after the top one, plus one product per further set bit.
    // For 10, binary 1010, that is 3 squarings and 1 product, 4 in all; for 7 it is 2 and 2.
    EXPECT_EQ(fresh.extension_arithmetic_memo().size(), slots) << "exponent " << e;
    CircuitEvaluator eval(fresh, w);
    EXPECT_EQ(eval.ext(r), xv.exp_u64(e)) << "exponent " << e;
  }

  const std::vector<ExtensionTarget> terms = {input(), input(), input(), input()};
  const ExtensionTarget prod = b.mul_many_extension(terms);
  EXPECT_EQ(b.extension_arithmetic_memo().size(), 3u);
  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.ext(prod), eval.ext(terms[0]) * eval.ext(terms[1]) * eval.ext(terms[2]) * eval.ext(terms[3]));
}

TEST_F(ExtGadgets, DivAddUsesAGeneratorAndTwoSlots) {
  const FE xv = random_fe(), yv = random_fe(), zv = random_fe();
  const ExtensionTarget x = input(xv), y = input(yv);
  const uint64_t n = b.virtual_target_count();
  // The inverse takes the next two virtual indices, before the constant 0 (n + 2) that
  // the gadget makes and that this zero addend names in advance.
  const Target zero_t = Target::virtual_target(n + 2);
  // The addend's target does not exist yet when the call is made. It only counts as a constant
  // zero because the gadget creates that constant before it handles the addend, so this pins the
  // order of allocation.
  const ExtensionTarget q = b.div_add_extension(x, y, ExtensionTarget{{zero_t, zero_t}});
  ASSERT_EQ(b.generators().size(), 1u);
  EXPECT_EQ(b.generators()[0]->id(), "QuotientGeneratorExtension");
  // The inverse is an ordinary virtual target filled in by the generator, not a builder constant.
  EXPECT_EQ(b.target_as_constant(Target::virtual_target(n)), std::nullopt);
  EXPECT_EQ(b.target_as_constant(Target::virtual_target(n + 2)), F::ZERO);
  // With a zero addend both operations of the gadget are plain products with const_0 = 1, so they
  // share one multiplication row.
  EXPECT_EQ(rows_of(b, MUL_EXT_ID), 1u);
  EXPECT_EQ(b.extension_arithmetic_memo().size(), 2u);
  EXPECT_EQ(b.gate_instances()[0].constants, (std::vector<F>{F::ONE}));

  const ExtensionTarget z = input(zv);
  // A non-constant addend cannot go into a multiplication slot, so this call also opens an
  // arithmetic row.
  const ExtensionTarget r = b.div_add_extension(x, y, z);
  EXPECT_EQ(rows_of(b, ARITH_EXT_ID), 1u);

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.ext(q), xv / yv);
  EXPECT_EQ(eval.ext(r), xv / yv + zv);
  eval.expect_rows_satisfied();
}

TEST_F(ExtGadgets, DivByZeroFailsTheGeneratorNotTheProcess) {
  const ExtensionTarget x = input();
  const ExtensionTarget y = input(FE::ZERO);
  const ExtensionTarget q = b.div_add_extension(x, y, b.zero_extension());
  CircuitEvaluator eval(b, inputs);
  EXPECT_FALSE(eval.find(q[0]).has_value());
  // A lower bound only, because unused slots in the row may count as unfinished as well.
  EXPECT_GE(eval.unfinished_generators(), 1u);

  const auto& g = dynamic_cast<const varnak2::SimpleGeneratorAdapter<varnak2::QuotientGeneratorExtension>&>(
      *b.generators()[0]);
  varnak2::GeneratedValues out;
  std::vector<size_t> reps(b.virtual_target_count());
  // The identity map makes every virtual target its own representative, so no copy constraint
  // merges values in this hand-made witness.
  std::iota(reps.begin(), reps.end(), size_t{0});
  varnak2::PartitionWitness w(1, 0, reps);
  for (const auto& [t, v] : inputs.values_by_target) ASSERT_TRUE(w.set_target(t, v).has_value());
  // Constants are loaded beside the inputs, so a lookup of either kind of target finds a value.
  for (const auto& [t, v] : b.target_constants()) ASSERT_TRUE(w.set_target(t, v).has_value());
  const auto r = g.inner.run_once(w, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "Tried to invert zero");
  // A failed run must leave no partial output behind.
  EXPECT_TRUE(out.empty());
}

TEST_F(ExtGadgets, AlgebraOperations) {
  const ExtensionAlgebra av(random_fe(), random_fe()), bv(random_fe(), random_fe()), cv(random_fe(), random_fe());
  const ExtensionAlgebraTarget a{{input(av[0]), input(av[1])}};
  const ExtensionAlgebraTarget bt{{input(bv[0]), input(bv[1])}};
  const ExtensionAlgebraTarget c{{input(cv[0]), input(cv[1])}};

  // Subtracting zero returns a's components themselves.
  const ExtensionAlgebraTarget zero = b.constant_ext_algebra(ExtensionAlgebra::ZERO);
  // The zero addend folds per component, so the same targets come back and no row is used.
  EXPECT_EQ(b.sub_ext_algebra(a, zero), a);
  EXPECT_EQ(b.row_count(), 0u);

  const ExtensionAlgebraTarget d = b.sub_ext_algebra(a, bt);
  const ExtensionAlgebraTarget m = b.mul_add_ext_algebra(a, bt, c);
  CircuitEvaluator eval(b, inputs);
  const ExtensionAlgebra dv = av - bv;
  const ExtensionAlgebra mv = av * bv + cv;
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(eval.ext(d[k]), dv[k]);
    EXPECT_EQ(eval.ext(m[k]), mv[k]);
  }
  eval.expect_rows_satisfied();
}

TEST(QuotientGeneratorExtensionTest, SerialisedFormAndDebugText) {
  const varnak2::QuotientGeneratorExtension g(ExtensionTarget{{Target::virtual_target(1), Target::virtual_target(2)}},
                                              ExtensionTarget::from_range(3, 4, 6),
                                              ExtensionTarget{{Target::virtual_target(7), Target::virtual_target(8)}});
  // Only numerator and denominator are dependencies; the quotient is what the generator produces.
  EXPECT_EQ(g.dependencies(), (std::vector<Target>{Target::virtual_target(1), Target::virtual_target(2),
                                                   Target::wire(3, 4), Target::wire(3, 5)}));
  util::ByteWriter w;
  g.serialize(w, varnak2::CommonCircuitData{});
  // Six targets: four virtual (9 bytes), two wires (17 bytes).
  ASSERT_EQ(w.bytes().size(), 4 * 9 + 2 * 17u);
  EXPECT_EQ(w.bytes()[0], 0);
  EXPECT_EQ(w.bytes()[1], 1);
  // The two virtual targets before it take 2 * 9 = 18 bytes, so the first wire starts here with
  // tag 1. Its row 3 follows at byte 19 and its column 4 eight bytes later, at 27, each with the
  // low byte first.
  EXPECT_EQ(w.bytes()[18], 1);
  EXPECT_EQ(w.bytes()[19], 3);
  EXPECT_EQ(w.bytes()[27], 4);

  const varnak2::PolynomialCoeffsExtTarget p{{ExtensionTarget{{Target::virtual_target(1), Target::virtual_target(2)}}}};
  EXPECT_EQ(p.to_debug_string(),
            "PolynomialCoeffsExtTarget([ExtensionTarget([VirtualTarget { index: 1 }, VirtualTarget { index: 2 }])])");
}

}  // namespace
