/*
 * Sets up a symbol table over six small modules and a type checker whose checked program starts
 * empty, then lets tests fill both by hand without going through source text. Most helpers act on
 * the current scope, so a test picks its place with enter_module or start_scope before it creates
 * anything. The make_ helpers share one path: open a scope, build the node, give it the next type
 * id, add the type to the symbol table, store the definition in the checked program and register
 * it with the checker. The ids they hand back feed later helpers, such as a struct's type
 * variables that instance() binds to arguments.
 */
#pragma once
// A type checker over a hand-built program, with helpers that create checked definitions
// the way the node rules would.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sema_fixture.hpp"
#include "vyn_sema/lib.hpp"

namespace sema_test {

struct CheckerFixture : ::testing::Test {
  // 0 primitive (root), 1 main (root crate), 2 main::a (private), 3 main::b (private),
  // 4 main::a::deep (public), 5 main::pubmod (public)
  std::unique_ptr<Ctx> ctx_ptr;
  // Declared after ctx_ptr, so the checker is destroyed before the context.
  std::unique_ptr<TypeChecker> tc_ptr;
  // Plain views of the two owners above, valid once SetUp has run; they let tests pass *ctx and
  // call tc-> directly.
  Ctx* ctx = nullptr;
  TypeChecker* tc = nullptr;

  void SetUp() override {
    // Each entry gives a name, then the index of the parent module and the visibility. {"deep", 2,
    // ...} therefore sits under module 2, which is main::a.
    ctx_ptr = std::make_unique<Ctx>(make_program({{"primitive"},
                                                 {"main"},
                                                 {"a", 1, Visibility::Private},
                                                 {"b", 1, Visibility::Private},
                                                 {"deep", 2, Visibility::Public},
                                                 {"pubmod", 1, Visibility::Public}}));
    ctx = ctx_ptr.get();
    tc_ptr = std::make_unique<TypeChecker>(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
    tc = tc_ptr.get();
    st().load_modules(ctx->program().modules);
    register_builtins(*ctx, ModuleId{0});
    // Tests start inside main, so names they add without choosing a scope land there and not among
    // the primitives.
    enter_module(1);
  }

  SymbolTable& st() { return ctx->symbol_table; }
  IdentId id(std::string_view text) { return intern(*ctx, text); }
  Identifier ident(std::string_view text, Location l = {}) { return Identifier{id(text), l}; }
  // Replaces both stacks instead of pushing, so scopes a test still has open are dropped. One
  // number serves for both ids because a module's scope carries the module's own number.
  void enter_module(std::uint64_t m) {
    st().scope_stack.assign({ScopeId{m}});
    st().module_stack.assign({ModuleId{m}});
  }
  ScopeId scope() { return st().require_current_scope(); }

  // Adds a type variable under `name` to the current scope. Callers open the owning struct or
  // trait scope first, so that the variable belongs to it.
  TypeId type_var(std::string_view name, std::vector<TypeId> bounds = {}) {
    auto r = st().add_type_variable(ScopeKind::Block,
                                    CheckedGenericParameter{std::move(bounds), id(name), scope(), {}});
    EXPECT_TRUE(r.has_value());
    return *r;
  }

  // A constant is itself a type here, which is how an array's length can stand beside its element
  // type as a generic argument.
  TypeId const_u32(std::uint32_t n) { return *tc->populate_constant(ConstValue{ConstValue::U32{n}}, *ctx); }
  // Looked up in the primitive scope by the array's own key before being added, so equal element
  // and length share one type id.
  TypeId array(TypeId inner, std::uint32_t n) {
    Type a{CheckedArrayNode{inner, const_u32(n), ScopeId{0}}};
    return *st().get_or_add_type(ScopeId::primitive(), a.key(), a);
  }
  TypeId tuple(std::vector<TypeId> elements) {
    Type t{Type::Tuple{std::move(elements)}};
    return *st().get_or_add_type(ScopeId::primitive(), t.key(), t);
  }

  // `params` holds the type variables in the order of the `generics` names; instance() pairs them
  // with its arguments by position.
  struct StructDef {
    TypeId type;
    DefId def;
    std::vector<TypeId> params;
  };
  // A struct in the current scope with type variables named by `generics`; field types
  // may name the variables by index through `field_of`.
  StructDef make_struct(std::string_view name, std::vector<std::string_view> generics,
                        std::vector<std::pair<std::string_view, int>> fields = {},
                        Visibility visibility = Visibility::Public) {
    // The struct's scope opens before its type variables are made, so two structs can both have a
    // T without clashing.
    st().start_scope(ScopeKind::Struct);
    const ScopeId s = scope();
    std::vector<TypeId> params;
    for (auto g : generics) params.push_back(type_var(g));
    CheckedStructNode node;
    node.name = ident(name);
    node.generic_parameters = params;
    node.scope_id = s;
    node.visibility = visibility;
    for (auto [f, which] : fields) {
      // A negative index means a plain Felt field; otherwise it must be below the number of
      // generics. With generics {"A", "B"}, the fields {{"a", 0}, {"b", 1}} give a: A and b: B.
      const TypeId t = which < 0 ? builtin::FELT : params[which];
      node.fields.try_emplace(ident(f), CheckedStructField{t, {}, Visibility::Public, {}, {}});
    }
    // The node must hold its own id before it is stored, so the id is predicted as the current
    // type count. Adding another type between here and add_type would make the prediction wrong;
    // the type variables are therefore created earlier.
    node.type_id = TypeId{st().type_count()};
    // The struct's own scope is still current, so the parent is named explicitly; otherwise the
    // name would be visible only inside the struct.
    const TypeId t = *st().add_type(st().scope(s).parent, TypeKey::named(node.name.id, visibility), Type{node});
    const DefId d = tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
    st().pop_scope();
    // Given as both instance and base: the generic definition stands for itself until arguments
    // are substituted.
    EXPECT_TRUE(tc->register_instance(t, t, *ctx));
    return {t, d, params};
  }

  struct FnDef {
    TypeId type;
    DefId def;
  };
  // A function type in the current scope (or the given one).
  FnDef make_fn(std::string_view name, std::vector<TypeId> generics, std::vector<TypeId> params,
                TypeId ret, std::optional<ExprId> body = std::nullopt,
                Visibility visibility = Visibility::Public, ScopeKind kind = ScopeKind::Function) {
    // Opened and closed at once, only to obtain a scope id for the node. The type is then added
    // with no scope given, which means the enclosing one that is current again.
    st().start_scope(kind);
    const ScopeId s = scope();
    st().pop_scope();
    CheckedFunctionNode node;
    node.name = ident(name);
    node.generic_parameters = std::move(generics);
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string pname = "p";
      pname += std::to_string(i);
      node.parameters.push_back(CheckedFunctionParameter{ident(pname), {}, params[i], {}});
    }
    node.return_type = ret;
    node.body = body;
    node.scope_id = s;
    node.visibility = visibility;
    node.type_id = TypeId{st().type_count()};
    const TypeId t = *st().add_type(std::nullopt, TypeKey::named(node.name.id, visibility), Type{node});
    const DefId d = tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
    EXPECT_TRUE(tc->register_instance(t, t, *ctx));
    return {t, d};
  }

  struct TraitDef {
    TypeId type;
    DefId def;
    ScopeId scope;
    std::vector<TypeId> params;
  };
  // Methods are bodiless functions without parameters that return Felt. They and the associated
  // types, which are type variables, are created while the trait's scope is open and before the
  // trait's own id is predicted, since each of them takes a type id too.
  TraitDef make_trait(std::string_view name, std::vector<std::string_view> generics = {},
                      std::vector<std::string_view> methods = {},
                      std::vector<std::string_view> associated = {}) {
    st().start_scope(ScopeKind::Trait);
    const ScopeId s = scope();
    std::vector<TypeId> params;
    for (auto g : generics) params.push_back(type_var(g));
    CheckedTraitNode node;
    node.name = ident(name);
    node.generic_parameters = params;
    node.scope_id = s;
    node.visibility = Visibility::Public;
    for (auto m : methods) node.body.push_back(make_fn(m, {}, {}, builtin::FELT, std::nullopt, Visibility::Public, ScopeKind::TraitMethod).def);
    for (auto a : associated) {
      node.associated_types.try_emplace(ident(a), CheckedAssociatedType{type_var(a), {}, Visibility::Public, {}, {}});
    }
    node.type_id = TypeId{st().type_count()};
    const TypeId t = *st().add_type(st().scope(s).parent, TypeKey::named(node.name.id), Type{node});
    const DefId d = tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
    st().pop_scope();
    EXPECT_TRUE(tc->register_instance(t, t, *ctx));
    return {t, d, s, params};
  }

  // An impl (or, with a trait, a trait impl) of self_type with member functions; the impl
  // scope is current while `members` runs, which returns the member definitions.
  DefId make_impl(TypeId self_type, std::function<std::vector<DefId>()> members,
                  std::optional<TypeId> trait = std::nullopt,
                  IdentMap<CheckedAssociatedTypeValue> associated = {}) {
    st().start_scope(ScopeKind::Impl);
    const ScopeId s = scope();
    // Functions made inside the callback land in the impl's scope because it runs before
    // pop_scope. An empty callback gives an impl without members.
    std::vector<DefId> body = members ? members() : std::vector<DefId>{};
    st().pop_scope();
    DefId d;
    // Only the trait form records a trait type, and each form has its own registration call.
    if (trait) {
      CheckedTraitImplNode node;
      node.body = std::move(body);
      node.self_type = self_type;
      node.scope_id = s;
      node.trait_type = *trait;
      node.associated_types = std::move(associated);
      d = tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
      EXPECT_TRUE(tc->register_trait_impl(d, *ctx));
    } else {
      CheckedImplNode node;
      node.body = std::move(body);
      node.self_type = self_type;
      node.scope_id = s;
      node.associated_types = std::move(associated);
      d = tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
      EXPECT_TRUE(tc->register_impl(d, *ctx));
    }
    return d;
  }

  // A struct type instance with the given arguments (through substitution).
  TypeId instance(const StructDef& s, std::vector<TypeId> args) {
    // The bindings live in an inference scope of their own, so the same struct can be instantiated
    // again with other arguments.
    tc->infer_ctx.enter_scope();
    // `args` must not be longer than s.params; a shorter list leaves the remaining variables
    // unbound.
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_TRUE(tc->unify(s.params[i], args[i], *ctx));
    // Substitution reads the bindings, so it has to come before exit_scope.
    const TypeId t = *tc->substitute_all(s.type, *ctx);
    tc->infer_ctx.exit_scope();
    return t;
  }

  ExprId add_expr(CheckedExprNode node) { return tc->checked_program.expressions.alloc_item(std::move(node)); }
  // The type is supplied by the test rather than inferred, so an expression can be given a type
  // without source that would produce it.
  ExprId path_expr(TypeId t, std::optional<TypeId> owner = std::nullopt,
                   std::optional<IdentId> member = std::nullopt) {
    return add_expr(CheckedExprNode{CheckedExprNode::Path{CheckedPathNode{std::nullopt, owner, member, std::nullopt, t, {}}}});
  }
  const CheckedExprNode& expr(ExprId e) { return tc->checked_program.expressions[e]; }
};

}  // namespace sema_test
