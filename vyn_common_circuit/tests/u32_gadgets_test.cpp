// The 32-bit, bitwise, range-check and list-comparison gadgets: one table of cases
// proven through a real circuit, then how they share rows, fold constants and fail.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace {

using namespace vyn_common_circuit::u32::gadgets;
using namespace vyn_common_circuit::u32::gates;
using circuit_eval::rows_of;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;

using F = GoldilocksField;
// Both the largest 32-bit operand and the mask that picks the low half of a 64-bit value.
constexpr uint64_t U32_MAX = 0xFFFFFFFFULL;

// A builder with the default configuration, paired with the witness that feeds it. Targets belong
// to the builder that made them, so the two are kept together and a test that needs a clean start
// makes another one.
struct Circuit {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;

  // Returns an operand the builder sees as a variable, so no gadget can fold it. The value goes in
  // without a range check, which lets the failure tests pass 2^32 or p - 1 under the U32Target
  // type.
  U32Target in(uint64_t v) {
    const Target t = b.new_virtual_target();
    EXPECT_TRUE(inputs.set_target(t, F{v}).has_value());
    return U32Target{t};
  }
};

// Every test gets its own builder, so row counts and wire positions start from zero and can be
// checked as absolute numbers.
struct Gadgets : ::testing::Test, Circuit {
  // (result, expected value, case name)
  std::vector<std::tuple<Target, uint64_t, std::string>> checks;

  void expect(Target t, uint64_t v, std::string name) { checks.emplace_back(t, v, std::move(name)); }
  void expect(U32Target t, uint64_t v, std::string name) { expect(t.target, v, std::move(name)); }
};

// The longest text is "0x", sixteen digits and the terminator, 19 bytes, which fits the buffer.
// Zero prints as plain "0", since the # flag adds no prefix to it.
std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
  return buf;
}

// All the gadgets go into one circuit, so the costly build and proof run once. The evaluator pass
// comes first because it can name the case that is wrong, while a failed proof speaks for the
// whole circuit.
TEST_F(Gadgets, TableProvesThroughARealCircuit) {
  struct Mul {
    uint64_t x, y, z;
  };
  for (const Mul& m : {Mul{U32_MAX, U32_MAX, U32_MAX}, Mul{0x10000, 0x10000, 5}, Mul{2, 3, 7}, Mul{0, 0, 0},
                       Mul{0x12345678, 0x9abcdef0, 0x0fedcba9}}) {
    const auto [lo, hi] = mul_add_u32(b, in(m.x), in(m.y), in(m.z));
    // The largest case is (2^32 - 1)^2 + (2^32 - 1) = 2^64 - 2^32, which is p - 1. A multiply-add
    // of 32-bit operands therefore never wraps in the field, and its halves here are 0 and 2^32 -
    // 1.
    const unsigned __int128 v = (unsigned __int128)m.x * m.y + m.z;
    expect(lo, uint64_t(v) & U32_MAX, "mul_add low " + hex(m.x));
    expect(hi, uint64_t(v >> 32), "mul_add high " + hex(m.x));
  }
  struct Sub {
    uint64_t x, y, borrow, res, out;
  };
  // A negative difference gains 2^32 and sets the borrow: 5 - 7 = -2 gives 0xfffffffe with borrow
  // 1. In the third case the incoming borrow alone causes the wrap, 0 - 0 - 1.
  for (const Sub& s : {Sub{5, 7, 0, 0xfffffffe, 1}, Sub{U32_MAX, 0x12345678, 0, 0xedcba987, 0},
                       Sub{0, 0, 1, U32_MAX, 1}, Sub{9, 4, 1, 4, 0}}) {
    const auto [res, out] = sub_u32(b, in(s.x), in(s.y), in(s.borrow));
    expect(res, s.res, "sub " + hex(s.x) + " - " + hex(s.y));
    expect(out, s.out, "sub borrow " + hex(s.x) + " - " + hex(s.y));
  }
  expect(u32_reverse_endian(b, in(0x12345678)), 0x78563412, "reverse 0x12345678");
  expect(u32_reverse_endian(b, in(0xff)), 0xff000000, "reverse 0xff");
  struct Bits {
    uint64_t a, b, and_, xor_;
  };
  // With 3 = 011 and 5 = 101 the AND is 001 and the XOR is 110. Equal operands and a zero operand
  // cover the cases where one of the two results must vanish.
  for (const Bits& c :
       {Bits{0x12345678, 0x0f0f0f0f, 0x02040608, 0x1d3b5977}, Bits{0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 0},
        Bits{0xdeadbeef, 0, 0, 0xdeadbeef}, Bits{U32_MAX, U32_MAX, U32_MAX, 0}, Bits{3, 5, 1, 6}, Bits{0, 0, 0, 0},
        Bits{0xffff, 0x1, 1, 0xfffe}}) {
    const auto [a, x] = and_xor_u32_to_u32(b, in(c.a), in(c.b));
    expect(a, c.and_, "and " + hex(c.a) + " " + hex(c.b));
    expect(x, c.xor_, "xor " + hex(c.a) + " " + hex(c.b));
  }
  struct Shift {
    uint64_t x;
    uint8_t n;
    uint64_t lsh, rsh;
  };
  // The two directions differ at multiples of 32. A left shift takes its count modulo 32, so 32
  // and 64 return x unchanged. A right shift by 32 or 64 gives 0, although 33 acts like 1, and
  // only a count of 0 gives x back.
  for (const Shift& s : {Shift{0x80000001, 1, 2, 0x40000000}, Shift{0x12345678, 0, 0x12345678, 0x12345678},
                         Shift{U32_MAX, 31, 0x80000000, 1}, Shift{0x12345678, 32, 0x12345678, 0},
                         Shift{0x12345678, 33, 0x2468acf0, 0x091a2b3c}, Shift{0x12345678, 64, 0x12345678, 0},
                         Shift{0x12345678, 4, 0x23456780, 0x01234567}}) {
    const U32Target x = in(s.x);
    expect(lsh_u32(b, x, s.n), s.lsh, "lsh " + hex(s.x) + " " + std::to_string(s.n));
    expect(rsh_u32(b, x, s.n), s.rsh, "rsh " + hex(s.x) + " " + std::to_string(s.n));
  }
  // NOT is 2^32 - 1 minus the operand, so no borrow can arise: 0xffffffff - 0x12345678 =
  // 0xedcba987.
  expect(not_u32(b, in(0)), U32_MAX, "not 0");
  expect(not_u32(b, in(0x12345678)), 0xedcba987, "not 0x12345678");
  struct Lte {
    std::vector<uint64_t> a, b;
    size_t bits;
    uint64_t le;
  };
  // Limbs run from least to most significant: {0, 1} stands for 2^32 and is above {5, 0}. Equal
  // lists count as less or equal, and so do two empty ones. The 31-bit cases still take full
  // 32-bit values, because 31 bits round up to 16 chunks of 2 bits.
  for (const Lte& c : {Lte{{5}, {3}, 32, 0}, Lte{{3}, {5}, 32, 1}, Lte{{7}, {7}, 32, 1}, Lte{{0, 1}, {5, 0}, 32, 0},
                       Lte{{5, 0}, {0, 1}, 32, 1}, Lte{{9, 1}, {3, 1}, 32, 0}, Lte{{3, 1}, {9, 1}, 32, 1},
                       Lte{{U32_MAX}, {U32_MAX - 1}, 31, 0}, Lte{{U32_MAX - 1}, {U32_MAX}, 31, 1},
                       Lte{{0xfffe}, {0xffff}, 16, 1}, Lte{{0xffff}, {0xfffe}, 16, 0},
                       Lte{{0, 0, 7}, {U32_MAX, U32_MAX, 6}, 32, 0}, Lte{{1}, {0}, 1, 0}, Lte{{}, {}, 32, 1}}) {
    std::vector<Target> a, bb;
    for (uint64_t v : c.a) a.push_back(in(v).target);
    for (uint64_t v : c.b) bb.push_back(in(v).target);
    std::string name = "lte bits ";
    name += std::to_string(c.bits);
    for (uint64_t v : c.a) {
      name += ' ';
      name += hex(v);
    }
    expect(list_lte_circuit(b, a, bb, c.bits).target, c.le, name);
  }
  // A range check returns nothing to compare, so these calls are tested through the row check and
  // the proof below. The empty list must also leave a circuit that proves.
  range_check_u32_circuit(b, {in(0), in(U32_MAX), in(0x12345678), in(1), in(2), in(3), in(0x80000000)});
  range_check_u32_circuit(b, {});

  {
    circuit_eval::CircuitEvaluator eval(b, inputs);
    for (const auto& [t, v, name] : checks) EXPECT_EQ(eval.value(t), F{v}) << name;
    eval.expect_rows_satisfied();
  }
  // Ties each result to its expected value, so the proof now covers the table too: one wrong
  // result would leave the circuit unsatisfiable. This has to happen before build, which takes the
  // constraints as they stand.
  for (const auto& [t, v, name] : checks) b.connect(t, b.constant(F{v}));
  // Fixed seeds here and for the prover make a failure repeatable.
  const varnak2::CircuitData data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
  varnak2::SeededRandomSource rng(2);
  const auto proof = varnak2::prove(data, inputs, &rng);
  // Must stop the test on failure, since the next line dereferences the proof.
  ASSERT_TRUE(proof.has_value()) << proof.error().what();
  EXPECT_TRUE(varnak2::verify_standard_proof(*proof, data.verifier_data, data.common_data).has_value());
}

// Out-of-range operands leave the circuit unsatisfiable: no proof.
TEST_F(Gadgets, OutOfRangeOperandsDoNotProve) {
  // The callback adds one gadget to a circuit it is given. Gadget results are dropped, because
  // only the constraints they leave behind matter here.
  struct Case {
    std::string name;
    std::function<void(Circuit&, U32Target)> use;
  };
  const Case cases[] = {
      {"range check", [](Circuit& g, U32Target x) { range_check_u32_circuit(g.b, {x}); }},
      {"interleave", [](Circuit& g, U32Target x) { (void)interleave_u32(g.b, x); }},
      {"and_xor", [](Circuit& g, U32Target x) { (void)and_xor_u32_to_u32(g.b, x, g.in(1)); }},
      {"lte", [](Circuit& g, U32Target x) { (void)list_lte_circuit(g.b, {x.target}, {g.in(3).target}, 32); }},
      {"reverse", [](Circuit& g, U32Target x) { (void)u32_reverse_endian(g.b, x); }},
  };
  // 2^32 is the first value out of range and p - 1 = 0xffffffff00000000 the last field element.
  // Both have a low half of 0, so a gadget that merely cut off the high bits would take them for
  // 0.
  for (const Case& c : cases)
    for (uint64_t bad : {uint64_t{1} << 32, F::ORDER - 1}) {
      SCOPED_TRACE(c.name + " " + hex(bad));
      // A new circuit for each pair, since one bad operand makes everything built with it
      // unprovable and would hide a gadget that lets its own through.
      Circuit g;
      c.use(g, g.in(bad));
      const varnak2::CircuitData data = g.b.build(std::make_shared<varnak2::SeededRandomSource>(1));
      varnak2::SeededRandomSource rng(2);
      EXPECT_FALSE(varnak2::prove(data, g.inputs, &rng).has_value());
    }
}

// A default row holds three multiply-adds of 6 leading wires each, so operation i starts at wire
// 6i and the fourth call opens row 1. Outputs sit at offsets 3 (low) and 4 (high).
TEST_F(Gadgets, MulAddSharesRowsThroughSlots) {
  const U32ArithmeticGate gate = U32ArithmeticGate::new_from_config(b.config());
  std::vector<std::pair<U32Target, U32Target>> outs;
  for (int i = 0; i < 4; ++i) outs.push_back(mul_add_u32(b, in(i), in(i + 1), in(i + 2)));
  EXPECT_EQ(rows_of(b, gate.id()), 2u);
  EXPECT_EQ(b.row_count(), 2u);
  EXPECT_EQ(outs[3].first.target, Target::wire(1, 3));
  EXPECT_EQ(outs[3].second.target, Target::wire(1, 4));
  EXPECT_EQ(outs[2].first.target, Target::wire(0, 6 * 2 + 3));
  const auto& slot = b.open_slots().at(varnak2::GateRef::make<U32ArithmeticGate>(gate));
  // The pair is the row being filled and its next free operation. The key is empty because this
  // gate has no constants to group rows by.
  EXPECT_EQ(slot.current_slot.at({}), (std::pair<size_t, size_t>{1, 1}));
  // x, y, z of the fourth call went to wires 0, 1, 2 of row 1, in that order.
  const auto& cc = b.copy_constraints();
  EXPECT_EQ(cc[cc.size() - 3].pair.first, Target::wire(1, 0));
  EXPECT_EQ(cc[cc.size() - 1].pair.first, Target::wire(1, 2));

  // Seven subtractions: one full row of six and one more.
  for (int i = 0; i < 7; ++i) (void)sub_u32(b, in(9), in(i), in(0));
  EXPECT_EQ(rows_of(b, U32SubtractionGate::new_from_config(b.config()).id()), 2u);
}

TEST_F(Gadgets, ConstantsFoldWithoutRows) {
  const U32Target m{b.constant(F{U32_MAX})};
  // The same largest case as in the table, now on constants: 2^64 - 2^32 folds to low 0 and high
  // 2^32 - 1.
  const auto [lo, hi] = mul_add_u32(b, m, m, m);
  EXPECT_EQ(b.target_as_constant(lo.target), F::ZERO);
  EXPECT_EQ(b.target_as_constant(hi.target), F{U32_MAX});
  const U32Target x{b.constant(F{0x80000001})};
  // The top bit of 0x80000001 falls off the left end, leaving 2 rather than 2^32 + 2.
  EXPECT_EQ(b.target_as_constant(lsh_u32(b, x, 1).target), F{2});
  EXPECT_EQ(b.target_as_constant(rsh_u32(b, x, 1).target), F{0x40000000});
  // Reading back a constant does not show that no gate was used, so the row count is checked as
  // well.
  EXPECT_EQ(b.row_count(), 0u);
  // One non-constant operand takes a gate operation.
  (void)mul_add_u32(b, U32Target{b.constant(F{2})}, U32Target{b.constant(F{3})}, in(7));
  EXPECT_EQ(b.row_count(), 1u);
  // NOT and the bitwise gadgets never fold.
  (void)not_u32(b, x);
  (void)and_xor_u32_to_u32(b, x, x);
  EXPECT_EQ(rows_of(b, U32SubtractionGate::new_from_config(b.config()).id()), 1u);
  // The two operands use two of the three interleave operations in a row, even though both are the
  // same constant.
  EXPECT_EQ(rows_of(b, U32InterleaveGate::new_from_config(b.config()).id()), 1u);
}

// A constant of 2^32 or more is no 32-bit operand: it folds to no product reduced modulo p
// (p - 1 + 1 would give 0) and nothing proves.
TEST(WideConstants, NeitherFoldNorProve) {
  // The wide value is x in the first two cases and z in the third. (2^32 + 5) * 1 would split
  // neatly into low 5 and high 1, so it has to be turned down for its operand and not for its
  // result.
  const std::tuple<uint64_t, uint64_t, uint64_t> cases[] = {
      {F::ORDER - 1, 1, 1}, {(uint64_t{1} << 32) + 5, 1, 0}, {1, 1, uint64_t{1} << 32}};
  for (const auto& [x, y, z] : cases) {
    SCOPED_TRACE(hex(x) + " " + hex(y) + " " + hex(z));
    Circuit g;
    const auto c = [&](uint64_t v) { return U32Target{g.b.constant(F{v})}; };
    const auto [lo, hi] = mul_add_u32(g.b, c(x), c(y), c(z));
    EXPECT_FALSE(g.b.target_as_constant(lo.target).has_value());
    EXPECT_FALSE(g.b.target_as_constant(hi.target).has_value());
    const varnak2::CircuitData data = g.b.build(std::make_shared<varnak2::SeededRandomSource>(1));
    varnak2::SeededRandomSource rng(2);
    // The witness is empty because all operands are constants, so a missing input cannot be the
    // reason for the failure.
    EXPECT_FALSE(varnak2::prove(data, g.inputs, &rng).has_value());
  }
}

TEST_F(Gadgets, RightShiftByZeroIsTheSameTarget) {
  const U32Target x = in(5);
  // Counts taken before the call, to show that the shift adds neither a constraint nor a target.
  const size_t constraints = b.copy_constraints().size();
  const uint64_t virtuals = b.virtual_target_count();
  EXPECT_EQ(rsh_u32(b, x, 0), x);
  EXPECT_EQ(b.copy_constraints().size(), constraints);
  EXPECT_EQ(b.virtual_target_count(), virtuals);
  EXPECT_EQ(b.row_count(), 0u);
  // A left shift by zero still multiplies by one in a gate.
  EXPECT_NE(lsh_u32(b, x, 0), x);
  EXPECT_EQ(b.row_count(), 1u);
}

TEST_F(Gadgets, BitwiseSlots) {
  const CircuitConfig& cfg = b.config();
  const std::string inter = U32InterleaveGate::new_from_config(cfg).id();
  const std::string uninter = UninterleaveToU32Gate::new_from_config(cfg).id();
  for (int i = 0; i < 3; ++i) (void)interleave_u32(b, in(i));
  EXPECT_EQ(rows_of(b, inter), 1u);
  (void)and_xor_u32_to_u32(b, in(1), in(2));
  // Three interleaves filled the first row, so the two that and_xor needs open a second one. Their
  // sum then goes through a single uninterleave operation.
  EXPECT_EQ(rows_of(b, inter), 2u);
  EXPECT_EQ(rows_of(b, uninter), 1u);
  const auto& slot =
      b.open_slots().at(varnak2::GateRef::make<UninterleaveToU32Gate>(UninterleaveToU32Gate::new_from_config(cfg)));
  // The gate's row depends on the order in which rows were opened, so it is looked up by id
  // instead of written as a number.
  size_t row = 0;
  while (b.gate_instances()[row].gate_type.id() != uninter) ++row;
  EXPECT_EQ(slot.current_slot.at({}), (std::pair<size_t, size_t>{row, 1}));
}

TEST_F(Gadgets, ComparisonAndRangeCheckRows) {
  // Created first so that the empty comparison can be checked to return this very target, not just
  // an equal value.
  const Target one = b.one();
  EXPECT_EQ(list_lte_circuit(b, {}, {}, 32).target, one);
  EXPECT_EQ(b.row_count(), 0u);
  (void)list_lte_circuit(b, {in(5).target}, {in(3).target}, 32);
  EXPECT_EQ(rows_of(b, ComparisonGate(32, 16).id()), 2u);
  (void)list_lte_circuit(b, {in(5).target}, {in(3).target}, 31);
  // 31 bits also need 16 chunks, but the bit count is part of the gate's id, so these rows are
  // counted apart from the 32-bit ones.
  EXPECT_EQ(rows_of(b, ComparisonGate(31, 16).id()), 2u);

  // Seven is the most a default row holds: a value takes 17 wires, itself and 16 limbs, so seven
  // use 119 of 135 and eight would need 136.
  const std::vector<U32Target> values = {in(1), in(2), in(3), in(4), in(5), in(6), in(7)};
  const size_t before = b.row_count();
  range_check_u32_circuit(b, values);
  EXPECT_EQ(b.row_count(), before + 1);
  EXPECT_EQ(b.gate_instances().back().gate_type.id(), U32RangeCheckGate(7).id());
  const auto& cc = b.copy_constraints();
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(cc[cc.size() - 7 + i].pair, (std::pair<Target, Target>{Target::wire(before, i), values[i].target}));
  range_check_u32_circuit(b, {});
  // An empty list still adds a row, for a gate of zero limbs.
  EXPECT_EQ(b.gate_instances().back().gate_type.id(), U32RangeCheckGate(0).id());
}

TEST_F(Gadgets, FatalMisuse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)list_lte_circuit(b, {in(1).target, in(2).target}, {in(1).target, in(2).target, in(3).target}, 32),
               "Comparison must be between same number of inputs and outputs: left 2, right 3");
  EXPECT_DEATH((void)list_lte_circuit(b, {in(1).target}, {in(1).target}, 0), "divide by zero");
  // 51 bits make 26 chunks, and the gate needs 4 + 5 * 26 + 3 = 137 wires. 50 bits, with 25
  // chunks, would need 132 and fit.
  EXPECT_DEATH(
      (void)list_lte_circuit(b, {in(1).target}, {in(1).target}, 51),
      "ComparisonGate \\{ num_bits: 51, num_chunks: 26.*requires 137 wires, but our CircuitConfig has only 135");
  std::vector<U32Target> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(in(i));
  EXPECT_DEATH(range_check_u32_circuit(b, eight),
               "U32RangeCheckGate \\{ num_input_limbs: 8.*requires 136 wires, but our CircuitConfig has only 135");
  // A 136-wire configuration holds eight.
  CircuitConfig wide;
  wide.num_wires = 136;
  // The targets below come from this builder, since those made by in() belong to the fixture's
  // own.
  CircuitBuilder b136(wide);
  std::vector<U32Target> eight_v;
  for (int i = 0; i < 8; ++i) eight_v.push_back(U32Target{b136.new_virtual_target()});
  range_check_u32_circuit(b136, eight_v);
  EXPECT_EQ(b136.row_count(), 1u);
}

}  // namespace
