#pragma once
// Hand-built programs and checker states for the type checker tests.

#include <string>
#include <string_view>
#include <vector>

#include "util/assert.hpp"
#include "vyn_sema/context.hpp"
#include "vyn_sema/symbol_table.hpp"

namespace sema_test {

using namespace vyn_sema;  // NOLINT
using vyn_ast::ModuleNode;

inline Location loc(std::uint64_t start, std::uint64_t end, std::uint64_t file = 0) {
  return Location{vyn_common::FileId{file}, start, end};
}

// A module tree: each entry is (name, parent index or -1, visibility).
struct ModuleSpec {
  std::string name;
  int parent = -1;
  Visibility visibility = Visibility::Public;
};

inline SemaProgram make_program(const std::vector<ModuleSpec>& modules) {
  SemaProgram p;
  for (const ModuleSpec& m : modules) {
    ModuleNode node;
    node.name = Identifier{p.interner.intern_ident(m.name), {}};
    node.visibility = m.visibility;
    std::optional<ModuleId> parent;
    if (m.parent >= 0) parent = ModuleId{static_cast<std::uint64_t>(m.parent)};
    const ModuleId id = p.modules.add(std::move(node), parent);
    if (!parent) p.crate_graph.add_node(id);
  }
  return p;
}

// The built-in types as the program rule registers them, in the scope of `primitive`:
// the five primitives (0..4), the array's two type variables (5, 6), the array (7) and two
// tuple types (8, 9), so that ids 0 to 9 are built-ins.
inline void register_builtins(TypeCheckerVisitorContext& ctx, ModuleId primitive) {
  SymbolTable& st = ctx.symbol_table;
  const ScopeId ps{primitive.value};
  set_primitive_scope(ps);
  for (const Type& t : primitive_types()) {
    auto r = st.add_type(ps, t.key(), t);
    VYN_ASSERT(r.has_value(), "builtin registration failed");
  }
  st.push_scope(ps);
  st.start_scope(ScopeKind::Array);
  const ScopeId array_scope = *st.current_scope();
  const TypeId t = *st.add_type_variable(
      ScopeKind::Module, CheckedGenericParameter{{}, vyn_ast::predeclared::T, array_scope, {}});
  const TypeId n = *st.add_type_variable(
      ScopeKind::Module,
      CheckedGenericParameter{{builtin::U32}, vyn_ast::predeclared::N, array_scope, {}});
  st.pop_scope();
  st.pop_scope();
  (void)*st.add_type(ps, vyn_ast::predeclared::ARRAY, Type{CheckedArrayNode{t, n, array_scope}});
  (void)*st.get_or_add_type(ps, Type{Type::Tuple{}}.key(), Type{Type::Tuple{}});
  Type pair{Type::Tuple{{builtin::FELT, builtin::FELT}}};
  (void)*st.get_or_add_type(ps, pair.key(), pair);
  VYN_ASSERT(st.type_count() == 10, "builtins must take ids 0 to 9");
}

inline IdentId intern(TypeCheckerVisitorContext& ctx, std::string_view text) {
  return ctx.program().interner.intern_ident(text);
}

}  // namespace sema_test
