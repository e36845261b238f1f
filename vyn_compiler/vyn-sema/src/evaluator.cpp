/*
 * Folds checked expressions to compile-time values. The recursion in evaluate walks literals,
 * aggregates, paths, operators and casts. Scalar operands are unwrapped into a kind and a plain
 * integer, computed on as integers, and wrapped again as a typed value reference. Nothing is kept
 * between calls, and the first operand that does not fold ends the walk with an error naming a
 * location. The Evaluator and ConstantEvaluator methods at the end expose this walk and the
 * conversions between symbolic elements and plain constants.
 */
#include "vyn_common/stack.hpp"
#include "vyn_sema/lib.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"

namespace vyn_sema {

using vyn_ast::BinaryOperator;
using vyn_ast::UnaryOperator;
using vynlang_core::ZVKOpType;

namespace {

constexpr std::uint64_t P = SymFeltRef::FIELD_ORDER;

// The sum is widened to 128 bits before the reduction, so any two 64-bit inputs work, even those
// at or above P. In 64 bits a carry out of the top would be lost and the remainder would be wrong.
std::uint64_t fadd(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) + b) % P);
}
// Subtracts by adding the complement, since unsigned values cannot go below zero. For a = 0 and b
// = 1 this adds P - 1 and yields P - 1. For b = 0 it adds P itself, which the reduction in fadd
// removes again.
std::uint64_t fsub(std::uint64_t a, std::uint64_t b) { return fadd(a, P - b % P); }
std::uint64_t fmul(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) % P);
}
// Square and multiply over the bits of e, lowest first. For e = 5, binary 101, r takes a, skips a
// squared, then takes a to the fourth, giving a to the fifth. An exponent of 0 yields 1 for each
// base, 0 included.
std::uint64_t fpow(std::uint64_t a, std::uint64_t e) {
  std::uint64_t r = 1;
  for (; e != 0; e >>= 1, a = fmul(a, a)) {
    if (e & 1) r = fmul(r, a);
  }
  return r;
}

enum class Scalar { Felt, Bool, U32 };

// An unwrapped scalar. A Bool built from ConstantTrue or ConstantFalse holds exactly 1 or 0, and
// the u32 results computed here are range checked before they are wrapped.
struct Constant {
  Scalar kind;
  std::uint64_t value;
};

Error not_constant(const Location& l, std::string_view what) {
  return Error::message("constant expression expected at " + vyn_ast::debug_string(l) + ": " +
                        std::string(what));
}

// Rejects aggregates and type values first, then elements that are symbolic rather than constant,
// so the two failures carry different messages.
Result<Constant> as_constant(const CheckedValueRef& v, const Location& l) {
  // The pointer f refers into the borrowed value, so the borrow has to stay alive until the number
  // has been copied out.
  auto g = v.borrow();
  const SymFeltRef* f = nullptr;
  Scalar kind;
  if (const auto* x = g->get_if<CheckedValue::Felt>()) f = &x->value, kind = Scalar::Felt;
  else if (const auto* x = g->get_if<CheckedValue::Bool>()) f = &x->value, kind = Scalar::Bool;
  else if (const auto* x = g->get_if<CheckedValue::U32>()) f = &x->value, kind = Scalar::U32;
  else return std::unexpected(not_constant(l, "the operand is not a scalar"));
  if (!f->is_constant_type()) return std::unexpected(not_constant(l, "the operand is not known"));
  std::uint64_t value = f->value;
  // For these two op types the truth value is the op type itself, so the number is set from it
  // instead of being taken from the element's value field.
  if (f->op_type() == vyn_ast::SymOpType::ConstantTrue) value = 1;
  if (f->op_type() == vyn_ast::SymOpType::ConstantFalse) value = 0;
  return Constant{kind, value};
}

CheckedValueRef make(Scalar kind, std::uint64_t v) {
  switch (kind) {
    case Scalar::Felt:
      return CheckedValueRef::from_value(SymFeltRef::felt(v), builtin::FELT);
    case Scalar::U32:
      // The cast drops the upper 32 bits without notice. Callers therefore check the range first,
      // as the u32 helper in binary and the cast branch of evaluate do.
      return CheckedValueRef::from_value(SymFeltRef::u32(static_cast<std::uint32_t>(v)), builtin::U32);
    case Scalar::Bool:
      return CheckedValueRef::from_value(SymFeltRef::boolean(v != 0), builtin::BOOL);
  }
  return CheckedValueRef::from_value(SymFeltRef::felt(v), builtin::FELT);
}

Result<CheckedValueRef> binary(BinaryOperator op, Constant a, Constant b, const Location& l) {
  // There is no implicit conversion: a Felt 1 and a u32 1 cannot even be compared until one of
  // them is cast.
  if (a.kind != b.kind) return std::unexpected(not_constant(l, "operands of different types"));
  const std::uint64_t x = a.value, y = b.value;
  auto cmp = [&](bool r) { return make(Scalar::Bool, r ? 1 : 0); };
  // Comparisons come before the split by kind, so all three kinds share them. They compare the
  // plain integers, so false < true holds, and a Felt is ordered by its stored number.
  switch (op) {
    case BinaryOperator::Eq: return cmp(x == y);
    case BinaryOperator::Neq: return cmp(x != y);
    case BinaryOperator::Lt: return cmp(x < y);
    case BinaryOperator::Lte: return cmp(x <= y);
    case BinaryOperator::Gt: return cmp(x > y);
    case BinaryOperator::Gte: return cmp(x >= y);
    default: break;
  }
  if (a.kind == Scalar::Bool) {
    // Both operands are already folded here, so there is no short circuit: false && e still fails
    // when e does not fold.
    if (op == BinaryOperator::And) return cmp(x && y);
    if (op == BinaryOperator::Or) return cmp(x || y);
    return std::unexpected(not_constant(l, "operator not defined on bool"));
  }
  if (a.kind == Scalar::Felt) {
    switch (op) {
      case BinaryOperator::Add: return make(Scalar::Felt, fadd(x, y));
      case BinaryOperator::Sub: return make(Scalar::Felt, fsub(x, y));
      case BinaryOperator::Mul: return make(Scalar::Felt, fmul(x, y));
      case BinaryOperator::Div:
        if (y % P == 0) return std::unexpected(not_constant(l, "division by zero"));
        // Division multiplies by the inverse, which Fermat's little theorem gives as y to the
        // power P - 2 for prime P. Zero has no inverse and the power would quietly yield 0, hence
        // the test above.
        return make(Scalar::Felt, fmul(x, fpow(y, P - 2)));
      // The exponent is the plain integer behind y and is not reduced. The exponent 0 gives 1.
      case BinaryOperator::Pow: return make(Scalar::Felt, fpow(x, y));
      default: return std::unexpected(not_constant(l, "operator not defined on Felt"));
    }
  }
  const std::uint64_t max = 0xFFFF'FFFFull;
  // Every u32 result passes through this range check, so arithmetic fails instead of wrapping.
  // 0xFFFFFFFF + 1 is computed as 0x100000000 in the wide type, exceeds max and is reported as
  // overflow.
  auto u32 = [&](unsigned __int128 r) -> Result<CheckedValueRef> {
    if (r > max) return std::unexpected(not_constant(l, "u32 overflow"));
    return make(Scalar::U32, static_cast<std::uint64_t>(r));
  };
  switch (op) {
    case BinaryOperator::Add: return u32(static_cast<unsigned __int128>(x) + y);
    case BinaryOperator::Sub:
      // The difference is taken in 64 bits, where 2 - 3 wraps to a huge number. Without this test
      // it would be reported as an overflow rather than an underflow.
      if (y > x) return std::unexpected(not_constant(l, "u32 underflow"));
      return u32(x - y);
    case BinaryOperator::Mul: return u32(static_cast<unsigned __int128>(x) * y);
    case BinaryOperator::Div:
    case BinaryOperator::Mod:
      if (y == 0) return std::unexpected(not_constant(l, "division by zero"));
      return u32(op == BinaryOperator::Div ? x / y : x % y);
    case BinaryOperator::BitAnd: return u32(x & y);
    case BinaryOperator::BitOr: return u32(x | y);
    case BinaryOperator::BitXor: return u32(x ^ y);
    case BinaryOperator::BitShl: return u32(vynlang_core::u32_shift_left(x, y));
    case BinaryOperator::BitShr: return u32(vynlang_core::u32_shift_right(x, y));
    default: return std::unexpected(not_constant(l, "operator not defined on u32"));
  }
}

// Declared ahead because evaluate and evaluate_id call each other.
Result<CheckedValueRef> evaluate(const CheckedProgram& program, const CheckedExprNode& expr, Ctx& ctx);

Result<CheckedValueRef> evaluate_id(const CheckedProgram& program, ExprId id, Ctx& ctx) {
  return evaluate(program, program.expressions[id], ctx);
}

Result<CheckedValueRef> evaluate(const CheckedProgram& program, const CheckedExprNode& expr, Ctx& ctx) {
  // Recursion depth follows the nesting of the source expression, so the remaining stack is tested
  // on entry and a too deep expression becomes an ordinary error.
  if (!vyn_common::stack_suffices()) return std::unexpected(TypeChecker::nests_too_deeply(expr.known_location(), ctx));
  const SymbolTable& st = ctx.symbol_table;
  if (const auto* v = expr.get_if<CheckedExprNode::Value>()) {
    return std::visit(
        [&](const auto& form) -> Result<CheckedValueRef> {
          using V = std::decay_t<decltype(form)>;
          if constexpr (std::is_same_v<V, CheckedValueNode::Felt>) {
            return CheckedValueRef::from_value(form.value, builtin::FELT);
          } else if constexpr (std::is_same_v<V, CheckedValueNode::Bool>) {
            return CheckedValueRef::from_value(form.value, builtin::BOOL);
          } else if constexpr (std::is_same_v<V, CheckedValueNode::U32>) {
            return CheckedValueRef::from_value(form.value, builtin::U32);
          } else if constexpr (std::is_same_v<V, CheckedValueNode::Array>) {
            CheckedValue::Array out{form.type_id, {}};
            // Elements fold in source order and the first failure is returned as is, so the
            // message points at the element and not at the array.
            for (ExprId e : form.elements) {
              auto r = evaluate_id(program, e, ctx);
              if (!r) return r;
              out.elements.push_back(std::move(*r));
            }
            return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
          } else if constexpr (std::is_same_v<V, CheckedValueNode::Tuple>) {
            CheckedValue::Tuple out{form.type_id, {}};
            for (const auto& [t, e] : form.elements) {
              auto r = evaluate_id(program, e, ctx);
              if (!r) return r;
              out.elements.emplace_back(t, std::move(*r));
            }
            return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
          } else if constexpr (std::is_same_v<V, CheckedValueNode::Struct>) {
            CheckedValue::Struct out{form.type_id, {}};
            for (const auto& [name, e] : form.fields) {
              auto r = evaluate_id(program, e, ctx);
              if (!r) return r;
              out.fields.try_emplace(name, std::move(*r));
            }
            return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
          } else {
            // The remaining value forms stand for types, and they fold to a type value holding
            // their id.
            return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{form.type_id}});
          }
        },
        v->value.kind);
  }
  if (const auto* p = expr.get_if<CheckedExprNode::Path>()) {
    // A variable has no value at compile time, so the path is refused before its type is looked
    // at. Otherwise it would fold to a type value below.
    if (p->path.variable) return std::unexpected(not_constant(p->path.location, "a variable"));
    if (const auto* c = st.type(p->path.type_id).get_if<CheckedConstNode>()) {
      // A constant's value was stored earlier and is fetched by its id, so the defining expression
      // is not folded again here.
      return st.get_constant_value(c->value).clone();
    }
    return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{p->path.type_id}});
  }
  if (const auto* b = expr.get_if<CheckedExprNode::Binary>()) {
    auto l = evaluate_id(program, b->lhs, ctx);
    if (!l) return l;
    // The right side is folded before the left is unwrapped, so an error inside the right operand
    // is reported ahead of a left operand that is not a scalar.
    auto r = evaluate_id(program, b->rhs, ctx);
    if (!r) return r;
    auto lc = as_constant(*l, b->location);
    if (!lc) return std::unexpected(lc.error());
    auto rc = as_constant(*r, b->location);
    if (!rc) return std::unexpected(rc.error());
    return binary(b->op, *lc, *rc, b->location);
  }
  if (const auto* u = expr.get_if<CheckedExprNode::Unary>()) {
    auto v = evaluate_id(program, u->rhs, ctx);
    if (!v) return v;
    auto c = as_constant(*v, u->location);
    if (!c) return std::unexpected(c.error());
    if (u->op == UnaryOperator::Not && c->kind == Scalar::Bool) return make(Scalar::Bool, !c->value);
    // Negation is the field complement, so -1 becomes P - 1. A u32 operand is refused, as is Not
    // on anything but a bool.
    if (u->op == UnaryOperator::Neg && c->kind == Scalar::Felt) return make(Scalar::Felt, fsub(0, c->value));
    return std::unexpected(not_constant(u->location, "operator not defined on the operand"));
  }
  if (const auto* cast = expr.get_if<CheckedExprNode::Cast>()) {
    auto v = evaluate_id(program, cast->value, ctx);
    if (!v) return v;
    auto c = as_constant(*v, cast->location);
    if (!c) return std::unexpected(c.error());
    // The target is chosen by raw type id, and the number is kept or refused but not altered.
    // Casting 5 to bool fails rather than giving true, and 0x100000000 does not fit u32. These
    // case labels must stay in step with the ids of the predeclared scalar types.
    switch (cast->type_id.value) {
      case 3:
        return make(Scalar::Felt, c->value);
      case 4:
        if (c->value > 0xFFFF'FFFFull) return std::unexpected(not_constant(cast->location, "value does not fit u32"));
        return make(Scalar::U32, c->value);
      case 2:
        if (c->value > 1) return std::unexpected(not_constant(cast->location, "value is not a bool"));
        return make(Scalar::Bool, c->value);
      default:
        return std::unexpected(not_constant(cast->location, "cast to a non-scalar type"));
    }
  }
  Location l{};
  if (!expr.get_if<CheckedExprNode::Value>()) l = expr.location();
  // Expression kinds without a branch above end here, so a new kind is rejected until it gets a
  // branch of its own.
  return std::unexpected(not_constant(l, "only literals, constants, operators, casts and aggregates fold"));
}

}  // namespace

// Follows the same rule as as_constant but does not test that the element is constant, so the
// caller has to know that it is.
std::uint64_t Evaluator::to_constant(const SymFeltRef& element) const {
  if (element.op_type() == vyn_ast::SymOpType::ConstantTrue) return 1;
  if (element.op_type() == vyn_ast::SymOpType::ConstantFalse) return 0;
  return element.value;
}

SymFeltRef Evaluator::from_constant(const ConstValue& value) const {
  if (const auto* f = std::get_if<ConstValue::Felt>(&value.value)) return SymFeltRef::felt(f->value);
  if (const auto* u = std::get_if<ConstValue::U32>(&value.value)) return SymFeltRef::u32(u->value);
  // The last alternative is taken with std::get, which throws if the variant holds anything other
  // than the Bool left over after the two tests.
  return SymFeltRef::boolean(std::get<ConstValue::Bool>(value.value).value);
}

// Every count is accepted: the arguments are ignored and the answer is success.
Status Evaluator::count_elements(std::uint64_t, const Location&) { return {}; }

Result<CheckedValueRef> ConstantEvaluator::evaluate_expr(const CheckedProgram& program,
                                                         const CheckedExprNode& expr, Ctx& ctx) {
  return evaluate(program, expr, ctx);
}

}  // namespace vyn_sema
