/*
 * Exercises the two stacks of the symbol table: lexical scopes, which decide what a name refers
 * to, and value frames, which hold what a variable currently contains. Variables are declared
 * while their scope is current, and values can be stored once enter_function has opened a frame
 * for the function. Blocks and lambdas add value scopes to that frame, and leaving them drops the
 * values again. The last test fixes which misuses raise an internal error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sema_fixture.hpp"
#include "vyn_common/internal_error.hpp"

using namespace sema_test;

namespace {

struct SemaFrames : ::testing::Test {
  // ctx must be declared before st, because members are initialised in order of declaration and st
  // is a reference into ctx.
  TypeCheckerVisitorContext ctx{make_program({{"root"}})};
  SymbolTable& st = ctx.symbol_table;
  IdentId x;
  void SetUp() override {
    // The modules are loaded first so that scope 0, the root module's scope, exists when it is
    // pushed.
    st.load_modules(ctx.program().modules);
    st.push_scope(ScopeId{0});
    x = intern(ctx, "x");
  }
  std::optional<VarId> declare(IdentId name, bool mut = false) {
    // The scope recorded in the variable is the current one, a match that declare_variable insists
    // on. The identifier gets location (1, 2) and the variable (0, 9), which lets a test tell them
    // apart.
    return st.declare_variable(
        Variable{Identifier{name, loc(1, 2)}, builtin::FELT, *st.current_scope(), loc(0, 9),
                 TypeQualifier{mut, {}}});
  }
  static CheckedValueRef felt(std::uint64_t v) {
    return CheckedValueRef::from_value(SymFeltRef::felt(v), builtin::FELT);
  }
};

}  // namespace

TEST_F(SemaFrames, DeclarationAndShadowing) {
  st.start_scope(ScopeKind::Function);
  const auto first = declare(x);
  ASSERT_TRUE(first);
  // A second x in the same scope is rejected and adds no entry to variables. The same name in an
  // inner block is a new variable that hides the outer one until the block is popped.
  EXPECT_FALSE(declare(x));
  EXPECT_EQ(st.variables.size(), 1u);
  st.start_scope(ScopeKind::Block);
  const auto inner = declare(x);
  ASSERT_TRUE(inner);
  EXPECT_NE(*inner, *first);
  EXPECT_EQ(st.get_variable(std::nullopt, x), inner);
  st.pop_scope();
  EXPECT_EQ(st.get_variable(std::nullopt, x), first);
}

TEST_F(SemaFrames, LambdasSeeTheirFunctionButNestedFunctionsDoNot) {
  st.start_scope(ScopeKind::Function);
  const auto v = declare(x);
  st.start_scope(ScopeKind::Block);
  st.start_scope(ScopeKind::Lambda);
  // The lookup passes outwards through the lambda and block scopes to the function's x. A nested
  // function scope ends the search instead, so x is not found from there.
  EXPECT_EQ(st.get_variable(std::nullopt, x), v);
  st.pop_scope();
  st.start_scope(ScopeKind::Function);
  EXPECT_FALSE(st.get_variable(std::nullopt, x).has_value());
  st.scope_stack.clear();
  EXPECT_FALSE(st.get_variable(std::nullopt, x).has_value());
}

TEST_F(SemaFrames, ImmutableAndMutableStores) {
  st.start_scope(ScopeKind::Function);
  const ScopeId f = *st.current_scope();
  const VarId imm = *declare(x);
  const VarId mut = *declare(intern(ctx, "y"), true);
  st.enter_function(f);
  ASSERT_TRUE(st.set_value(imm, felt(1)));
  auto second = st.set_value(imm, felt(2));
  ASSERT_FALSE(second);
  const auto* e = second.error().get_if<errors::ImmutableVariable>();
  ASSERT_NE(e, nullptr);
  // The error points at the variable's own location (0, 9), not at its identifier's (1, 2).
  EXPECT_EQ(e->location, loc(0, 9));
  EXPECT_EQ(e->variable, x);
  // The refused store must leave the first value in place.
  EXPECT_EQ(st.get_value(imm)->to_felt(), SymFeltRef::felt(1));
  // set_variable finds its target by scope and name, unlike set_value, which takes the id. The
  // last of the three stores, 3, is what remains.
  for (std::uint64_t v : {1, 2, 3}) ASSERT_TRUE(st.set_variable(f, intern(ctx, "y"), felt(v)));
  EXPECT_EQ(st.get_value(mut)->to_felt(), SymFeltRef::felt(3));
  st.exit_function(f);
  EXPECT_TRUE(st.frames.empty());
  st.exit_function(f);  // no frame: nothing happens
}

TEST_F(SemaFrames, ValueScopesAndLambdas) {
  st.start_scope(ScopeKind::Function);
  const ScopeId f = *st.current_scope();
  st.start_scope(ScopeKind::Block);
  const ScopeId b = *st.current_scope();
  const VarId inner = *declare(x, true);
  st.enter_function(f);
  st.enter_block(b);
  ASSERT_TRUE(st.set_value(inner, felt(1)));
  st.enter_block(b);  // re-entered before the first was popped: the innermost wins
  // The second entry into b opens an empty value scope, so the 1 stored before is hidden, not
  // lost. It becomes readable again once the inner scope is popped.
  EXPECT_FALSE(st.get_value(inner).has_value());
  ASSERT_TRUE(st.set_value(inner, felt(2)));
  EXPECT_EQ(st.get_value(inner)->to_felt(), SymFeltRef::felt(2));
  st.exit_block();
  EXPECT_EQ(st.get_value(inner)->to_felt(), SymFeltRef::felt(1));
  st.exit_block();
  // After its value scope is gone a store succeeds and keeps nothing.
  ASSERT_TRUE(st.set_value(inner, felt(3)));
  EXPECT_FALSE(st.get_value(inner).has_value());

  st.start_scope(ScopeKind::Lambda);
  const ScopeId l = *st.current_scope();
  st.enter_function(l);
  // A lambda entered from a running function shares that function's frame: the frame count stays 1
  // while its scopes go from 1 to 2, and back to 1 on exit.
  EXPECT_EQ(st.frames.size(), 1u);
  EXPECT_EQ(st.frames.back().scopes.size(), 2u);
  st.exit_function(l);
  EXPECT_EQ(st.frames.back().scopes.size(), 1u);
}

TEST(SemaFramesMisuse, MisuseIsAnInternalError) {
  TypeCheckerVisitorContext ctx{make_program({{"root"}})};
  SymbolTable& st = ctx.symbol_table;
  st.load_modules(ctx.program().modules);
  st.push_scope(ScopeId{0});
  // The variable claims scope 5 while scope 0 is current, which gives the "left 5, right 0" in the
  // message.
  EXPECT_THAT(
      [&] {
        (void)st.declare_variable(Variable{Identifier{IdentId{30}, {}}, builtin::FELT, ScopeId{5}, {}, {}});
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("left 5, right 0")));
  // No enter_function came before this call, so there is no frame to which a block could be added.
  EXPECT_THAT([&] { st.enter_block(ScopeId{0}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("no value frame")));
  EXPECT_THAT(
      [&] {
        (void)st.set_variable(ScopeId{0}, IdentId{30}, CheckedValueRef::from_value(SymFeltRef::felt(1), builtin::FELT));
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("is not declared")));
}
