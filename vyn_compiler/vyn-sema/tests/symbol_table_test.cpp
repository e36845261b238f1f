/*
 * Exercises a SymbolTable from module loading through nested scopes to interned constants. The
 * fixture loads five modules, which creates their scopes but enters none, so a test that needs a
 * current scope first pushes a module scope and then starts function, impl or block scopes inside
 * it. Adding and looking up with std::nullopt work from the top of that scope stack, while an
 * explicit ScopeId works from the named scope. Module visibility uses a separate stack,
 * module_stack. The last test leaves the fixture aside and calls a table with nothing loaded, to
 * pin which misuses throw an InternalError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sema_fixture.hpp"
#include "vyn_common/internal_error.hpp"

using namespace sema_test;

namespace {

struct SemaSymbolTable : ::testing::Test {
  // root(0) -> a(1), b(2); a -> c(3); a second root r2(4).
  TypeCheckerVisitorContext ctx{make_program({{"root"},
                                             {"a", 0, Visibility::Private},
                                             {"b", 0, Visibility::Private},
                                             {"c", 1, Visibility::Private},
                                             {"r2", -1, Visibility::Private}})};
  // Bound to a member of ctx, so ctx has to stay declared above it: members are initialised in
  // declaration order.
  SymbolTable& st = ctx.symbol_table;
  void SetUp() override { st.load_modules(ctx.program().modules); }
  Type felt() { return Type{Type::Felt{}}; }
};

}  // namespace

// Scope i belongs to module i, and the tests below rely on this when they write ScopeId{0} or
// ScopeId{1}. Parents follow the module tree: c is module 3 under a, so scope 3 has parent 1, not
// 0.
TEST_F(SemaSymbolTable, LoadModulesMakesOneModuleScopePerModule) {
  ASSERT_EQ(st.scopes.size(), 5u);
  EXPECT_FALSE(st.scopes[0].parent.has_value());
  EXPECT_EQ(st.scopes[1].parent, std::optional<ScopeId>(ScopeId{0}));
  EXPECT_EQ(st.scopes[2].parent, std::optional<ScopeId>(ScopeId{0}));
  EXPECT_EQ(st.scopes[3].parent, std::optional<ScopeId>(ScopeId{1}));
  for (const Scope& s : st.scopes) EXPECT_EQ(s.kind, ScopeKind::Module);
  EXPECT_EQ(st.modules[3].scope_id, ScopeId{3});
  EXPECT_TRUE(st.scope_stack.empty());
}

TEST_F(SemaSymbolTable, AddTypeClashAndShadowing) {
  const IdentId x = intern(ctx, "X");
  st.push_scope(ScopeId{0});
  ASSERT_TRUE(st.add_type(std::nullopt, x, felt()).has_value());
  // Taken after the first add, so that the comparison after the clash shows that a rejected type
  // leaves no entry behind.
  const std::size_t count = st.type_count();
  auto clash = st.add_type(std::nullopt, x, felt());
  ASSERT_FALSE(clash.has_value());
  EXPECT_TRUE(clash.error().is<errors::FreeFormError>());
  EXPECT_EQ(clash.error().what(), "Type already defined");
  EXPECT_EQ(st.type_count(), count);

  // The clash check looks at the scope being added to, so a function scope may define X again.
  // Lookup goes from the innermost scope outwards: it finds the Bool while the function is open,
  // and the module's X, the first type stored and thus id 0, once it is popped.
  st.start_scope(ScopeKind::Function);
  auto inner = st.add_type(std::nullopt, x, Type{Type::Bool{}});
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(st.get_type_id(std::nullopt, x), std::optional<TypeId>(*inner));
  st.pop_scope();
  EXPECT_EQ(st.get_type_id(std::nullopt, x), std::optional<TypeId>(TypeId{0}));
}

// Scope 1 has scope 0 as its parent, yet a lookup starting in a block of module a goes Block,
// Function, Module 1 and ends there. Local and M are found on that way; Outer, in scope 0, is not.
TEST_F(SemaSymbolTable, LookupStopsAtTheModuleScope) {
  const IdentId outer = intern(ctx, "Outer"), local = intern(ctx, "Local"), mod = intern(ctx, "M");
  ASSERT_TRUE(st.add_type(ScopeId{0}, outer, felt()));
  ASSERT_TRUE(st.add_type(ScopeId{1}, mod, felt()));
  st.push_scope(ScopeId{1});
  st.start_scope(ScopeKind::Function);
  ASSERT_TRUE(st.add_type(std::nullopt, local, felt()));
  st.start_scope(ScopeKind::Block);
  EXPECT_TRUE(st.get_type_id(std::nullopt, local).has_value());
  EXPECT_TRUE(st.get_type_id(std::nullopt, mod).has_value());
  EXPECT_FALSE(st.get_type_id(std::nullopt, outer).has_value());
  // With no scope entered, a lookup by std::nullopt finds nothing and does not throw, unlike
  // add_type in the misuse test below.
  st.scope_stack.clear();
  EXPECT_FALSE(st.get_type_id(std::nullopt, mod).has_value());
  const ScopeKind module_kind[] = {ScopeKind::Module};
  EXPECT_FALSE(st.find(std::nullopt, module_kind, TypeId{0}).has_value());
}

TEST_F(SemaSymbolTable, InterningIsPerScopeChain) {
  st.push_scope(ScopeId{0});
  // The tuple names its element by id alone, so it can be built before the next line fills slot 0.
  Type tuple{Type::Tuple{{TypeId{0}}}};
  st.types.push_back(felt());  // id 0 for the element
  st.start_scope(ScopeKind::Function);
  // Kept because the scope is popped below, and the search from f1 at the end needs its id.
  const ScopeId f1 = *st.current_scope();
  const TypeId a = *st.get_or_add_type(std::nullopt, tuple.key(), tuple);
  EXPECT_EQ(*st.get_or_add_type(std::nullopt, tuple.key(), tuple), a);
  st.pop_scope();
  st.start_scope(ScopeKind::Function);
  // The second function is a sibling of the first. Its chain is itself and the module, so the
  // tuple interned in f1 is out of reach and the same key gets a new id.
  const TypeId b = *st.get_or_add_type(std::nullopt, tuple.key(), tuple);
  EXPECT_NE(a, b);
  const ScopeKind stop[] = {ScopeKind::Module};
  // Popping takes a scope off the stack but keeps its contents: a search that starts at f1 still
  // finds a, while one from the current function does not.
  EXPECT_EQ(st.find(f1, stop, a), std::optional<TypeId>(a));
  EXPECT_FALSE(st.find(std::nullopt, stop, a).has_value());
}

TEST_F(SemaSymbolTable, TypeVariableBoundaries) {
  const IdentId t = intern(ctx, "T");
  st.push_scope(ScopeId{0});
  ASSERT_TRUE(st.add_type(std::nullopt, t, felt()));  // a module-level type named T
  // The ScopeKind passed to add_type_variable is where the clash search ends, with that scope
  // included. From the Impl scope it covers the impl alone, so the module's T does not clash.
  st.start_scope(ScopeKind::Impl);
  ASSERT_TRUE(st.add_type_variable(ScopeKind::Impl, CheckedGenericParameter{{}, t, {}, loc(1, 2)}));
  st.start_scope(ScopeKind::ImplMethod);
  // The search now runs from ImplMethod up to Impl and meets the impl's T. The error carries the
  // location of the rejected parameter, 5:6, not that of the first one, 1:2.
  auto clash = st.add_type_variable(ScopeKind::Impl, CheckedGenericParameter{{}, t, {}, loc(5, 6)});
  ASSERT_FALSE(clash.has_value());
  const auto* e = clash.error().get_if<errors::TypeAlreadyDefined>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->location, loc(5, 6));
  EXPECT_EQ(e->type_name, t);
  // Leaves the module scope alone on the stack, so the function below is not nested in the impl.
  st.scope_stack.resize(1);
  st.start_scope(ScopeKind::Function);
  // The Function boundary confines the search to the function's own scope.
  EXPECT_TRUE(st.add_type_variable(ScopeKind::Function, CheckedGenericParameter{{}, t, {}, {}}));
}

TEST_F(SemaSymbolTable, ModuleVisibility) {
  // From module `from`, is module `target` visible?
  struct Case {
    int from;  // -1: empty module stack
    std::uint64_t target;
    bool visible;
  };
  // A private module is visible to itself, its parent and modules with the same parent. Modules 0
  // and 4 both have no parent and so count as siblings, which lets 0 see 4, while module 1, whose
  // parent is 0, cannot.
  const Case cases[] = {
      {-1, 0, true},   // public, empty stack
      {-1, 1, false},  // private, empty stack
      {0, 1, true},    // from the parent
      {1, 1, true},    // itself
      {2, 1, true},    // a sibling
      {3, 1, false},   // its own submodule
      {2, 3, false},   // a nephew's view of c? b sees a's child c: not its parent or sibling
      {0, 3, false},   // grandparent
      {0, 4, true},    // private root from a root
      {1, 4, false},   // private root from a non-root
  };
  for (const Case& c : cases) {
    st.module_stack.clear();
    if (c.from >= 0) st.module_stack.push_back(ModuleId{static_cast<std::uint64_t>(c.from)});
    EXPECT_EQ(st.is_module_visible(ModuleId{c.target}), c.visible)
        << "from " << c.from << " target " << c.target;
  }
}

TEST_F(SemaSymbolTable, ConstantsAreInternedByValueEquality) {
  const ConstId a = st.get_or_add_constant(CheckedValueRef::from_value(SymFeltRef::u32(3), builtin::U32));
  const ConstId b = st.get_or_add_constant(CheckedValueRef::from_value(SymFeltRef::u32(3), builtin::U32));
  const ConstId c = st.get_or_add_constant(CheckedValueRef::from_value(SymFeltRef::felt(3), builtin::FELT));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(st.constants.size(), 2u);
  // Tuples never compare equal, so each is stored anew; arrays by cell.
  auto tuple = CheckedValueRef::new_rc(CheckedValue{CheckedValue::Tuple{TypeId{8}, {}}});
  // One handle passed twice still gets two ids, since a tuple is not equal even to itself.
  EXPECT_NE(st.get_or_add_constant(tuple), st.get_or_add_constant(tuple));
  auto array = CheckedValueRef::from_vec(TypeId{7}, std::vector<SymFeltRef>{SymFeltRef::felt(1)});
  EXPECT_EQ(st.get_or_add_constant(array), st.get_or_add_constant(array));
  EXPECT_NE(st.get_or_add_constant(array),
            st.get_or_add_constant(
                CheckedValueRef::from_vec(TypeId{7}, std::vector<SymFeltRef>{SymFeltRef::felt(1)})));
  // A clone of a scalar would be a new cell, so this shows that the table hands out its stored
  // cell.
  EXPECT_TRUE(st.get_constant_value(a).same_cell(st.constants[a.index()]));
}

// A new scope needs a current one to hang from, and add_type with std::nullopt needs one to add
// to. Both throw on a table whose stack is empty.
TEST(SemaSymbolTableMisuse, MisuseIsAnInternalError) {
  SymbolTable st;
  EXPECT_THAT([&] { st.start_scope(ScopeKind::Block); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("scope stack is empty")));
  EXPECT_THAT([&] { (void)st.add_type(std::nullopt, IdentId{30}, Type{Type::Felt{}}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("no current scope")));
  EXPECT_THAT([&] { (void)st.get_constant_value(ConstId{0}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("out of range")));
  EXPECT_THAT([&] { (void)ScopeId::primitive(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("primitive scope")));
}
