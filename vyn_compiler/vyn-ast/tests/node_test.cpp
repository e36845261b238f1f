#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ast_builder.hpp"
#include "vyn_ast/traits/context.hpp"
#include "vyn_common/internal_error.hpp"

namespace vyn_test {
namespace {

TEST(Operators, DisplayTheSourceSpelling) {
  const char* binary[] = {"+",  "-", "*", "/",  "**", "%",  ">>", "<<", "&", "|",
                          "^",  "&&", "||", "==", "!=", "<", "<=", ">",  ">="};
  for (std::size_t i = 0; i < std::size(binary); ++i) {
    EXPECT_EQ(to_string(static_cast<BinaryOperator>(i)), binary[i]) << i;
  }
  EXPECT_EQ(to_string(BinaryOperator::Pow), "**");
  EXPECT_EQ(to_string(BinaryOperator::BitShr), ">>");
  EXPECT_EQ(to_string(BinaryOperator::Neq), "!=");
  EXPECT_EQ(to_string(UnaryOperator::Neg), "-");
  EXPECT_EQ(to_string(UnaryOperator::Not), "!");
  const char* assign[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
  for (std::size_t i = 0; i < std::size(assign); ++i) {
    EXPECT_EQ(to_string(static_cast<AssignmentOperator>(i)), assign[i]) << i;
  }
  EXPECT_EQ(debug_name(AssignmentOperator::BitShlAssign), "BitShlAssign");
}

TEST(NodeType, HasItsOwnOrderAndNames) {
  EXPECT_EQ(static_cast<int>(NodeType::MemberAccessExpr), 7);
  EXPECT_EQ(static_cast<int>(NodeType::IndexAccessExpr), 8);
  EXPECT_EQ(static_cast<int>(NodeType::ForStmt), 24);
  EXPECT_EQ(static_cast<int>(NodeType::Module), 35);
  EXPECT_EQ(debug_name(NodeType::PathExpr), "PathExpr");
  EXPECT_EQ(debug_name(NodeType::LambdaFunctionExpr), "LambdaFunctionExpr");
  EXPECT_EQ(debug_name(NodeType::ForStmt), "ForStmt");
  EXPECT_EQ(debug_name(NodeType::Comment), "Comment");
  EXPECT_EQ(debug_name(NodeType::Module), "Module");
}

// Kinds map by name: the variant orders of the nodes differ from the NodeType order.
TEST(NodeType, NodesMapToTheirKindByName) {
  Builder b;
  EXPECT_EQ(b.p.expressions[b.member(b.path("x"), "f")].node_type(), NodeType::MemberAccessExpr);
  EXPECT_EQ(b.p.expressions[b.e(E{IndexAccessNode{b.path("a"), b.felt(0), {}}})].node_type(),
            NodeType::IndexAccessExpr);
  EXPECT_EQ(b.p.expressions[b.block({})].node_type(), NodeType::BlockExpr);
  EXPECT_EQ(b.p.expressions[b.paren(b.felt(1))].node_type(), NodeType::ParenthesesExpr);
  const StmtId f = b.s(StmtNode{ForNode{b.id("i"), b.felt(0), b.felt(1), b.block({}), {}, {}}});
  EXPECT_EQ(b.p.statements[f].node_type(), NodeType::ForStmt);
  EXPECT_EQ(b.p.statements[b.ret(std::nullopt)].node_type(), NodeType::ReturnStmt);
  EXPECT_EQ(b.p.definitions[b.fn("f")].node_type(), NodeType::FunctionDef);
  EXPECT_EQ(debug_string(NodeId::expr(ExprId{4})), "Expr(ExprId(4))");
}

TEST(UncheckedType, LocationByForm) {
  Builder b;
  EXPECT_EQ(UncheckedType{}.location(), Location{});
  Identifier n = b.id("Felt");
  n.location = Location{FileId{1}, 3, 7};
  EXPECT_EQ(UncheckedType{UncheckedType::Basic{n}}.location(), n.location);
  const Location at{FileId{2}, 10, 20};
  EXPECT_EQ((UncheckedType{UncheckedType::Tuple{{}, at}}.location()), at);
  PathNode p = PathNode::from_target(UncheckedType{UncheckedType::Basic{n}});
  EXPECT_EQ(p.location, n.location);
  EXPECT_EQ(UncheckedType{UncheckedType::Path{p}}.location(), n.location);
}

TEST(PathNode, ReceiverIsALoneSelf) {
  Builder b;
  EXPECT_TRUE(PathNode::from_target(b.ty("self")).is_receiver());
  EXPECT_FALSE(PathNode::from_target(b.ty("Self")).is_receiver());
  PathNode qualified = PathNode::from_target(b.ty("x"));
  qualified.segments.push_back(b.ty("self"));
  EXPECT_FALSE(qualified.is_receiver());
  PathNode self_then_segment = PathNode::from_target(b.ty("self"));
  self_then_segment.segments.push_back(b.ty("a"));
  EXPECT_FALSE(self_then_segment.is_receiver());
}

TEST(ConstValue, Display) {
  EXPECT_EQ(to_string(ConstValue{ConstValue::Bool{false}}), "false");
  EXPECT_EQ(to_string(ConstValue{ConstValue::Felt{7}}), "7");
  EXPECT_EQ(to_string(ConstValue{ConstValue::U32{4294967295u}}), "4294967295");
}

TEST(StructFields, SameNameAtAnotherPositionIsTheSameKey) {
  Builder b;
  IdentMap<Identifier, StructField> fields;
  Identifier a = b.id("a");
  a.location = Location{FileId{0}, 1, 2};
  fields.try_emplace(a, StructField{b.ty("Felt"), {}, Visibility::Private, {}, {}});
  Identifier again = b.id("a");
  again.location = Location{FileId{0}, 50, 51};
  EXPECT_FALSE(fields.try_emplace(again, StructField{}).second);
  ASSERT_NE(fields.find(again), nullptr);
  EXPECT_EQ(fields.size(), 1u);
}

TEST(Nodes, DeepCopyKeepsIdsAndCopiesLists) {
  Builder b;
  const DefId s = b.strukt("S", {{"x", b.ty("Felt")}});
  DefinitionNode copy = b.p.definitions[s];
  copy.get_if<StructNode>()->fields.try_emplace(b.id("y"), StructField{});
  EXPECT_EQ(b.p.definitions[s].get_if<StructNode>()->fields.size(), 1u);
  UncheckedType arr{UncheckedType::Array{b.ty("u32"), 3, {}}};
  UncheckedType arr_copy = arr;
  std::get<UncheckedType::Array>(arr_copy.kind).element = b.ty("Felt");
  EXPECT_EQ(debug_string(*std::get<UncheckedType::Array>(arr.kind).element),
            debug_string(b.ty("u32")));
}

TEST(ModuleTree, AddsRootsAndChildrenInOrder) {
  Builder b;
  EXPECT_TRUE(b.p.modules.empty());
  const ModuleId root = b.module("a", {});
  EXPECT_EQ(root, ModuleId{0});
  EXPECT_FALSE(b.p.modules[root].parent.has_value());
  const ModuleId child = b.module("b", {}, root);
  EXPECT_EQ(child, ModuleId{1});
  EXPECT_EQ(b.p.modules[root].children, std::vector<ModuleId>{child});
  EXPECT_EQ(b.p.modules[child].parent, root);
  EXPECT_EQ(b.p.modules[child].id, child);
  const ModuleId second_crate = b.module("c", {});
  EXPECT_EQ(b.p.modules.roots(), (std::vector<ModuleId>{root, second_crate}));
}

TEST(ModuleNode, SortsItemsKeepingSourceOrderPerKind) {
  Builder b;
  std::vector<ModuleItemNode> items;
  items.push_back({ModuleDeclaration{b.id("decl"), Visibility::Public, {}}});
  items.push_back({DefId{7}});
  items.push_back({Box<ModuleNode>(b.module_node("inner", {}))});
  items.push_back({DefId{3}});
  const ModuleNode m = ModuleNode::make(b.id("m"), FileId{2}, Visibility::Private,
                                        std::move(items), {b.line("// c")}, {});
  ASSERT_EQ(m.module_declarations.size(), 1u);
  EXPECT_EQ(m.module_declarations[0].name, b.id("decl"));
  ASSERT_EQ(m.inline_modules.size(), 1u);
  EXPECT_EQ(m.inline_modules[0].name, b.id("inner"));
  EXPECT_EQ(m.definitions, (std::vector<DefId>{DefId{7}, DefId{3}}));
  EXPECT_EQ(m.file_id, FileId{2});
  EXPECT_EQ(m.comments.size(), 1u);
}

TEST(ModuleNodeMisuse, CommentItemIsNotSupported) {
  std::vector<ModuleItemNode> items;
  items.push_back({Comment{CommentKind::Line, "// c", {}}});
  EXPECT_THAT([&] { ModuleNode::make({}, FileId{0}, Visibility::Private, std::move(items), {}, {}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("not yet implemented")));
}

TEST(Program, StartsEmptyAndConvertsLocations) {
  P p;
  EXPECT_EQ(p.modules.size(), 0u);
  EXPECT_EQ(p.expressions.size() + p.statements.size() + p.definitions.size(), 0u);
  EXPECT_EQ(p.interner.size(), 21u);
  EXPECT_EQ(p.file_resolver.file_count(), 0u);

  const auto dir = std::filesystem::temp_directory_path() / "vyn_ast_node_test";
  std::filesystem::create_directories(dir);
  const auto path = dir / "main.vyn";
  std::ofstream(path) << "fn main() {}\n";
  const auto id = p.file_resolver.resolve_file(path);
  ASSERT_TRUE(id.has_value());
  const FileLocation at = p.convert_location(Location{*id, 3, 7});
  EXPECT_EQ(at.path, std::filesystem::canonical(path).string());
  EXPECT_EQ(at.start, 3u);
  EXPECT_EQ(at.end, 7u);
  std::filesystem::remove_all(dir);
}

TEST(ProgramMisuse, UnregisteredFileIsAnInternalError) {
  P p;
  EXPECT_THAT(
      [&] {
        (void)p.convert_location(Location{FileId{0}, 0, 0});
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("unregistered file")));
}

TEST(DisplayPath, ReplacesInvalidUtf8) {
  EXPECT_EQ(display_path(std::filesystem::path("/a/b\xff.vyn")), "/a/b\xEF\xBF\xBD.vyn");
  EXPECT_EQ(display_path(std::filesystem::path("/caf\xC3\xA9")), "/caf\xC3\xA9");
}

TEST(SymFeltRef, LiteralForms) {
  EXPECT_EQ(literal_text(SymFeltRef::felt(42)), "42");
  EXPECT_EQ(literal_text(SymFeltRef::u32(7)), "7u32");
  EXPECT_EQ(literal_text(SymFeltRef::boolean(true)), "true");
  EXPECT_EQ(literal_text(SymFeltRef::boolean(false)), "false");
  EXPECT_EQ(debug_string(SymFeltRef::inline_form(SymOpType::InputTarget, 3)), "Input(3)");
  EXPECT_EQ(debug_string(SymFeltRef::inline_form(SymOpType::BoolInputTarget, 2)), "BoolInput(2)");
  EXPECT_TRUE(SymFeltRef::u32(1).is_constant_type());
  EXPECT_FALSE(SymFeltRef::inline_form(SymOpType::GetUserId, 0).is_constant_type());
  EXPECT_EQ(SymFeltRef::from(5), SymFeltRef::felt(5));
}

TEST(SymFeltRefMisuse, NegativeValuesAreInternalErrors) {
  EXPECT_THAT([&] { (void)SymFeltRef::from(-1); }, ::testing::ThrowsMessage<vyn_common::InternalError>(
                                                       ::testing::ContainsRegex("Negative values are not supported")));
}

}  // namespace
}  // namespace vyn_test
