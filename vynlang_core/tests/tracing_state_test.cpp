/*
 * Checks which state commands a tracing context records and when it reuses an earlier one. Reads
 * return references into a command's result, so a repeated read can share both the command and the
 * nodes. The context's own state must be read again after a write, reads of another user's state
 * are kept, and writes take the condition of the block they are issued in.
 */
#include <gtest/gtest.h>

#include "vynlang_core/exec_context.hpp"

using namespace vynlang_core;

namespace {
SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }
const SymFeltRef kUser = make_inline_ref(ZVKOpType::GetUserId, 0);
const SymFeltRef kSelf = make_inline_ref(ZVKOpType::GetContractId, 0);
}  // namespace

TEST(TracingState, OwnReadsAreSharedUntilAWrite) {
  VExecContext ctx;
  const SymFeltRef slot = ctx.add_input();
  auto a = ctx.get_state_hash_at(slot).value();
  auto b = ctx.get_state_hash_at(slot).value();
  EXPECT_EQ(a, b);
  ASSERT_EQ(ctx.state_commands().commands().size(), 1u);
  // Element 2 of the hash is a TargetAt node with constant 2, whose operand is the result of the
  // read command.
  const auto& e = ctx.node(a[2]);
  EXPECT_EQ(e.op, ZVKOpType::TargetAt);
  EXPECT_EQ(e.constant, 2u);
  EXPECT_EQ(ctx.node(e.inputs[0]).op, ZVKOpType::GetStateCommandResultHash);

  const std::array<SymFeltRef, 4> v{felt(1), felt(2), felt(3), felt(4)};
  EXPECT_EQ(ctx.cset_state_hash_at(slot, v).value(), v);
  auto c = ctx.get_state_hash_at(slot).value();
  EXPECT_NE(c, a);
  const auto& cmds = ctx.state_commands().commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[1].kind, ZVKStateCmdKind::SetContractStateSlotHash);
  // Outside a conditional block the write carries the constant true as its condition.
  EXPECT_EQ(cmds[1].operands[0], SymFeltRef::boolean(true));
  EXPECT_EQ(cmds[1].operands[1], slot);
  EXPECT_EQ(cmds[2].kind, ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash);
}

TEST(TracingState, OtherUserReadsAreRecordedOnce) {
  VExecContext ctx;
  const SymFeltRef user = ctx.add_input(), slot = ctx.add_input(), height = ctx.add_input();
  auto a = ctx.get_other_user_contract_state_hash_at(felt(16), user, felt(9), slot).value();
  // Neither clearing the own tree nor invoking another contract drops the recorded read, so the
  // total below is one read, one clear and one invocation.
  ASSERT_TRUE(ctx.clear_entire_tree().has_value());
  ASSERT_TRUE(ctx.cinvoke_external_contract_function_sync(felt(9), felt(1), {}, 2).has_value());
  auto b = ctx.get_other_user_contract_state_hash_at(felt(16), user, felt(9), slot).value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(ctx.state_commands().commands()[0].contract_state_tree_height, 16u);
  EXPECT_EQ(ctx.state_commands().commands().size(), 3u);

  EXPECT_EQ(ctx.get_other_user_contract_state_hash_at(height, user, felt(9), slot).error().message,
            "contract_state_tree_height must be a constant");
  // The same non-constant height is accepted when the contract is the current one, and 32 is
  // recorded in its place.
  ASSERT_TRUE(ctx.get_other_user_contract_state_hash_at(height, user, kSelf, slot).has_value());
  EXPECT_EQ(ctx.state_commands().commands().back().contract_state_tree_height, 32u);
}

TEST(TracingState, WritesCarryTheBranchCondition) {
  VExecContext ctx;
  const SymFeltRef slot = ctx.add_input(), c = ctx.add_bool_input();
  const std::array<SymFeltRef, 4> v{felt(1), felt(2), felt(3), felt(4)};
  ASSERT_TRUE(ctx.start_if_block(c).has_value());
  ASSERT_TRUE(ctx.cset_state_hash_at(slot, v).has_value());
  ASSERT_TRUE(ctx.cinvoke_external_contract_function_deferred(felt(5), felt(6), v).has_value());
  // An identical deferred call under the same condition adds no command, which leaves the write
  // and one invocation.
  ASSERT_TRUE(ctx.cinvoke_external_contract_function_deferred(felt(5), felt(6), v).has_value());
  ASSERT_TRUE(ctx.end_if_block().has_value());
  const auto& cmds = ctx.state_commands().commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].operands[0], c);
  // Seven operands are the condition, the two values 5 and 6, and the four elements of v.
  EXPECT_EQ(cmds[1].operands.size(), 7u);
  EXPECT_EQ(ctx.get_checkpoint_stats(kUser).value().size(), 38u);
}
