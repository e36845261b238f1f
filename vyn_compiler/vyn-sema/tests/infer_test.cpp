/*
 * Covers type unification and the inference context that holds its bindings. Unifying a type
 * variable with another type records a binding in the current scope, and substitution later
 * replaces the variable by what it was bound to. Scopes and contexts limit how long and where a
 * binding is seen, so tests that bind variables open a scope first. Structural cases compare
 * constants, arrays, tuples, structs and function signatures, and the failing ones also fix what
 * remains afterwards.
 */
#include <gmock/gmock.h>

#include "checker_fixture.hpp"
#include "vyn_common/internal_error.hpp"

using namespace sema_test;

using SemaInfer = CheckerFixture;

TEST_F(SemaInfer, TrivialCasesChangeNothing) {
  const std::size_t types = st().type_count();
  EXPECT_TRUE(tc->unify(builtin::FELT, builtin::FELT, *ctx));
  // UNKNOWN unifies with a concrete type on either side and leaves no equation behind, as the last
  // line of this test confirms.
  EXPECT_TRUE(tc->unify(builtin::UNKNOWN, builtin::FELT, *ctx));
  EXPECT_TRUE(tc->unify(builtin::FELT, builtin::UNKNOWN, *ctx));
  EXPECT_FALSE(tc->unify(builtin::FELT, builtin::BOOL, *ctx));
  // Without bindings nothing is rebuilt or interned.
  const TypeId t1 = tuple({builtin::FELT});
  const std::size_t after = st().type_count();
  EXPECT_FALSE(tc->unify(t1, tuple({builtin::FELT, builtin::U32}), *ctx));
  // The one new type is the second tuple, interned by the helper while the arguments are
  // evaluated. Unification itself must add none.
  EXPECT_EQ(st().type_count(), after + 1);
  EXPECT_GE(after, types);
  EXPECT_FALSE(tc->infer_ctx.has_equations());
}

TEST_F(SemaInfer, BindingsLiveInScopesAndContexts) {
  const TypeId t = type_var("T");
  tc->infer_ctx.enter_scope();
  EXPECT_TRUE(tc->unify(t, builtin::FELT, *ctx));
  EXPECT_EQ(*tc->substitute_type(t, *ctx), builtin::FELT);
  // T is already bound to FELT, so BOOL is compared with that binding and refused; the binding is
  // not replaced.
  EXPECT_FALSE(tc->unify(t, builtin::BOOL, *ctx));
  tc->infer_ctx.enter_context();
  // A new context hides the bindings of the one below it, and leaving it brings them back. Leaving
  // a scope removes its bindings for good.
  EXPECT_EQ(*tc->substitute_type(t, *ctx), t);
  tc->infer_ctx.exit_context();
  EXPECT_EQ(*tc->substitute_type(t, *ctx), builtin::FELT);
  tc->infer_ctx.exit_scope();
  EXPECT_EQ(*tc->substitute_type(t, *ctx), t);
}

TEST_F(SemaInfer, ChainedBindingsResolveToTheEnd) {
  const TypeId t = type_var("T"), u = type_var("U");
  tc->infer_ctx.enter_scope();
  tc->infer_ctx.bind(t, u);
  tc->infer_ctx.bind(u, builtin::FELT);
  EXPECT_EQ(*tc->substitute_type(t, *ctx), u);  // one step
  EXPECT_EQ(*tc->substitute_all(t, *ctx), builtin::FELT);
  // A cycle is an error, not a hang.
  tc->infer_ctx.bind(u, t);
  auto cycle = tc->substitute_all(t, *ctx);
  ASSERT_FALSE(cycle);
  EXPECT_NE(cycle.error().what().find("cyclic"), std::string::npos);
  // A variable bound to a type that contains it ends with an error too, and unify keeps it.
  tc->infer_ctx.bind(t, array(t, 2));
  // T stands for an array of T here, so each replacement brings T back and full substitution would
  // never end without a limit.
  EXPECT_FALSE(tc->substitute_all(t, *ctx));
  EXPECT_FALSE(tc->unify(t, builtin::FELT, *ctx));
  ASSERT_TRUE(tc->unify_error.has_value());
  // The stored substitution error takes precedence over the TypeMismatch passed as a fallback, and
  // taking it clears the slot, so it cannot be reported again for a later failure.
  const Error kept = tc->take_unify_error_or(errors::TypeMismatch{{}, {t}, builtin::FELT});
  EXPECT_TRUE(kept.is<errors::FreeFormError>());
  EXPECT_FALSE(tc->unify_error.has_value());
}

TEST_F(SemaInfer, ConstantsAndArraysNeedTheSameConstant) {
  const TypeId c3 = const_u32(3), c4 = const_u32(4);
  EXPECT_FALSE(tc->unify(c3, c4, *ctx));
  EXPECT_TRUE(tc->unify(c3, const_u32(3), *ctx));
  EXPECT_FALSE(tc->unify(array(builtin::FELT, 3), array(builtin::FELT, 4), *ctx));
  EXPECT_TRUE(tc->unify(array(builtin::FELT, 3), array(builtin::FELT, 3), *ctx));
  // A u32 constant unifies with its own type in both directions, but not with FELT, even though 3
  // is also a field value.
  EXPECT_TRUE(tc->unify(c3, builtin::U32, *ctx));
  EXPECT_TRUE(tc->unify(builtin::U32, c3, *ctx));
  EXPECT_FALSE(tc->unify(c3, builtin::FELT, *ctx));
}

TEST_F(SemaInfer, TuplesStructsAndSignatures) {
  EXPECT_FALSE(tc->unify(tuple({builtin::FELT, builtin::FELT}),
                         tuple({builtin::FELT, builtin::FELT, builtin::FELT}), *ctx));
  auto foo = make_struct("Foo", {"A", "B"});
  auto bar = make_struct("Bar", {"C", "D"});
  const TypeId fu = instance(foo, {builtin::FELT, builtin::U32});
  EXPECT_NE(fu, foo.type);
  // Asking for the same arguments again must give the same id, so equal instances can be compared
  // by id.
  EXPECT_EQ(instance(foo, {builtin::FELT, builtin::U32}), fu);
  EXPECT_TRUE(tc->unify(fu, instance(foo, {builtin::FELT, builtin::U32}), *ctx));
  EXPECT_FALSE(tc->unify(fu, instance(foo, {builtin::U32, builtin::FELT}), *ctx));
  // The arguments are equal, but Foo and Bar are different structs, and that alone decides it.
  EXPECT_FALSE(tc->unify(fu, instance(bar, {builtin::FELT, builtin::U32}), *ctx));

  // A binding made for the first pair stays when the second pair fails.
  const TypeId t = type_var("T");
  tc->infer_ctx.enter_scope();
  Type partial{CheckedStructNode(st().type(foo.type).get_if<CheckedStructNode>()[0])};
  partial.get_if<CheckedStructNode>()->generic_parameters = {t, builtin::BOOL};
  const TypeId ft = *st().get_or_add_type(ScopeId{1}, partial.key(), partial);
  // The hand-made Foo<T, Bool> is linked to Foo so that it counts as an instance of the same
  // struct as fu.
  ASSERT_TRUE(tc->register_instance(ft, foo.type, *ctx));
  // The first pair binds T to FELT and the second, BOOL against U32, fails. The binding is not
  // rolled back, so a caller that wants a clean state after a failure has to close the scope.
  EXPECT_FALSE(tc->unify(ft, fu, *ctx));
  EXPECT_EQ(*tc->substitute_type(t, *ctx), builtin::FELT);
  tc->infer_ctx.exit_scope();

  auto f = make_fn("f", {}, {builtin::FELT}, builtin::BOOL);
  Type sig{CheckedFunctionSignature{{builtin::FELT}, builtin::BOOL}};
  const TypeId s = *st().get_or_add_type(std::nullopt, sig.key(), sig);
  EXPECT_TRUE(tc->unify(f.type, s, *ctx));
  EXPECT_TRUE(tc->unify(s, f.type, *ctx));
  Type sig2{CheckedFunctionSignature{{t}, builtin::BOOL}};
  const TypeId s2 = *st().get_or_add_type(std::nullopt, sig2.key(), sig2);
  // The scope that bound T to FELT has been closed, and the variable in the signature is expected
  // not to match the function's FELT parameter.
  EXPECT_FALSE(tc->unify(f.type, s2, *ctx));
}

TEST_F(SemaInfer, TypeVariableBoundsAreChecked) {
  auto tr = make_trait("Tr");
  const TypeId t = type_var("T", {tr.type});
  tc->infer_ctx.enter_scope();
  EXPECT_FALSE(tc->unify(t, builtin::FELT, *ctx));  // Felt does not implement Tr
  auto foo = make_struct("Foo", {});
  make_impl(foo.type, nullptr, tr.type);
  // The same call can now succeed because the bound is checked against the impls registered at the
  // time of unification.
  EXPECT_TRUE(tc->unify(t, foo.type, *ctx));
  EXPECT_EQ(*tc->substitute_all(t, *ctx), foo.type);
}

TEST(SemaInferCtxt, StackDiscipline) {
  InferCtxt c;
  EXPECT_EQ(c.context_count(), 1u);
  c.exit_context();
  c.exit_context();  // nothing left: nothing happens
  // A fresh object starts with one context. The first exit removes it and the second finds none,
  // so the count stops at 0.
  EXPECT_EQ(c.context_count(), 0u);
  // Opening a scope needs a context to hold it, so unlike the surplus exit this is reported as an
  // internal error.
  EXPECT_THAT([&] { c.enter_scope(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("no inference context")));
}
