/*
 * Builds generic functions, structs, traits and impls by hand, gives their type variables concrete
 * types and checks what the type checker makes of them. Tests that go through substitute_type or
 * rewrite_expr enter an infer_ctx scope, bind, call and leave the scope; the instantiate_ calls
 * take the arguments directly instead. Results are ids into the shared symbol table and checked
 * program, so comparing ids shows whether something was reused or copied.
 */
#include "checker_fixture.hpp"

using namespace sema_test;

namespace {

struct SemaRewriter : CheckerFixture {
  // A generic function `name<T>(x: T) -> T` with the given body; T is declared in its scope.
  struct Generic {
    TypeId type, t;
    DefId def;
  };
  // The body callback runs after the function has been registered, so it can name the function's
  // own type id; a null callback or an empty result leaves the function without a body.
  Generic generic_fn(std::string_view name, std::function<std::optional<ExprId>(TypeId self, TypeId t)> body,
                     std::vector<TypeId> bounds = {}) {
    st().start_scope(ScopeKind::Function);
    const TypeId t = type_var("T", std::move(bounds));
    st().pop_scope();
    // Ids are positions in the type table, so the next type added gets the current count. Nothing
    // may add a type between this line and make_fn, and the check below catches a wrong guess.
    const TypeId self{st().type_count()};
    auto f = make_fn(name, {t}, {t}, t);
    EXPECT_EQ(f.type, self);
    const std::optional<ExprId> b = body ? body(f.type, t) : std::nullopt;
    // The function node is held twice, in the checked program's definition and in the symbol
    // table's type, so the body has to be written to both or the two would disagree.
    auto set = [&](CheckedFunctionNode& n) { n.body = b; };
    tc->checked_program.modify_definition<CheckedFunctionNode>(f.def, set);
    set(*st().type_mut(f.type).get_if<CheckedFunctionNode>());
    return {f.type, t, f.def};
  }
  TypeId with_binding(TypeId var, TypeId to, std::function<TypeId()> body) {
    tc->infer_ctx.enter_scope();
    tc->infer_ctx.bind(var, to);
    const TypeId r = body();
    tc->infer_ctx.exit_scope();
    return r;
  }
};

}  // namespace

TEST_F(SemaRewriter, FunctionInstancesAreMadeOnce) {
  auto g = generic_fn("id", nullptr);
  const TypeId inst = with_binding(g.t, builtin::U32, [&] { return *tc->substitute_type(g.type, *ctx); });
  EXPECT_NE(inst, g.type);
  const auto* f = st().type(inst).get_if<CheckedFunctionNode>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->return_type, builtin::U32);
  EXPECT_EQ(f->parameters[0].ty, builtin::U32);
  EXPECT_FALSE(f->body.has_value());  // no body, no body
  // The second call runs in a new scope with a new binding, so getting the same id means the
  // instance was found by its arguments and not built again.
  EXPECT_EQ(with_binding(g.t, builtin::U32, [&] { return *tc->substitute_type(g.type, *ctx); }), inst);
  // Substituting with no binding of its own parameters finds the function itself.
  tc->infer_ctx.enter_scope();
  tc->infer_ctx.bind(type_var("Unrelated"), builtin::FELT);
  EXPECT_EQ(*tc->substitute_type(g.type, *ctx), g.type);
  tc->infer_ctx.exit_scope();
}

TEST_F(SemaRewriter, SelfRecursiveFunctionEnds) {
  // The body's path carries the generic function's own id. Copying the body for T = Felt therefore
  // asks for the same instance again while it is still being built, and the test ends only if that
  // request finds the id already given out.
  auto g = generic_fn("rec", [&](TypeId self, TypeId) -> std::optional<ExprId> { return path_expr(self); });
  const TypeId inst = with_binding(g.t, builtin::FELT, [&] { return *tc->substitute_type(g.type, *ctx); });
  const auto* f = st().type(inst).get_if<CheckedFunctionNode>();
  ASSERT_TRUE(f->body.has_value());
  EXPECT_EQ(expr(*f->body).ty(), inst);  // the body names the instance being built
  const auto& def = tc->checked_program.definitions.back();
  EXPECT_EQ(def.get_if<CheckedFunctionNode>()->body, f->body);
}

TEST_F(SemaRewriter, PolymorphicRecursionIsRefused) {
  // f<T> calls f<[T; 2]>: every instance asks for a bigger one.
  TypeId bigger{};
  auto g = generic_fn("grow", [&](TypeId self, TypeId t) -> std::optional<ExprId> {
    Type call = st().type(self);
    call.get_if<CheckedFunctionNode>()->generic_parameters = {array(t, 2)};
    // Read after array(t, 2) has run, because a type added there would move the count; the
    // push_back below then lands on exactly this id.
    bigger = TypeId{st().type_count()};
    st().types.push_back(call);
    EXPECT_TRUE(tc->register_instance(bigger, self, *ctx));
    return path_expr(bigger);
  });
  tc->infer_ctx.enter_scope();
  tc->infer_ctx.bind(g.t, builtin::FELT);
  // The instance shares its caller's equations, so the bigger argument already fails to bind.
  EXPECT_FALSE(tc->substitute_type(g.type, *ctx));
  tc->infer_ctx.exit_scope();
}

TEST_F(SemaRewriter, PolymorphicRecursionThroughImplsHitsTheDepthLimit) {
  // impl<T> A<T> { fn m() { B<[T; 2]>::m } } and impl<U> B<U> { fn m() { A<[U; 2]>::m } }:
  // every impl instance works in a fresh context and asks for a bigger one.
  auto a = make_struct("A", {"T"});
  auto b = make_struct("B", {"U"});
  auto bigger = [&](const StructDef& of, TypeId var) {
    Type big = st().type(of.type);
    big.get_if<CheckedStructNode>()->generic_parameters = {array(var, 2)};
    const TypeId id = *st().get_or_add_type(ScopeId{1}, big.key(), big);
    EXPECT_TRUE(tc->register_instance(id, of.type, *ctx));
    return id;
  };
  const TypeId b_of_t = bigger(b, a.params[0]);
  const TypeId a_of_u = bigger(a, b.params[0]);
  auto method = [&](TypeId owner) {
    // owner is captured by value because it is a parameter of the outer lambda, which has returned
    // by the time make_impl runs this one.
    return [&, owner] {
      FnDef m = make_fn("m", {}, {}, builtin::VOID, path_expr(builtin::VOID, owner, id("m")),
                        Visibility::Public, ScopeKind::ImplMethod);
      return std::vector<DefId>{m.def};
    };
  };
  make_impl(a.type, method(b_of_t));
  make_impl(b.type, method(a_of_u));
  // With T = u32, A's m names B<[u32; 2]>::m, whose impl with U = [u32; 2] names A<[[u32; 2];
  // 2]>::m, and so on. No type comes up twice, so reuse of instances cannot stop it and the lookup
  // has to fail at the limit.
  auto r = tc->find_member(instance(a, {builtin::U32}), std::nullopt, id("m"), *ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "generic instantiation depth limit exceeded");
}

TEST_F(SemaRewriter, ArgumentsMustMeetBounds) {
  auto tr = make_trait("Tr");
  auto g = generic_fn("bounded", nullptr, {tr.type});
  // No impl of Tr for Felt has been made, so the bound on T fails. The error gives the parameter T
  // as expected, not the trait.
  auto r = tc->instantiate_function(g.type, {builtin::FELT}, *ctx);
  ASSERT_FALSE(r);
  const auto* mm = r.error().get_if<errors::TypeMismatch>();
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->expected, std::vector<TypeId>{g.t});
  EXPECT_EQ(mm->found, builtin::FELT);
}

TEST_F(SemaRewriter, GenericTraitInstance) {
  auto tr = make_trait("Tr", {"X"}, {"a", "b"});
  const TypeId inst = with_binding(tr.params[0], builtin::U32, [&] { return *tc->substitute_type(tr.type, *ctx); });
  const auto* node = st().type(inst).get_if<CheckedTraitNode>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->generic_parameters, std::vector<TypeId>{builtin::U32});
  const auto& generic = *st().type(tr.type).get_if<CheckedTraitNode>();
  ASSERT_EQ(node->body.size(), 2u);
  // The instance gets methods of its own with new definition ids, in the trait's order, so index 1
  // is still b.
  EXPECT_NE(node->body[0], generic.body[0]);
  EXPECT_EQ(tc->checked_program.definition_as<CheckedFunctionNode>(node->body[1]).name.id, id("b"));
  TypeKey key = TypeKey::named(id("Tr"));
  key.generic_parameters = {builtin::U32};
  EXPECT_EQ(st().scope(ScopeId{1}).types.find(key) ? *st().scope(ScopeId{1}).types.find(key) : TypeId{}, inst);
  EXPECT_EQ(tc->implementer.base(inst), tr.type);
}

TEST_F(SemaRewriter, TraitImplAssociatedTypeMustMatch) {
  auto tr = make_trait("Tr", {}, {}, {"Out"});
  // The trait declares Out with a bound that Felt cannot meet once instantiated.
  auto foo = make_struct("Foo", {"T"});
  const TypeId out_var = st().type(tr.type).get_if<CheckedTraitNode>()->associated_types.at_index(0).value.type_id;
  auto other = make_trait("Never");
  st().type_mut(out_var).get_if<CheckedGenericParameter>()->constraints = {other.type};
  IdentMap<CheckedAssociatedTypeValue> values;
  // Out is the impl's own T, so it is only known to be Felt once the impl is instantiated; the
  // location given here is the one the error must report.
  values.try_emplace(ident("Out"), CheckedAssociatedTypeValue{foo.params[0], {}, {}, {}, loc(30, 33)});
  const DefId ti = make_impl(foo.type, nullptr, tr.type, values);
  auto r = tc->instantiate_trait_impl(ti, {}, {builtin::FELT}, *ctx);
  ASSERT_FALSE(r);
  const auto* mm = r.error().get_if<errors::TypeMismatch>();
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->location, loc(30, 33));
  EXPECT_EQ(mm->expected, std::vector<TypeId>{foo.params[0]});
  EXPECT_EQ(mm->found, builtin::FELT);
}

TEST_F(SemaRewriter, ImplInstanceLooksAssociatedPathsUpAgain) {
  auto tr = make_trait("HasOut", {}, {}, {"Out"});
  IdentMap<CheckedAssociatedTypeValue> u32_out;
  u32_out.try_emplace(ident("Out"), CheckedAssociatedTypeValue{builtin::BOOL, {}, {}, {}, {}});
  make_impl(builtin::U32, nullptr, tr.type, u32_out);
  auto foo = make_struct("Foo", {"T"});
  IdentMap<CheckedAssociatedTypeValue> via_t;
  // Item stands for T::Out: T is the owner and Out the name. For T = u32, substituting the stored
  // type alone would give u32, while looking Out up on u32 gives bool, which is what the test
  // wants.
  via_t.try_emplace(ident("Item"), CheckedAssociatedTypeValue{foo.params[0], foo.params[0], id("Out"), {}, {}});
  const DefId impl = make_impl(foo.type, nullptr, std::nullopt, via_t);
  auto r = tc->instantiate_impl(impl, {builtin::U32}, *ctx);
  ASSERT_TRUE(r) << r.error().debug();
  const auto& node = tc->checked_program.definition_as<CheckedImplNode>(*r);
  EXPECT_EQ(node.associated_types.at_index(0).value.ty, builtin::BOOL);
  EXPECT_EQ(tc->implementer.base(node.self_type), foo.type);
}

// With no bindings in the context a rewrite could change nothing, so the same ids must come back
// and the expression table must keep its size.
TEST_F(SemaRewriter, RewritingWithoutEquationsCopiesNothing) {
  const ExprId e = path_expr(builtin::FELT);
  const std::size_t n = tc->checked_program.expressions.size();
  EXPECT_EQ(*tc->rewrite_expr(e, *ctx), e);
  EXPECT_EQ(tc->checked_program.expressions.size(), n);
  const StmtId s = tc->checked_program.statements.alloc_item(CheckedStmtNode{CheckedStmtNode::Expression{e}});
  EXPECT_EQ(*tc->rewrite_stmt(s, *ctx), s);
}

TEST_F(SemaRewriter, RewritingResolvesTypesAndMembers) {
  const TypeId t = type_var("T");
  const ExprId x = path_expr(t);
  const ExprId lit = add_expr(CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Felt{SymFeltRef::felt(1), {}}}}});
  CheckedExprNode::LambdaFunction lambda;
  lambda.node.type_id = t;
  lambda.node.body = x;
  const ExprId lam = add_expr(CheckedExprNode{lambda});
  const StmtId def_stmt = tc->checked_program.statements.alloc_item(CheckedStmtNode{CheckedStmtNode::Definition{DefId{77}}});
  CheckedExprNode::Intrinsic cset;
  cset.node.kind = IntrinsicKind::CSetStateHashAt;
  cset.node.operands = {path_expr(t), path_expr(t)};
  cset.node.type_id = t;
  const ExprId cs = add_expr(CheckedExprNode{cset});
  const ExprId block = add_expr(CheckedExprNode{CheckedExprNode::BlockExpr{{def_stmt}, x, ScopeId{1}, t, {}}});
  (void)block;

  auto s = make_struct("S", {});
  FnDef mk{};
  make_impl(s.type, [&] {
    mk = make_fn("new", {}, {}, s.type, std::nullopt, Visibility::Public, ScopeKind::ImplMethod);
    return std::vector<DefId>{mk.def};
  });
  const ExprId t_new = path_expr(t, t, id("new"));
  const ExprId t_missing = path_expr(t, t, id("absent"));

  tc->infer_ctx.enter_scope();
  tc->infer_ctx.bind(t, s.type);
  const ExprId rx = *tc->rewrite_expr(x, *ctx);
  EXPECT_GT(rx.value, x.value);
  EXPECT_EQ(expr(rx).ty(), s.type);
  EXPECT_EQ(expr(x).ty(), t);  // the original stays
  EXPECT_EQ(expr(*tc->rewrite_expr(lit, *ctx)).ty(), builtin::FELT);
  const ExprId rl = *tc->rewrite_expr(lam, *ctx);
  // The lambda node is copied but its body is still the old expression, unlike the block's tail
  // expression below, which is rewritten to S.
  EXPECT_EQ(expr(rl).get_if<CheckedExprNode::LambdaFunction>()->node.body, x);
  const ExprId rb = *tc->rewrite_expr(block, *ctx);
  const auto* b = expr(rb).get_if<CheckedExprNode::BlockExpr>();
  const StmtId rs = b->stmts[0];
  EXPECT_EQ(tc->checked_program.statements[rs].get_if<CheckedStmtNode::Definition>()->def, DefId{77});
  EXPECT_EQ(expr(*b->expr).ty(), s.type);
  const ExprId rc = *tc->rewrite_expr(cs, *ctx);
  const auto& ops = expr(rc).get_if<CheckedExprNode::Intrinsic>()->node.operands;
  EXPECT_GT(ops[0].value, ops[1].value);  // the second operand is copied first
  const ExprId rn = *tc->rewrite_expr(t_new, *ctx);
  const auto& p = expr(rn).get_if<CheckedExprNode::Path>()->path;
  // T became S, so new is looked up on S and the path takes the method's type; the owner stays T,
  // as it was written.
  EXPECT_EQ(p.type_id, mk.type);
  EXPECT_EQ(p.owner, std::optional<TypeId>(t));
  const std::size_t before = tc->checked_program.expressions.size();
  auto missing = tc->rewrite_expr(t_missing, *ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "absent not found");
  // A failed member lookup must leave no half-made copy behind in the expression table.
  EXPECT_EQ(tc->checked_program.expressions.size(), before);
  tc->infer_ctx.exit_scope();
}
