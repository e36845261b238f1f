#pragma once
// The rules of the symbolic interpreter over one checked program and one tracing context.

#include <string>
#include <vector>

#include "vyn_interpreter/interpreter.hpp"

namespace vyn_interpreter {

using vyn_ast::Identifier;
using vyn_sema::CheckedValue;
using vyn_sema::ExprId;
using vyn_sema::ScopeId;
using vyn_sema::StmtId;
using vyn_sema::SymbolTable;

#define VYN_TRY(var, expr)                                          \
  auto var##_vyn_r = (expr);                                       \
  if (!var##_vyn_r) return std::unexpected(std::move(var##_vyn_r).error()); \
  auto var = std::move(*var##_vyn_r)

#define VYN_CHECK(expr)                                             \
  do {                                                              \
    auto vyn_check_result_ = (expr);                                \
    if (!vyn_check_result_) return std::unexpected(std::move(vyn_check_result_).error()); \
  } while (0)

// The context's refusals are interpreter errors.
template <class T>
Result<T> zv(vynlang_core::ZVKResult<T> r) {
  if (!r) return std::unexpected(Error::invalid(r.error().message));
  return std::move(*r);
}
template <class T>
Result<T> sema(vyn_sema::Result<T> r) {
  if (!r) return std::unexpected(Error::sema(std::move(r).error()));
  return std::move(*r);
}
inline Status sema(vyn_sema::Status r) {
  if (!r) return std::unexpected(Error::sema(std::move(r).error()));
  return {};
}

// The numeric value of a constant element: 1 for true, 0 for false, else the word.
inline std::uint64_t numeric(const SymFeltRef& f) {
  if (f.op_type() == vyn_ast::SymOpType::ConstantTrue) return 1;
  if (f.op_type() == vyn_ast::SymOpType::ConstantFalse) return 0;
  return f.value;
}

CheckedValueRef void_value();
CheckedValueRef felt_value(SymFeltRef f);
CheckedValueRef bool_value(SymFeltRef f);
CheckedValueRef u32_value(SymFeltRef f);

Result<SymFeltRef> as_felt(const CheckedValueRef& v);
Result<SymFeltRef> as_bool(const CheckedValueRef& v);
Result<SymFeltRef> as_u32(const CheckedValueRef& v);
Result<SymFeltRef> as_scalar(const CheckedValueRef& v);
Result<std::vector<SymFeltRef>> flatten(const CheckedValueRef& v);
// Field elements of a value: arrays count their first element's times their length. A
// count past `cap` stops the walk and answers more than `cap` (shared fields would
// otherwise be walked once per path to them).
std::uint64_t leaf_count(const CheckedValueRef& v, std::uint64_t cap = UINT64_MAX - 1);

// The length of an array type: its size type must be a constant holding a number.
Result<std::uint64_t> array_length(const vyn_sema::CheckedArrayNode& a, const Ctx& ctx);

// Gives an error raised without a place the place `at`: an interpreter stop, or a free-form
// checker error, which becomes a run error there.
void locate(Error& e, const std::optional<Location>& at);

// The stop of a meter that ran out, naming what ran out first and its setting.
Error over_budget(const vyn_common::Meter& meter, std::optional<Location> location = std::nullopt);
// Makes `n` elements of the run, or refuses them all.
Status make_elements(vyn_common::Meter& meter, std::uint64_t n, const Location& location);

struct Control {
  bool is_return = false;
  CheckedValueRef value;
};

struct Eval {
  Interpreter& in;
  VExecContext& cx;
  const CheckedProgram& prog;
  Ctx& ctx;
  vyn_common::Meter& meter;

  Eval(Interpreter& in, VExecContext& cx, const CheckedProgram& prog, Ctx& ctx)
      : in(in), cx(cx), prog(prog), ctx(ctx), meter(*in.meter) {}
  SymbolTable& st() { return ctx.symbol_table; }
  Result<const vyn_sema::Type*> type_of(TypeId id);
  // Steps for work over `n` elements, taken before the work is done.
  Status charge(std::uint64_t n, const Location& location);
  // Bytes of text the program keeps (assertion messages).
  Status write_text(std::uint64_t bytes, const Location& location);
  // `per` steps for each field element of the value.
  Status charge_leaves(const CheckedValueRef& v, std::uint64_t per, const Location& location);
  Result<std::vector<SymFeltRef>> flat(const CheckedValueRef& v, const Location& location);
  Result<std::vector<SymFeltRef>> felt_list_of(const CheckedValueRef& v, const Location& location);
  // The field element of a scalar read as one: a bool or a u32 is cast to its element.
  Result<SymFeltRef> felt_of(const CheckedValueRef& v);
  // A value rebuilt from field elements, its u32s and bools cast as declared ones are: a
  // constant out of range is refused at `location`, any other is checked by the machine
  // and the circuit.
  Result<CheckedValueRef> cast_decoded(const CheckedValueRef& v, std::size_t depth, const Location& location);

  Result<CheckedValueRef> function(TypeId fn, std::vector<CheckedValueRef> args);
  Result<CheckedValueRef> expr(ExprId id);
  Result<CheckedValueRef> node(const CheckedExprNode& n);
  Result<Control> statement(StmtId id);
  Result<Control> run_statement(StmtId id);

  Result<CheckedValueRef> path(const CheckedExprNode::Path& n);
  Result<CheckedValueRef> value(const CheckedExprNode::Value& n);
  Result<CheckedValueRef> binary(const CheckedExprNode::Binary& n);
  Result<CheckedValueRef> unary(const CheckedExprNode::Unary& n);
  Result<CheckedValueRef> cast(const CheckedExprNode::Cast& n);
  Result<CheckedValueRef> call(ExprId callee, const std::vector<ExprId>& args, std::optional<ExprId> receiver);
  Result<CheckedValueRef> read_path(const CheckedValueRef& base, const vyn_sema::IndexPath& step, const Location& l);
  Result<CheckedValueRef> index_access(const CheckedExprNode::IndexAccess& n);
  Result<CheckedValueRef> member_access(const CheckedExprNode::MemberAccess& n);
  Result<CheckedValueRef> block(const CheckedExprNode::BlockExpr& n);
  Result<CheckedValueRef> if_expr(const CheckedExprNode::IfExpr& n);
  Result<CheckedValueRef> match(const CheckedExprNode::Match& n);
  Result<CheckedValueRef> intrinsic(const vyn_sema::CheckedIntrinsicNode& n);
  Status intrinsic_statement(const vyn_sema::CheckedIntrinsicStmt& s);

  Status while_loop(const vyn_sema::CheckedStmtNode::While& s);
  Status for_loop(const vyn_sema::CheckedStmtNode::For& s);
  Status assignment(const vyn_sema::CheckedStmtNode::Assignment& s);
  // The root variable, the current value at the target and the steps to it.
  Result<std::pair<vyn_sema::VarId, CheckedValueRef>> assignment_target(ExprId target,
                                                                       std::vector<vyn_sema::IndexPath>& steps);
  Result<SymFeltRef> match_pattern(ExprId pattern, const CheckedValueRef& scrutinee);
  Result<CheckedValueRef> merge(const CheckedValueRef& fresh, const CheckedValueRef& old, const Location& location);
  // Whether a value of the type may be of any shape: the type is unknown or has an unknown part.
  bool unknown_in(TypeId t);
  // The value of `from` where it meets the declared type `declared`: unchanged when the
  // checker fixed its type; otherwise its whole shape is checked against the declared one
  // (lengths, nesting, scalar kinds) and its field elements taken as the u32s and bools
  // declared, or the run stops with a located error.
  Result<CheckedValueRef> meet(CheckedValueRef v, ExprId from, TypeId declared, const Location& location);
  Result<CheckedValueRef> conform(const CheckedValueRef& v, TypeId declared, const Location& location);
  // The type branches meet: the merge's own, or where that has an unknown part the first
  // branch's that has none.
  TypeId branches_type(TypeId own, std::span<const ExprId> bodies);
  // Binds a name in the innermost value scope that mirrors `scope`, without the checks
  // of a declaration (loop counters are rebound every step).
  Status rebind(ScopeId scope, const Identifier& name, CheckedValueRef value);
  bool condition_is_true() const;
  Result<std::uint64_t> storage_height(const SymFeltRef& f);

  // The declared result types of the functions running, innermost last.
  std::vector<TypeId> results;

 private:
  Result<std::optional<CheckedValueRef>> conform_part(const CheckedValueRef& v, TypeId declared, std::size_t depth,
                                                      std::uint64_t& visits, const Location& location);
};

}  // namespace vyn_interpreter
