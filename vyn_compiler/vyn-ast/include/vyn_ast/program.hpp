#pragma once
// A parsed package with its dependencies: one module tree, the node arenas, the interner,
// the crate graph and the source files. Everything is only ever appended to.

#include <string>

#include "util/assert.hpp"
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

  const ModuleNode& module(ModuleId id) const { return modules.value(id); }
  ModuleNode& module(ModuleId id) { return modules.value(id); }

  // The printable span of a location; its file must be registered here.
  FileLocation convert_location(const Location& location) const {
    const auto path = file_resolver.path(location.file_id);
    VYN_ASSERT(path.has_value(),
               "location names unregistered file " + vyn_common::to_string(location.file_id));
    return FileLocation{display_path(*path), location.start, location.end};
  }
};

}  // namespace vyn_ast
