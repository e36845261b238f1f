/*
 * Checks the builder's base-field arithmetic gadgets in two ways: by the rows, slots and memo
 * entries they use, and by the values they give on concrete inputs. A value test creates input
 * targets, records their values in a partial witness, adds the gadgets and then passes builder and
 * witness to CircuitEvaluator, which reads targets back and checks the rows. Gadgets to be
 * evaluated therefore have to be added before the evaluator is made. Tests of folding and slot
 * layout compare targets directly and need no witness.
 */
#include "varnak2/gadgets/arithmetic.hpp"

#include <gtest/gtest.h>

#include <random>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/exponentiation.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;

using F = GoldilocksField;

F f(uint64_t v) { return F::from_canonical_u64(v); }

// Gate ids for the default configuration, with 20 operations per arithmetic row and 66 bits per
// exponentiation row. rows_of finds rows by id, so a configuration with other sizes needs other
// ids.
const std::string ARITH_ID = varnak2::ArithmeticGate(20).id();
const std::string EXP_ID = varnak2::ExponentiationGate(66).id();

struct BaseGadgets : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{7};

  F random_f() { return F{rng() % F::ORDER}; }
  // Creates the target and records its value together, so no input is left unassigned when the
  // evaluator runs. No gate constrains the target.
  Target input(F value) {
    const Target t = b.new_virtual_target();
    EXPECT_TRUE(inputs.set_target(t, value).has_value());
    return t;
  }
  Target input() { return input(random_f()); }
  // new_unsafe wraps the target without the builder and so adds no boolean constraint, which keeps
  // the row and memo counts free of side effects.
  BoolTarget bit(bool v) { return BoolTarget::new_unsafe(input(F::from_bool(v))); }
};

TEST_F(BaseGadgets, FoldsWithoutSlots) {
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  // arithmetic(c0, c1, m0, m1, a) stands for c0·m0·m1 + c1·a. With a zero factor and c1 = 1 it
  // hands back y itself, not a new target equal to it.
  EXPECT_EQ(b.arithmetic(F::ONE, F::ONE, b.zero(), x, y), y);
  EXPECT_EQ(b.arithmetic(f(3), f(4), b.constant(f(5)), b.constant(f(6)), b.constant(f(7))), b.constant(f(3 * 5 * 6 + 4 * 7)));
  const F c = f(9);
  // c·k = 1, so the product is x, and it must fold with the constant in either factor position.
  const Target k = b.constant(c.inverse());
  EXPECT_EQ(b.arithmetic(c, F::ZERO, k, x, y), x);
  EXPECT_EQ(b.arithmetic(c, F::ZERO, x, k, y), x);
  // not of a constant folds to a constant.
  EXPECT_EQ(b.not_(BoolTarget::new_unsafe(b.one())).target, b.zero());
  EXPECT_EQ(b.row_count(), 0u);
  EXPECT_TRUE(b.base_arithmetic_memo().empty());
}

TEST_F(BaseGadgets, SlotsMemoAndRows) {
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  const Target a = b.new_virtual_target();
  const Target out = b.arithmetic(f(2), f(3), x, y, a);
  // An operation takes four wires: two factors, the addend and the output. The first output is
  // thus wire 3 and the second wire 7.
  EXPECT_EQ(out, Target::wire(0, 3));
  EXPECT_EQ(b.arithmetic(f(2), f(3), x, y, a), out);
  // One copy constraint per operand. The repeated call came from the memo and added none.
  EXPECT_EQ(b.copy_constraints().size(), 3u);
  EXPECT_EQ(b.copy_constraints()[1].pair, (std::pair<Target, Target>{y, Target::wire(0, 1)}));
  // The memo compares operands in order, so swapping the factors takes a new slot although the
  // value is the same.
  EXPECT_EQ(b.arithmetic(f(2), f(3), y, x, a), Target::wire(0, 7));

  // 20 distinct (1, 1) operations fill one row; the 21st opens another, and (1, -1) has
  // its own row.
  CircuitBuilder fresh{CircuitConfig{}};
  const Target v = fresh.new_virtual_target();
  std::vector<Target> outs;
  for (int i = 0; i < 21; ++i) {
    // The fresh addend makes each operation distinct; otherwise the memo would return the first
    // slot 21 times.
    outs.push_back(fresh.arithmetic(F::ONE, F::ONE, v, v, fresh.new_virtual_target()));
    if (i == 0) fresh.arithmetic(F::ONE, F::NEG_ONE, v, v, v);
  }
  EXPECT_EQ(rows_of(fresh, ARITH_ID), 3u);
  // Slot 19 ends at wire 19·4 + 3 = 79. The (1, -1) operation took row 1 during the first pass, so
  // the 21st operation lands in row 2.
  EXPECT_EQ(outs[19], Target::wire(0, 79));
  EXPECT_EQ(outs[20], Target::wire(2, 3));
  EXPECT_EQ(fresh.gate_instances()[1].constants, (std::vector<F>{F::ONE, F::NEG_ONE}));
}

TEST_F(BaseGadgets, BooleanAndSumValues) {
  const F xv = random_f(), yv = random_f(), zv = random_f();
  const Target x = input(xv), y = input(yv), z = input(zv);
  const Target three[] = {x, y, z};
  const Target sum = b.add_many(three);
  EXPECT_EQ(b.add_many({}), b.zero());
  const Target single[] = {x};
  EXPECT_EQ(b.add_many(single), x);

  std::vector<std::array<Target, 2>> ors;
  for (int i = 0; i < 4; ++i) {
    // The two low bits of i run through all four input pairs, so the or is 0 for i = 0 alone.
    const BoolTarget p = bit(i & 1), q = bit(i & 2);
    ors.push_back({b.or_(p, q).target, b.not_(p).target});
  }

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(sum), xv + yv + zv);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(eval.value(ors[i][0]), F::from_bool(i != 0)) << i;
    EXPECT_EQ(eval.value(ors[i][1]), F::from_bool(!(i & 1))) << i;
  }
  eval.expect_rows_satisfied();
}

TEST_F(BaseGadgets, IsEqual) {
  const F xv = random_f(), yv = random_f();
  const Target x = input(xv), y = input(yv);
  const uint64_t n = b.virtual_target_count();
  const BoolTarget same = b.is_equal(x, x);
  // equal is made after the constant 0; inv after the constant 1.
  EXPECT_EQ(same.target, Target::virtual_target(n + 1));
  const BoolTarget different = b.is_equal(x, y);
  ASSERT_EQ(b.generators().size(), 2u);
  EXPECT_EQ(b.generators()[0]->id(), "EqualityGenerator");

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(same.target), F::ONE);
  // A zero difference has no inverse, so the generator supplies 0 here.
  EXPECT_EQ(eval.value(Target::virtual_target(n + 3)), F::ZERO);  // inv of x == x
  EXPECT_EQ(eval.value(different.target), F::ZERO);
  // The constants exist by now, so the second comparison allocates just its equal at n + 4 and its
  // inv at n + 5.
  EXPECT_EQ(eval.value(Target::virtual_target(n + 5)), (xv - yv).inverse());
  eval.expect_rows_satisfied();

  const varnak2::EqualityGenerator g(x, y, same.target, Target::wire(1, 2));
  util::ByteWriter w;
  g.serialize(w, varnak2::CommonCircuitData{});
  // Three virtual targets take 9 bytes each and the wire target 17, 44 in all.
  EXPECT_EQ(w.bytes().size(), 3 * 9 + 17u);
  EXPECT_EQ(g.dependencies(), (std::vector<Target>{x, y}));
}

TEST_F(BaseGadgets, DivisionAndInverse) {
  const F xv = random_f(), yv = random_f();
  const Target x = input(xv), y = input(yv);
  const Target q = b.div(x, y);
  const Target inv = b.inverse(y);
  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(q), xv / yv);
  EXPECT_EQ(eval.value(inv), yv.inverse());
  eval.expect_rows_satisfied();
}

TEST_F(BaseGadgets, Exponentiation) {
  const F base = random_f();
  const Target x = input(base);
  // Even the exponent 0 takes a row of its own.
  const Target p0 = b.exp_u64(x, 0);
  EXPECT_EQ(rows_of(b, EXP_ID), 1u);
  const Target p = b.exp_u64(x, 0xDEADBEEFCAFEULL);
  EXPECT_EQ(rows_of(b, EXP_ID), 2u);
  // An exponent target split into bits in the circuit.
  const Target exponent = input(f(0xBEEF));
  // The exponent must fit the bit count given: 0xBEEF is below 2^16.
  const Target pe = b.exp(x, exponent, 16);
  EXPECT_EQ(rows_of(b, EXP_ID), 3u);

  const std::vector<BoolTarget> bits20 = {bit(1), bit(0), bit(1), bit(1), bit(0), bit(0), bit(1), bit(0), bit(1), bit(1),
                                          bit(1), bit(1), bit(0), bit(0), bit(1), bit(0), bit(1), bit(0), bit(0), bit(1)};
  const size_t memo_before = b.base_arithmetic_memo().size();
  const Target c20 = b.exp_from_bits_const_base(f(3), bits20);
  // Up to 20 bits, one row's worth of arithmetic operations, the power is built with one operation
  // per bit: acc·(base^(2^i) - 1)·bit + acc. The 21st bit switches to an exponentiation row.
  EXPECT_EQ(b.base_arithmetic_memo().size(), memo_before + 20);
  EXPECT_EQ(rows_of(b, EXP_ID), 3u);
  std::vector<BoolTarget> bits21 = bits20;
  bits21.push_back(bit(1));
  const Target c21 = b.exp_from_bits_const_base(f(3), bits21);
  EXPECT_EQ(rows_of(b, EXP_ID), 4u);
  // base^(2^i) - 1 = 0 folds: 1 to any power.
  const size_t memo = b.base_arithmetic_memo().size();
  EXPECT_EQ(b.exp_from_bits_const_base(F::ONE, bits20), b.one());
  EXPECT_EQ(b.base_arithmetic_memo().size(), memo);

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(p0), F::ONE);
  EXPECT_EQ(eval.value(p), base.exp_u64(0xDEADBEEFCAFEULL));
  EXPECT_EQ(eval.value(pe), base.exp_u64(0xBEEF));
  uint64_t e20 = 0;
  // Bits are least significant first, so bit i weighs 2^i; the extra bit of bits21 adds 2^20.
  for (size_t i = 0; i < bits20.size(); ++i) e20 |= uint64_t{eval.value(bits20[i].target).to_canonical_u64()} << i;
  EXPECT_EQ(eval.value(c20), f(3).exp_u64(e20));
  EXPECT_EQ(eval.value(c21), f(3).exp_u64(e20 | (uint64_t{1} << 20)));
  eval.expect_rows_satisfied();

  // One bit more than the gate's 66.
  const std::vector<BoolTarget> too_many(67, bits20[0]);
  EXPECT_DEATH(b.exp_from_bits(x, too_many), "more bits than the exponentiation gate holds");
}

TEST(BaseGadgetsExtensionRoute, WithoutTheBaseGateArithmeticUsesExtensionRows) {
  CircuitConfig config;
  config.use_base_arithmetic_gate = false;
  CircuitBuilder b(config);
  // An extension operation needs twice the wires of a base one, so 10 fit where 20 did.
  EXPECT_EQ(b.arithmetic_ops_per_row(), 10u);
  varnak2::PartialWitness inputs;
  const Target x = b.new_virtual_target(), y = b.new_virtual_target(), a = b.new_virtual_target();
  ASSERT_TRUE(inputs.set_target(x, f(3)).has_value());
  ASSERT_TRUE(inputs.set_target(y, f(4)).has_value());
  ASSERT_TRUE(inputs.set_target(a, f(5)).has_value());
  const Target out = b.arithmetic(f(2), f(7), x, y, a);
  EXPECT_TRUE(b.base_arithmetic_memo().empty());
  EXPECT_EQ(b.extension_arithmetic_memo().size(), 1u);
  EXPECT_EQ(rows_of(b, varnak2::ArithmeticExtensionGate(10).id()), 1u);
  EXPECT_EQ(rows_of(b, ARITH_ID), 0u);
  CircuitEvaluator eval(b, inputs);
  // 2·3·4 + 7·5 = 59, the same value the base gate would give; the result target is still a
  // base-field one.
  EXPECT_EQ(eval.value(out), f(2 * 3 * 4 + 7 * 5));
}

}  // namespace
