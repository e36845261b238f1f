/*
 * Resolves hand-built paths and checks what comes back: the type, and where they apply the
 * variable, owner, trait and member. The head of a path decides how the rest is read, as a module,
 * a type or a trait cast, while a single name is looked up as a variable and then as a type.
 * Lookups start from the module last entered, so tests switch modules to change what is visible.
 */
#include <gmock/gmock.h>

#include "checker_fixture.hpp"
#include "vyn_common/internal_error.hpp"

using namespace sema_test;
using vyn_ast::PathNode;
using vyn_ast::UncheckedType;

namespace {

struct SemaResolver : CheckerFixture {
  UncheckedType name(std::string_view text, Location l = {}) {
    return UncheckedType{UncheckedType::Basic{ident(text, l)}};
  }
  // Uses a predeclared id directly, for words such as super and crate that are not interned from
  // text here.
  UncheckedType reserved(IdentId id) { return UncheckedType{UncheckedType::Basic{Identifier{id, {}}}}; }
  // The last part becomes the target, the first the root, and whatever lies between the segments:
  // main, a, Bar gives root main, one segment a and target Bar. The target is removed first, so a
  // single name leaves the root unset. At least one part is required.
  PathNode path(std::vector<UncheckedType> parts, Location l = loc(100, 120)) {
    PathNode p;
    p.location = l;
    p.target = parts.back();
    parts.pop_back();
    if (!parts.empty()) {
      p.root = parts.front();
      p.segments.assign(parts.begin() + 1, parts.end());
    }
    return p;
  }
  UncheckedType self_mod() { return reserved(vyn_ast::predeclared::SELF_VALUE); }
};

}  // namespace

// One name stands for both a struct and a variable. The variable wins while its function scope is
// open, and the struct is found again once the scope is popped.
TEST_F(SemaResolver, SingleNames) {
  auto foo = make_struct("x", {});
  st().start_scope(ScopeKind::Function);
  const VarId v = *st().declare_variable(Variable{ident("x"), builtin::U32, scope(), {}, {}});
  auto r = tc->resolve_path(path({name("x")}), *ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->variable, std::optional<VarId>(v));
  EXPECT_EQ(r->type_id, builtin::U32);
  st().pop_scope();
  r = tc->resolve_path(path({name("x")}), *ctx);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->variable.has_value());
  EXPECT_EQ(r->type_id, foo.type);
  auto missing = tc->resolve_path(path({name("nothing")}), *ctx);
  ASSERT_FALSE(missing);
  // The name itself was given no location, so the error carries that of the path, 100 to 120.
  EXPECT_EQ(missing.error().get_if<errors::UnresolvedType>()->location, loc(100, 120));
}

TEST_F(SemaResolver, ModuleHeads) {
  auto foo = make_struct("Foo", {});
  auto r = tc->resolve_path(path({self_mod(), name("Foo")}), *ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type_id, foo.type);
  // The last name is also reported as the member when the head is a module.
  EXPECT_EQ(r->member, std::optional<IdentId>(id("Foo")));

  // The starting module is a crate root, so super has nowhere to go.
  auto super = tc->resolve_path(path({reserved(vyn_ast::predeclared::SUPER), name("Foo")}), *ctx);
  ASSERT_FALSE(super);
  EXPECT_TRUE(super.error().is<errors::NoParentModule>());

  enter_module(4);  // main::a::deep
  // Foo was declared in the root module, two levels up, and crate reaches it from any depth.
  auto crate = tc->resolve_path(path({reserved(vyn_ast::predeclared::CRATE), name("Foo")}), *ctx);
  ASSERT_TRUE(crate);
  EXPECT_EQ(crate->type_id, foo.type);
}

TEST_F(SemaResolver, ModuleVisibilityAlongThePath) {
  enter_module(2);
  auto bar = make_struct("Bar", {});
  make_struct("Hidden", {}, {}, Visibility::Private);
  enter_module(3);
  // A private sibling module is a valid head.
  auto r = tc->resolve_path(path({name("a"), name("Bar")}), *ctx);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->type_id, bar.type);
  // Through the same private module as a middle segment: refused.
  auto through = tc->resolve_path(path({name("main"), name("a"), name("Bar")}), *ctx);
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().is<errors::ModuleNotPublic>());
  // A private struct at the end of a module path, even from its own module.
  enter_module(2);
  auto hidden = tc->resolve_path(path({self_mod(), name("Hidden")}), *ctx);
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(hidden.error().is<errors::TypeNotPublic>());
  // A middle segment that names no submodule.
  enter_module(1);
  auto wrong = tc->resolve_path(path({name("main"), name("zzz", loc(5, 8)), name("Bar")}), *ctx);
  ASSERT_FALSE(wrong);
  const auto* seg = wrong.error().get_if<errors::InvalidPathSegment>();
  ASSERT_NE(seg, nullptr);
  // The segment is reported in its debug form, quotes included, and at its own location, 5 to 8,
  // not at that of the path.
  EXPECT_EQ(seg->segment, "Ident(\"zzz\")");
  EXPECT_EQ(seg->location, loc(5, 8));
}

TEST_F(SemaResolver, TypeHeadsAndMembers) {
  auto foo = make_struct("Foo", {});
  FnDef pub_m{}, priv_m{};
  // The functions are made inside the callback so that they belong to the implementation; the
  // outer variables carry them out for the assertions.
  make_impl(foo.type, [&] {
    pub_m = make_fn("open", {}, {}, builtin::FELT, std::nullopt, Visibility::Public, ScopeKind::ImplMethod);
    priv_m = make_fn("secret", {}, {}, builtin::FELT, std::nullopt, Visibility::Private, ScopeKind::ImplMethod);
    return std::vector<DefId>{pub_m.def, priv_m.def};
  });
  auto r = tc->resolve_path(path({name("Foo"), name("open")}), *ctx);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->owner, std::optional<TypeId>(foo.type));
  EXPECT_EQ(r->member, std::optional<IdentId>(id("open")));
  EXPECT_EQ(r->type_id, pub_m.type);
  auto priv = tc->resolve_path(path({name("Foo"), name("secret")}), *ctx);
  ASSERT_FALSE(priv);
  EXPECT_TRUE(priv.error().is<errors::MemberNotPublic>());
  // A type head takes no middle segments. The path fails at mid, 7 to 10, even though open exists
  // on Foo.
  auto segs = tc->resolve_path(path({name("Foo"), name("mid", loc(7, 10)), name("open")}), *ctx);
  ASSERT_FALSE(segs);
  EXPECT_EQ(segs.error().get_if<errors::InvalidPathSegment>()->location, loc(7, 10));
  // A head that is neither a module nor a type fails as a type would.
  auto neither = tc->resolve_path(path({name("Nope"), name("open")}), *ctx);
  ASSERT_FALSE(neither);
  EXPECT_TRUE(neither.error().is<errors::UnresolvedType>());
  // A middle segment that is itself a path.
  PathNode inner = path({name("Foo")});
  auto nested = tc->resolve_path(
      path({self_mod(), UncheckedType{UncheckedType::Path{inner}}, name("open")}), *ctx);
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().is<errors::InvalidPathSegment>());
}

// A cast head names both a type and a trait, and the member must come from an implementation of
// that trait.
TEST_F(SemaResolver, TraitCastHeads) {
  auto tr = make_trait("Tr", {}, {"m"});
  auto other = make_trait("Other");
  auto foo = make_struct("Foo", {});
  FnDef m{};
  make_impl(foo.type, [&] {
    m = make_fn("m", {}, {}, builtin::FELT, std::nullopt, Visibility::Public, ScopeKind::TraitMethod);
    return std::vector<DefId>{m.def};
  }, tr.type);
  auto cast = [&](std::string_view trait) {
    return UncheckedType{UncheckedType::TraitCast{name("Foo"), name(trait), {}}};
  };
  auto r = tc->resolve_path(path({cast("Tr"), name("m")}), *ctx);
  ASSERT_TRUE(r) << r.error().debug();
  // The owner is the type being cast, and the trait is kept beside it in the result.
  EXPECT_EQ(r->owner, std::optional<TypeId>(foo.type));
  EXPECT_EQ(r->trait_type, std::optional<TypeId>(tr.type));
  EXPECT_EQ(r->type_id, m.type);
  // Foo does have an m, but through Tr. The mismatch therefore lists the member's trait as
  // expected and the trait of the cast as found.
  auto wrong = tc->resolve_path(path({cast("Other"), name("m")}), *ctx);
  ASSERT_FALSE(wrong);
  const auto* mm = wrong.error().get_if<errors::TypeMismatch>();
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->expected, std::vector<TypeId>{tr.type});
  EXPECT_EQ(mm->found, other.type);
}

// Modules are loaded but none is entered, so there is nowhere to start a lookup. This counts as a
// caller's mistake and is thrown, where an unresolved name would come back as an error result.
TEST(SemaResolverMisuse, NeedsACurrentModule) {
  Ctx ctx(make_program({{"root"}}));
  ctx.symbol_table.load_modules(ctx.program().modules);
  TypeChecker tc(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  EXPECT_THAT(
      [&] {
        (void)tc.resolve_module(Identifier{IdentId{9}, {}}, ctx);
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("module stack is empty")));
}
