#include "vyn_ast/traits/context.hpp"

#include "vyn_ast/sym_felt.hpp"

namespace vyn_ast {

std::string debug_string(const NodeId& id) {
  struct Visitor {
    std::string operator()(ExprId i) const { return "Expr(" + debug_string(i) + ")"; }
    std::string operator()(StmtId i) const { return "Stmt(" + debug_string(i) + ")"; }
    std::string operator()(DefId i) const { return "Def(" + debug_string(i) + ")"; }
    std::string operator()(ModuleId i) const { return "Module(" + debug_string(i) + ")"; }
  };
  return std::visit(Visitor{}, id.kind);
}

template class DefaultVisitorContext<SymFeltRef>;

}  // namespace vyn_ast
