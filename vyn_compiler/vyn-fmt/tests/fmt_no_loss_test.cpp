// Formatting a file in place must not drop anything the source holds.

#include "fmt_fixture.hpp"

namespace vyn_test {
namespace {

using NoLoss = FmtFixture;

// The implicit import and the written glob name the same path, `std::prelude`, so the path alone
// cannot decide which one is left out.
TEST_F(NoLoss, ExplicitStdImportsStayAndOnlyTheImplicitPreludeIsLeftOut) {
  // The last field, true, marks the import as implicit; the two written ones leave it at its
  // default.
  const DefId implicit = b.d(DefinitionNode{UseNode{b.id("std"), {b.id("prelude")}, std::nullopt,
                                                    Visibility::Private, {}, {}, true}});
  // A final name prints as the last path part; without one, as in the import below, the path ends
  // in `*`.
  const DefId written = b.d(DefinitionNode{
      UseNode{b.id("std"), {b.id("primitive")}, b.id("Hash"), Visibility::Private, {}, {}}});
  const DefId written_glob = b.d(DefinitionNode{
      UseNode{b.id("std"), {b.id("prelude")}, std::nullopt, Visibility::Private, {}, {}}});
  const ModuleId root = b.module("main", {implicit, written, written_glob, b.fn("f")});
  EXPECT_EQ(file(root), "use std::primitive::Hash;\n\nuse std::prelude::*;\n\nfn f() {\n}\n");
  // The dump wraps the root in `mod main` and puts no empty lines between its items, unlike the
  // file output above.
  EXPECT_EQ(dump(root),
            "mod main {\n    use std::primitive::Hash;\n    use std::prelude::*;\n    fn f() {\n    }\n}\n");
}

// Module comments come after the last item, set off by a line that holds only the current indent:
// four spaces inside `c`, nothing at the root. Submodules print before the definitions, so `c`
// precedes `f`.
TEST_F(NoLoss, ModuleCommentsCloseTheModuleBody) {
  const ModuleId root = b.module("main", {b.fn("f")});
  b.p.module(root).comments = {b.line("// end of file")};
  const ModuleId c = b.inline_module("c", {b.fn("g")}, root);
  b.p.module(c).comments = {b.line("// end of c"), b.line("/* more */")};
  // The copy in the parent's inline list is not what the tree prints; only the tree node is.
  EXPECT_EQ(file(root),
            "mod c {\n    fn g() {\n    }\n    \n    // end of c\n    /* more */\n}\n\nfn f() {\n}\n"
            "\n// end of file\n");
}

// With no item before them the comments get no separating line, so the output starts with the
// comment itself.
TEST_F(NoLoss, CommentsOfAnEmptyModuleStandAlone) {
  const ModuleId root = b.module("main", {});
  b.p.module(root).comments = {b.line("// only a comment")};
  EXPECT_EQ(file(root), "// only a comment\n");
}

TEST_F(NoLoss, PublicTypeAliasKeepsPub) {
  const DefId alias = b.d(DefinitionNode{TypeAliasNode{
      b.id("A"), UncheckedType{UncheckedType::Array{b.ty("Felt"), 4, {}}}, Visibility::Public, {}, {}}});
  EXPECT_EQ(def(alias), "pub type A = [Felt; 4];");
}

TEST_F(NoLoss, TraitMethodsKeepGenericsAndAttributes) {
  // Without a body the method ends in a semicolon instead of a block.
  FunctionNode m = b.fn_node("map", std::nullopt);
  // The expected order is comments, attributes, then the signature with its generic bounds.
  m.generic_parameters = {GenericParameter{b.id("T"), {b.ty("Into")}}};
  m.attrs = {AttrNode{b.id("test"), {}, {}}};
  m.comments = {b.line("// doc")};
  TraitNode t;
  t.name = b.id("Tr");
  t.methods = {b.d(DefinitionNode{std::move(m)})};
  EXPECT_EQ(def(b.d(DefinitionNode{std::move(t)})),
            "trait Tr {\n    // doc\n    #[test]\n    fn map<T: Into>();\n}");
}

TEST_F(NoLoss, EnumStructVariantFieldsKeepAttributes) {
  EnumVariant::Struct s{b.id("C"), {}};
  // A variant's field must keep all three: its comment first, its attribute next, and `pub` on the
  // field's own line.
  s.fields.try_emplace(b.id("x"), StructField{b.ty("Felt"), {AttrNode{b.id("skip"), {}, {}}},
                                              Visibility::Public, {b.line("// x")}, {}});
  EnumNode e;
  e.name = b.id("E");
  e.variants.push_back(EnumVariant{std::move(s)});
  EXPECT_EQ(def(b.d(DefinitionNode{std::move(e)})),
            "enum E {\n    C {\n        // x\n        #[skip]\n        pub x: Felt,\n    },\n}");
}

// A file module named like an inline module elsewhere in the tree stays a declaration:
// printing its body into the parent would duplicate the file's code in the parent file.
TEST_F(NoLoss, FileModuleIsNotInlinedBecauseOfANameMatch) {
  const ModuleId root = b.module("main", {b.fn("f")});
  // Shares the name `a` with the inline module below, so a lookup by name would confuse the two.
  const ModuleId file_a = b.module("a", {b.fn("in_file_a")}, root, 1);
  const ModuleId other = b.module("other", {}, root, 2);
  const ModuleId inline_a = b.inline_module("a", {b.fn("in_inline_a")}, other);
  EXPECT_FALSE(vyn_fmt::is_inline_module(b.p.modules, file_a));
  EXPECT_TRUE(vyn_fmt::is_inline_module(b.p.modules, inline_a));
  EXPECT_FALSE(vyn_fmt::is_inline_module(b.p.modules, root));
  // Both children of the root are declarations here; the body of the inline `a` appears only in
  // the output for `other`, its parent.
  EXPECT_EQ(file(root), "mod a;\n\nmod other;\n\nfn f() {\n}\n");
  EXPECT_EQ(file(other), "mod a {\n    fn in_inline_a() {\n    }\n}\n");
}

// The standard library's own file formats like any other: its modules are its source.
TEST_F(NoLoss, StandardLibraryFileKeepsItsModules) {
  const ModuleId root = b.module("std", {b.fn("top")});
  b.inline_module("prelude", {b.fn("p")}, root);
  // An empty inline module still prints its braces; as a bare declaration it would refer to a file
  // instead.
  b.inline_module("primitive", {}, root);
  EXPECT_EQ(file(root),
            "mod prelude {\n    fn p() {\n    }\n}\n\nmod primitive {\n}\n\nfn top() {\n}\n");
}

// The bracket form needs an element type and a length. With a single argument there is no length
// to print, so the name and its argument stay.
TEST_F(NoLoss, ArrayTypeOfOtherArityKeepsItsArguments) {
  EXPECT_EQ(vyn_fmt::format_unchecked_type(b.p.interner, b.generic("Array", {b.ty("Felt")}), false),
            "Array<Felt>");
}

// A type the user named `unknown` must not be taken for a missing annotation, or the `: unknown`
// would vanish from the source.
TEST_F(NoLoss, LetAnnotatedWithATypeNamedUnknownKeepsIt) {
  EXPECT_EQ(expr(b.block({b.let("x", b.felt(1), b.ty("unknown"))})),
            "{\n    let x: unknown = 1;\n}");
}

}  // namespace
}  // namespace vyn_test
