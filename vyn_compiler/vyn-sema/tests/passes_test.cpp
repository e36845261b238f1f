// The order of the three passes and the visibility rules of use declarations, on small
// packages of several modules and crates.

#include "source_fixture.hpp"

using namespace source_test;

namespace {

Checked check_modules(Files files) {
  for (auto& f : files) f.first = "app/src/" + f.first;
  return check_files(files);
}

}  // namespace

TEST(Passes, ConstantsAreCheckedInTheFirstPass) {
  // A submodule's constant is known before its parent's constants are checked.
  EXPECT_TRUE(check_modules({{"main.vyn", "mod a;\nconst C: Felt = a::D + 1;\n"}, {"a.vyn", "pub const D: Felt = 2;\n"}}).ok());
  // A constant declared above in the same module is known; one below is not yet.
  EXPECT_TRUE(check_source("const A: Felt = 1;\nconst B: Felt = A + 1;\n").ok());
  Checked later = check_source("const B: Felt = A + 1;\nconst A: Felt = 1;\n");
  ASSERT_FALSE(later.ok());
  // A use is bound in the second pass, after every constant.
  Checked imported = check_modules({{"main.vyn", "mod a;\nuse a::D;\nconst C: Felt = D;\n"}, {"a.vyn", "pub const D: Felt = 2;\n"}});
  ASSERT_FALSE(imported.ok());
  EXPECT_TRUE(check_modules({{"main.vyn", "mod a;\nuse a::D;\nfn f() -> Felt { D }\n"}, {"a.vyn", "pub const D: Felt = 2;\n"}}).ok());
  // Equal values share one constant type.
  Checked same = check_source("const A: Felt = 3;\nconst B: Felt = 3;\n");
  ASSERT_TRUE(same.ok()) << same.describe();
  EXPECT_EQ(same.type_in(0, "A"), same.type_in(0, "B"));
}

TEST(Passes, SignaturesSeeEveryPredeclaredName) {
  // Structs, traits and functions declared later, or in modules walked later, resolve.
  EXPECT_TRUE(check_modules({{"main.vyn", "mod b;\nuse b::Later;\nfn f(x: Later, y: Here) -> Felt { g() }\nfn g() -> Felt { 1 }\nstruct Here {}\n"},
                             {"b.vyn", "pub struct Later { pub v: Felt }\n"}})
                  .ok());
  // A use bound in the second pass serves the bodies of the third.
  EXPECT_TRUE(check_modules({{"main.vyn", "mod b;\nuse b::twice;\nfn f() -> Felt { twice(2) }\n"},
                             {"b.vyn", "pub fn twice(x: Felt) -> Felt { x * 2 }\n"}})
                  .ok());
  // An alias written before a signature serves it; an alias of an alias is one type.
  Checked alias = check_source("type F = Felt;\ntype G = F;\nfn f(x: G) -> F { x }\n");
  ASSERT_TRUE(alias.ok()) << alias.describe();
  EXPECT_EQ(alias.type_in(0, "G"), std::optional<TypeId>(builtin::FELT));
}

TEST(Passes, SubmodulesComeFirst) {
  // A parent's use sees what a submodule imported earlier in the pass; the submodule's
  // own use of its parent's import does not.
  EXPECT_TRUE(check_modules({{"main.vyn", "mod a;\nuse a::x;\nfn f() -> Felt { x() }\n"},
                             {"a.vyn", "mod b;\npub use b::x;\n"},
                             {"b.vyn", "pub fn x() -> Felt { 1 }\n"}})
                  .ok());
}

TEST(UseDeclarations, Visibility) {
  // A private module is not reachable from a sibling's child.
  Checked hidden = check_modules({{"main.vyn", "mod a;\nmod c;\n"},
                                  {"a.vyn", "mod inner;\n"},
                                  {"inner.vyn", "pub fn f() {}\n"},
                                  {"c.vyn", "use super::a::inner::f;\n"}});
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().case_name(), "ModuleNotPublic");
  // A private function named as the item.
  Checked private_item = check_modules({{"main.vyn", "mod a;\nuse a::f;\n"}, {"a.vyn", "fn f() {}\n"}});
  ASSERT_FALSE(private_item.ok());
  EXPECT_EQ(private_item.error().case_name(), "TypeNotPublic");
  // A glob import skips private names without an error.
  Checked glob = check_modules({{"main.vyn", "mod a;\nuse a::*;\nfn g() -> Felt { p() }\n"},
                                {"a.vyn", "fn f() {}\npub fn p() -> Felt { 1 }\n"}});
  EXPECT_TRUE(glob.ok()) << glob.describe();
  // A re-export: pub use makes the name importable again, a private use does not.
  EXPECT_TRUE(check_modules({{"main.vyn", "mod a;\nmod b;\nuse b::f;\n"},
                             {"a.vyn", "pub fn f() {}\n"},
                             {"b.vyn", "pub use super::a::f;\n"}})
                  .ok());
  Checked private_use = check_modules({{"main.vyn", "mod a;\nmod b;\nuse b::f;\n"},
                                       {"a.vyn", "pub fn f() {}\n"},
                                       {"b.vyn", "use super::a::f;\n"}});
  ASSERT_FALSE(private_use.ok());
  EXPECT_EQ(private_use.error().case_name(), "TypeNotPublic");
  // A local definition wins over an import of the same name.
  Checked local = check_modules({{"main.vyn", "mod a;\nuse a::f;\nfn f() -> bool { true }\nfn g() -> bool { f() }\n"},
                                 {"a.vyn", "pub fn f() -> Felt { 1 }\n"}});
  EXPECT_TRUE(local.ok()) << local.describe();
  // `super` in a crate's root module.
  Checked no_parent = check_source("use super::x;\n");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().case_name(), "NoParentModule");
  // A missing submodule on the path.
  Checked missing = check_modules({{"main.vyn", "mod a;\nuse a::nope::f;\n"}, {"a.vyn", ""}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().case_name(), "ModuleNotFound");
}

TEST(Passes, TwoChecksWithDifferentCrateOrders) {
  const Crate lib{{{"lib/src/lib.vyn", "pub fn one() -> Felt { 1 }\n"}}, {}};
  const Crate app{{{"app/src/main.vyn", "use lib::one;\nfn f() -> Felt { one() + 1 }\n"}}, {"lib/src/lib.vyn"}};
  Checked first = check_crates({app, lib});
  ASSERT_TRUE(first.ok()) << first.describe();
  Checked second = check_crates({lib, app});
  ASSERT_TRUE(second.ok()) << second.describe();
  // Each check set the primitive scope of its own program.
  for (const Module& m : second.ctx->symbol_table.modules) {
    if (m.name.id == vyn_ast::predeclared::PRIMITIVE) EXPECT_EQ(ScopeId::primitive(), m.scope_id);
  }
  EXPECT_TRUE(second.ctx->symbol_table.type(TypeId{9}).is<CheckedArrayNode>());
}
