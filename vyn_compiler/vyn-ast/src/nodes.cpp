// Instantiates the node headers once so that they are compiled on their own.
#include "vyn_ast/definition/definition.hpp"
#include "vyn_ast/expr/expr.hpp"
#include "vyn_ast/stmt/stmt.hpp"
#include "vyn_ast/sym_felt.hpp"

namespace vyn_ast {
template struct ExprNode<SymFeltRef>;
}  // namespace vyn_ast
