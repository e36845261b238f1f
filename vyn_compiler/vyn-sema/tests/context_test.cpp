/*
 * Exercises the checker's context without running a type checker: the range map, the reference
 * graph with its lookup by position, type sizes, debug output, file formatting and the node stack.
 * The first two tests need no registered types. The rest share a fixture that registers the
 * built-in types in module 0 and adds hand-made types to the scope of module 1. The formatting
 * tests write real files to the system's temporary folder, because the formatter is given paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sema_fixture.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_sema/visualizer.hpp"

using namespace sema_test;

// Ranges include their start and exclude their end, and the latest insertion wins where two
// overlap. After the second insert the map reads 10..14 = 1, 14..16 = 2, 16..20 = 1, so 20 itself
// has no value.
TEST(SemaRangeMap, ReplacingInsertionAndMerging) {
  RangeMap m;
  m.insert(10, 20, 1);
  m.insert(14, 16, 2);  // splits the older range
  EXPECT_EQ(m.get(12), std::optional<std::uint32_t>(1));
  EXPECT_EQ(m.get(15), std::optional<std::uint32_t>(2));
  EXPECT_EQ(m.get(18), std::optional<std::uint32_t>(1));
  EXPECT_EQ(m.get(20), std::nullopt);
  m.insert(5, 25, 3);  // covers everything: only the outer range stays
  EXPECT_EQ(m.segments().size(), 1u);
  m.insert(25, 30, 3);  // touching, same value: merged
  ASSERT_EQ(m.segments().size(), 1u);
  EXPECT_EQ(m.segments()[0].end, 30u);
  m.insert(30, 31, 0);  // node index 0 is an ordinary value
  EXPECT_EQ(m.get(30), std::optional<std::uint32_t>(0));
}

// Recording a reference adds a use site with an edge to the definition's node, which is created on
// first use and shared afterwards.
TEST(SemaReferences, DefinitionsAndUseSites) {
  TypeCheckerVisitorContext ctx{make_program({{"root"}})};
  const auto target = ReferenceId::type(TypeId{12});
  ctx.add_reference(target, loc(5, 5), false);  // empty span: graph only
  // One node for the definition and one for the site. The empty span covers no position, so the
  // lookup below finds nothing at 5.
  EXPECT_EQ(ctx.reference_graph.node_count(), 2u);
  EXPECT_EQ(ctx.reference_graph.edge_count(), 1u);
  EXPECT_EQ(ctx.location_indices.lookup(vyn_common::FileId{0}, 5), std::nullopt);

  ctx.add_reference(target, loc(10, 14), false);
  ctx.add_reference(target, loc(20, 24), true);
  EXPECT_EQ(ctx.reference_graph.node_count(), 4u);  // one definition node, three sites
  const auto d = ctx.definition_node(target);
  ASSERT_TRUE(d);
  const auto use = ctx.location_indices.lookup(vyn_common::FileId{0}, 12);
  ASSERT_TRUE(use);
  // Edges run from the use to the definition, so following a position to its definition means
  // reading the outgoing edges.
  EXPECT_EQ(ctx.reference_graph.outgoing(*use), std::vector<std::uint32_t>{*d});
  // Three sites point at the definition, one of them recorded as self. The flag decides whether
  // that one counts: 2 without it, 3 with it, and the empty span counts in both.
  EXPECT_EQ(ctx.references_to(*d, false).size(), 2u);
  EXPECT_EQ(ctx.references_to(*d, true).size(), 3u);
  const auto self_site = ctx.location_indices.lookup(vyn_common::FileId{0}, 21);
  EXPECT_TRUE(std::get<ReferenceId::Site>(ctx.reference_graph.node(*self_site).kind).is_self);
  // A wider span recorded later hides the smaller one.
  ctx.add_reference(ReferenceId::type(TypeId{13}), loc(8, 16), false);
  // A new target adds its definition node first (4) and its site second (5), so the newest site is
  // node_count() - 1 = 5.
  EXPECT_EQ(ctx.location_indices.lookup(vyn_common::FileId{0}, 12),
            std::optional<std::uint32_t>(static_cast<std::uint32_t>(ctx.reference_graph.node_count() - 1)));
}

namespace {

struct SemaContext : ::testing::Test {
  TypeCheckerVisitorContext ctx{make_program({{"primitive"}, {"root"}})};
  // A reference into ctx, which must therefore be declared first.
  SymbolTable& st = ctx.symbol_table;
  void SetUp() override {
    st.load_modules(ctx.program().modules);
    register_builtins(ctx, ModuleId{0});
  }
  // Adds the struct to module 1's scope whatever scope is current. The field types must already
  // exist, since only their ids are stored.
  TypeId add_struct(std::string_view name, std::vector<std::pair<std::string_view, TypeId>> fields,
                    Visibility visibility = Visibility::Public) {
    CheckedStructNode s;
    s.name = Identifier{intern(ctx, name), {}};
    s.visibility = visibility;
    for (auto& [f, t] : fields) {
      s.fields.try_emplace(Identifier{intern(ctx, f), {}}, CheckedStructField{t, {}, Visibility::Public, {}, {}});
    }
    // The id add_type is about to hand out, so no type may be added between the two lines.
    s.type_id = TypeId{st.type_count()};
    return *st.add_type(ScopeId{1}, s.name.id, Type{s});
  }
  // The value is stored as a constant first, and the type is then keyed by that constant's id, so
  // asking for the same number again finds the existing type.
  TypeId const_type(std::uint32_t n) {
    const ConstId c = st.get_or_add_constant(CheckedValueRef::from_value(SymFeltRef::u32(n), builtin::U32));
    return *st.get_or_add_type(ScopeId{0}, TypeKey::from(c),
                               Type{CheckedConstNode{std::nullopt, builtin::U32, c, Visibility::Public, ScopeId{0}}});
  }
  TypeId array_of(TypeId inner, std::uint32_t n) {
    Type a{CheckedArrayNode{inner, const_type(n), ScopeId{0}}};
    return *st.get_or_add_type(ScopeId{0}, a.key(), a);
  }
};

}  // namespace

// Sizes add up through nesting: Inner is 1 + 1 = 2, Outer is 1 + 1 + 2 = 4, and three Inners take
// 3 * 2 = 6. An empty struct has size 0, while void has no size and gives an error.
TEST_F(SemaContext, SizeOf) {
  const TypeId inner = add_struct("Inner", {{"a", builtin::BOOL}, {"b", builtin::BOOL}});
  const TypeId outer = add_struct("Outer", {{"x", builtin::FELT}, {"y", builtin::U32}, {"z", inner}});
  EXPECT_EQ(*ctx.size_of(outer), 4u);
  EXPECT_EQ(*ctx.size_of(add_struct("Empty", {})), 0u);
  EXPECT_EQ(*ctx.size_of(array_of(inner, 3)), 6u);
  EXPECT_FALSE(ctx.size_of(builtin::VOID).has_value());
}

// Compares whole strings, so a change in spacing or indentation fails here. Ids of types made in
// the test are spliced in with debug_string because they depend on how many types came before.
TEST_F(SemaContext, Visualiser) {
  EXPECT_EQ(ctx.debug_type(builtin::FELT), "pub Felt (TypeId(3))");
  const TypeId s = add_struct("S", {{"x", builtin::U32}}, Visibility::Private);
  const std::string x = vyn_ast::debug_string(Identifier{intern(ctx, "x"), {}});
  // The private struct prints without "pub" while its public field has it. The field's line ends
  // with the id of the struct that owns it, not the id of u32.
  EXPECT_EQ(ctx.debug_type(s), "struct S (" + debug_string(s) + ")\n    Fields:\n        pub u32 x (" +
                                   x + ", " + debug_string(s) + ")");
  const TypeId arr = array_of(builtin::FELT, 3);
  EXPECT_EQ(ctx.debug_type(arr), "pub Array (" + debug_string(arr) + ")");
  const TypeId c = const_type(3);
  EXPECT_EQ(ctx.debug_type(c), "pub CheckedValueRef(U32(3u32)) (" + debug_string(c) + ")");

  // No return type is set, and the output shows that the default is void.
  CheckedFunctionNode f;
  f.name = Identifier{intern(ctx, "f"), {}};
  f.visibility = Visibility::Public;
  const TypeId ft = *st.add_type(ScopeId{1}, f.name.id, Type{f});
  EXPECT_EQ(ctx.debug_type(ft), "pub fn f (" + debug_string(ft) + ")\n    Return Type: void (TypeId(1))");
  // None of the types made in this test is a tuple, so this one comes from register_builtins. It
  // has no elements, hence the empty list.
  const TypeId tuple{8};
  EXPECT_EQ(ctx.debug_type(tuple), "pub Tuple (TypeId(8))\n    Remaining Tuple([])");
  TypeCheckerVisitorVisualizerInner inner(ctx);
  // The short name of a constant is its type, u32, whereas debug_type above prints its value.
  EXPECT_EQ(inner.get_type_name(c), "u32");
  EXPECT_EQ(inner.get_type_name(tuple), "Tuple");
}

// Two different failures: a path that does not exist, and a file that exists but was never given
// to the program's file resolver.
TEST_F(SemaContext, FormatFileFailures) {
  auto missing = ctx.format_file("/nonexistent/dir/file.vyn");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<errors::FreeFormError>());
  EXPECT_FALSE(missing.error().what().empty());

  const auto path = std::filesystem::temp_directory_path() / "sema_context_unregistered.vyn";
  std::ofstream(path) << "fn main() {}\n";
  auto unregistered = ctx.format_file(path);
  ASSERT_FALSE(unregistered);
  // Searching backwards from position 0 can match only at the start, which checks the prefix and
  // ignores the path that follows it.
  EXPECT_EQ(unregistered.error().what().rfind("cant resolve file `", 0), 0u);
  std::filesystem::remove(path);
}

TEST_F(SemaContext, FormatFileOfARegisteredModule) {
  const auto path = std::filesystem::temp_directory_path() / "sema_context_registered.vyn";
  const auto dummy = std::filesystem::temp_directory_path() / "sema_context_dummy.vyn";
  std::ofstream(path) << "\n";
  std::ofstream(dummy) << "\n";
  auto& program = ctx.program();
  // The dummy goes first so that `path` gets an id other than 0, and no module carries that id
  // until one is assigned below.
  ASSERT_TRUE(program.file_resolver.resolve_file(dummy));  // takes file id 0
  const auto file = program.file_resolver.resolve_file(path);
  ASSERT_TRUE(file);
  // The resolver now knows the file but no module owns it, which gives a different message from
  // that of an unregistered file.
  auto other = ctx.format_file(path);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what().rfind("cant resolve module file `", 0), 0u);
  program.module(ModuleId{1}).file_id = *file;
  auto text = ctx.format_file(path);
  ASSERT_TRUE(text) << text.error().what();
  // The cast matters because std::isspace is undefined for negative char values, which bytes
  // outside ASCII can be.
  EXPECT_TRUE(text->empty() || !std::isspace(static_cast<unsigned char>(text->back())));
  std::filesystem::remove(path);
  std::filesystem::remove(dummy);
}

// Index 0 is the node just pushed. With one node on the stack, index 1 is past its end and throws
// instead of returning a default.
TEST_F(SemaContext, AncestorNodeType) {
  ctx.push_node(vyn_ast::NodeId::module(ModuleId{1}));
  EXPECT_EQ(ctx.ancestor_node_type(0), vyn_ast::NodeType::Module);
  EXPECT_THAT([&] { (void)ctx.ancestor_node_type(1); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("out of range")));
}
