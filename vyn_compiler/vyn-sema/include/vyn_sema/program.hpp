#pragma once
// The checked program: arenas of checked expressions, statements and definitions. They
// only grow; a changed copy of a node is a new node with a new id.

#include <utility>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/arena.hpp"
#include "vyn_sema/definition/definition.hpp"
#include "vyn_sema/expr/expr.hpp"
#include "vyn_sema/stmt/stmt.hpp"

namespace vyn_sema {

struct CheckedProgram {
  vyn_common::Arena<ExprId, CheckedExprNode> expressions;
  vyn_common::Arena<StmtId, CheckedStmtNode> statements;
  vyn_common::Arena<DefId, CheckedDefinitionNode> definitions;

  // Gives the update the definition of kind T under id; another kind is fatal.
  template <class T, class Update>
  auto modify_definition(DefId id, Update&& update) {
    T* node = definitions[id].get_if<T>();
    PELKO_CHECK(node != nullptr, "modify_definition: definition " + vyn_ast::debug_string(id) +
                                    " is not of the expected kind");
    return std::forward<Update>(update)(*node);
  }

  template <class T>
  const T& definition_as(DefId id) const {
    const T* node = definitions[id].get_if<T>();
    PELKO_CHECK(node != nullptr,
               "definition " + vyn_ast::debug_string(id) + " is not of the expected kind");
    return *node;
  }
};

}  // namespace vyn_sema
