/*
 * Builds the symbolic trace of a contract function. Operations whose operands are suitable
 * constants are folded at once; others become nodes interned in a store, so equal computations
 * share a reference, and a parallel node list keeps the recording order. Open if-blocks supply a
 * current condition that guards assertions, conditional assignments and state writes. Reads,
 * writes and external calls on contract state go through a command store that reuses earlier reads
 * until a command that may change them is recorded, and result nodes name their command by index.
 * Operand type codes are generally checked before anything is stored, and refusals come back as
 * error values.
 */
#include "vynlang_core/exec_context.hpp"

#include "vyn_common/internal_error.hpp"

namespace vynlang_core {

namespace {

// ConstantU32 is left out on purpose: 32-bit constants fold along their own path, with range
// checks in place of field reduction.
bool is_field_constant(ZVKOpType op) {
  return op == ZVKOpType::Constant || op == ZVKOpType::ConstantTrue || op == ZVKOpType::ConstantFalse;
}

// These operations yield a truth value, so when two 32-bit constants are folded the result becomes
// a field constant instead of a 32-bit one.
bool is_comparison(ZVKOpType op) {
  return op == ZVKOpType::Eq || op == ZVKOpType::Lte || op == ZVKOpType::Gte || op == ZVKOpType::Gt ||
         op == ZVKOpType::Lt;
}

// Matches the Constant code alone; a ConstantFalse operand does not count as zero here.
bool is_constant_zero(ZVKOpType op, const SymFeltRef& r) { return op == ZVKOpType::Constant && r.value == 0; }

// Makes an inline reference and stores no node. The value is taken as given, so a caller whose
// value may reach the field order must reduce it first.
SymFeltRef felt_const(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// Turns an error value into a failed check, for the helpers that return a plain reference and have
// no way to pass an error on.
template <class T>
T checked(ZVKResult<T> r) {
  // The message is picked conditionally because calling error() on a result that holds a value is
  // undefined behavior.
  PELKO_CHECK(r.has_value(), r.has_value() ? std::string() : r.error().message);
  return *std::move(r);
}

}  // namespace

// The checking counterpart of ref_op_type: an unknown code fails the check instead of returning an
// error. The test has to precede the cast, so that later switches see declared enumerators.
ZVKOpType VExecContext::get_op_type(const SymFeltRef& element) {
  const std::uint16_t code = element.op_code();
  PELKO_CHECK(is_known_op_code(code), "unknown operation type code " + std::to_string(code));
  return static_cast<ZVKOpType>(code);
}

SymFeltRef VExecContext::intern_node(SymFeltRefValue node) {
  // The store keeps the node; the context's own list is in the same order.
  const auto ins = store_.insert_indexed(std::move(node));
  // Appending for new nodes alone keeps position i of nodes_ equal to position i of the store,
  // which node() relies on. Adding an entry for a repeated node would shift the positions that
  // follow.
  if (ins.is_new) {
    const SymFeltRefValue& v = store_.at(ins.index);
    const auto n = v.inputs.size();
    // The stored count saturates: a hash over 300 values records 255, while the copied input list
    // still holds 300 entries. Take the true number from the list.
    nodes_.push_back(SymNode{v.op_type, v.inputs, static_cast<std::uint8_t>(n > 255 ? 255 : n), v.constant});
  }
  return ins.ref;
}

// The constant is part of the node's content. Nodes without inputs, such as the results of state
// commands 0 and 1, are told apart by it.
SymFeltRef VExecContext::intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs, std::uint64_t constant) {
  return intern_node(SymFeltRefValue{op, constant, std::vector<SymFeltRef>(inputs)});
}

// The index is recorded twice, as a constant operand and as the node's own constant: element 2 of
// h has inputs {h, Constant 2} and constant 2. Both must agree.
SymFeltRef VExecContext::element_at(const SymFeltRef& r, std::uint64_t i) {
  return intern(ZVKOpType::TargetAt, {r, felt_const(i)}, i);
}

// Looks up the position in the store and reads the parallel list at that position. The element
// must have been interned; a reference the index does not hold fails the check. The returned
// reference points into a growing vector, so it must not be kept across further recording.
const SymNode& VExecContext::node(const SymFeltRef& element) const {
  const std::uint32_t i = store_.index_of(element);
  PELKO_CHECK(i != SymFeltRefIndex::NONE, "element is not a stored node");
  return nodes_[i];
}

// ---- recorders

ZVKResult<SymFeltRef> VExecContext::op_std_binary_op(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b) {
  // Both type codes are validated before any folding or shortcut, so a reference with an
  // unassigned code cannot enter a node from here.
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = ref_op_type(b);
  if (!tb) return std::unexpected(tb.error());
  if (is_field_constant(*ta) && is_field_constant(*tb)) {
    auto r = eval_binary_constant(op, constant_value(a), constant_value(b));
    if (!r) return std::unexpected(r.error());
    // One subtraction is enough, because any 64-bit value is below twice the order: a result of
    // GOLDILOCKS_ORDER + 5 becomes 5, and GOLDILOCKS_ORDER itself becomes 0.
    return felt_const(*r >= GOLDILOCKS_ORDER ? *r - GOLDILOCKS_ORDER : *r);
  }
  // x + 0 and x - 0 are x, so no node is needed. The test looks at the right operand alone, as 0 -
  // x is not x; 0 + x is therefore recorded as a node.
  if ((op == ZVKOpType::Add || op == ZVKOpType::Sub) && is_constant_zero(*tb, b)) return a;
  if (op == ZVKOpType::Mul) {
    // The zero operand itself is returned as the product, whichever side it stands on, and the
    // other operand does not enter a node.
    if (is_constant_zero(*ta, a)) return a;
    if (is_constant_zero(*tb, b)) return b;
  }
  // Reached when at least one operand is not a field constant. A ConstantU32 counts as such, so a
  // field constant paired with a 32-bit constant is recorded here, not folded.
  return intern(op, {a, b});
}

ZVKResult<SymFeltRef> VExecContext::op_std_binary_op_u32(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b) {
  // Folds when both operands are ConstantU32. Every other pairing, including a 32-bit constant
  // with a field constant, is recorded as a node with the given operation.
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = ref_op_type(b);
  if (!tb) return std::unexpected(tb.error());
  if (*ta == ZVKOpType::ConstantU32 && *tb == ZVKOpType::ConstantU32) {
    const std::uint64_t av = a.value, bv = b.value;
    // The value word of a reference is 64 bits wide, so the ConstantU32 tag does not by itself
    // prove that the value fits 32 bits.
    if (av > 0xFFFF'FFFFull) return zvk_error("assertion failed: a_val <= 0xffffffffu64");
    if (bv > 0xFFFF'FFFFull) return zvk_error("assertion failed: b_val <= 0xffffffffu64");
    auto r = eval_binary_constant(op, av, bv);
    if (!r) return std::unexpected(r.error());
    // A folded result does not wrap: if the evaluation gives 0x1_0000_0000, tracing stops with an
    // error naming the operation.
    if (*r > 0xFFFF'FFFFull) return zvk_error("u32 op `" + op_type_display(op) + "` overflow");
    // Truth values leave the 32-bit domain here: comparing two ConstantU32 operands gives a
    // Constant reference, where arithmetic on them gives a ConstantU32.
    if (is_comparison(op)) return felt_const(*r);
    return make_inline_ref(ZVKOpType::ConstantU32, *r);
  }
  return intern(op, {a, b});
}

ZVKResult<SymFeltRef> VExecContext::op_std_unary_op(ZVKOpType op, const SymFeltRef& a) {
  // A ConstantU32 operand is not folded here; it becomes the input of a recorded node like any
  // non-constant value.
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  if (is_field_constant(*ta)) {
    auto r = eval_unary_constant(op, constant_value(a));
    if (!r) return std::unexpected(r.error());
    return felt_const(*r);
  }
  return intern(op, {a});
}

// Chooses u32_op when both operands are 32-bit constants, and field_op otherwise. ConstantU32 2
// and ConstantU32 3 go to the 32-bit fold, but a 32-bit input with ConstantU32 3 records field_op.
// A caller that needs the 32-bit node for non-constant operands must use the op_u32_ methods.
ZVKResult<SymFeltRef> VExecContext::u32_or_field(ZVKOpType u32_op, ZVKOpType field_op, const SymFeltRef& a,
                                                 const SymFeltRef& b) {
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = ref_op_type(b);
  if (!tb) return std::unexpected(tb.error());
  if (*ta == ZVKOpType::ConstantU32 && *tb == ZVKOpType::ConstantU32) return op_std_binary_op_u32(u32_op, a, b);
  return op_std_binary_op(field_op, a, b);
}

// ---- inputs

SymFeltRef VExecContext::add_input() {
  // The reference carries the position in input_types_, a numbering shared by the three kinds of
  // input: a field input followed by a 32-bit input get 0 and 1. The type is pushed first, so the
  // new position is size - 1. Nothing is added to the node store.
  input_types_.push_back(ZVKBuiltInDataType::Target);
  return make_inline_ref(ZVKOpType::InputTarget, input_types_.size() - 1);
}
SymFeltRef VExecContext::add_u32_input() {
  input_types_.push_back(ZVKBuiltInDataType::U32Target);
  return make_inline_ref(ZVKOpType::U32InputTarget, input_types_.size() - 1);
}
SymFeltRef VExecContext::add_bool_input() {
  input_types_.push_back(ZVKBuiltInDataType::Bool);
  return make_inline_ref(ZVKOpType::BoolInputTarget, input_types_.size() - 1);
}

// ---- casts

ZVKResult<SymFeltRef> VExecContext::op_cast_u32(const SymFeltRef& a) {
  auto t = ref_op_type(a);
  if (!t) return std::unexpected(t.error());
  // A value already of the 32-bit type passes through unchanged, so repeated casts add no nodes.
  if (get_data_type(*t) == ZVKBuiltInDataType::U32Target) return a;
  if (is_field_constant(*t)) {
    const std::uint64_t v = constant_value(a);
    // The cast of a constant is decided while tracing: 4294967295 is accepted and 4294967296 is
    // refused, not truncated.
    if (v > 0xFFFF'FFFFull) return zvk_error("invalid u32 value " + std::to_string(v));
    return make_inline_ref(ZVKOpType::ConstantU32, v);
  }
  return intern(ZVKOpType::CastU32, {a});
}

ZVKResult<SymFeltRef> VExecContext::op_cast_felt(const SymFeltRef& a) {
  auto t = ref_op_type(a);
  if (!t) return std::unexpected(t.error());
  if (get_data_type(*t) == ZVKBuiltInDataType::Target) return a;
  // Constants are converted in place, so ConstantU32 7 becomes Constant 7 with no CastFelt node.
  // The reduction keeps the inline value below the field order.
  if (is_field_constant(*t) || *t == ZVKOpType::ConstantU32) {
    const std::uint64_t v = constant_value(a);
    return felt_const(v >= GOLDILOCKS_ORDER ? v - GOLDILOCKS_ORDER : v);
  }
  return intern(ZVKOpType::CastFelt, {a});
}

ZVKResult<SymFeltRef> VExecContext::op_cast_bool(const SymFeltRef& a) {
  auto t = ref_op_type(a);
  if (!t) return std::unexpected(t.error());
  if (get_data_type(*t) == ZVKBuiltInDataType::Bool) return a;
  if (is_field_constant(*t) || *t == ZVKOpType::ConstantU32) {
    const std::uint64_t v = constant_value(a);
    // Just 0 and 1 have a boolean form. A constant 2 is refused instead of being read as true.
    if (v > 1) return zvk_error("invalid bool value " + std::to_string(v));
    return SymFeltRef::boolean(v == 1);
  }
  return intern(ZVKOpType::CastBool, {a});
}

// ---- boolean

ZVKResult<SymFeltRef> VExecContext::op_bool_not(const SymFeltRef& a) { return op_std_unary_op(ZVKOpType::BoolNot, a); }
// The same operation is given for both paths, so the split changes folding alone: two ConstantU32
// operands fold to a ConstantU32, two field constants to a Constant, and other pairs record a
// BoolAnd node.
ZVKResult<SymFeltRef> VExecContext::try_op_bool_and(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::BoolAnd, ZVKOpType::BoolAnd, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_bool_or(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::BoolOr, ZVKOpType::BoolOr, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_bool_xor(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Xor, ZVKOpType::Xor, a, b);
}
// Folds from the left: {c0, c1, c2} becomes And(And(c0, c1), c2). A single value is returned as it
// is, with no node. The order matters for sharing, since the same conditions in another order give
// different nodes. An empty list is an error, as there is no first value to start from.
ZVKResult<SymFeltRef> VExecContext::op_bool_and_many(std::span<const SymFeltRef> values) {
  if (values.empty()) return zvk_error("op_bool_and_many needs at least one value");
  SymFeltRef acc = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    auto r = try_op_bool_and(acc, values[i]);
    if (!r) return r;
    acc = *r;
  }
  return acc;
}
// Builds the chain in the same left-to-right way, Or(Or(c0, c1), c2), so a longer else-if chain
// finds the nodes of its shorter prefix already stored.
ZVKResult<SymFeltRef> VExecContext::op_bool_or_many(std::span<const SymFeltRef> values) {
  if (values.empty()) return zvk_error("op_bool_or_many needs at least one value");
  SymFeltRef acc = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    auto r = op_bool_or(acc, values[i]);
    if (!r) return r;
    acc = *r;
  }
  return acc;
}

// ---- arithmetic and comparison

ZVKResult<SymFeltRef> VExecContext::op_add(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::U32Add, ZVKOpType::Add, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_sub(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::U32Sub, ZVKOpType::Sub, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_mul(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::U32Mul, ZVKOpType::Mul, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_div(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::U32Div, ZVKOpType::Div, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_add(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Add, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_sub(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Sub, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_mul(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Mul, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_div(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Div, a, b);
}
// Goes straight to the field path. Two ConstantU32 operands are not field constants and so give a
// Mod node here; op_u32_mod is the method that folds them.
ZVKResult<SymFeltRef> VExecContext::op_mod(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op(ZVKOpType::Mod, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_exp(const SymFeltRef& base, const SymFeltRef& exponent) {
  auto tb = ref_op_type(base);
  if (!tb) return std::unexpected(tb.error());
  auto te = ref_op_type(exponent);
  if (!te) return std::unexpected(te.error());
  // The base is tested first, so when both operands are 32-bit constants the operation is
  // ExpConstantBase and the pair is folded. With just one of them constant, the choice decides
  // which kind of node is recorded.
  if (*tb == ZVKOpType::ConstantU32) return op_std_binary_op_u32(ZVKOpType::ExpConstantBase, base, exponent);
  if (*te == ZVKOpType::ConstantU32) return op_std_binary_op_u32(ZVKOpType::ExpConstantPower, base, exponent);
  return op_std_binary_op(ZVKOpType::Exp, base, exponent);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_mod(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Mod, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_exp(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Exp, a, b);
}
ZVKResult<SymFeltRef> VExecContext::try_op_eq(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Eq, ZVKOpType::Eq, a, b);
}
// Expressed as BoolNot over Eq. Whichever path folds the Eq, it gives a field constant, so the
// BoolNot is folded as well and constant operands leave no node.
ZVKResult<SymFeltRef> VExecContext::op_neq(const SymFeltRef& a, const SymFeltRef& b) {
  auto e = try_op_eq(a, b);
  if (!e) return e;
  return op_std_unary_op(ZVKOpType::BoolNot, *e);
}
ZVKResult<SymFeltRef> VExecContext::try_op_lt(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Lt, ZVKOpType::Lt, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_lte(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Lte, ZVKOpType::Lte, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_gt(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Gt, ZVKOpType::Gt, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_gte(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Gte, ZVKOpType::Gte, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_neg(const SymFeltRef& a) { return op_std_unary_op(ZVKOpType::UnaryNegative, a); }
ZVKResult<SymFeltRef> VExecContext::op_u32_xor(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Xor, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_or(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32Or, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_and(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op_u32(ZVKOpType::U32And, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_shl(const SymFeltRef& value, const SymFeltRef& distance) {
  auto tv = ref_op_type(value);
  if (!tv) return std::unexpected(tv.error());
  auto td = ref_op_type(distance);
  if (!td) return std::unexpected(td.error());
  // A constant value takes precedence over a constant distance. If both are constant, the
  // ConstantValue form is folded; if one is, the node kind tells which operand is fixed; if
  // neither is, the general shift is recorded.
  const ZVKOpType op = *tv == ZVKOpType::ConstantU32   ? ZVKOpType::U32ShiftLeftConstantValue
                       : *td == ZVKOpType::ConstantU32 ? ZVKOpType::U32ShiftLeftConstantBitDistance
                                                       : ZVKOpType::U32ShiftLeft;
  return op_std_binary_op_u32(op, value, distance);
}
ZVKResult<SymFeltRef> VExecContext::op_u32_shr(const SymFeltRef& value, const SymFeltRef& distance) {
  auto tv = ref_op_type(value);
  if (!tv) return std::unexpected(tv.error());
  auto td = ref_op_type(distance);
  if (!td) return std::unexpected(td.error());
  // Same precedence as for the left shift: the value is examined before the distance.
  const ZVKOpType op = *tv == ZVKOpType::ConstantU32   ? ZVKOpType::U32ShiftRightConstantValue
                       : *td == ZVKOpType::ConstantU32 ? ZVKOpType::U32ShiftRightConstantBitDistance
                                                       : ZVKOpType::U32ShiftRight;
  return op_std_binary_op_u32(op, value, distance);
}

// ---- the older helpers of the type checker

SymFeltRef VExecContext::op_select(const SymFeltRef& condition, const SymFeltRef& a, const SymFeltRef& b) {
  // Equal branches make the condition irrelevant, so this returns before its type code is examined
  // and no node is recorded.
  if (a == b) return a;
  switch (get_op_type(condition)) {
    case ZVKOpType::Constant:
      // Conditions that were folded arrive as Constant 0 or Constant 1, not as the boolean
      // constants, so they are resolved here. A nonzero value selects a.
      return condition.value != 0 ? a : b;
    case ZVKOpType::ConstantTrue:
      return a;
    case ZVKOpType::ConstantFalse:
      return b;
    default:
      return intern(ZVKOpType::Select, {condition, a, b});
  }
}

SymFeltRef VExecContext::op_lt(const SymFeltRef& a, const SymFeltRef& b) { return checked(try_op_lt(a, b)); }
SymFeltRef VExecContext::op_eq(const SymFeltRef& a, const SymFeltRef& b) { return checked(try_op_eq(a, b)); }
SymFeltRef VExecContext::op_bool_and(const SymFeltRef& a, const SymFeltRef& b) {
  return checked(try_op_bool_and(a, b));
}

// Returns false, leaving out untouched, when no condition applies. Conditions pushed by the type
// checker take priority: if there are any, the condition of the open blocks is not combined with
// them.
bool VExecContext::current_condition(SymFeltRef& out) {
  if (conditions_.empty()) {
    // Blocks opened through start_if_block count when the type checker pushed none.
    if (blocks_.empty()) return false;
    // This is the conjunction that resolve_current_condition stored at the last block change; it
    // is not recomputed here.
    out = current_condition_;
    return true;
  }
  out = conditions_.front();
  // The newer condition goes on the left: {c0, c1, c2} gives And(c2, And(c1, c0)). This differs
  // from the order in op_bool_and_many, and swapping the operands would produce different nodes.
  for (std::size_t i = 1; i < conditions_.size(); ++i) out = op_bool_and(conditions_[i], out);
  return true;
}

// Conditional assignment: the result is Select(c, new, old), so a variable keeps its old value
// where the branch is not taken. With no condition in force the new value simply replaces the old
// one.
SymFeltRef VExecContext::cset(const SymFeltRef& old_value, const SymFeltRef& new_value) {
  SymFeltRef c;
  if (!current_condition(c)) return new_value;
  switch (get_op_type(c)) {
    case ZVKOpType::ConstantTrue:
      return new_value;
    case ZVKOpType::ConstantFalse:
      return old_value;
    default:
      // A condition folded to a plain Constant also comes here and is settled inside op_select,
      // without a Select node.
      return op_select(c, new_value, old_value);
  }
}

void VExecContext::assert_true(const SymFeltRef& value, std::string message) {
  SymFeltRef c;
  SymFeltRef recorded = value;
  if (current_condition(c)) {
    switch (get_op_type(c)) {
      case ZVKOpType::ConstantFalse:
        // The branch is known not to run, so the assertion is dropped along with its message.
        return;
      case ZVKOpType::ConstantTrue:
        break;
      default:
        // Outside the branch the selected value is true, so the assertion holds there whatever
        // value is; inside the branch value itself is tested.
        recorded = op_select(c, value, SymFeltRef::boolean(true));
    }
  }
  assertions_.push_back(RecordedAssertion{recorded, std::move(message)});
}

// ---- assertions and conditional blocks

ZVKResult<bool> VExecContext::assert_eq(const SymFeltRef& left, const SymFeltRef& right, std::string message) {
  // Consults the if-blocks and not the type checker's condition list, unlike assert_true. A
  // returned true means that there was no error; it is also returned when a false branch makes the
  // assertion unnecessary.
  if (blocks_.empty()) {
    assertions_.push_back(RecordedAssertion{left, std::move(message), right});
    return true;
  }
  auto t = ref_op_type(current_condition_);
  if (!t) return std::unexpected(t.error());
  if (*t == ZVKOpType::ConstantFalse) return true;
  SymFeltRef l = left;
  // The left side is replaced by right when the branch is not taken. With left 5 and right 7, a
  // condition of 0 compares 7 with 7 and holds, while a condition of 1 compares 5 with 7 and
  // fails.
  if (*t != ZVKOpType::ConstantTrue) l = op_select(current_condition_, left, right);
  assertions_.push_back(RecordedAssertion{l, std::move(message), right});
  return true;
}

ZVKResult<SymFeltRef> VExecContext::resolve_current_condition() {
  if (blocks_.empty()) {
    // Resetting to true after the last block closes keeps the condition of a closed block from
    // guarding later code.
    current_condition_ = SymFeltRef::boolean(true);
    return current_condition_;
  }
  std::vector<SymFeltRef> branch;
  branch.reserve(blocks_.size());
  // Blocks are gathered from the outermost inward, so a nested block extends the conjunction
  // already recorded for its parents. A single open block uses its branch condition directly, with
  // no And node.
  for (const auto& b : blocks_) branch.push_back(b.branch_condition);
  auto r = op_bool_and_many(branch);
  // On an error the previous current_condition_ stays in place.
  if (!r) return r;
  current_condition_ = *r;
  return current_condition_;
}

ZVKResult<SymFeltRef> VExecContext::start_if_block(const SymFeltRef& condition) {
  // The first member is the condition of the branch now being traced; the list collects the
  // conditions seen in this if chain, which later branches must negate. Both start as the if
  // condition.
  blocks_.push_back(IfConditionStack{condition, {condition}});
  return resolve_current_condition();
}

ZVKResult<bool> VExecContext::start_else_if_block(const SymFeltRef& condition) {
  if (blocks_.empty()) return zvk_error("Cannot add else if block without starting an if block first");
  // This reference stays valid through the calls below, because they add nodes and leave blocks_
  // alone.
  auto& top = blocks_.back();
  auto any = op_bool_or_many(top.conditions);
  if (!any) return std::unexpected(any.error());
  auto none = op_bool_not(*any);
  if (!none) return std::unexpected(none.error());
  // A later branch runs when its own condition holds and no earlier one did. For if a, else if b,
  // else if c, the third branch gets And(Not(Or(a, b)), c).
  auto branch = try_op_bool_and(*none, condition);
  if (!branch) return std::unexpected(branch.error());
  top.branch_condition = *branch;
  // Added after the branch condition is built. Added earlier, it would be part of the negated Or
  // and the branch could never be taken.
  top.conditions.push_back(condition);
  if (auto r = resolve_current_condition(); !r) return std::unexpected(r.error());
  return true;
}

ZVKResult<bool> VExecContext::start_else_block() {
  if (blocks_.empty()) return zvk_error("Cannot add else block without starting an if block first");
  auto& top = blocks_.back();
  auto any = op_bool_or_many(top.conditions);
  if (!any) return std::unexpected(any.error());
  auto none = op_bool_not(*any);
  if (!none) return std::unexpected(none.error());
  // The else branch is the negation of the whole chain: after if a, else if b, it is Not(Or(a,
  // b)). There is no condition of its own to add to the list.
  top.branch_condition = *none;
  if (auto r = resolve_current_condition(); !r) return std::unexpected(r.error());
  return true;
}

ZVKResult<SymFeltRef> VExecContext::end_if_block() {
  if (blocks_.empty()) return zvk_error("Cannot end if block without starting an if block first");
  // Popping before resolving brings back the enclosing blocks' condition, or true if this was the
  // outermost block.
  blocks_.pop_back();
  return resolve_current_condition();
}

// ---- hashing and bits

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::hash(std::span<const SymFeltRef> values) {
  // The operands are checked ahead of interning, so a refused call leaves no node behind.
  for (const auto& v : values)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  // The variable-length input list is kept in order inside one node; the four result elements are
  // separate TargetAt nodes that point at it. An empty list is accepted and gives a hash node
  // without inputs.
  const SymFeltRef h = intern_node(SymFeltRefValue{ZVKOpType::HashNoPad, 0, {values.begin(), values.end()}});
  return std::array<SymFeltRef, 4>{element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::hash_two_to_one(const std::array<SymFeltRef, 4>& left,
                                                                   const std::array<SymFeltRef, 4>& right) {
  std::vector<SymFeltRef> in(left.begin(), left.end());
  // Left comes first, then right, giving eight inputs. Swapping the sides yields a different node.
  in.insert(in.end(), right.begin(), right.end());
  for (const auto& v : in)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  const SymFeltRef h = intern_node(SymFeltRefValue{ZVKOpType::HashTwoToOne, 0, std::move(in)});
  return std::array<SymFeltRef, 4>{element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

ZVKResult<std::vector<SymFeltRef>> VExecContext::split_bits(const SymFeltRef& value, std::size_t bit_count) {
  if (auto t = ref_op_type(value); !t) return std::unexpected(t.error());
  // The bit count is both an operand and the node's constant, so splits of one value to different
  // widths are distinct nodes. A count of 0 still records the split but returns an empty list.
  const SymFeltRef s = intern(ZVKOpType::SplitBits, {value, felt_const(bit_count)}, bit_count);
  std::vector<SymFeltRef> out;
  out.reserve(bit_count);
  for (std::size_t i = 0; i < bit_count; ++i) out.push_back(element_at(s, i));
  return out;
}

ZVKResult<SymFeltRef> VExecContext::sum_bits(std::span<const SymFeltRef> bits) {
  // The circuit compiler refuses a wider sum: refused here, the program fails to compile
  // rather than to deploy.
  if (bits.size() > 64) return zvk_error("Sumbits: can only sum at most 64 bits");
  for (const auto& v : bits)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  // Unlike hash, the result is the node itself and needs no indexing.
  return intern_node(SymFeltRefValue{ZVKOpType::SumBits, 0, {bits.begin(), bits.end()}});
}

std::array<SymFeltRef, 4> VExecContext::get_user_public_key_hash() {
  // The hash as a whole is an inline reference; what gets interned is the four element nodes.
  // Repeated calls return the same references.
  const SymFeltRef h = make_inline_ref(ZVKOpType::GetUserPublicKeyHash, 0);
  return {element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

}  // namespace vynlang_core

namespace vynlang_core {

// Hashes a command for the read maps. The operands are mixed in sequence, so their order affects
// the result. What is hashed must stay consistent with the equality of commands: two equal
// commands have to give the same hash.
std::size_t StateCmdSymHash::operator()(const ZVKStateCmdSym& c) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(c.kind) * 0x9E3779B97F4A7C15ull;
  // Length fills the upper 32 bits and the output count the lower: length 2 with 3 outputs gives
  // 0x2_0000_0003 before the mixing terms are added.
  h ^= (static_cast<std::uint64_t>(c.length) << 32 | c.num_outputs) + (h << 6) + (h >> 2);
  h ^= c.contract_state_tree_height + (h << 6) + (h >> 2);
  for (const auto& r : c.operands) h ^= SymFeltRefHash{}(r) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

// Returns the command's position in commands_. A read equal to an earlier one returns the earlier
// position, as long as its map has not been cleared since.
std::size_t ZVKStateCommandStore::injest_command(ZVKStateCmdSym cmd) {
  using K = ZVKStateCmdKind;
  Map* map = nullptr;
  switch (cmd.kind) {
    case K::SetContractStateSlotHash:
    case K::SetContractStateSlotSingle:
    case K::SetContractStateSlotRange:
    case K::ClearEntireTree:
      // A write can change what the contract's own slots hold, so remembered own reads are
      // dropped. Reading a slot, writing it and reading it again gives commands 0, 1 and 2;
      // without the clear, the second read would return 0 and the old value.
      own_reads_.clear();
      break;
    case K::InvokeExternalContractFunctionSync:
      // The called function runs in between and may change state of either contract, so both maps
      // of the user's own state are dropped.
      external_reads_.clear();
      own_reads_.clear();
      break;
    case K::GetSelfUserCurrentContractStateSlotHash:
    case K::GetSelfUserCurrentContractStateSlotSingle:
    case K::GetSelfUserCurrentContractStateSlotRange:
      map = &own_reads_;
      break;
    case K::GetSelfUserExternalContractStateSlotHash:
    case K::GetSelfUserExternalContractStateSlotSingle:
    case K::GetSelfUserExternalContractStateSlotRange:
    case K::InvokeExternalContractFunctionDeferred:
      map = &external_reads_;
      break;
    default:
      // Reads of another user's state and checkpoint statistics land here. No case in this switch
      // clears this map, so writes and calls do not cause them to be read again.
      map = &other_user_reads_;
  }
  const std::size_t index = commands_.size();
  if (map != nullptr) {
    // The map copies the command as its key, so this has to come before the move into commands_.
    // The index is likewise taken before the push.
    auto [it, inserted] = map->try_emplace(cmd, index);
    if (!inserted) return it->second;
  }
  commands_.push_back(std::move(cmd));
  return index;
}

SymFeltRef VExecContext::command_condition() const {
  if (blocks_.empty()) return SymFeltRef::boolean(true);
  const auto code = static_cast<ZVKOpType>(current_condition_.tag >> 48);
  // The value word of a boolean constant is set to 0, so commands under a constant condition carry
  // the same operand whatever word the original had.
  if (code == ZVKOpType::ConstantTrue || code == ZVKOpType::ConstantFalse) return make_inline_ref(code, 0);
  return current_condition_;
}

// Callers run this before injest_command, so a refused operand leaves no command recorded and no
// read map cleared.
ZVKResult<bool> VExecContext::check_operands(std::span<const SymFeltRef> refs) {
  for (const auto& r : refs)
    if (auto t = ref_op_type(r); !t) return std::unexpected(t.error());
  return true;
}

std::array<SymFeltRef, 4> VExecContext::four_elements(const SymFeltRef& r) {
  return {element_at(r, 0), element_at(r, 1), element_at(r, 2), element_at(r, 3)};
}

ZVKResult<std::uint8_t> VExecContext::tree_height_of(const SymFeltRef& tree_height, const SymFeltRef& contract_id) {
  // This also validates contract_id, which is why callers leave it out of their own operand check.
  auto tc = ref_op_type(contract_id);
  if (!tc) return std::unexpected(tc.error());
  // The running contract's height is not known while tracing: a placeholder, which the
  // evaluator and the circuit replace by the contract's own (state_commands_at_height).
  if (*tc == ZVKOpType::GetContractId) return CONTRACT_STATE_TREE_HEIGHT;
  auto th = ref_op_type(tree_height);
  if (!th) return std::unexpected(th.error());
  // The height becomes a plain field of the command, not an operand, so it must be known while
  // tracing. For the running contract this test is not reached and tree_height is not examined.
  if (*th != ZVKOpType::Constant) return zvk_error("contract_state_tree_height must be a constant");
  return static_cast<std::uint8_t>(constant_value(tree_height) & 0xFF);
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::cset_state_hash_at(const SymFeltRef& slot_index,
                                                                      const std::array<SymFeltRef, 4>& value) {
  const std::array<SymFeltRef, 5> ops{slot_index, value[0], value[1], value[2], value[3]};
  if (auto r = check_operands(ops); !r) return std::unexpected(r.error());
  // The condition is the first operand of the writes, followed by the slot and the value. The
  // write is recorded even inside a branch, and the condition tells whether it applies.
  ZVKStateCmdSym cmd{ZVKStateCmdKind::SetContractStateSlotHash,
                     {command_condition(), slot_index, value[0], value[1], value[2], value[3]}};
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  // The reference is not needed, since the caller gets back its own value; interning it still
  // places the write among the recorded nodes.
  intern(ZVKOpType::GetStateCommandResultArray, {}, k);
  return value;
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::get_state_hash_at(const SymFeltRef& slot_index) {
  if (auto r = check_operands({&slot_index, 1}); !r) return std::unexpected(r.error());
  // Reads carry no condition operand, so equal reads in different branches can share one command.
  const std::size_t k =
      state_commands_.injest_command({ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash, {slot_index}});
  // A reused command gives the same k, hence the same result node and the same four element
  // references.
  return four_elements(intern(ZVKOpType::GetStateCommandResultHash, {}, k));
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::get_other_contract_state_hash_at(const SymFeltRef& tree_height,
                                                                                    const SymFeltRef& contract_id,
                                                                                    const SymFeltRef& slot_index) {
  auto h = tree_height_of(tree_height, contract_id);
  if (!h) return std::unexpected(h.error());
  if (auto r = check_operands({&slot_index, 1}); !r) return std::unexpected(r.error());
  ZVKStateCmdSym cmd{ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash, {contract_id, slot_index}};
  // The height takes part in the command's hash, so it is set before the command is handed to the
  // store.
  cmd.contract_state_tree_height = *h;
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  return four_elements(intern(ZVKOpType::GetStateCommandResultHash, {}, k));
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::get_other_user_contract_state_hash_at(
    const SymFeltRef& tree_height, const SymFeltRef& user_id, const SymFeltRef& contract_id,
    const SymFeltRef& slot_index) {
  auto h = tree_height_of(tree_height, contract_id);
  if (!h) return std::unexpected(h.error());
  // The contract id is absent because tree_height_of has already checked it.
  const std::array<SymFeltRef, 2> ops{user_id, slot_index};
  if (auto r = check_operands(ops); !r) return std::unexpected(r.error());
  ZVKStateCmdSym cmd{ZVKStateCmdKind::GetOtherUserContractStateSlotHash, {user_id, contract_id, slot_index}};
  cmd.contract_state_tree_height = *h;
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  return four_elements(intern(ZVKOpType::GetStateCommandResultHash, {}, k));
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::clear_entire_tree() {
  const std::size_t k = state_commands_.injest_command({ZVKStateCmdKind::ClearEntireTree, {command_condition()}});
  return four_elements(intern(ZVKOpType::GetStateCommandResultArray, {}, k));
}

ZVKResult<std::vector<SymFeltRef>> VExecContext::cinvoke_external_contract_function_sync(
    const SymFeltRef& contract_id, const SymFeltRef& method_id, std::span<const SymFeltRef> args,
    std::uint32_t num_outputs) {
  const std::array<SymFeltRef, 2> ids{contract_id, method_id};
  if (auto r = check_operands(ids); !r) return std::unexpected(r.error());
  if (auto r = check_operands(args); !r) return std::unexpected(r.error());
  ZVKStateCmdSym cmd{ZVKStateCmdKind::InvokeExternalContractFunctionSync, {command_condition(), contract_id, method_id}};
  // The arguments follow the three fixed operands, so argument i is operand 3 + i.
  cmd.operands.insert(cmd.operands.end(), args.begin(), args.end());
  cmd.num_outputs = num_outputs;
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  const SymFeltRef r = intern(ZVKOpType::GetStateCommandResultArray, {}, k);
  std::vector<SymFeltRef> out;
  out.reserve(num_outputs);
  // The caller states how many outputs to expect, and that count is part of the command. With 0
  // outputs the list is empty, but the call is still recorded.
  for (std::uint32_t i = 0; i < num_outputs; ++i) out.push_back(element_at(r, i));
  return out;
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::cinvoke_external_contract_function_deferred(
    const SymFeltRef& contract_id, const SymFeltRef& method_id, std::span<const SymFeltRef> args) {
  const std::array<SymFeltRef, 2> ids{contract_id, method_id};
  if (auto r = check_operands(ids); !r) return std::unexpected(r.error());
  if (auto r = check_operands(args); !r) return std::unexpected(r.error());
  ZVKStateCmdSym cmd{ZVKStateCmdKind::InvokeExternalContractFunctionDeferred,
                     {command_condition(), contract_id, method_id}};
  cmd.operands.insert(cmd.operands.end(), args.begin(), args.end());
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  // The deferred form has no output count: its result is read as four elements.
  return four_elements(intern(ZVKOpType::GetStateCommandResultArray, {}, k));
}

ZVKResult<std::vector<SymFeltRef>> VExecContext::get_checkpoint_stats(const SymFeltRef& checkpoint_id) {
  if (auto r = check_operands({&checkpoint_id, 1}); !r) return std::unexpected(r.error());
  // Asking again for the same checkpoint returns the earlier command, so fetching several
  // statistics one by one costs a single command.
  const std::size_t k = state_commands_.injest_command({ZVKStateCmdKind::GetCheckpointLeafStats, {checkpoint_id}});
  const SymFeltRef r = intern(ZVKOpType::GetStateCommandResultArray, {}, k);
  std::vector<SymFeltRef> out;
  out.reserve(CHECKPOINT_STATS_LEN);
  for (std::size_t i = 0; i < CHECKPOINT_STATS_LEN; ++i) out.push_back(element_at(r, i));
  return out;
}

}  // namespace vynlang_core

namespace vynlang_core {

namespace {
// Compares the raw code without checking that it is a known one; an unassigned code simply does
// not match.
bool has_op(const SymFeltRef& r, ZVKOpType op) { return (r.tag >> 48) == static_cast<std::uint64_t>(op); }
}  // namespace

ZVKResult<SymFeltRef> VExecContext::stat(const SymFeltRef& id, std::size_t i) {
  auto all = get_checkpoint_stats(id);
  if (!all) return std::unexpected(all.error());
  // The index is not checked: i must be below CHECKPOINT_STATS_LEN.
  return (*all)[i];
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::stat_hash(const SymFeltRef& id, std::size_t first) {
  auto all = get_checkpoint_stats(id);
  if (!all) return std::unexpected(all.error());
  // Takes four consecutive statistics, so first + 3 must be below CHECKPOINT_STATS_LEN.
  return std::array<SymFeltRef, 4>{(*all)[first], (*all)[first + 1], (*all)[first + 2], (*all)[first + 3]};
}

ZVKResult<SymFeltRef> VExecContext::create_contract_state_get_ref(std::uint8_t height, const SymFeltRef& contract,
                                                                  const SymFeltRef& user, const SymFeltRef& sub_slot,
                                                                  std::uint32_t length) {
  const std::array<SymFeltRef, 3> ops{contract, user, sub_slot};
  if (auto r = check_operands(ops); !r) return std::unexpected(r.error());
  using K = ZVKStateCmdKind;
  // A length of 1 selects a command kind of its own, whose result is the value itself and not an
  // array.
  const bool single = length == 1;
  ZVKStateCmdSym cmd;
  // Matching is on the reference, not on run-time values: another user id expression counts as
  // another user even if it would equal the caller's id. The same holds for the contract.
  if (has_op(user, ZVKOpType::GetUserId) && !has_op(contract, ZVKOpType::GetContractId)) {
    cmd = {single ? K::GetSelfUserExternalContractStateSlotSingle : K::GetSelfUserExternalContractStateSlotRange,
           {contract, sub_slot}};
    cmd.contract_state_tree_height = height;
  } else if (has_op(user, ZVKOpType::GetUserId)) {
    // Here user and contract are implied by the command kind, so just the sub-slot is an operand
    // and the height passed in is not used.
    cmd = {single ? K::GetSelfUserCurrentContractStateSlotSingle : K::GetSelfUserCurrentContractStateSlotRange,
           {sub_slot}};
  } else {
    // Used for another user whichever contract is named, so both ids are operands.
    cmd = {single ? K::GetOtherUserContractStateSlotSingle : K::GetOtherUserContractStateSlotRange,
           {user, contract, sub_slot}};
    cmd.contract_state_tree_height = height;
  }
  if (!single) cmd.length = length;
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  return intern(single ? ZVKOpType::GetStateCommandResultSingle : ZVKOpType::GetStateCommandResultArray, {}, k);
}

ZVKResult<SymFeltRef> VExecContext::op_get_state_felt(const SymFeltRef& tree_height, const SymFeltRef& contract_id,
                                                      const SymFeltRef& user_id, const SymFeltRef& sub_slot_index) {
  auto h = tree_height_of(tree_height, contract_id);
  if (!h) return std::unexpected(h.error());
  return create_contract_state_get_ref(*h, contract_id, user_id, sub_slot_index, 1);
}

ZVKResult<std::vector<SymFeltRef>> VExecContext::get_other_user_contract_state_range_at(
    const SymFeltRef& tree_height, const SymFeltRef& user_id, const SymFeltRef& contract_id,
    const SymFeltRef& sub_slot_index, const SymFeltRef& length) {
  auto h = tree_height_of(tree_height, contract_id);
  if (!h) return std::unexpected(h.error());
  auto tl = is_constant_type(length);
  if (!tl) return std::unexpected(tl.error());
  if (!*tl) return zvk_error("range length must be constant");
  // The length of a range must be known while tracing, as it fixes the number of references
  // returned. ConstantFalse is 0 whatever its value word holds.
  const std::uint64_t n = has_op(length, ZVKOpType::ConstantFalse) ? 0 : constant_value(length);
  // Tested before the narrowing cast below: 0x1_0000_0000 would otherwise turn into a length of 0.
  if (n > 0xFFFF'FFFFull) return zvk_error("range length " + std::to_string(n) + " does not fit 32 bits");
  auto r = create_contract_state_get_ref(*h, contract_id, user_id, sub_slot_index, static_cast<std::uint32_t>(n));
  if (!r) return std::unexpected(r.error());
  // A single read's result is the value itself: no array to index, here or in the circuit.
  if (n == 1) return std::vector<SymFeltRef>{*r};
  std::vector<SymFeltRef> out;
  out.reserve(static_cast<std::size_t>(n));
  // Elements are addressed relative to the range, so index 0 is the value at sub_slot_index. A
  // length of 0 records a range read and returns an empty list.
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(element_at(*r, i));
  return out;
}

ZVKResult<SymFeltRef> VExecContext::create_contract_state_ref(const SymFeltRef& contract, const SymFeltRef& user,
                                                              const SymFeltRef& condition, const SymFeltRef& sub_slot,
                                                              std::span<const SymFeltRef> values) {
  // Writes are limited to the caller's own state in the running contract, recognised by the inline
  // GetUserId and GetContractId references. Other targets are refused before a command is
  // recorded.
  if (!has_op(user, ZVKOpType::GetUserId)) return zvk_error("Cannot modify contract state of other user");
  if (!has_op(contract, ZVKOpType::GetContractId)) return zvk_error("not implemented");
  if (auto r = check_operands({&sub_slot, 1}); !r) return std::unexpected(r.error());
  if (auto r = check_operands(values); !r) return std::unexpected(r.error());
  ZVKStateCmdSym cmd;
  // One value makes a single-slot write; any other count, including none, makes a range write with
  // the values after the condition and sub-slot.
  if (values.size() == 1) {
    cmd = {ZVKStateCmdKind::SetContractStateSlotSingle, {condition, sub_slot, values[0]}};
  } else {
    cmd = {ZVKStateCmdKind::SetContractStateSlotRange, {condition, sub_slot}};
    cmd.operands.insert(cmd.operands.end(), values.begin(), values.end());
  }
  const std::size_t k = state_commands_.injest_command(std::move(cmd));
  return intern(ZVKOpType::GetStateCommandResultArray, {}, k);
}

ZVKResult<SymFeltRef> VExecContext::op_set_state_felt(const SymFeltRef& sub_slot_index, const SymFeltRef& value) {
  const SymFeltRef self = make_inline_ref(ZVKOpType::GetContractId, 0), me = make_inline_ref(ZVKOpType::GetUserId, 0);
  // The current value is read first, because recording the write would drop the remembered reads.
  // The read command stays in the list even if no write follows. For own user and own contract the
  // height argument does not enter the command.
  auto cur = create_contract_state_get_ref(CONTRACT_STATE_TREE_HEIGHT, self, me, sub_slot_index, 1);
  if (!cur) return cur;
  // Equal references mean the same computation, so storing back the value just read needs no
  // write.
  if (value == *cur) return cur;
  const SymFeltRef cond = command_condition();
  // A branch known to be false writes nothing, and the caller gets the value that was read.
  if (has_op(cond, ZVKOpType::ConstantFalse)) return cur;
  const std::array<SymFeltRef, 1> one{value};
  return create_contract_state_ref(self, me, cond, sub_slot_index, one);
}

ZVKResult<SymFeltRef> VExecContext::cset_state_range_at(const SymFeltRef& sub_slot_index,
                                                        std::span<const SymFeltRef> values) {
  // Goes directly to the write, with no read and no comparison. Under a false condition the
  // command is still recorded, with that condition as its first operand.
  return create_contract_state_ref(make_inline_ref(ZVKOpType::GetContractId, 0), make_inline_ref(ZVKOpType::GetUserId, 0),
                                   command_condition(), sub_slot_index, values);
}

ZVKResult<SymFeltRef> VExecContext::op_secp256k1_verify(std::span<const SymFeltRef> public_key,
                                                        const std::array<SymFeltRef, 4>& message_hash,
                                                        std::span<const SymFeltRef> signature) {
  if (public_key.size() != 16 || signature.size() != 16)
    return zvk_error("secp256k1 verification takes a 16-element public key and a 16-element signature");
  // The order is key, signature, message hash: 16 + 16 + 4 = 36 inputs, matching what
  // secp256k1_verify_limbs expects. The parameters come in a different order, so the sequence of
  // inserts matters.
  std::vector<SymFeltRef> in(public_key.begin(), public_key.end());
  in.insert(in.end(), signature.begin(), signature.end());
  in.insert(in.end(), message_hash.begin(), message_hash.end());
  if (auto r = check_operands(in); !r) return std::unexpected(r.error());
  // Constant operands are not folded: the verification is recorded as a node even when its inputs
  // are known.
  return intern_node(SymFeltRefValue{ZVKOpType::Secp256k1Verify, 0, std::move(in)});
}

}  // namespace vynlang_core
