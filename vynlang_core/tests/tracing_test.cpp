/*
 * Follows a tracing context as it turns operations into references: constants are folded, some
 * identities return an operand, and the rest become shared nodes. Refusals come back as error
 * values with exact messages. Conditional blocks keep a current condition that later assertions
 * are combined with, so the order of opening, switching and closing blocks decides what is
 * recorded. Node counts and operation codes reveal whether a call was folded or recorded.
 */
#include <gtest/gtest.h>

#include "vynlang_core/exec_context.hpp"

using namespace vynlang_core;

namespace {
constexpr std::uint64_t P = GOLDILOCKS_ORDER;
SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }
SymFeltRef u32(std::uint64_t v) { return make_inline_ref(ZVKOpType::ConstantU32, v); }
ZVKOpType op_of(const SymFeltRef& r) { return ref_op_type(r).value(); }
}  // namespace

TEST(Tracing, FoldingAndSimplification) {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input();
  EXPECT_EQ(ctx.op_add(felt(2), felt(3)).value(), felt(5));
  EXPECT_EQ(ctx.op_add(x, felt(0)).value(), x);
  // Has to run before the next line, which records the first node.
  EXPECT_EQ(ctx.nodes().size(), 0u);
  // Adding zero is simplified on the right side alone; 0 + x still makes an Add node.
  // Multiplication by zero folds on both sides.
  EXPECT_EQ(op_of(ctx.op_add(felt(0), x).value()), ZVKOpType::Add);
  EXPECT_EQ(ctx.op_mul(x, felt(0)).value(), felt(0));
  EXPECT_EQ(ctx.op_mul(felt(0), x).value(), felt(0));
  EXPECT_EQ(ctx.op_sub(felt(0), felt(1)).value(), felt(P - 1));
  // Comparing two 32-bit constants gives a field constant, not a 32-bit or boolean one.
  EXPECT_EQ(ctx.try_op_lt(u32(3), u32(5)).value(), felt(1));
  EXPECT_EQ(ctx.op_neq(felt(4), felt(4)).value(), felt(0));
  // A 32-bit constant is not folded by the field recorder.
  EXPECT_EQ(op_of(ctx.op_add(u32(1), felt(1)).value()), ZVKOpType::Add);
  EXPECT_EQ(ctx.op_bool_and(SymFeltRef::boolean(true), felt(1)), felt(1));
  EXPECT_EQ(ctx.op_u32_shl(u32(1), u32(31)).value(), u32(1u << 31));
  // A constant shift distance or power selects an operation of its own, even though the other
  // operand is an input.
  EXPECT_EQ(op_of(ctx.op_u32_shl(x, u32(3)).value()), ZVKOpType::U32ShiftLeftConstantBitDistance);
  EXPECT_EQ(op_of(ctx.op_exp(x, u32(3)).value()), ZVKOpType::ExpConstantPower);
  EXPECT_EQ(ctx.op_neg(felt(0)).value(), felt(0));
}

TEST(Tracing, RefusalsAreErrorValues) {
  VExecContext ctx;
  struct Case { ZVKResult<SymFeltRef> r; std::string msg; };
  // The braced list is evaluated from top to bottom on one context. Two 32-bit constants take the
  // checked u32 path: 0xFFFFFFFF + 1 and 3 - 5 leave the range and are refused, unlike the
  // wrapping fold of U32Sub. An operand of 2^32 is refused before the addition, with a message
  // that tells the left side from the right.
  const Case cases[] = {
      {ctx.op_add(u32(0xFFFFFFFF), u32(1)), "u32 op `ZVKOpType::U32Add` overflow"},
      {ctx.op_sub(u32(3), u32(5)), "u32 op `ZVKOpType::U32Sub` overflow"},
      {ctx.op_u32_exp(u32(2), u32(40)), "u32 op `ZVKOpType::U32Exp` overflow"},
      {ctx.op_u32_exp(u32(2), u32(64)), "u32 op `ZVKOpType::U32Exp` overflow"},
      {ctx.op_add(u32(1ull << 32), u32(1)), "assertion failed: a_val <= 0xffffffffu64"},
      {ctx.op_add(u32(1), u32(1ull << 32)), "assertion failed: b_val <= 0xffffffffu64"},
      {ctx.op_div(felt(1), felt(0)), "Tried to invert zero"},
      {ctx.op_u32_div(u32(1), u32(0)), "attempt to divide by zero"},
      {ctx.op_cast_u32(felt(1ull << 32)), "invalid u32 value 4294967296"},
      {ctx.op_cast_bool(felt(2)), "invalid bool value 2"},
      {ctx.op_add(SymFeltRef{0, 39ull << 48}, felt(1)), "Unknown ZVKOpType: 39"},
      {ctx.op_bool_and_many({}), "op_bool_and_many needs at least one value"},
      {ctx.end_if_block(), "Cannot end if block without starting an if block first"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r.has_value()) << c.msg;
    EXPECT_EQ(c.r.error().message, c.msg);
  }
  EXPECT_EQ(ctx.start_else_block().error().message, "Cannot add else block without starting an if block first");
  EXPECT_EQ(ctx.start_else_if_block(felt(1)).error().message,
            "Cannot add else if block without starting an if block first");
}

TEST(Tracing, InputsSelectAndCasts) {
  VExecContext ctx;
  const SymFeltRef a = ctx.add_input(), b = ctx.add_u32_input(), c = ctx.add_bool_input();
  // Inputs of different types share one counter, so the indices run 0, 1, 2 in order of creation.
  EXPECT_EQ(a, make_inline_ref(ZVKOpType::InputTarget, 0));
  EXPECT_EQ(b, make_inline_ref(ZVKOpType::U32InputTarget, 1));
  EXPECT_EQ(c, make_inline_ref(ZVKOpType::BoolInputTarget, 2));
  EXPECT_EQ(ctx.input_types(), (std::vector{ZVKBuiltInDataType::Target, ZVKBuiltInDataType::U32Target,
                                            ZVKBuiltInDataType::Bool}));
  // Equal arms make the condition irrelevant, and no Select is built.
  EXPECT_EQ(ctx.op_select(c, a, a), a);
  // The constant 7 picks the first arm: a constant condition other than 0 or 1 is not refused
  // here.
  EXPECT_EQ(ctx.op_select(felt(7), a, b), a);
  EXPECT_EQ(ctx.op_cast_u32(b).value(), b);
  EXPECT_EQ(ctx.op_cast_bool(felt(1)).value(), SymFeltRef::boolean(true));
  EXPECT_EQ(op_of(ctx.op_cast_felt(b).value()), ZVKOpType::CastFelt);
}

TEST(Tracing, AssertionsFollowConditionalBlocks) {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input(), c = ctx.add_bool_input();
  ASSERT_TRUE(ctx.start_if_block(SymFeltRef::boolean(false)).has_value());
  // Under a constant false condition the assertion succeeds as a call but leaves no record.
  ASSERT_TRUE(ctx.assert_eq(x, felt(1), "never").has_value());
  ASSERT_TRUE(ctx.end_if_block().has_value());
  EXPECT_TRUE(ctx.assertions().empty());

  EXPECT_EQ(ctx.start_if_block(c).value(), c);
  ASSERT_TRUE(ctx.assert_eq(x, felt(1), "in branch").has_value());
  ASSERT_EQ(ctx.assertions().size(), 1u);
  const auto& rec = ctx.assertions()[0];
  EXPECT_EQ(rec.right, felt(1));
  // The assertion compares Select(c, x, 1) with 1. When c is 0 it compares 1 with 1 and holds, so
  // x is constrained just when the branch is taken.
  const auto& sel = ctx.node(rec.value);
  EXPECT_EQ(sel.op, ZVKOpType::Select);
  EXPECT_EQ(sel.inputs, (std::vector<SymFeltRef>{c, x, felt(1)}));

  // else: the branch condition is not(c); closing returns to true.
  ASSERT_TRUE(ctx.start_else_block().has_value());
  EXPECT_EQ(ctx.node(ctx.current_block_condition()).op, ZVKOpType::BoolNot);
  EXPECT_EQ(ctx.end_if_block().value(), SymFeltRef::boolean(true));
}

TEST(Tracing, HashesAndBitsShareNodes) {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input(), y = ctx.add_input();
  const std::vector<SymFeltRef> in{x, y};
  auto h1 = ctx.hash(in).value();
  // Taken between the two hashes, so the later check shows that the second one adds no nodes.
  const std::size_t n = ctx.nodes().size();
  auto h2 = ctx.hash(in).value();
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(ctx.nodes().size(), n);
  const auto& e0 = ctx.node(h1[0]);
  EXPECT_EQ(e0.op, ZVKOpType::TargetAt);
  EXPECT_EQ(e0.constant, 0u);
  EXPECT_EQ(ctx.node(e0.inputs[0]).op, ZVKOpType::HashNoPad);
  auto bits = ctx.split_bits(x, 8).value();
  ASSERT_EQ(bits.size(), 8u);
  // bits[3] is an element node; its operand is the split itself, whose constant is the bit count
  // 8.
  EXPECT_EQ(ctx.node(ctx.node(bits[3]).inputs[0]).constant, 8u);
  EXPECT_EQ(op_of(ctx.sum_bits(bits).value()), ZVKOpType::SumBits);
  // 64 bits compile; 65 are refused here with the circuit compiler's text.
  const std::vector<SymFeltRef> wide(65, bits[0]);
  EXPECT_EQ(op_of(ctx.sum_bits(std::span(wide).first(64)).value()), ZVKOpType::SumBits);
  EXPECT_EQ(ctx.sum_bits(wide).error().message, "Sumbits: can only sum at most 64 bits");
  EXPECT_EQ(ctx.node(ctx.hash_two_to_one(h1, h2).value()[0]).op, ZVKOpType::TargetAt);
}
