/*
 * Drives the checker's predeclaration, signature and body steps one definition at a time, on
 * syntax nodes built by hand. The fixture swaps expression checking for a rule that answers a Felt
 * for any expression, so a body passes or fails by its declared return type alone. Most tests
 * allocate a node in the program, run predeclaration and then the later steps in that order, and
 * read the outcome from the checked program and the symbol table. Those tables and the scope stack
 * live on through a test, so a case that follows an expected failure first enters a module again.
 */
#include "checker_fixture.hpp"

using namespace sema_test;
using vyn_ast::UncheckedType;

namespace {

// Expression rules that answer a felt literal for every expression.
struct FeltRules : NodeRules {
  // The answer does not depend on the id, so a function can take ExprId{0} as its body without the
  // test building an expression for it.
  Result<CheckedExprNode> visit_expr(TypeChecker&, ExprId, Ctx&) override {
    return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Felt{SymFeltRef::felt(1), {}}}}};
  }
};

struct SemaPredecl : CheckerFixture {
  FeltRules rules;
  // The base SetUp has to run first, because tc is used right after it.
  void SetUp() override {
    CheckerFixture::SetUp();
    // The checker holds a plain pointer to this member, so the rules must live as long as the
    // checks that use them.
    tc->rules = &rules;
  }
  DefId syntax(vyn_ast::DefinitionNode node) { return ctx->program().definitions.alloc_item(std::move(node)); }
  // Returns the id of the syntax node, which is what the three steps take; the id of the checked
  // node comes from predeclaration. The name sits at 1 to 2 and the whole function at 0 to 50, so
  // an assertion can tell which of the two an error points at.
  DefId function(std::string_view name, std::vector<vyn_ast::FunctionParameter> params = {},
                 std::vector<vyn_ast::GenericParameter> generics = {},
                 std::optional<UncheckedType> ret = std::nullopt, bool with_body = false) {
    vyn_ast::FunctionNode f;
    f.name = ident(name, loc(1, 2));
    f.parameters = std::move(params);
    f.generic_parameters = std::move(generics);
    f.return_type = std::move(ret);
    if (with_body) f.body = ExprId{0};
    f.location = loc(0, 50);
    return syntax({f});
  }
  // The type is a raw identifier id: 3 resolves to Felt and 4 to U32, as the signature test
  // confirms. Every parameter gets the location 60 to 70, apart from the function's 0 to 50.
  vyn_ast::FunctionParameter param(std::string_view name, std::uint64_t type = 3) {
    return vyn_ast::FunctionParameter{ident(name, loc(60, 61)), {},
                                      UncheckedType{UncheckedType::Basic{Identifier{IdentId{type}, {}}}},
                                      loc(60, 70)};
  }
};

}  // namespace

// Predeclaring the same syntax node twice must give back the first result. A second scope, type or
// definition would leave two ids for one struct.
TEST_F(SemaPredecl, StructPredeclarationIsRecordedOnce) {
  vyn_ast::StructNode s;
  s.name = ident("S", loc(7, 8));
  const DefId d = syntax({s});
  const std::size_t scopes = st().scopes.size();
  const DefId n = *tc->typecheck_struct_predecl(d, *ctx);
  // These counts are taken after the first call, so they hold the struct itself and must not move
  // on the second. The scope count was taken before it and grows by exactly one.
  const std::size_t types = st().type_count(), defs = tc->checked_program.definitions.size();
  EXPECT_EQ(st().scopes.size(), scopes + 1);
  EXPECT_EQ(*tc->typecheck_struct_predecl(d, *ctx), n);
  EXPECT_EQ(st().scopes.size(), scopes + 1);
  EXPECT_EQ(st().type_count(), types);
  EXPECT_EQ(tc->checked_program.definitions.size(), defs);
  const auto& node = tc->checked_program.definition_as<CheckedStructNode>(n);
  EXPECT_EQ(st().scope(node.scope_id).kind, ScopeKind::Struct);
  EXPECT_EQ(*st().get_type_id(std::nullopt, id("S")), node.type_id);
  // The name covers 7 to 8, so a lookup at 7 succeeds only if predeclaration recorded where the
  // name stands.
  EXPECT_TRUE(ctx->location_indices.lookup(vyn_common::FileId{0}, 7).has_value());
  // The struct's own scope is no longer on the stack; only the module's remains.
  EXPECT_EQ(st().scope_stack.size(), 1u);
}

// Three functions go through all steps: f has a body that contradicts its missing return type, g
// has one that fits, and h has none.
TEST_F(SemaPredecl, SignatureAndBody) {
  const DefId d = function("f", {param("a"), param("b", 4)}, {}, std::nullopt, true);
  const DefId n = *tc->typecheck_function_predecl(d, ScopeKind::Function, *ctx);
  ASSERT_TRUE(tc->typecheck_function_signature(d, ScopeKind::Function, *ctx));
  const auto& f = tc->checked_program.definition_as<CheckedFunctionNode>(n);
  EXPECT_EQ(f.return_type, builtin::VOID);
  ASSERT_EQ(f.parameters.size(), 2u);
  EXPECT_EQ(f.parameters[1].ty, builtin::U32);
  // The function can be read both from the checked program and through its type id. The signature
  // step has to fill in both, or callers that start from the type would see no parameters.
  EXPECT_EQ(st().type(f.type_id).get_if<CheckedFunctionNode>()->parameters.size(), 2u);
  // With no generic arguments the function is its own instance, registered by the signature step.
  EXPECT_EQ(tc->find_instance(f.type_id, {}), std::optional<TypeId>(f.type_id));
  EXPECT_TRUE(st().get_variable(f.scope_id, id("a")).has_value());
  // The felt body does not unify with the missing return type.
  auto body = tc->typecheck_function_body(d, *ctx);
  // A function without a return type returns Void, while the stub rule yields Felt. The error is
  // placed on the whole function, 0 to 50.
  ASSERT_FALSE(body);
  const auto* mm = body.error().get_if<errors::TypeMismatch>();
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->expected, std::vector<TypeId>{builtin::VOID});
  EXPECT_EQ(mm->found, builtin::FELT);
  EXPECT_EQ(mm->location, loc(0, 50));
  EXPECT_EQ(st().scope_stack.size(), 2u);  // a failed check leaves its scope: the check ends
  // Entering the module again clears the scope that the failed body left; the final count of one
  // depends on it.
  enter_module(1);

  const DefId g = function("g", {}, {}, UncheckedType{UncheckedType::Basic{Identifier{IdentId{3}, {}}}}, true);
  const DefId gn = *tc->typecheck_function_predecl(g, ScopeKind::Function, *ctx);
  ASSERT_TRUE(tc->typecheck_function_signature(g, ScopeKind::Function, *ctx));
  ASSERT_TRUE(tc->typecheck_function_body(g, *ctx));
  const auto& gf = tc->checked_program.definition_as<CheckedFunctionNode>(gn);
  ASSERT_TRUE(gf.body.has_value());
  EXPECT_EQ(tc->checked_program.expressions[*gf.body].ty(), builtin::FELT);
  // As with the parameters, the body id must be the same in the definition and in the type.
  EXPECT_EQ(st().type(gf.type_id).get_if<CheckedFunctionNode>()->body, gf.body);

  // Without a body the third step succeeds with nothing to check, and the scope stack stays
  // balanced.
  const DefId h = function("h");
  ASSERT_TRUE(tc->typecheck_function_predecl(h, ScopeKind::Function, *ctx));
  ASSERT_TRUE(tc->typecheck_function_signature(h, ScopeKind::Function, *ctx));
  ASSERT_TRUE(tc->typecheck_function_body(h, *ctx));
  EXPECT_EQ(st().scope_stack.size(), 1u);
}

// Only the body step needs expression rules: predeclaration and signature succeed with none set,
// and the body then reports an error instead of using the null pointer.
TEST_F(SemaPredecl, WithoutNodeRulesABodyIsAnError) {
  tc->rules = nullptr;
  const DefId d = function("f", {}, {}, std::nullopt, true);
  ASSERT_TRUE(tc->typecheck_function_predecl(d, ScopeKind::Function, *ctx));
  ASSERT_TRUE(tc->typecheck_function_signature(d, ScopeKind::Function, *ctx));
  auto r = tc->typecheck_function_body(d, *ctx);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what().find("expression rules are not available"), std::string::npos);
}

// Names that collide at different levels: two parameters, two functions in one module, and a
// generic parameter against a module's type, which is allowed.
TEST_F(SemaPredecl, Clashes) {
  const DefId d = function("f", {param("a"), param("a")});
  ASSERT_TRUE(tc->typecheck_function_predecl(d, ScopeKind::Function, *ctx));
  auto dup = tc->typecheck_function_signature(d, ScopeKind::Function, *ctx);
  ASSERT_FALSE(dup);
  const auto* v = dup.error().get_if<errors::VariableAlreadyDefined>();
  ASSERT_NE(v, nullptr);
  // The duplicate is reported at the function's location, 0 to 50, not at the parameter's 60 to
  // 70.
  EXPECT_EQ(v->location, loc(0, 50));
  EXPECT_EQ(v->variable, id("a"));

  enter_module(5);
  ASSERT_TRUE(tc->typecheck_function_predecl(function("twice"), ScopeKind::Function, *ctx));
  // Each call to function() allocates a new syntax node, so this is a second definition of the
  // name and not a repeat of the first, which the struct test shows to be harmless.
  auto again = tc->typecheck_function_predecl(function("twice"), ScopeKind::Function, *ctx);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().what(), "Type already defined");

  // A free function's generic parameter may share a module type's name.
  make_struct("G", {});
  const DefId g = function("gen", {}, {vyn_ast::GenericParameter{ident("G"), {}}});
  ASSERT_TRUE(tc->typecheck_function_predecl(g, ScopeKind::Function, *ctx));
  EXPECT_TRUE(tc->typecheck_function_signature(g, ScopeKind::Function, *ctx));
}

TEST_F(SemaPredecl, TraitPredeclaration) {
  const DefId m1 = function("one"), m2 = function("two");
  vyn_ast::TraitNode t;
  t.name = ident("Tr", loc(3, 5));
  t.methods = {m1, m2};
  const DefId d = syntax({t});
  const DefId n = *tc->typecheck_trait_predecl(d, *ctx);
  const auto& trait = tc->checked_program.definition_as<CheckedTraitNode>(n);
  ASSERT_EQ(trait.body.size(), 2u);
  const auto& one = tc->checked_program.definition_as<CheckedFunctionNode>(trait.body[0]);
  const auto& two = tc->checked_program.definition_as<CheckedFunctionNode>(trait.body[1]);
  EXPECT_EQ(one.name.id, id("one"));
  // Methods are given their types before the trait gets its own, hence the smaller id.
  EXPECT_LT(two.type_id, trait.type_id);
  // unchecked_body keeps the syntax ids, whereas body holds the ids of the checked methods, in the
  // same order.
  EXPECT_EQ(trait.unchecked_body, (std::vector<DefId>{m1, m2}));
  const Scope& s = st().scope(trait.scope_id);
  EXPECT_TRUE(s.types.contains(TypeKey::named(id("one"))));
  // Self is entered in the trait's scope as a generic parameter constrained by the trait itself.
  // It has no place in the source, so its location is empty.
  const TypeId self = *s.types.find(TypeKey::named(vyn_ast::predeclared::SELF_TYPE));
  const auto* sp = st().type(self).get_if<CheckedGenericParameter>();
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->constraints, std::vector<TypeId>{trait.type_id});
  EXPECT_EQ(sp->location, Location{});
  EXPECT_EQ(st().scope(one.scope_id).kind, ScopeKind::TraitMethod);

  // A trait method's generic parameter named Self clashes through the trait's scope.
  const DefId with_self = function("m", {}, {vyn_ast::GenericParameter{Identifier{vyn_ast::predeclared::SELF_TYPE, loc(9, 13)}, {}}});
  vyn_ast::TraitNode t2;
  t2.name = ident("Tr2");
  t2.methods = {with_self};
  const DefId d2 = syntax({t2});
  const DefId n2 = *tc->typecheck_trait_predecl(d2, *ctx);
  // The clash is found by looking outward from the method, so the trait's scope, which holds Self,
  // must be on the stack before the signature is checked.
  st().push_scope(tc->checked_program.definition_as<CheckedTraitNode>(n2).scope_id);
  auto clash = tc->typecheck_function_signature(with_self, ScopeKind::Trait, *ctx);
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is<errors::TypeAlreadyDefined>());

  // Two methods of one name fail before the trait's own type exists.
  vyn_ast::TraitNode t3;
  t3.name = ident("Tr3");
  t3.methods = {function("same"), function("same")};
  enter_module(1);
  const std::size_t types = st().type_count();
  auto dup = tc->typecheck_trait_predecl(syntax({t3}), *ctx);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().what(), "Type already defined");
  // The one added type belongs to the first method; the second fails on the name, and the trait is
  // never reached.
  EXPECT_EQ(st().type_count(), types + 1);
}
