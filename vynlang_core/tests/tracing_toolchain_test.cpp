/*
 * Covers further tracing behaviour: casts between value kinds, chained conditional blocks, state
 * writes that can be skipped, and reads of other contracts. Constant arguments let the context
 * settle a case while tracing, and non-constant ones either become nodes or are refused where a
 * fixed number is required. The tests inspect the recorded commands and nodes, since the returned
 * references alone don't show whether a command was added or which variant was chosen.
 */
#include <gtest/gtest.h>

#include "vynlang_core/exec_context.hpp"

using namespace vynlang_core;

namespace {
SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }
SymFeltRef u32(std::uint64_t v) { return make_inline_ref(ZVKOpType::ConstantU32, v); }
ZVKOpType op_of(const SymFeltRef& r) { return ref_op_type(r).value(); }
const SymFeltRef kUser = make_inline_ref(ZVKOpType::GetUserId, 0);
const SymFeltRef kSelf = make_inline_ref(ZVKOpType::GetContractId, 0);
}  // namespace

TEST(TracingToolchain, CastsAndU32Folds) {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input();
  EXPECT_EQ(ctx.op_cast_u32(SymFeltRef::boolean(true)).value(), u32(1));
  // 4294967295 is 2^32 - 1, the largest field constant that fits.
  EXPECT_EQ(ctx.op_cast_u32(felt(4294967295u)).value(), u32(4294967295u));
  EXPECT_EQ(ctx.op_cast_felt(u32(7)).value(), felt(7));
  // The input is already a field element, so the cast returns it without a new node.
  EXPECT_EQ(ctx.op_cast_felt(x).value(), x);
  EXPECT_EQ(ctx.op_cast_bool(felt(1)).value(), SymFeltRef::boolean(true));
  EXPECT_EQ(ctx.op_mul(u32(6), u32(7)).value(), u32(42));
  EXPECT_EQ(ctx.op_eq(u32(6), u32(6)), felt(1));
  EXPECT_EQ(op_of(ctx.op_exp(u32(3), x).value()), ZVKOpType::ExpConstantBase);
  // Splitting into zero bits returns an empty list but still records the SplitBits node.
  EXPECT_TRUE(ctx.split_bits(x, 0).value().empty());
  EXPECT_EQ(ctx.nodes().back().op, ZVKOpType::SplitBits);
}

TEST(TracingToolchain, BlockChains) {
  VExecContext ctx;
  const SymFeltRef a = ctx.add_bool_input(), b = ctx.add_bool_input();
  ASSERT_TRUE(ctx.start_if_block(a).has_value());
  ASSERT_TRUE(ctx.start_else_if_block(b).has_value());
  ASSERT_TRUE(ctx.start_else_block().has_value());
  // For if a, else if b, else, the last branch holds when neither earlier condition did: not(a or
  // b). A single end_if_block then closes the whole chain.
  const auto& n = ctx.node(ctx.current_block_condition());
  EXPECT_EQ(n.op, ZVKOpType::BoolNot);
  const auto& o = ctx.node(n.inputs[0]);
  EXPECT_EQ(o.op, ZVKOpType::BoolOr);
  EXPECT_EQ(o.inputs, (std::vector<SymFeltRef>{a, b}));
  EXPECT_EQ(ctx.end_if_block().value(), SymFeltRef::boolean(true));

  // Constant conditions fold the whole chain.
  VExecContext c2;
  // The first condition is 0, so the second branch gets 1 and the else branch 0. Folding leaves no
  // BoolOr or BoolNot nodes behind.
  ASSERT_TRUE(c2.start_if_block(felt(0)).has_value());
  ASSERT_TRUE(c2.start_else_if_block(felt(1)).has_value());
  EXPECT_EQ(c2.current_block_condition(), felt(1));
  ASSERT_TRUE(c2.start_else_block().has_value());
  EXPECT_EQ(c2.current_block_condition(), felt(0));
  EXPECT_TRUE(c2.nodes().empty());
}

TEST(TracingToolchain, StateFeltWrites) {
  VExecContext ctx;
  const SymFeltRef s = ctx.add_input(), v = ctx.add_input();
  const SymFeltRef cur = ctx.op_get_state_felt(felt(32), kSelf, kUser, s).value();
  // Writing back the value just read changes nothing, so it records no command and the count stays
  // at the one read.
  EXPECT_EQ(ctx.op_set_state_felt(s, cur).value(), cur);
  EXPECT_EQ(ctx.state_commands().commands().size(), 1u);
  ASSERT_TRUE(ctx.start_if_block(SymFeltRef::boolean(false)).has_value());
  // In a block whose condition is constant false the slot keeps its old value: the call returns
  // cur rather than v, and reuses the earlier read.
  EXPECT_EQ(ctx.op_set_state_felt(s, v).value(), cur);
  ASSERT_TRUE(ctx.end_if_block().has_value());
  EXPECT_EQ(ctx.state_commands().commands().size(), 1u);

  const std::array<SymFeltRef, 2> two{v, v};
  // A range of one slot becomes a single write, and a range of two becomes a range write. They
  // follow the read at index 0.
  ASSERT_TRUE(ctx.cset_state_range_at(s, std::span(two).first(1)).has_value());
  ASSERT_TRUE(ctx.cset_state_range_at(s, two).has_value());
  const auto& cmds = ctx.state_commands().commands();
  EXPECT_EQ(cmds[1].kind, ZVKStateCmdKind::SetContractStateSlotSingle);
  EXPECT_EQ(cmds[2].kind, ZVKStateCmdKind::SetContractStateSlotRange);
}

TEST(TracingToolchain, OtherContractReads) {
  VExecContext ctx;
  const SymFeltRef s = ctx.add_input(), h = ctx.add_input(), other = ctx.add_input();
  // The non-constant height h is accepted because the contract is the current one; with contract 4
  // the same height is refused below.
  auto r = ctx.get_other_user_contract_state_range_at(h, other, kSelf, s, felt(3)).value();
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(op_of(r[2]), ZVKOpType::TargetAt);
  // One slot is the single read's result itself, which no TargetAt can index.
  const auto one = ctx.get_other_user_contract_state_range_at(h, other, kSelf, s, felt(1)).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(op_of(one[0]), ZVKOpType::GetStateCommandResultSingle);
  EXPECT_EQ(ctx.state_commands().commands().back().kind, ZVKStateCmdKind::GetOtherUserContractStateSlotSingle);
  EXPECT_EQ(ctx.state_commands().commands().back().contract_state_tree_height, 32u);
  EXPECT_EQ(ctx.get_other_user_contract_state_range_at(h, other, felt(4), s, felt(3)).error().message,
            "contract_state_tree_height must be a constant");
  EXPECT_EQ(ctx.get_other_user_contract_state_range_at(felt(8), other, felt(4), s, h).error().message,
            "range length must be constant");
  // The height keeps its low eight bits: 300 - 256 = 44. An oversized constant is therefore not
  // refused.
  ASSERT_TRUE(ctx.get_other_contract_state_hash_at(felt(300), felt(4), s).has_value());
  EXPECT_EQ(ctx.state_commands().commands().back().contract_state_tree_height, 44u);

  std::vector<SymFeltRef> key(16, felt(1)), sig(16, felt(2));
  const std::array<SymFeltRef, 4> msg{felt(3), felt(3), felt(3), felt(3)};
  const auto& node = ctx.node(ctx.op_secp256k1_verify(key, msg, sig).value());
  // The node holds 16 key, 16 signature and 4 message elements, 36 in total. The signature comes
  // before the message, the reverse of the argument order, so index 16 is the first signature
  // element and 35 the last message element.
  ASSERT_EQ(node.inputs.size(), 36u);
  EXPECT_EQ(node.inputs[16], felt(2));
  EXPECT_EQ(node.inputs[35], felt(3));
  EXPECT_FALSE(ctx.op_secp256k1_verify(std::span(key).first(15), msg, sig).has_value());
  EXPECT_EQ(ctx.get_gutas_root(felt(1)).value().size(), 4u);
}

TEST(TracingToolchain, CsetFollowsBlocks) {
  VExecContext ctx;
  const SymFeltRef c = ctx.add_bool_input(), o = ctx.add_input(), n = ctx.add_input();
  // Outside a block the new value simply replaces the old one, with no Select.
  EXPECT_EQ(ctx.cset(o, n), n);
  ASSERT_TRUE(ctx.start_if_block(c).has_value());
  // Inside the block the result is Select(c, n, o): the new value if the branch is taken, the old
  // one otherwise.
  const auto& sel = ctx.node(ctx.cset(o, n));
  EXPECT_EQ(sel.op, ZVKOpType::Select);
  EXPECT_EQ(sel.inputs, (std::vector<SymFeltRef>{c, n, o}));
}
