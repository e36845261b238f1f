/*
 * Feeds hand-built written types to the type checker and compares the type ids, errors and
 * recorded references that come back. Interning is what makes this work: checking the same type
 * twice must give the same id, so plain equality is enough. Failures come back as values, and the
 * tests pick out the error's concrete type to check its location and counts. The traversal tests
 * build their own contexts instead, because they need particular crate graphs and a checker with
 * empty scope stacks.
 */
#include "checker_fixture.hpp"

using namespace sema_test;
using vyn_ast::UncheckedType;

namespace {

// Shorthands for types as they stand in source, where a name is still just an identifier with a
// location.
UncheckedType basic(Identifier name) { return UncheckedType{UncheckedType::Basic{name}}; }
UncheckedType generic(Identifier name, std::vector<UncheckedType> args, Location l) {
  return UncheckedType{UncheckedType::Generic{name, std::move(args), l}};
}
UncheckedType array_of(UncheckedType e, std::uint32_t n, Location l = {}) {
  return UncheckedType{UncheckedType::Array{std::move(e), n, l}};
}

}  // namespace

using SemaDriver = CheckerFixture;

TEST_F(SemaDriver, BasicTypesAndReferences) {
  // The names of these built-in types have the same numbers as the types themselves, which is why
  // identifiers 3 and 4 serve as Felt and u32 throughout these tests.
  for (std::uint64_t i : {2, 3, 4}) {
    EXPECT_EQ(*tc->typecheck(basic(Identifier{IdentId{i}, loc(1, 3)}), *ctx), TypeId{i});
  }
  // Built-in types leave no reference even when written at a real location; the struct below does.
  EXPECT_EQ(ctx->reference_graph.node_count(), 0u);
  auto foo = make_struct("Foo", {});
  EXPECT_EQ(*tc->typecheck(basic(ident("Foo", loc(10, 13))), *ctx), foo.type);
  auto use = ctx->location_indices.lookup(vyn_common::FileId{0}, 11);
  ASSERT_TRUE(use);
  EXPECT_FALSE(std::get<ReferenceId::Site>(ctx->reference_graph.node(*use).kind).is_self);
  // Binds Self to the struct by hand, as no impl is open. Both spellings then give the same type,
  // and only the recorded reference tells them apart.
  ASSERT_TRUE(st().add_type_id(std::nullopt, vyn_ast::predeclared::SELF_TYPE, foo.type));
  EXPECT_EQ(*tc->typecheck(basic(Identifier{vyn_ast::predeclared::SELF_TYPE, loc(20, 24)}), *ctx), foo.type);
  use = ctx->location_indices.lookup(vyn_common::FileId{0}, 21);
  EXPECT_TRUE(std::get<ReferenceId::Site>(ctx->reference_graph.node(*use).kind).is_self);
  // A type that was left out is not an error; it becomes the unknown type.
  EXPECT_EQ(*tc->typecheck(UncheckedType{}, *ctx), builtin::UNKNOWN);
  // Back to the single starting scope: the checks above closed the inference scopes they opened.
  EXPECT_EQ(tc->infer_ctx.scope_count(), 1u);
}

// The error for a plain name points at the name (3..7), the one for a generic form at the whole
// written type (3..12).
TEST_F(SemaDriver, UnresolvedNames) {
  auto e = tc->typecheck(basic(ident("Nope", loc(3, 7))), *ctx);
  ASSERT_FALSE(e);
  const auto* u = e.error().get_if<errors::UnresolvedType>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->location, loc(3, 7));
  auto g = tc->typecheck(generic(ident("Nope", loc(3, 7)), {}, loc(3, 12)), *ctx);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().get_if<errors::UnresolvedType>()->location, loc(3, 12));
}

TEST_F(SemaDriver, ArraysTuplesAndConstants) {
  const auto felt = basic(Identifier{IdentId{3}, {}});
  // Element and length together identify an array type, so a length of 3 twice gives one id and a
  // length of 4 another.
  const TypeId a3 = *tc->typecheck(array_of(felt, 3), *ctx);
  EXPECT_EQ(*tc->typecheck(array_of(felt, 3), *ctx), a3);
  EXPECT_NE(*tc->typecheck(array_of(felt, 4), *ctx), a3);
  const auto* node = st().type(a3).get_if<CheckedArrayNode>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->inner_ty, builtin::FELT);
  // The written array is an instance of the built-in generic array, and that base is how the two
  // are connected.
  EXPECT_EQ(tc->implementer.base(a3), *st().get_type_id(ScopeId::primitive(), vyn_ast::predeclared::ARRAY));

  // The prelude makes the built-in array visible by name.
  ASSERT_TRUE(st().add_type_id(ScopeId{1}, vyn_ast::predeclared::ARRAY,
                               *st().get_type_id(ScopeId::primitive(), vyn_ast::predeclared::ARRAY)));
  // The built-in array takes an element type and a length, so naming only the element is one
  // argument short of two.
  auto one = tc->typecheck(generic(Identifier{vyn_ast::predeclared::ARRAY, {}}, {felt}, loc(0, 9)), *ctx);
  ASSERT_FALSE(one);
  const auto* e = one.error().get_if<errors::InvalidGenericArguments>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->expected, "2 generic parameters");
  EXPECT_EQ(e->found, "1");

  UncheckedType tup{UncheckedType::Tuple{{felt, felt}, {}}};
  EXPECT_EQ(*tc->typecheck(tup, *ctx), *tc->typecheck(tup, *ctx));
  UncheckedType c{UncheckedType::Const{ConstValue{ConstValue::Felt{7}}, {}}};
  EXPECT_EQ(*tc->typecheck(c, *ctx), *tc->typecheck(c, *ctx));
  // A literal at or above p is reduced into the field.
  const TypeId big = *tc->populate_constant(ConstValue{ConstValue::Felt{SymFeltRef::FIELD_ORDER + 5}}, *ctx);
  const auto* k = st().type(big).get_if<CheckedConstNode>();
  // The literal is p + 5, and (p + 5) mod p = 5, so the stored value equals that of a plain 5.
  EXPECT_EQ(st().get_constant_value(k->value).to_felt(), SymFeltRef::felt(5));
}

TEST_F(SemaDriver, GenericArgumentCounts) {
  auto pair = make_struct("Pair", {"A", "B"}, {{"a", 0}, {"b", 1}});
  const auto felt = basic(Identifier{IdentId{3}, {}});
  const auto u32 = basic(Identifier{IdentId{4}, {}});
  // Substitution reaches both the parameter list and the fields: `b` was declared with variable 1,
  // so in Pair<Felt, u32> it is a u32.
  const TypeId inst = *tc->typecheck(generic(ident("Pair"), {felt, u32}, loc(0, 5)), *ctx);
  EXPECT_EQ(st().type(inst).generic_parameters(), (std::vector<TypeId>{builtin::FELT, builtin::U32}));
  EXPECT_EQ(st().type(inst).get_if<CheckedStructNode>()->fields.at_index(1).value.ty, builtin::U32);
  auto three = tc->typecheck(generic(ident("Pair"), {felt, felt, felt}, loc(0, 5)), *ctx);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().get_if<errors::InvalidGenericArguments>()->expected, "2 generic parameters");
  EXPECT_EQ(three.error().get_if<errors::InvalidGenericArguments>()->found, "3");

  // Traits are looser than structs on one side: one argument for two parameters is accepted, but
  // three are refused.
  auto tr = make_trait("Tr", {"X", "Y"});
  EXPECT_TRUE(tc->typecheck(generic(ident("Tr"), {felt}, loc(0, 2)), *ctx));
  auto surplus = tc->typecheck(generic(ident("Tr"), {felt, felt, felt}, loc(0, 2)), *ctx);
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().get_if<errors::InvalidGenericArguments>()->found, "3");
  (void)tr;

  // A generic form over a type that takes no arguments is refused, not fatal.
  CheckedEnumNode en;
  // Put straight into the symbol table with nothing but a name, so it has no generic parameters to
  // match the argument against.
  en.name = ident("E");
  (void)*st().add_type(std::nullopt, en.name.id, Type{en});
  auto on_enum = tc->typecheck(generic(ident("E"), {felt}, loc(0, 1)), *ctx);
  ASSERT_FALSE(on_enum);
  EXPECT_TRUE(on_enum.error().is<errors::InvalidGenericArguments>());
}

// A parameter may be bounded by one or more traits, or by u32 alone. Mixing u32 with a trait is
// refused, and so is using a struct as a bound.
TEST_F(SemaDriver, GenericParameterConstraints) {
  auto tr = make_trait("Tr");
  auto tr2 = make_trait("Tr2");
  auto foo = make_struct("Foo", {});
  (void)tr, (void)tr2, (void)foo;
  auto param = [&](std::vector<UncheckedType> c) {
    return vyn_ast::GenericParameter{ident("G", loc(4, 5)), std::move(c)};
  };
  const auto u32 = basic(Identifier{IdentId{4}, {}});
  EXPECT_TRUE(tc->typecheck_generic_parameter(param({basic(ident("Tr"))}), *ctx));
  EXPECT_TRUE(tc->typecheck_generic_parameter(param({basic(ident("Tr")), basic(ident("Tr2"))}), *ctx));
  auto ok = tc->typecheck_generic_parameter(param({u32}), *ctx);
  ASSERT_TRUE(ok);
  // The checked parameter remembers the scope it was checked in.
  EXPECT_EQ(ok->scope_id, scope());
  auto mixed = tc->typecheck_generic_parameter(param({u32, basic(ident("Tr"))}), *ctx);
  ASSERT_FALSE(mixed);
  // The error points at the parameter's own name (4..5), not at one of its constraints.
  EXPECT_EQ(mixed.error().get_if<errors::InvalidGenericConstraint>()->location, loc(4, 5));
  EXPECT_FALSE(tc->typecheck_generic_parameter(param({basic(ident("Foo"))}), *ctx));
}

// The answer depends on two things: whether the expression is the self value, and which scopes
// enclose the access.
TEST_F(SemaDriver, MemberAccessOnlyThroughSelfInInherentMethods) {
  auto& program = ctx->program();
  // These go into the parsed program's expressions, not the checked ones, because the check looks
  // at the path as it was written.
  const ExprId self_expr = program.expressions.alloc_item(vyn_ast::ExprNode<SymFeltRef>{
      vyn_ast::PathNode::from_target(basic(Identifier{vyn_ast::predeclared::SELF_VALUE, {}}))});
  const ExprId other = program.expressions.alloc_item(
      vyn_ast::ExprNode<SymFeltRef>{vyn_ast::PathNode::from_target(basic(ident("other")))});
  st().start_scope(ScopeKind::Impl);
  st().start_scope(ScopeKind::ImplMethod);
  // The extra block shows that the enclosing method is found from an inner scope, not just from
  // the innermost one.
  st().start_scope(ScopeKind::Block);
  EXPECT_TRUE(tc->typecheck_member_access(self_expr, *ctx));
  EXPECT_FALSE(tc->typecheck_member_access(other, *ctx));
  // Drops the three scopes opened above, so the next case starts from the module again.
  enter_module(1);
  st().start_scope(ScopeKind::Impl);
  st().start_scope(ScopeKind::TraitMethod);
  EXPECT_FALSE(tc->typecheck_member_access(self_expr, *ctx));
  // With no scope at all the check returns an error, not a crash.
  st().scope_stack.clear();
  EXPECT_FALSE(tc->typecheck_member_access(self_expr, *ctx));
}

// An edge runs from a crate to the one it depends on, and the walk visits dependencies first and
// submodules before their root. One order that passes is 2, 1, 3, 4, 0, 5.
TEST(SemaTraverse, CratesAndModulesInDependencyOrder) {
  // Crates A(0) -> B(1) -> C(2); A has submodules a1(3), a2(4); D(5) depends on B too.
  auto program = make_program({{"A"}, {"B"}, {"C"}, {"a1", 0}, {"a2", 0}, {"D"}});
  program.crate_graph.add_edge(ModuleId{0}, ModuleId{1});
  program.crate_graph.add_edge(ModuleId{1}, ModuleId{2});
  program.crate_graph.add_edge(ModuleId{5}, ModuleId{1});
  Ctx ctx(std::move(program));
  ctx.symbol_table.load_modules(ctx.program().modules);
  TypeChecker tc(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  std::vector<std::uint64_t> order;
  auto pass = [&](TypeChecker&, ModuleId m, const ModuleNode&, Ctx& c) -> Status {
    order.push_back(m.value);
    // While a pass runs on a module, that module's scope is the current one, so passes can resolve
    // names without entering it themselves.
    EXPECT_EQ(c.symbol_table.current_scope(), std::optional<ScopeId>(ScopeId{m.value}));
    return {};
  };
  ASSERT_TRUE(tc.traverse_module_tree(ctx, pass));
  // B is needed by both A and D yet visited once; a second visit would make the count 7.
  ASSERT_EQ(order.size(), 6u);
  auto pos = [&](std::uint64_t m) { return std::find(order.begin(), order.end(), m) - order.begin(); };
  // Only relative positions are compared, because siblings such as a1 and a2, or A and D, have no
  // order between them.
  EXPECT_LT(pos(2), pos(1));
  EXPECT_LT(pos(1), pos(0));
  EXPECT_LT(pos(1), pos(5));
  EXPECT_LT(pos(3), pos(0));
  EXPECT_LT(pos(4), pos(0));
  // Both stacks were empty before the walk, so a scope left behind would show up here.
  EXPECT_TRUE(ctx.symbol_table.scope_stack.empty());
  EXPECT_TRUE(ctx.symbol_table.module_stack.empty());

  // The first error of a pass ends the walk with the stacks left as they were.
  auto failing = [&](TypeChecker&, ModuleId, const ModuleNode&, Ctx&) -> Status {
    return std::unexpected(Error::message("stop"));
  };
  auto r = tc.traverse_module_tree(ctx, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "stop");
}

// B and C depend on each other, and A leads into the loop without being part of it. No valid order
// exists, so the walk reports an error although the pass itself cannot fail.
TEST(SemaTraverse, CrateCycleIsAnError) {
  auto program = make_program({{"A"}, {"B"}, {"C"}});
  program.crate_graph.add_edge(ModuleId{0}, ModuleId{1});
  program.crate_graph.add_edge(ModuleId{1}, ModuleId{2});
  program.crate_graph.add_edge(ModuleId{2}, ModuleId{1});
  Ctx ctx(std::move(program));
  ctx.symbol_table.load_modules(ctx.program().modules);
  TypeChecker tc(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  auto r = tc.traverse_module_tree(ctx, [](TypeChecker&, ModuleId, const ModuleNode&, Ctx&) -> Status { return {}; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::CommonError>());
  EXPECT_EQ(r.error().what(), "CycleGraph");
}

// The argument is checked before the outer type is recorded, and a later, wider span replaces the
// smaller one in the position lookup.
TEST_F(SemaDriver, OuterWrittenTypeHidesItsArgumentReference) {
  auto box = make_struct("Box", {"T"}, {{"v", 0}});
  auto item = make_struct("Item", {});
  (void)box;
  // Box<Item> written at 10..19, Item at 14..18.
  const TypeId t = *tc->typecheck(generic(ident("Box", loc(10, 13)), {basic(ident("Item", loc(14, 18)))}, loc(10, 19)), *ctx);
  EXPECT_EQ(st().type(t).generic_parameters(), std::vector<TypeId>{item.type});
  // Position 15 lies inside both Item (14..18) and the whole type (10..19).
  const auto use = ctx->location_indices.lookup(vyn_common::FileId{0}, 15);
  ASSERT_TRUE(use);
  const auto d = ctx->reference_graph.outgoing(*use).front();
  // The definition found is the instance Box<Item>, not the generic Box and not Item.
  EXPECT_EQ(std::get<TypeId>(ctx->reference_graph.node(d).kind), t);
  // The argument's own reference is still in the graph.
  EXPECT_TRUE(ctx->definition_node(ReferenceId::type(item.type)).has_value());
}
