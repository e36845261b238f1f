/*
 * Builds small syntax trees and compares the text the formatter prints for them with exact
 * strings. Each table row pairs a builder callback with its expected text, and the parameterised
 * test runs the callback on the builder of its own fixture, so no row sees the nodes of another.
 * The text is checked twice: through the fixture helper, which also checks the node stack and the
 * indent, and then with a new formatter over a copied program. A new row in the table is a new
 * test.
 */
#include <functional>

#include "fmt_fixture.hpp"

namespace vyn_test {
namespace {

using BO = BinaryOperator;
using I = IntrinsicExprNode;

// `build` is stored here and runs only inside the test, because the id it returns is valid for the
// program of the builder it was given.
struct ExprCase {
  const char* name;
  std::function<ExprId(Builder&)> build;
  std::string expected;
  // Counts levels of four spaces, not spaces. At 1, the lines inside a block start with 8 spaces
  // and its closing brace with 4; the first line gets no indentation at all.
  std::size_t indent = 0;
};

// `FmtFixture` already derives from `::testing::Test`, so the parameter comes in through
// `WithParamInterface`; `TestWithParam` would add a second `Test` base.
class ExprCases : public FmtFixture, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(ExprCases, PrintsCanonicalText) {
  const ExprCase& c = GetParam();
  // The tree must be built before the program is copied below, or the copy would lack the nodes
  // that `id` names.
  const ExprId id = c.build(b);
  EXPECT_EQ(expr(id, c.indent), c.expected);
  // Printing again from a copy of the tree gives the same text.
  Program copy = b.p;
  Ctx ctx(copy);
  Fmt f;
  // This run bypasses the fixture helper, so the starting indent has to be set by hand for both
  // texts to match.
  f.indent = c.indent;
  EXPECT_EQ(f.visit_expr(id, ctx).value_or(""), c.expected);
}

Comment comment(std::string text) { return Comment{CommentKind::Line, std::move(text), {}}; }

// Expected strings are compared character by character, so trailing spaces and a final line feed
// count.
const ExprCase kExprCases[] = {
    {"BinaryKeepsExplicitParentheses",
     [](Builder& b) {
       // The parentheses come from the explicit paren node alone. The next row nests one binary
       // node in another without it and gets none.
       return b.bin(b.paren(b.bin(b.path("a"), BO::Add, b.path("b"))), BO::Mul, b.path("c"));
     },
     "(a + b) * c"},
    {"BinaryAddsNoParentheses",
     [](Builder& b) {
       return b.bin(b.path("a"), BO::Sub, b.bin(b.path("b"), BO::Pow, b.path("c")));
     },
     "a - b ** c"},
    {"Unary",
     [](Builder& b) { return b.e(E{UnaryNode{UnaryOperator::Not, b.path("x"), {}}}); }, "!x"},
    {"CallWithoutTypeArguments",
     [](Builder& b) { return b.call(b.path("f"), {b.felt(1), b.felt(2)}); }, "f(1, 2)"},
    {"CallWithTypeArguments",
     [](Builder& b) { return b.call(b.path("f"), {b.path("x")}, {b.ty("Felt"), b.ty("u32")}); },
     "f#<Felt, u32>(x)"},
    {"MemberCallWithTypeArguments",
     [](Builder& b) {
       // The same id serves as the object of the member callee and as the receiver, yet `obj` is
       // printed once.
       const ExprId obj = b.path("obj");
       return b.e(E{MemberCallNode{b.member(obj, "m"), obj, {b.ty("u32")}, {b.u32(1)}, {}}});
     },
     "obj.m#<u32>(1u32)"},
    {"Cast", [](Builder& b) { return b.e(E{CastNode{b.path("x"), b.ty("u32"), {}}}); },
     "x as u32"},
    {"IndexAccess",
     [](Builder& b) { return b.e(E{IndexAccessNode{b.path("a"), b.felt(0), {}}}); }, "a[0]"},
    {"OneElementTupleKeepsItsComma",
     [](Builder& b) { return b.e(E{TupleExprNode{{b.path("x")}, {}}}); }, "(x,)"},
    {"TupleAccess", [](Builder& b) { return b.e(E{TupleAccessNode{b.path("t"), 12, {}}}); },
     "t.12"},
    {"FeltLiteral", [](Builder& b) { return b.felt(18446744069414584320ull); },
     "18446744069414584320"},
    {"U32Literal", [](Builder& b) { return b.u32(7); }, "7u32"},
    {"BoolLiteral", [](Builder& b) { return b.boolean(false); }, "false"},
    {"ArrayLiteral",
     [](Builder& b) { return b.e(E{V{V::Array{2, {b.felt(1), b.felt(2)}, {}}}}); }, "[1, 2]"},
    {"StructLiteral",
     [](Builder& b) {
       // Fields print in the order they are inserted here, each on its own line with a comma after
       // it, the last one included.
       V::Struct s{b.path("Point"), {}, {}, {}};
       s.fields.try_emplace(b.id("x"), b.felt(1));
       s.fields.try_emplace(b.id("y"), b.felt(2));
       return b.e(E{V{std::move(s)}});
     },
     "new Point {\n        x: 1,\n        y: 2,\n    }", 1},
    {"EmptyStructLiteralWithTypeArguments",
     [](Builder& b) { return b.e(E{V{V::Struct{b.path("P"), {b.ty("Felt")}, {}, {}}}}); },
     "new P#<Felt> {\n}"},
    {"LambdaWithoutParameters",
     [](Builder& b) { return b.e(E{LambdaFunctionNode{{}, b.felt(1), std::nullopt, {}}}); },
     "|| 1"},
    {"LambdaWithParametersAndReturnType",
     [](Builder& b) {
       // The qualifier set to true gives `mut`; `y` leaves it at its default and prints without
       // one.
       FunctionParameter x{b.id("x"), TypeQualifier{true, {}}, b.ty("Felt"), {}};
       FunctionParameter y{b.id("y"), {}, b.ty("u32"), {}};
       return b.e(E{LambdaFunctionNode{{x, y}, b.path("x"), b.ty("Felt"), {}}});
     },
     "|mut x: Felt, y: u32| -> Felt x"},
    {"MatchWithWildcard",
     [](Builder& b) {
       // With two arms, the first ends in a comma and a space, the last in a bare comma. The
       // header line carries two spaces after its brace.
       MatchArm one{MatchPattern{MatchPattern::Value{b.felt(1), {}}}, b.path("a"), {}};
       MatchArm any{MatchPattern{MatchPattern::PlaceHolder{}}, b.path("b"), {}};
       return b.e(E{MatchNode{b.path("x"), {one, any}, {}}});
     },
     "match x {  \n    1 => a, \n    _ => b,\n}"},
    {"MatchWithoutArms",
     [](Builder& b) { return b.e(E{MatchNode{b.path("x"), {}, {}}}); },
     "match x { \n    }", 1},
    {"PathPartsInExpressionPosition",
     [](Builder& b) {
       // A plain segment prints as it is, while a generic one is wrapped in angle brackets of its
       // own: `Foo<T>` becomes `<Foo<T>>` between the `::` separators.
       PathNode p;
       p.segments.push_back(b.ty("a"));
       p.segments.push_back(b.generic("Foo", {b.ty("T")}));
       p.target = b.ty("new");
       return b.e(E{std::move(p)});
     },
     "a::<Foo<T>>::new"},
    {"IfWithoutElseEndsWithIndentedLineFeed",
     [](Builder& b) {
       // After the closing brace come the spaces of the current indent and a line feed. At indent
       // 1 that is `}`, four spaces and the line feed.
       return b.e(E{IfExprNode{Case{b.path("c"), b.block({}, b.path("a")), {}}, {}, {}, {}}});
     },
     "if c {\n        a\n    }    \n", 1},
    {"IfChain",
     [](Builder& b) {
       // The same ending follows each conditional case, which puts the next `else` on its own
       // line; the final else block adds nothing after its brace.
       Case first{b.path("c"), b.block({}, b.path("a")), {}};
       Case second{b.path("d"), b.block({}, b.path("e")), {}};
       return b.e(E{IfExprNode{first, {second}, b.block({}, b.path("f")), {}}});
     },
     "if c {\n        a\n    }    \n    else if d {\n        e\n    }    \n    else {\n        f\n    }",
     1},
    {"EmptyBlock", [](Builder& b) { return b.block({}); }, "{\n    }", 1},
    {"BlockTailCommentsComeBeforeTail",
     [](Builder& b) { return b.block({}, b.path("x"), {comment("// last"), comment("/* b */")}); },
     "{\n    // last\n    /* b */\n    x\n}"},
    {"NestedBlocksIndentFourDeeper",
     [](Builder& b) {
       // The outer block starts at level 0, so the inner block opens at 4 spaces and its `let` at
       // 8. The semicolon after the inner brace comes from the expression statement.
       const StmtId inner = b.let("x", b.felt(1));
       return b.block({b.expr_stmt(b.block({inner}))});
     },
     "{\n    {\n        let x = 1;\n    };\n}"},
    {"LetForms",
     [](Builder& b) {
       return b.block({b.let("x", b.felt(1)), b.let("y", b.felt(2), b.ty("Felt"), true),
                       b.let("z", b.felt(3), {}, false, {comment("// a"), comment("// b")})});
     },
     "{\n    let x = 1;\n    let mut y: Felt = 2;\n    // a\n    // b\n    let z = 3;\n}"},
    {"ReturnForms",
     [](Builder& b) { return b.block({b.ret(std::nullopt), b.ret(b.felt(1))}); },
     "{\n    return;\n    return 1;\n}"},
    {"WhileAndFor",
     [](Builder& b) {
       // Loops used as statements take no semicolon, and their comments go on the line above at
       // the same indent.
       const StmtId w = b.s(StmtNode{WhileNode{b.path("c"), b.block({}), {comment("// loop")}, {}}});
       const StmtId f =
           b.s(StmtNode{ForNode{b.id("i"), b.felt(0), b.felt(10), b.block({}), {}, {}}});
       return b.block({w, f});
     },
     "{\n    // loop\n    while c {\n    }\n    for i in 0..10 {\n    }\n}"},
    {"Assignment",
     [](Builder& b) {
       return b.block({b.s(StmtNode{AssignmentNode{b.path("x"), AssignmentOperator::BitShlAssign,
                                                   b.felt(1), {}, {}}})});
     },
     "{\n    x <<= 1;\n}"},
    {"DefinitionStatementIsFollowedByEmptyLine",
     [](Builder& b) { return b.block({b.s(StmtNode{b.fn("f")}), b.let("x", b.felt(1))}); },
     "{\n    fn f() {\n    }\n\n    let x = 1;\n}"},
    {"StatementWithEmptyTextAddsNoLine",
     [](Builder& b) { return b.block({b.s(StmtNode{b.strukt("S", {}, true)})}); }, "{\n}"},
    {"IntrinsicStatementInBlock",
     [](Builder& b) {
       // Without a message the call still prints a second argument, so both forms of assert have
       // the same shape.
       IntrinsicStmtNode::Assert a{b.path("ok"), std::nullopt, {comment("// check")}, {}};
       return b.block({b.s(StmtNode{IntrinsicStmtNode{a}})});
     },
     "{\n    // check\n    assert(ok, \"\");\n}"},
};

// The row's name becomes the test's suffix, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formatter, ExprCases, ::testing::ValuesIn(kExprCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn_test
