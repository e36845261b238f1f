// Values the compact dumps do not show: fixed identifier ids, literal constants, the
// zero-width spans of empty productions, interning across files.

#include "parse_fixture.hpp"

namespace vyn_parser_test {
namespace {

// Picks the module's last definition and aborts if that is not a function. The reference points
// into the program inside `p`, so `p` must outlive it.
const FunctionNode& only_function(const Parsed& p) {
  const ModuleNode& m = p.ok();
  const auto* f = p.def(m.definitions.back().index()).get_if<FunctionNode>();
  if (f == nullptr) std::abort();
  return *f;
}

// The body must be a block that ends in an expression without a semicolon, since neither the block
// nor its tail is checked before use.
const ExprNode<SymFeltRef>& tail(const Parsed& p) {
  const FunctionNode& f = only_function(p);
  const auto& block = *p.program.expressions[*f.body].get_if<BlockExprNode>();
  return p.program.expressions[*block.expr];
}

TEST(Values, EmptyProductionsAreZeroWidthAtTheNextToken) {
  Parsed p("  fn f(x: Felt) { let y = x; }");
  const FunctionNode& f = only_function(p);
  // Spans are byte offsets with an exclusive end. With two leading spaces `fn` starts at 2, so the
  // absent qualifier is 2..2 and the function runs from there to 30, just past the brace.
  EXPECT_EQ(f.qualifier.location, (Location{FileId{0}, 2, 2}));
  EXPECT_FALSE(f.qualifier.is_const || f.qualifier.is_extern);
  EXPECT_EQ(f.visibility, Visibility::Private);
  EXPECT_EQ(f.location, (Location{FileId{0}, 2, 30}));
  // The same rule places the missing parameter qualifier at `x`, offset 7, and the missing `let`
  // qualifier at `y`, offset 22.
  EXPECT_EQ(f.parameters[0].qualifier.location, (Location{FileId{0}, 7, 7}));
  const auto& block = *p.program.expressions[*f.body].get_if<BlockExprNode>();
  const auto& let = *p.program.statements[block.stmts[0]].get_if<VariableNode>();
  EXPECT_EQ(let.qualifier.location, (Location{FileId{0}, 22, 22}));
  EXPECT_TRUE(let.ty.is_unknown());

  Parsed q("const extern fn f() {}");
  // `const` starts at 0 and `extern` ends at 12, so the span covers both words and the space
  // between, but not the one before `fn`.
  EXPECT_EQ(only_function(q).qualifier.location, (Location{FileId{0}, 0, 12}));
  EXPECT_TRUE(only_function(q).qualifier.is_const && only_function(q).qualifier.is_extern);
}

TEST(Values, FixedIdentifierIds) {
  Parsed p("trait T { fn new(mut self) -> Self; }");
  const ModuleNode& m = p.ok();
  const auto& trait = *p.def(m.definitions[0].index()).get_if<TraitNode>();
  const auto& f = *p.def(trait.methods[0].index()).get_if<FunctionNode>();
  EXPECT_EQ(f.name.id, predeclared::NEW);
  EXPECT_EQ(f.parameters[0].name.id, predeclared::SELF_VALUE);
  // The receiver is written without a type, and the parser gives it the basic type `Self`, the
  // same id as the written return type.
  const auto& self_ty = std::get<UncheckedType::Basic>(f.parameters[0].ty.kind);
  EXPECT_EQ(self_ty.name.id, predeclared::SELF_TYPE);
  EXPECT_EQ(std::get<UncheckedType::Basic>(f.return_type->kind).name.id, predeclared::SELF_TYPE);

  Parsed types("type A = (Felt, bool, u32, [Felt; N]);");
  const auto& alias = *types.def(0).get_if<TypeAliasNode>();
  const auto& tuple = std::get<UncheckedType::Tuple>(alias.ty.kind);
  EXPECT_EQ(std::get<UncheckedType::Basic>(tuple.elements[0].kind).name.id, predeclared::FELT);
  EXPECT_EQ(std::get<UncheckedType::Basic>(tuple.elements[1].kind).name.id, predeclared::BOOL);
  EXPECT_EQ(std::get<UncheckedType::Basic>(tuple.elements[2].kind).name.id, predeclared::U32);
  // `[Felt; N]` becomes a generic type with the predeclared array name. The source spells no such
  // name, so the name takes the span of the whole type.
  const auto& array = std::get<UncheckedType::Generic>(tuple.elements[3].kind);
  EXPECT_EQ(array.name.id, predeclared::ARRAY);
  EXPECT_EQ(array.name.location, array.location);

  Parsed uses("use self::*; use super::a; use crate::b::c;");
  std::vector<IdentId> roots;
  for (DefId d : uses.ok().definitions) roots.push_back(uses.program.definitions[d].get_if<UseNode>()->first_segment.id);
  EXPECT_EQ(roots, (std::vector<IdentId>{predeclared::SELF_VALUE, predeclared::SUPER, predeclared::CRATE}));
  // A glob import is stored as a use without an item.
  EXPECT_FALSE(uses.program.definitions[uses.ok().definitions[0]].get_if<UseNode>()->item.has_value());
}

TEST(Values, LiteralConstants) {
  struct Lit {
    const char* source;
    std::uint64_t value;
    SymOpType op;
  };
  // Plain literals are reduced modulo 18446744069414584321: that number itself gives 0, and
  // 18446744073709551615 leaves 4294967294. Both booleans carry the value 0 and differ only in
  // their op type.
  for (const Lit& l : std::vector<Lit>{
           {"fn f() { 5 }", 5, SymOpType::Constant},
           {"fn f() { 18446744069414584321 }", 0, SymOpType::Constant},
           {"fn f() { 18446744073709551615 }", 4294967294, SymOpType::Constant},
           {"fn f() { 5u32 }", 5, SymOpType::ConstantU32},
           {"fn f() { true }", 0, SymOpType::ConstantTrue},
           {"fn f() { false }", 0, SymOpType::ConstantFalse},
       }) {
    Parsed p(l.source);
    const auto& v = *tail(p).get_if<ValueNode<SymFeltRef>>();
    const SymFeltRef f = std::visit(
        [](const auto& x) -> SymFeltRef {
          // The visitor must compile for every alternative, including those such as arrays that
          // have no `value` member.
          if constexpr (requires { x.value; }) {
            return x.value;
          } else {
            return SymFeltRef{};
          }
        },
        v.value);
    EXPECT_EQ(f.value, l.value) << l.source;
    EXPECT_EQ(f.op_type(), l.op) << l.source;
    // The low 48 bits of the tag must be zero for each of these constants, whatever the op type.
    EXPECT_EQ(f.tag & ((std::uint64_t{1} << 48) - 1), 0u) << l.source;
  }
  // A tuple index and a generic argument keep the literal as written.
  Parsed t("fn f() { t.18446744073709551615 }");
  // No reduction happens here, although the same digits as an expression gave 4294967294 above.
  EXPECT_EQ(tail(t).get_if<TupleAccessNode>()->index, 18446744073709551615ull);
  Parsed g("type A = Foo<18446744073709551615>;");
  const auto& arg = std::get<UncheckedType::Generic>(g.def(0).get_if<TypeAliasNode>()->ty.kind).args[0];
  EXPECT_EQ(std::get<ConstValue::Felt>(std::get<UncheckedType::Const>(arg.kind).value.value).value,
            18446744073709551615ull);
}

TEST(Values, RepeatCountsUpToTheLimit) {
  Parsed p("fn f() { [0; 1048576] }");
  const auto& array = std::get<ValueNode<SymFeltRef>::Array>(tail(p).get_if<ValueNode<SymFeltRef>>()->value);
  EXPECT_EQ(array.count, 1048576u);
  // A repeat is expanded into one id per element. The ids are consecutive, so the last lies
  // 1048575 after the first.
  EXPECT_EQ(array.elements.size(), 1048576u);
  EXPECT_EQ(array.elements.front().index() + 1048575, array.elements.back().index());
}

TEST(Values, OneInternerAcrossFiles) {
  Program program;
  const Identifier m{program.interner.intern_ident("m"), {}};
  auto a = vyn_parser::parse_module_text(program, "struct Point {}", FileId{0}, m);
  auto b = vyn_parser::parse_module_text(program, "fn x() { Point }", FileId{1}, m);
  ASSERT_TRUE(a && b);
  // Both files add to the same program, so their definitions are reached through the ids each
  // module lists, not by counting from 0.
  const Identifier& s = program.definitions[a->definitions[0]].get_if<StructNode>()->name;
  const auto& f = *program.definitions[b->definitions[0]].get_if<FunctionNode>();
  const auto& block = *program.expressions[*f.body].get_if<BlockExprNode>();
  const auto& path = *program.expressions[*block.expr].get_if<PathNode>();
  const Identifier& used = std::get<UncheckedType::Basic>(path.target->kind).name;
  // Both spellings of `Point` share one id, while each identifier keeps the file it was written
  // in.
  EXPECT_EQ(used.id, s.id);
  EXPECT_EQ(s.location.file_id, FileId{0});
  EXPECT_EQ(used.location.file_id, FileId{1});
}

TEST(Values, ModuleNameAndVisibilityComeFromTheCaller) {
  Program program;
  const Identifier name{program.interner.intern_ident("util"), Location{FileId{3}, 4, 8}};
  // The text is empty, so the module's own span is 0..0, while the name keeps the 4..8 span passed
  // in, as a declaration like `mod util;` would give it.
  auto m = vyn_parser::parse_module_text(program, "", FileId{3}, name, Visibility::Private);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name.id, name.id);
  EXPECT_EQ(m->name.location, name.location);
  EXPECT_EQ(m->visibility, Visibility::Private);
  EXPECT_EQ(m->file_id, FileId{3});
  EXPECT_EQ(m->location, (Location{FileId{3}, 0, 0}));
}

}  // namespace
}  // namespace vyn_parser_test
