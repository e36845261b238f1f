/*
 * Checks the exact text the formatter writes for definitions, types and whole modules, using
 * GoogleTest. Definitions and types are table-driven: a case builds its node in the fixture's
 * program, and one parameterized test compares the printed text with the expected string. The
 * module tests build small trees and print them either as a root module's file or as a dump of the
 * whole program. Expected strings are compared character by character, so any change of spacing in
 * a printer shows up here.
 */
#include <functional>

#include "fmt_fixture.hpp"

namespace vyn_test {
namespace {

// build adds the nodes to the builder it is given and returns the definition's id, so a case holds
// no program of its own. indent is the level at which the definition is printed.
struct DefCase {
  const char* name;
  std::function<DefId(Builder&)> build;
  std::string expected;
  std::size_t indent = 0;
};

class DefCases : public FmtFixture, public ::testing::WithParamInterface<DefCase> {};

TEST_P(DefCases, PrintsCanonicalText) {
  const DefCase& c = GetParam();
  const DefId id = c.build(b);
  // The first line of the expected text has no indentation even at level 1, because the caller of
  // a definition's printer writes it. Later lines do show it.
  EXPECT_EQ(def(id, c.indent), c.expected);
}

// Properties are plain names, so derive with A and B stands for #[derive(A, B)], and the default
// empty list for an attribute without parentheses.
AttrNode attr(Builder& b, std::string_view name, std::vector<std::string_view> props = {}) {
  AttrNode a{b.id(name), {}, {}};
  for (auto p : props) a.properties.push_back(b.id(p));
  return a;
}

const DefCase kDefCases[] = {
    {"FunctionWithEverything",
     [](Builder& b) {
       // An empty block still breaks the line between its braces, so the expected text ends with
       // the closing brace on a line of its own.
       FunctionNode f = b.fn_node("f", b.block({}));
       f.comments = {b.line("// doc")};
       f.attrs = {attr(b, "test"), attr(b, "derive", {"A", "B"})};
       f.visibility = Visibility::Public;
       // Both flags are set to fix the order of the words: visibility, const, extern, then fn.
       f.qualifier = Qualifier{true, true, {}};
       f.generic_parameters = {GenericParameter{b.id("T"), {b.ty("A"), b.ty("B")}},
                               GenericParameter{b.id("N"), {}}};
       // Only x is mutable, so mut must appear once. The type of y is the generic Array with u32
       // and the u32 constant 4, which has to come out as [u32; 4], in bracket form and without
       // the suffix on the length.
       f.parameters = {FunctionParameter{b.id("x"), TypeQualifier{true, {}}, b.ty("Felt"), {}},
                       FunctionParameter{b.id("y"), {}, b.generic("Array", {b.ty("u32"), UncheckedType{UncheckedType::Const{ConstValue{ConstValue::U32{4}}, {}}}}), {}}};
       f.return_type = b.ty("bool");
       return b.d(DefinitionNode{std::move(f)});
     },
     "// doc\n    #[test]\n    #[derive(A, B)]\n    pub const extern fn f<T: A + B, N>(mut x: Felt, "
     "y: [u32; 4]) -> bool {\n    }",
     1},
    {"ExternFunctionWithoutBody",
     [](Builder& b) {
       // No body and not in a trait, so the text ends in { } rather than in a semicolon.
       FunctionNode f = b.fn_node("g", std::nullopt);
       f.qualifier.is_extern = true;
       f.return_type = b.ty("Felt");
       return b.d(DefinitionNode{std::move(f)});
     },
     "extern fn g() -> Felt { }"},
    {"StructFieldsOneLevelDeeper",
     [](Builder& b) {
       StructNode s;
       s.name = b.id("S");
       s.generic_parameters = {GenericParameter{b.id("T"), {}}};
       // At level 1 the fields stand at eight spaces and the closing brace at four. The second
       // field has both a comment and an attribute, which checks that the comment comes first and
       // that both leave the next line indented.
       s.fields.try_emplace(b.id("a"), StructField{b.ty("Felt"), {}, Visibility::Public, {}, {}});
       s.fields.try_emplace(b.id("b"), StructField{b.ty("T"), {attr(b, "x")}, Visibility::Private,
                                                   {b.line("// c")}, {}});
       return b.d(DefinitionNode{std::move(s)});
     },
     "struct S<T> {\n        pub a: Felt,\n        // c\n        #[x]\n        b: T,\n    }", 1},
    {"StructWithoutFields", [](Builder& b) { return b.strukt("E", {}); }, "struct E {\n}"},
    {"GeneratedStructPrintsNothing",
     [](Builder& b) { return b.strukt("G", {{"x", b.ty("Felt")}}, true); }, ""},
    {"Enum",
     [](Builder& b) {
       EnumNode e;
       e.name = b.id("E");
       e.visibility = Visibility::Public;
       e.variants.push_back(EnumVariant{EnumVariant::Basic{b.id("A")}});
       e.variants.push_back(EnumVariant{EnumVariant::Tuple{b.id("B"), {b.ty("Felt"), b.ty("u32")}}});
       // The struct variant nests one level deeper than the other two: its field stands at eight
       // spaces and its closing brace returns to four, followed by a comma.
       EnumVariant::Struct c{b.id("C"), {}};
       c.fields.try_emplace(b.id("x"), StructField{b.ty("Felt"), {}, Visibility::Private, {}, {}});
       e.variants.push_back(EnumVariant{std::move(c)});
       return b.d(DefinitionNode{std::move(e)});
     },
     "pub enum E {\n    A,\n    B(Felt, u32),\n    C {\n        x: Felt,\n    },\n}"},
    {"ImplWithAssociatedTypeAndMethods",
     [](Builder& b) {
       ImplNode impl;
       impl.generic_parameters = {GenericParameter{b.id("T"), {}}};
       impl.target = b.generic("S", {b.ty("T")});
       impl.associated_types.try_emplace(
           b.id("Out"), AssociatedTypeValue{b.ty("Felt"), Visibility::Private, {b.line("// o")}, {}});
       // Two methods, so that the expected text shows there is no blank line between them, nor
       // after the associated type.
       impl.methods = {b.fn("f"), b.fn("g")};
       return b.d(DefinitionNode{std::move(impl)});
     },
     "impl<T> S<T> {\n    // o\n    type Out = Felt;\n    fn f() {\n    }\n    fn g() {\n    }\n}"},
    {"TraitImpl",
     [](Builder& b) {
       TraitImplNode impl;
       impl.trait_type = b.ty("Tr");
       impl.target = b.ty("S");
       impl.methods = {b.fn("f")};
       return b.d(DefinitionNode{std::move(impl)});
     },
     "impl Tr for S {\n    fn f() {\n    }\n}"},
    {"TraitWithTypeAndMethods",
     [](Builder& b) {
       TraitNode t;
       t.name = b.id("Tr");
       t.visibility = Visibility::Public;
       t.associated_types.try_emplace(
           b.id("Out"), AssociatedType{{b.ty("A"), b.ty("B")}, Visibility::Private, {}, {}});
       // One method without a body and one with a body: the first must end in a semicolon, the
       // second in its block. The blank line after the associated type is expected as well.
       FunctionNode decl = b.fn_node("f", std::nullopt);
       decl.parameters = {FunctionParameter{b.id("self"), {}, b.ty("Self"), {}}};
       decl.return_type = b.ty("Felt");
       t.methods = {b.d(DefinitionNode{std::move(decl)}), b.fn("g")};
       return b.d(DefinitionNode{std::move(t)});
     },
     "pub trait Tr {\n    type Out: A + B;\n\n    fn f(self: Self) -> Felt;\n    fn g() {\n    }\n}"},
    {"Const",
     [](Builder& b) {
       // Covers both the missing space after the colon and the u32 suffix on the value.
       return b.d(DefinitionNode{ConstNode{b.id("X"), b.ty("u32"), b.u32(5), Visibility::Public, {}, {}}});
     },
     "pub const X:u32 = 5u32;"},
    {"GlobUse",
     [](Builder& b) {
       // The absent item is what makes this a glob.
       return b.d(DefinitionNode{UseNode{b.id("a"), {b.id("b")}, std::nullopt, Visibility::Private, {}, {}}});
     },
     "use a::b::*;"},
    {"NamedPublicUse",
     [](Builder& b) {
       return b.d(DefinitionNode{UseNode{b.id("crate"), {b.id("m")}, b.id("Item"), Visibility::Public, {b.line("// u")}, {}}});
     },
     "// u\npub use crate::m::Item;"},
};

// The case name becomes part of the test's name, so it must be unique within the table and consist
// of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Formatter, DefCases, ::testing::ValuesIn(kDefCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One type with its two expected spellings: in_type for an ordinary type position, in_expression
// for a type used inside an expression.
struct TypeCase {
  const char* name;
  std::function<UncheckedType(Builder&)> build;
  std::string in_type;
  std::string in_expression;
};

class TypeCases : public FmtFixture, public ::testing::WithParamInterface<TypeCase> {};

// Calls the free function directly, so no Formatter, context or indentation is involved; the
// interner alone supplies the names.
TEST_P(TypeCases, PrintsBothPositions) {
  const TypeCase& c = GetParam();
  const UncheckedType t = c.build(b);
  EXPECT_EQ(vyn_fmt::format_unchecked_type(b.p.interner, t, false), c.in_type);
  EXPECT_EQ(vyn_fmt::format_unchecked_type(b.p.interner, t, true), c.in_expression);
}

// The last part becomes the target and those before it the segments, so {"a", "B"} has one segment
// and {"B"} none. parts must not be empty, since back() needs an element. The root is left unset.
UncheckedType path_type(Builder& b, std::vector<std::string_view> parts) {
  PathNode p;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) p.segments.push_back(b.ty(parts[i]));
  p.target = b.ty(parts.back());
  return UncheckedType{UncheckedType::Path{std::move(p)}};
}

const TypeCase kTypeCases[] = {
    {"Basic", [](Builder& b) { return b.ty("Felt"); }, "Felt", "Felt"},
    {"Const",
     [](Builder&) { return UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Bool{false}}, {}}}; },
     "false", "false"},
    {"ArrayGeneric",
     [](Builder& b) {
       // The length is a Felt constant here, where the function case above uses a u32 one; both
       // must print as a bare number.
       return b.generic("Array", {b.ty("Felt"), UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Felt{7}}, {}}}});
     },
     "[Felt; 7]", "<[Felt; 7]>"},
    {"OtherGeneric", [](Builder& b) { return b.generic("Vec", {b.ty("T"), b.ty("u32")}); },
     "Vec<T, u32>", "<Vec<T, u32>>"},
    {"Array",
     [](Builder& b) { return UncheckedType{UncheckedType::Array{b.ty("u32"), 8, {}}}; },
     "[u32; 8]", "<[u32; 8]>"},
    {"OneElementTuple",
     [](Builder& b) { return UncheckedType{UncheckedType::Tuple{{b.ty("Felt")}, {}}}; }, "(Felt)",
     "(Felt)"},
    {"FunctionSignature",
     [](Builder& b) {
       // Built from plain names only, so the two positions give the same text.
       return UncheckedType{UncheckedType::FunctionSignature{
           FunctionSignature{{b.ty("Felt"), b.ty("u32")}, Box<UncheckedType>(b.ty("bool"))}, {}}};
     },
     "fn(Felt, u32) -> bool", "fn(Felt, u32) -> bool"},
    {"OnePartPath", [](Builder& b) { return path_type(b, {"B"}); }, "B", "B"},
    {"PathOfTwoParts", [](Builder& b) { return path_type(b, {"a", "B"}); }, "<a::B>", "<a::B>"},
    {"TraitCast",
     [](Builder& b) {
       // The trait is generic, yet gets no extra brackets in either position, because a cast
       // prints both its sides in type position.
       return UncheckedType{UncheckedType::TraitCast{b.ty("S"), b.generic("Tr", {b.ty("T")}), {}}};
     },
     "<S as Tr<T>>", "<S as Tr<T>>"},
    {"Unknown", [](Builder&) { return UncheckedType{}; }, "unknown", "unknown"},
};

INSTANTIATE_TEST_SUITE_P(Formatter, TypeCases, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- module level -------------------------------------------------------------------------

using ModuleLevel = FmtFixture;

TEST_F(ModuleLevel, FileModuleSeparatesDefinitionsByBlankLines) {
  const ModuleId root = b.module("main", {b.fn("f"), b.fn("g")});
  EXPECT_EQ(file(root), "fn f() {\n}\n\nfn g() {\n}\n");
}

// File numbers 1 and 2 differ from the root's, which makes a and b file modules. Their contents,
// such as in_a, must not appear in the root's text, and the public one keeps its visibility.
TEST_F(ModuleLevel, FileSubmodulesPrintAsDeclarations) {
  const ModuleId root = b.module("main", {b.fn("f")});
  b.module("a", {b.fn("in_a")}, root, 1);
  const ModuleId sub_b = b.module("b", {}, root, 2);
  b.p.module(sub_b).visibility = Visibility::Public;
  EXPECT_EQ(file(root), "mod a;\n\npub mod b;\n\nfn f() {\n}\n");
}

// The counterpart of the test above: with no definitions to follow, the last declaration ends the
// file without a blank line.
TEST_F(ModuleLevel, LastChildIsFollowedByBlankLineOnlyBeforeDefinitions) {
  const ModuleId root = b.module("main", {});
  b.module("a", {}, root, 1);
  EXPECT_EQ(file(root), "mod a;\n");
}

// The child shares the root's file, so it prints as a block with its struct one level in.
TEST_F(ModuleLevel, InlineChildPrintsAsBlock) {
  const ModuleId root = b.module("main", {});
  b.inline_module("c", {b.strukt("S", {{"x", b.ty("Felt")}})}, root);
  EXPECT_EQ(file(root), "mod c {\n    struct S {\n        x: Felt,\n    }\n}\n");
}

TEST_F(ModuleLevel, GeneratedDefinitionWritesNothing) {
  const ModuleId root = b.module("main", {b.fn("f"), b.strukt("G", {}, true)});
  // The function is not the last of the list, so it keeps its blank line.
  EXPECT_EQ(file(root), "fn f() {\n}\n\n");
}

// Two levels deep, the line between f and g holds eight spaces rather than being empty, and the
// test pins that down.
TEST_F(ModuleLevel, BlankLineInsideNestedInlineModulesCarriesIndentation) {
  const ModuleId root = b.module("main", {});
  const ModuleId outer = b.inline_module("m1", {}, root);
  b.inline_module("m2", {b.fn("f"), b.fn("g")}, outer);
  EXPECT_EQ(file(root),
            "mod m1 {\n    mod m2 {\n        fn f() {\n        }\n        \n        fn g() {\n"
            "        }\n    }\n}\n");
}

// A copy of the program must print the same text, and printing the original a second time must
// too, which would fail if a run left changes behind in the tree.
TEST_F(ModuleLevel, FormattingIsStableOnACopiedProgram) {
  const ModuleId root = b.module("main", {b.fn("f"), b.strukt("S", {{"x", b.ty("u32")}})});
  b.inline_module("c", {b.fn("g")}, root);
  const std::string first = file(root);
  P copy = b.p;
  EXPECT_EQ(file_of(copy, root), first);
  EXPECT_EQ(file(root), first);
}

// Unlike the file form, the dump opens the file module a in place and leaves no blank lines
// between items. The module named std is missing from the text together with its function h,
// although it is a child of the root like a.
TEST_F(ModuleLevel, ProgramDumpNestsEveryModuleAndSkipsTheStandardLibrary) {
  const ModuleId root = b.module("main", {b.fn("f"), b.fn("g")});
  b.module("a", {b.strukt("S", {})}, root, 1);
  b.module("std", {b.fn("h")}, root, 2);
  EXPECT_EQ(dump(root),
            "mod main {\n    mod a {\n        struct S {\n        }\n    }\n    fn f() {\n    }\n"
            "    fn g() {\n    }\n}\n");
}

}  // namespace
}  // namespace vyn_test
