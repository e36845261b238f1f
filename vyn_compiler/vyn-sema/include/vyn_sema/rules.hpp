#pragma once
// The node rules of the type checker: the three passes over a whole program and the rule
// of every definition, statement and expression. Each rule returns the checked node (or
// its id) or the first error, and on an error leaves the scopes it entered as they are:
// the first error ends the whole check.

#include "vyn_sema/lib.hpp"

namespace vyn_sema {

// The rules as the core reaches them through `TypeChecker::visit_expr`. They keep no
// state of their own, so one instance serves every check.
class Rules final : public NodeRules {
 public:
  Result<CheckedExprNode> visit_expr(TypeChecker& checker, ExprId expr, Ctx& ctx) override;
  static Rules& instance();
};

// Checks a whole parsed program: registers its modules, then predeclares, checks
// signatures and definitions, and checks bodies, crates in dependency order and
// submodules before their parent. Installs the rules on the checker when it has none.
Status visit_program(TypeChecker& checker, Ctx& ctx);

// ---- definitions ------------------------------------------------------------------------
Result<DefId> visit_use(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_struct(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_enum(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_type_alias(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_const(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_trait(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_impl(TypeChecker& checker, DefId def, Ctx& ctx);
Result<DefId> visit_trait_impl(TypeChecker& checker, DefId def, Ctx& ctx);
// Compares each own method of a checked trait impl with the trait's method of its name,
// under Self, the trait's arguments and the associated types bound.
Status check_trait_impl_signatures(TypeChecker& checker, DefId syntax_def, Ctx& ctx);

// ---- expressions and statements ------------------------------------------------------
// A block expression: its own scope, its statements, its trailing expression.
Result<CheckedExprNode> visit_block_expr(TypeChecker& checker, ExprId expr, Ctx& ctx);
Result<CheckedExprNode> visit_intrinsic_expr(TypeChecker& checker, ExprId expr, Ctx& ctx);
// A definition inside a block, checked completely where it stands.
Result<DefId> visit_definition(TypeChecker& checker, DefId def, Ctx& ctx);

}  // namespace vyn_sema
