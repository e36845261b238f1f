#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../vyn-ast/tests/ast_builder.hpp"
#include "vyn_fmt/formatter.hpp"

namespace vyn_test {

using Fmt = vyn_fmt::Formatter<SymFeltRef>;
using Ctx = DefaultVisitorContext<SymFeltRef>;

// Prints with a fresh formatter; each helper asserts the node stack is balanced afterwards.
struct FmtFixture : ::testing::Test {
  Builder b;

  std::string expr(ExprId id, std::size_t indent = 0) {
    Ctx ctx(b.p);
    Fmt f;
    f.indent = indent;
    auto r = f.visit_expr(id, ctx);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(ctx.node_stack.empty());
    EXPECT_EQ(f.indent, indent);
    return r.value_or("<error>");
  }
  std::string stmt_in_block(StmtId id) { return expr(b.block({id})); }
  std::string def(DefId id, std::size_t indent = 0) {
    Ctx ctx(b.p);
    Fmt f;
    f.indent = indent;
    auto r = f.visit_definition(id, ctx);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(ctx.node_stack.empty());
    EXPECT_EQ(f.indent, indent);
    return r.value_or("<error>");
  }
  // What `fmt` writes for the file of this module (before trailing white space is trimmed).
  std::string file(ModuleId id) { return file_of(b.p, id); }
  static std::string file_of(P& program, ModuleId id) {
    Ctx ctx(program);
    Fmt f;
    auto r = f.format_module_helper(id, true, ctx);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(f.indent, 0u);
    return f.output;
  }
  std::string dump(ModuleId id) {
    Ctx ctx(b.p);
    Fmt f;
    auto r = f.visit_module(id, ctx);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(ctx.node_stack.empty());
    return f.output;
  }
};

}  // namespace vyn_test
