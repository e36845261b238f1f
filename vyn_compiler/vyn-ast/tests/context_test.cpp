#include "vyn_ast/traits/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ast_builder.hpp"
#include "vyn_common/internal_error.hpp"

namespace vyn_test {
namespace {

using Ctx = DefaultVisitorContext<SymFeltRef>;

struct ContextFixture : ::testing::Test {
  Builder b;
  DefId f = b.fn("f");
  DefId g = b.fn("g");
  ModuleId m = b.module("m", {f, g, f});

  // The stack as the storage pass sees it inside visit_struct: module, then the struct.
  Ctx inside(DefId visiting) {
    Ctx ctx(b.p);
    ctx.push_node(NodeId::module(m));
    ctx.push_node(NodeId::def(visiting));
    return ctx;
  }
  DefinitionNode new_def() { return DefinitionNode{b.fn_node("new_fn", std::nullopt)}; }
  const std::vector<DefId>& defs() { return b.p.module(m).definitions; }
};

TEST_F(ContextFixture, AncestorKindsReadTheStackFromTheTop) {
  Ctx ctx = inside(g);
  const StmtId s = b.ret(std::nullopt);
  const ExprId e = b.felt(1);
  ctx.push_node(NodeId::stmt(s));
  ctx.push_node(NodeId::expr(e));
  EXPECT_EQ(ctx.ancestor_node_type(0), NodeType::ValueExpr);
  EXPECT_EQ(ctx.ancestor_node_type(1), NodeType::ReturnStmt);
  EXPECT_EQ(ctx.ancestor_node_type(2), NodeType::FunctionDef);
  EXPECT_EQ(ctx.ancestor_node_type(3), NodeType::Module);
}

TEST_F(ContextFixture, PopOnEmptyStackDoesNothing) {
  Ctx ctx(b.p);
  ctx.pop_node();
  EXPECT_TRUE(ctx.node_stack.empty());
}

TEST_F(ContextFixture, AllocationsReturnTheCountBeforeTheCall) {
  Ctx ctx(b.p);
  const std::size_t defs_before = b.p.definitions.size();
  EXPECT_EQ(ctx.alloc_definition(new_def()), DefId{defs_before});
  const std::size_t exprs_before = b.p.expressions.size();
  EXPECT_EQ(ctx.alloc_expression(E{TupleExprNode{}}), ExprId{exprs_before});
  const std::size_t stmts_before = b.p.statements.size();
  EXPECT_EQ(ctx.alloc_statement(StmtNode{ReturnNode{}}), StmtId{stmts_before});
}

TEST_F(ContextFixture, InsertPositions) {
  const DefId next = DefId{b.p.definitions.size()};
  {
    Ctx ctx = inside(g);
    ctx.insert_definition(new_def(), InsertPosition::end());
  }
  EXPECT_EQ(defs(), (std::vector<DefId>{f, g, f, next}));
  {
    Ctx ctx = inside(g);
    ctx.insert_definition(new_def(), InsertPosition::start());
  }
  EXPECT_EQ(defs().front(), DefId{next.value + 1});
  {
    // f occurs twice: the first occurrence counts.
    Ctx ctx = inside(g);
    ctx.insert_definition(new_def(), InsertPosition::after(NodeId::def(f)));
  }
  EXPECT_EQ(defs(), (std::vector<DefId>{DefId{next.value + 1}, f, DefId{next.value + 2}, g, f, next}));
  {
    Ctx ctx = inside(g);
    ctx.insert_definition(new_def(), InsertPosition::before(NodeId::def(g)));
  }
  EXPECT_EQ(defs(), (std::vector<DefId>{DefId{next.value + 1}, f, DefId{next.value + 2},
                                        DefId{next.value + 3}, g, f, next}));
}

using ContextMisuse = ContextFixture;

TEST_F(ContextMisuse, BrokenUsesAreInternalErrors) {
  EXPECT_THAT(
      [&] {
        Ctx ctx(b.p);
        ctx.push_node(NodeId::module(m));
        ctx.insert_definition(new_def(), InsertPosition::end());
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("enclosing module")));
  EXPECT_THAT(
      [&] {
        Ctx ctx(b.p);
        ctx.push_node(NodeId::def(f));
        ctx.push_node(NodeId::def(g));
        ctx.insert_definition(new_def(), InsertPosition::end());
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(
          ::testing::ContainsRegex("assertion failed: self.ancestor_node_type\\(1\\) == NodeType::Module")));
  EXPECT_THAT(
      [&] {
        Ctx ctx = inside(g);
        ctx.insert_definition(new_def(), InsertPosition::before(NodeId::module(m)));
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("not a definition")));
  EXPECT_THAT(
      [&] {
        Ctx ctx = inside(g);
        ctx.insert_definition(new_def(), InsertPosition::after(NodeId::def(DefId{99})));
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("not listed")));
  EXPECT_THAT(
      [&] {
        Ctx ctx(b.p);
        (void)ctx.ancestor_node_type(0);
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("out of range")));
}

}  // namespace
}  // namespace vyn_test
