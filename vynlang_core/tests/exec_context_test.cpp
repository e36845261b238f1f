/*
 * Checks how VExecContext turns operations on SymFeltRef values into nodes: constant operands fold
 * without leaving a node, symbolic ones are interned, and a stack of conditions steers what cset
 * and assert_true record.
 */
#include "vynlang_core/exec_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vyn_common/internal_error.hpp"

using namespace vynlang_core;

namespace {
const SymFeltRef kX{1, 0};  // input elements
const SymFeltRef kY{2, 0};
}  // namespace

TEST(VynlangCoreExec, FoldsConstants) {
  VExecContext c;
  EXPECT_EQ(c.op_lt(SymFeltRef::u32(2), SymFeltRef::u32(3)), SymFeltRef::felt(1));
  // Constants of different kinds compare by value: true counts as 1, and 5 < 1 is false.
  EXPECT_EQ(c.op_lt(SymFeltRef::felt(5), SymFeltRef::boolean(true)), SymFeltRef::felt(0));
  EXPECT_EQ(c.op_eq(SymFeltRef::boolean(false), SymFeltRef::felt(0)), SymFeltRef::felt(1));
  EXPECT_EQ(c.op_bool_and(SymFeltRef::boolean(true), SymFeltRef::felt(0)), SymFeltRef::felt(0));
  EXPECT_EQ(c.op_select(SymFeltRef::felt(2), kX, kY), kX);
  EXPECT_EQ(c.op_select(SymFeltRef::felt(0), kX, kY), kY);
  EXPECT_EQ(c.op_select(SymFeltRef::boolean(false), kX, kY), kY);
  // Equal branches fold even though the selector is symbolic.
  EXPECT_EQ(c.op_select(kX, kY, kY), kY);
  EXPECT_TRUE(c.nodes().empty());
}

TEST(VynlangCoreExec, InternsSymbolicNodesOnce) {
  VExecContext c;
  const SymFeltRef a = c.op_eq(kX, kY);
  EXPECT_EQ(c.op_eq(kX, kY), a);
  EXPECT_EQ(VExecContext::get_op_type(a), ZVKOpType::Eq);
  const SymFeltRef s = c.op_select(a, kX, kY);
  EXPECT_EQ(c.node(s).op, ZVKOpType::Select);
  EXPECT_EQ(c.node(s).inputs[0], a);
  EXPECT_NE(c.op_lt(kX, kY), a);
  // Eq, Select and Lt; the repeated Eq added nothing.
  EXPECT_EQ(c.nodes().size(), 3u);
  EXPECT_THAT(
      [&] {
        (void)VExecContext::get_op_type(SymFeltRef{0, std::uint64_t{999} << 48});
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("unknown operation")));
}

TEST(VynlangCoreExec, BranchConditions) {
  VExecContext c;
  EXPECT_EQ(c.cset(kX, kY), kY);  // no block open: the new value
  c.push_condition(SymFeltRef::boolean(false));
  // Under a constant false condition the old value stays and assertions are dropped.
  EXPECT_EQ(c.cset(kX, kY), kX);
  c.assert_true(kX, "never recorded");
  EXPECT_TRUE(c.assertions().empty());
  c.pop_condition();
  const SymFeltRef cond = c.op_lt(kX, kY);
  c.push_condition(cond);
  const SymFeltRef merged = c.cset(kX, kY);
  EXPECT_EQ(c.node(merged).inputs[0], cond);
  EXPECT_EQ(c.node(merged).inputs[1], kY);
  c.assert_true(kX, "guarded");
  ASSERT_EQ(c.assertions().size(), 1u);
  // The guarded assertion is stored as a select whose other branch is true, so it holds when the
  // condition does not.
  EXPECT_EQ(c.node(c.assertions()[0].value).inputs[2], SymFeltRef::boolean(true));
  c.pop_condition();
  c.assert_true(kX, "plain");
  EXPECT_EQ(c.assertions()[1].value, kX);
}
