// The block rule and the statement rules.

#include <algorithm>

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;

namespace {

using Stmt = CheckedStmtNode;

// Whether a type is unknown or has an unknown part (an array literal with such an element
// is an array of the built-in's parameter).
bool has_unknown(TypeId id, const SymbolTable& st, std::size_t depth = 0) {
  // An id outside the table or a nesting deeper than 256 answers false, so the recursion ends and
  // the caller keeps the value's own type.
  if (id.value >= st.type_count() || depth > 256) return false;
  const Type& t = st.type(id);
  if (t.is<Type::Unknown>() || t.is<CheckedGenericParameter>()) return true;
  // Only the element type is followed. An array of tuples goes array, tuple, then each member, and
  // one unknown member makes the whole type unknown.
  if (const auto* a = t.get_if<CheckedArrayNode>()) return has_unknown(a->inner_ty, st, depth + 1);
  if (const auto* tu = t.get_if<Type::Tuple>()) {
    for (TypeId e : tu->elements) {
      if (has_unknown(e, st, depth + 1)) return true;
    }
  }
  return false;
}

// Resolves the written type, visits the value and unifies the two before the variable is declared.
// As the name is added last, an initializer that mentions it reads an earlier variable of that
// name, not the new one.
Result<Stmt> visit_variable(TypeChecker& tc, const vyn_ast::VariableNode& v, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_variable");
  VYN_RULE_TRY(d, tc.typecheck(v.ty, ctx));
  VYN_RULE_TRY(value, tc.visit_expr(v.value, ctx));
  // Read now because the value is moved into the arena at the end.
  const TypeId vt = value->ty();
  if (!tc.unify(vt, *d, ctx)) return fail(unify_failure(tc, v.location, {*d}, vt));
  SymbolTable& st = ctx.symbol_table;
  const ScopeId s = st.require_current_scope();
  // The variable keeps the type as the statement's equations fixed it: they end with it.
  // A value of unknown type or with an unknown part (a checkpoint getter, a storage range
  // read) takes the type written for it; the interpreter checks its shape against it.
  VYN_RULE_TRY(t, tc.substitute_all(*d != builtin::UNKNOWN && has_unknown(vt, ctx.symbol_table) ? *d : vt, ctx));
  // Declaring fails if the name can't be added to this scope, which is reported as a variable
  // already defined.
  const auto var = st.declare_variable(Variable{v.name, *t, s, v.location, v.qualifier});
  if (!var) return fail(Error(errors::VariableAlreadyDefined{v.location, v.name.id}));
  ctx.add_reference(ReferenceId::variable(*var), v.name.location, false);
  const ExprId i = append(tc, std::move(*value));
  return Stmt{Stmt::Variable{v.qualifier, v.name, *t, i, s, v.location, v.comments}};
}

// The right side is visited before the target, so its errors come first; in the arena the target
// is nevertheless stored first.
Result<Stmt> visit_assignment(TypeChecker& tc, const vyn_ast::AssignmentNode& a, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_assignment");
  VYN_RULE_TRY(value, tc.visit_expr(a.rhs, ctx));
  VYN_RULE_TRY(target, tc.visit_expr(a.lhs, ctx));
  const TypeId tt = target->ty(), vt = value->ty();
  // The target's type is the expected one in the error, the value's type the one found.
  if (!tc.unify(tt, vt, ctx)) return fail(unify_failure(tc, a.location, {tt}, vt));
  const ExprId ti = append(tc, std::move(*target));
  const ExprId vi = append(tc, std::move(*value));
  // Substituted after the unification, so the node records the type both sides agreed on.
  VYN_RULE_TRY(t, tc.substitute_all(tt, ctx));
  return Stmt{Stmt::Assignment{ti, vi, *t, a.op, a.location, a.comments}};
}

Result<Stmt> visit_while(TypeChecker& tc, const vyn_ast::WhileNode& w, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_while");
  VYN_RULE_TRY(cond, tc.visit_expr(w.condition, ctx));
  const TypeId ct = cond->ty();
  // The condition is unified with bool before the body is visited, so a bad condition is reported
  // ahead of anything in the body.
  if (!tc.unify(ct, builtin::BOOL, ctx)) return fail(unify_failure(tc, w.location, {builtin::BOOL}, ct));
  VYN_RULE_TRY(body, tc.visit_expr(w.body, ctx));
  const ExprId ci = append(tc, std::move(*cond));
  const ExprId bi = append(tc, std::move(*body));
  return Stmt{Stmt::While{ci, builtin::BOOL, bi, w.location, w.comments}};
}

// Opens two nested scopes, an outer one for the loop variable and an inner one for the body. Both
// bounds must share one type, either felt or u32, and the loop variable takes it.
Result<Stmt> visit_for(TypeChecker& tc, const vyn_ast::ForNode& f, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_for");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Block);
  const ScopeId loop = st.require_current_scope();
  // The bounds are visited before the variable is declared, so they can't refer to it.
  VYN_RULE_TRY(start, tc.visit_expr(f.start, ctx));
  VYN_RULE_TRY(end, tc.visit_expr(f.end, ctx));
  const TypeId s = start->ty(), e = end->ty();
  // Tries one candidate type on both bounds. A failed try clears the kept unification error, or it
  // could show up in a later, unrelated failure. With two u32 bounds, the felt try fails and is
  // cleared, then the u32 try succeeds.
  auto both = [&](TypeId k) {
    const bool ok = tc.unify(s, k, ctx) && tc.unify(e, k, ctx);
    if (!ok) tc.unify_error.reset();
    return ok;
  };
  // Uses mismatch directly, since the kept error has been cleared, and lists both accepted types.
  if (!both(builtin::FELT) && !both(builtin::U32)) return fail(mismatch(f.location, {builtin::FELT, builtin::U32}, s));
  const auto var = st.declare_variable(Variable{f.variable, s, loop, f.location, vyn_ast::TypeQualifier{true, f.location}});
  if (!var) return fail(Error(errors::VariableAlreadyDefined{f.location, f.variable.id}));
  ctx.add_reference(ReferenceId::variable(*var), f.variable.location, false);
  // A separate scope for the body, so names declared there don't share the scope of the loop
  // variable.
  st.start_scope(ScopeKind::Block);
  VYN_RULE_TRY(body, tc.visit_expr(f.body, ctx));
  const ExprId si = append(tc, std::move(*start));
  const ExprId ei = append(tc, std::move(*end));
  const ExprId bi = append(tc, std::move(*body));
  // Two pops for the two scopes opened above; the enclosing scope must be current again for the
  // next statement.
  st.pop_scope();
  st.pop_scope();
  return Stmt{Stmt::For{f.variable, si, ei, bi, loop, f.location, f.comments}};
}

Result<Stmt> visit_intrinsic_stmt(TypeChecker& tc, const vyn_ast::IntrinsicStmtNode& n, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_intrinsic_stmt");
  if (const auto* a = std::get_if<vyn_ast::IntrinsicStmtNode::Assert>(&n.kind)) {
    VYN_RULE_TRY(cond, tc.visit_expr(a->expr, ctx));
    const TypeId ct = cond->ty();
    if (!tc.unify(ct, builtin::BOOL, ctx)) return fail(unify_failure(tc, a->location, {builtin::BOOL}, ct));
    const ExprId i = append(tc, std::move(*cond));
    return Stmt{Stmt::Intrinsic{CheckedIntrinsicStmt{CheckedIntrinsicStmt::Assert{i, a->message, a->comments, a->location}}}};
  }
  if (const auto* a = std::get_if<vyn_ast::IntrinsicStmtNode::AssertEq>(&n.kind)) {
    VYN_RULE_TRY(left, tc.visit_expr(a->lhs, ctx));
    VYN_RULE_TRY(right, tc.visit_expr(a->rhs, ctx));
    const TypeId lt = left->ty(), rt = right->ty();
    // The two sides only have to agree with each other; no particular type is demanded.
    if (!tc.unify(lt, rt, ctx)) return fail(unify_failure(tc, a->location, {lt}, rt));
    const ExprId i = append(tc, std::move(*left));
    const ExprId j = append(tc, std::move(*right));
    return Stmt{Stmt::Intrinsic{CheckedIntrinsicStmt{CheckedIntrinsicStmt::AssertEq{i, j, a->message, a->comments, a->location}}}};
  }
  // The last remaining alternative; std::get throws if the variant ever gains another kind that is
  // not handled above.
  const auto& c = std::get<vyn_ast::IntrinsicStmtNode::ClearEntireTree>(n.kind);
  return Stmt{Stmt::Intrinsic{CheckedIntrinsicStmt{CheckedIntrinsicStmt::ClearEntireTree{c.comments, c.location}}}};
}

// Accepts a return only directly in the body block of a function or lambda, judged from the node
// stack. Whether the value fits the declared return type is not checked here; visit_block_expr
// makes it the type of the block.
Result<Stmt> visit_return(TypeChecker& tc, const vyn_ast::ReturnNode& r, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_return");
  using vyn_ast::NodeType;
  const std::size_t depth = ctx.node_stack.size();
  // Position 0 is the return statement itself, 1 its block and 2 the owner of that block. The
  // depth tests keep the lookups inside the stack.
  const bool in_block = depth >= 2 && ctx.ancestor_node_type(1) == NodeType::BlockExpr;
  const std::optional<NodeType> grand =
      depth >= 3 ? std::optional<NodeType>(ctx.ancestor_node_type(2)) : std::nullopt;
  // With function, block, statement on the stack the return passes. Inside the block of an if or a
  // while, position 2 is not a function or lambda and the return is refused.
  if (!in_block || !grand || (*grand != NodeType::FunctionDef && *grand != NodeType::LambdaFunctionExpr)) {
    const std::string_view from = grand ? vyn_ast::debug_name(*grand) : std::string_view("Module");
    return fail(Error(errors::InvalidReturn{r.location, "Cannot return from " + std::string(from)}));
  }
  std::optional<ExprId> value;
  if (r.value) {
    VYN_RULE_TRY(v, tc.visit_expr(*r.value, ctx));
    value = append(tc, std::move(*v));
  }
  return Stmt{Stmt::Return{value, r.location, r.comments}};
}

Result<Stmt> visit_stmt(TypeChecker& tc, StmtId id, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_stmt");
  // A copy, so the visitor's references point to this local while nested rules run.
  const vyn_ast::StmtNode stmt = ctx.program().statements[id];
  return std::visit(
      [&](const auto& s) -> Result<Stmt> {
        using T = std::decay_t<decltype(s)>;
        // The branches cover the statement variant by type; whatever is left falls to
        // visit_intrinsic_stmt, so a new kind of statement needs a branch before it.
        if constexpr (std::is_same_v<T, vyn_ast::WhileNode>) return visit_while(tc, s, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::ForNode>) return visit_for(tc, s, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::AssignmentNode>) return visit_assignment(tc, s, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::VariableNode>) return visit_variable(tc, s, ctx);
        else if constexpr (std::is_same_v<T, DefId>) {
          // A definition inside a block is handled in one go by visit_definition, not by the
          // passes of visit_program.
          VYN_RULE_TRY(d, visit_definition(tc, s, ctx));
          return Stmt{Stmt::Definition{*d}};
        } else if constexpr (std::is_same_v<T, ExprId>) {
          VYN_RULE_TRY(e, tc.visit_expr(s, ctx));
          return Stmt{Stmt::Expression{append(tc, std::move(*e))}};
        } else if constexpr (std::is_same_v<T, vyn_ast::ReturnNode>) return visit_return(tc, s, ctx);
        else return visit_intrinsic_stmt(tc, s, ctx);
      },
      stmt.kind);
}

}  // namespace

// Checks the statements in order in a new scope, then the tail expression, and gives the block the
// type of its tail, of its closing return or void. Nodes are stored only after everything has been
// checked.
Result<CheckedExprNode> visit_block_expr(TypeChecker& tc, ExprId expr, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_block_expr");
  const auto* found = ctx.program().expressions[expr].get_if<vyn_ast::BlockExprNode>();
  PELKO_CHECK(found != nullptr, "visit_block_expr of an expression that is not a block");
  const vyn_ast::BlockExprNode block = *found;
  SymbolTable& st = ctx.symbol_table;
  // Copies of a repeat share their statements and sit in the same scope: a block that
  // defines something is checked at its first copy only, or each copy would register its
  // impls, imports and types again.
  const bool defines = std::ranges::any_of(block.stmts, [&](StmtId id) {
    return std::holds_alternative<DefId>(ctx.program().statements[id].kind);
  });
  const ScopeId enclosing = st.require_current_scope();
  if (defines) {
    // The first statement's id serves as the key; a block that defines something has at least one
    // statement, so front is valid here.
    const auto seen = tc.checked_blocks.find(block.stmts.front().value);
    // The enclosing scope and the tail must match too: the same statements under another scope may
    // resolve to other names and are checked afresh.
    if (seen != tc.checked_blocks.end() && seen->second.enclosing == enclosing && seen->second.tail == block.expr) {
      return seen->second.node;
    }
  }
  tc.infer_ctx.enter_context();
  st.start_scope(ScopeKind::Block);
  const ScopeId s = st.require_current_scope();
  std::vector<Stmt> stmts;
  stmts.reserve(block.stmts.size());
  for (std::size_t i = 0; i < block.stmts.size(); ++i) {
    // Each statement visited makes a checked node, an expression or not.
    if (!tc.meter->charge(vyn_common::Resource::Nodes, 1)) [[unlikely]] {
      return fail(tc.over_budget(std::nullopt, ctx));
    }
    ctx.push_node(NodeId::stmt(block.stmts[i]));
    // Equations made by a statement (a declared type binding the built-in array's
    // variables, say) end with it, so that the next statement starts unbound.
    tc.infer_ctx.enter_scope();
    VYN_RULE_TRY(checked, visit_stmt(tc, block.stmts[i], ctx));
    tc.infer_ctx.exit_scope();
    ctx.pop_node();
    if (const auto* r = checked->get_if<Stmt::Return>()) {
      // A return must close the block. In a block of three statements, a return at index 1 fails
      // since 2 is not 3, and one at index 2 still fails if a tail expression follows.
      if (i + 1 != block.stmts.size() || block.expr) {
        return fail(Error(errors::InvalidReturn{r->location, "Quick return"}));
      }
    }
    stmts.push_back(std::move(*checked));
  }
  // A block without a tail or a closing return that has a value stays void.
  TypeId type = builtin::VOID;
  std::optional<CheckedExprNode> tail;
  if (block.expr) {
    // The tail is visited after the statements' inference scopes have ended but while the block's
    // scope is still open, so it sees the block's variables.
    VYN_RULE_TRY(e, tc.visit_expr(*block.expr, ctx));
    type = e->ty();
    tail = std::move(*e);
  } else if (!stmts.empty()) {
    if (const auto* r = stmts.back().get_if<Stmt::Return>(); r != nullptr && r->value) {
      // visit_return has already moved the value into the arena, so its type is read back through
      // the id.
      type = tc.checked_program.expressions[*r->value].ty();
    }
  }
  st.pop_scope();
  // One by one: a bulk append reserves the exact size, which regrows the arena each time.
  std::vector<StmtId> ids;
  ids.reserve(stmts.size());
  // Nested blocks have stored their statements by now, so theirs don't end up among the ids of
  // this block.
  for (Stmt& st_node : stmts) ids.push_back(tc.checked_program.statements.alloc_item(std::move(st_node)));
  std::optional<ExprId> tail_index;
  if (tail) tail_index = append(tc, std::move(*tail));
  tc.infer_ctx.exit_context();
  CheckedExprNode checked{CheckedExprNode::BlockExpr{std::move(ids), tail_index, s, type, block.location}};
  // Stored only after a successful check. A block met again under another scope or tail replaces
  // the earlier entry, so the map keeps the latest one for each first statement.
  if (defines) tc.checked_blocks.insert_or_assign(block.stmts.front().value, TypeChecker::CheckedBlock{enclosing, block.expr, checked});
  return checked;
}

}  // namespace vyn_sema
