#pragma once
// A parsed package with its dependencies: one module tree, the node arenas, the interner,
// the crate graph and the source files. Everything is only ever appended to.

#include <string>
#include <type_traits>
#include <variant>

#include "vyn_common/internal_error.hpp"
#include "vyn_ast/definition/definition.hpp"
#include "vyn_ast/expr/expr.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/module/module.hpp"
#include "vyn_ast/stmt/stmt.hpp"
#include "vyn_common/arena.hpp"
#include "vyn_common/file_resolver.hpp"
#include "vyn_common/graph.hpp"

namespace vyn_ast {

// Renders a path for display, replacing bytes that are not valid UTF-8.
std::string display_path(const std::filesystem::path& path);

template <class F>
struct Program {
  ModuleTree modules;
  vyn_common::Arena<ExprId, ExprNode<F>> expressions;
  vyn_common::Arena<StmtId, StmtNode> statements;
  vyn_common::Arena<DefId, DefinitionNode> definitions;
  Interner interner;
  vyn_common::Graph<CrateId> crate_graph;
  vyn_common::FileResolver file_resolver;
  // Nodes the array repeats of every file have copied: the parser bounds them for the
  // whole program, not per file.
  std::uint64_t repeat_copies = 0;

  const ModuleNode& module(ModuleId id) const { return modules.value(id); }
  ModuleNode& module(ModuleId id) { return modules.value(id); }

  // The printable span of a location; its file must be registered here.
  FileLocation convert_location(const Location& location) const {
    const auto path = file_resolver.path(location.file_id);
    PELKO_CHECK(path.has_value(),
               "location names unregistered file " + vyn_common::to_string(location.file_id));
    return FileLocation{display_path(*path), location.start, location.end};
  }
};

// Where an expression is in its file. Grouping parentheses have no span of their own: they
// answer the span of what they hold.
template <class F>
Location location_of(const Program<F>& program, const ExprNode<F>& expr) {
  const ExprNode<F>* n = &expr;
  while (const auto* p = n->template get_if<ParenthesesNode>()) n = &program.expressions[p->expr];
  return std::visit(
      [](const auto& k) -> Location {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ValueNode<F>>) {
          return std::visit([](const auto& v) { return v.location; }, k.value);
        } else if constexpr (std::is_same_v<K, IntrinsicExprNode>) {
          return k.location();
        } else if constexpr (std::is_same_v<K, ParenthesesNode>) {
          return Location{};
        } else {
          return k.location;
        }
      },
      n->kind);
}
template <class F>
Location location_of(const Program<F>& program, ExprId id) {
  return location_of(program, program.expressions[id]);
}
inline Location location_of(const DefinitionNode& def) {
  return std::visit([](const auto& k) { return k.location; }, def.kind);
}

}  // namespace vyn_ast
