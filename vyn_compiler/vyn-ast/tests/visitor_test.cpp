/*
 * Runs a recording visitor over small programs and compares the order of its records, and the
 * context's node stack, with what the default walk should give. The recorder notes each definition
 * on dispatch and hands it to the base class, which calls back into the recorder's struct or
 * function method for a second record. Hooks on the recorder let a test inspect the stack, change
 * the program or fail in mid-walk.
 */
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "ast_builder.hpp"
#include "vyn_ast/traits/visitor.hpp"

namespace vyn_test {
namespace {

using Ctx = DefaultVisitorContext<SymFeltRef>;

struct Stop {};

// Records which definitions reach which method; only the struct and function methods and
// the definition dispatch are replaced.
class Recorder : public AstVisitor<Recorder, SymFeltRef, std::monostate, Stop> {
  using Base = AstVisitor<Recorder, SymFeltRef, std::monostate, Stop>;

 public:
  std::vector<std::string> seen;
  std::function<void(DefId, Context&)> on_struct;
  // While this is empty it equals no id, so no struct fails.
  std::optional<DefId> fail_on;

  Result visit_definition(DefId id, Context& ctx) {
    // Recorded before delegating, so a definition's "def" line precedes the lines of whatever is
    // walked inside it.
    seen.push_back("def " + name(id, ctx));
    return Base::visit_definition(id, ctx);
  }
  Result visit_struct(DefId id, Context& ctx) {
    seen.push_back("struct " + name(id, ctx));
    // The hook runs before the failure check, so it also sees the struct that ends the walk.
    if (on_struct) on_struct(id, ctx);
    if (fail_on == id) return std::unexpected(Stop{});
    return std::monostate{};
  }
  Result visit_function(DefId id, Context& ctx) {
    seen.push_back("fn " + name(id, ctx));
    return std::monostate{};
  }

 private:
  static std::string name(DefId id, Context& ctx) {
    const DefinitionNode& d = ctx.program().definitions[id];
    Identifier n{};
    if (const auto* f = d.get_if<FunctionNode>()) n = f->name;
    if (const auto* s = d.get_if<StructNode>()) n = s->name;
    // Impls return here because they leave `n` at its default, which must not be looked up as a
    // name.
    if (d.get_if<ImplNode>() != nullptr) return "impl";
    if (d.get_if<TraitImplNode>() != nullptr) return "trait-impl";
    return ctx.program().interner[n.id].str();
  }
};

TEST(DefaultWalker, ChildrenAreFinishedBeforeTheirParent) {
  Builder b;
  const ModuleId root = b.module("root", {b.strukt("R", {})});
  b.module("a", {b.strukt("A1", {}), b.fn("a2")}, root);
  b.module("b", {b.fn("b1")}, root);
  Ctx ctx(b.p);
  Recorder r;
  ASSERT_TRUE(r.visit_module_tree(root, ctx).has_value());
  // R was created first but comes last: modules a and b, in the order they were added, are walked
  // before root's own definitions.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"def A1", "struct A1", "def a2", "fn a2", "def b1",
                                              "fn b1", "def R", "struct R"}));
  EXPECT_TRUE(ctx.node_stack.empty());
}

TEST(DefaultWalker, StructSeesItselfOnTopAndItsModuleBelow) {
  Builder b;
  const DefId s = b.strukt("S", {});
  const ModuleId m = b.module("m", {s});
  Ctx ctx(b.p);
  Recorder r;
  r.on_struct = [&](DefId, VisitorContext<SymFeltRef>& c) {
    EXPECT_EQ(c.ancestor_node_type(0), NodeType::StructDef);
    EXPECT_EQ(c.ancestor_node_type(1), NodeType::Module);
    // Guards the indexing below; a failure leaves only this lambda, and the walk goes on. The
    // stack is indexed from the outermost entry, whereas `ancestor_node_type` counts from the
    // innermost.
    ASSERT_EQ(ctx.node_stack.size(), 2u);
    EXPECT_EQ(ctx.node_stack[1], NodeId::def(s));
    EXPECT_EQ(ctx.node_stack[0], NodeId::module(m));
  };
  ASSERT_TRUE(r.visit_module_tree(m, ctx).has_value());
}

TEST(DefaultWalker, DefinitionsInsertedDuringTheWalkAreNotVisited) {
  Builder b;
  const DefId s = b.strukt("S", {});
  const DefId f = b.fn("f");
  const ModuleId m = b.module("m", {s, f});
  Ctx ctx(b.p);
  Recorder r;
  std::optional<DefId> added;
  r.on_struct = [&](DefId, VisitorContext<SymFeltRef>& c) {
    // Must be read before the insertion: ids are positions, so with two definitions held the new
    // one gets id 2.
    const std::size_t count = c.program().definitions.size();
    c.insert_definition(DefinitionNode{b.fn_node("generated", std::nullopt)},
                        InsertPosition::end());
    added = DefId{count};
  };
  ASSERT_TRUE(r.visit_module_tree(m, ctx).has_value());
  EXPECT_EQ(r.seen, (std::vector<std::string>{"def S", "struct S", "def f", "fn f"}));
  // Shows that the insertion did reach the module being walked, so the missing records are not due
  // to a lost definition.
  EXPECT_EQ(b.p.module(m).definitions, (std::vector<DefId>{s, f, *added}));
}

TEST(DefaultWalker, InherentImplWalksItsMethodsButTraitImplDoesNot) {
  Builder b;
  ImplNode impl;
  impl.methods = {b.fn("m1"), b.fn("m2")};
  const DefId i = b.d(DefinitionNode{impl});
  TraitImplNode trait_impl;
  trait_impl.methods = {b.fn("t1")};
  const DefId t = b.d(DefinitionNode{trait_impl});
  Ctx ctx(b.p);
  Recorder r;
  ASSERT_TRUE(r.visit_definition(i, ctx).has_value());
  ASSERT_TRUE(r.visit_definition(t, ctx).has_value());
  EXPECT_EQ(r.seen, (std::vector<std::string>{"def impl", "def m1", "fn m1", "def m2", "fn m2",
                                              "def trait-impl"}));
  EXPECT_TRUE(ctx.node_stack.empty());
}

TEST(DefaultWalker, AnErrorEndsTheWalkAndLeavesTheEntries) {
  Builder b;
  const DefId s = b.strukt("S", {});
  const ModuleId root = b.module("root", {b.fn("after")});
  b.module("child", {s, b.fn("never")}, root);
  Ctx ctx(b.p);
  Recorder r;
  r.fail_on = s;
  EXPECT_FALSE(r.visit_module_tree(root, ctx).has_value());
  EXPECT_EQ(r.seen, (std::vector<std::string>{"def S", "struct S"}));
  // The entries are those of child and S; root has none while its child module is being walked.
  EXPECT_EQ(ctx.node_stack.size(), 2u);
}

TEST(DefaultWalker, ExpressionDispatchPushesAndPops) {
  Builder b;
  const ExprId inner = b.felt(1);
  const ExprId p = b.paren(inner);
  Ctx ctx(b.p);
  Recorder r;
  EXPECT_TRUE(r.visit_expr(p, ctx).has_value());
  // The recorder replaces no expression method, so `seen` gets nothing here and the emptied stack
  // is the evidence that pushes and pops balance.
  EXPECT_TRUE(ctx.node_stack.empty());
}

}  // namespace
}  // namespace vyn_test
