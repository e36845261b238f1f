#include "vynlang_core/exec_context.hpp"

#include "util/assert.hpp"

namespace vynlang_core {

namespace {

constexpr std::uint64_t P = GOLDILOCKS_ORDER;

bool is_field_constant(ZVKOpType op) {
  return op == ZVKOpType::Constant || op == ZVKOpType::ConstantTrue || op == ZVKOpType::ConstantFalse;
}

bool is_comparison(ZVKOpType op) {
  return op == ZVKOpType::Eq || op == ZVKOpType::Lte || op == ZVKOpType::Gte || op == ZVKOpType::Gt ||
         op == ZVKOpType::Lt;
}

bool is_constant_zero(ZVKOpType op, const SymFeltRef& r) { return op == ZVKOpType::Constant && r.value == 0; }

SymFeltRef felt_const(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

template <class T>
T checked(ZVKResult<T> r) {
  VYN_ASSERT(r.has_value(), r.has_value() ? std::string() : r.error().message);
  return *std::move(r);
}

}  // namespace

ZVKOpType VExecContext::get_op_type(const SymFeltRef& element) {
  const std::uint16_t code = element.op_code();
  VYN_ASSERT(is_known_op_code(code), "unknown operation type code " + std::to_string(code));
  return static_cast<ZVKOpType>(code);
}

SymFeltRef VExecContext::intern_node(SymFeltRefValue node) {
  const SymFeltRef key = store_.insert(node);
  if (is_inline_kind(node.op_type)) return key;
  auto [it, inserted] = node_index_.try_emplace(key, nodes_.size());
  if (inserted) {
    const auto n = node.inputs.size();
    nodes_.push_back(SymNode{node.op_type, std::move(node.inputs), static_cast<std::uint8_t>(n > 255 ? 255 : n),
                             node.constant});
  }
  return key;
}

SymFeltRef VExecContext::intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs, std::uint64_t constant) {
  return intern_node(SymFeltRefValue{op, constant, std::vector<SymFeltRef>(inputs)});
}

SymFeltRef VExecContext::element_at(const SymFeltRef& r, std::uint64_t i) {
  return intern(ZVKOpType::TargetAt, {r, felt_const(i)}, i);
}

const SymNode& VExecContext::node(const SymFeltRef& element) const {
  auto it = node_index_.find(element);
  VYN_ASSERT(it != node_index_.end(), "element is not a stored node");
  return nodes_[it->second];
}

// ---- recorders

ZVKResult<SymFeltRef> VExecContext::op_std_binary_op(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b) {
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = ref_op_type(b);
  if (!tb) return std::unexpected(tb.error());
  if (is_field_constant(*ta) && is_field_constant(*tb)) {
    auto r = eval_binary_constant(op, constant_value(a), constant_value(b));
    if (!r) return std::unexpected(r.error());
    return felt_const(*r >= P ? *r - P : *r);
  }
  if ((op == ZVKOpType::Add || op == ZVKOpType::Sub) && is_constant_zero(*tb, b)) return a;
  if (op == ZVKOpType::Mul) {
    if (is_constant_zero(*ta, a)) return a;
    if (is_constant_zero(*tb, b)) return b;
  }
  return intern(op, {a, b});
}

ZVKResult<SymFeltRef> VExecContext::op_std_binary_op_u32(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b) {
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = ref_op_type(b);
  if (!tb) return std::unexpected(tb.error());
  if (*ta == ZVKOpType::ConstantU32 && *tb == ZVKOpType::ConstantU32) {
    const std::uint64_t av = a.value, bv = b.value;
    if (av > 0xFFFF'FFFFull) return zvk_error("assertion failed: a_val <= 0xffffffffu64");
    if (bv > 0xFFFF'FFFFull) return zvk_error("assertion failed: b_val <= 0xffffffffu64");
    auto r = eval_binary_constant(op, av, bv);
    if (!r) return std::unexpected(r.error());
    if (*r > 0xFFFF'FFFFull) return zvk_error("u32 op `" + op_type_display(op) + "` overflow");
    if (is_comparison(op)) return felt_const(*r);
    return make_inline_ref(ZVKOpType::ConstantU32, *r);
  }
  return intern(op, {a, b});
}

ZVKResult<SymFeltRef> VExecContext::op_std_unary_op(ZVKOpType op, const SymFeltRef& a) {
  auto ta = ref_op_type(a);
  if (!ta) return std::unexpected(ta.error());
  if (is_field_constant(*ta)) {
    auto r = eval_unary_constant(op, constant_value(a));
    if (!r) return std::unexpected(r.error());
    return felt_const(*r);
  }
  return intern(op, {a});
}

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
  if (get_data_type(*t) == ZVKBuiltInDataType::U32Target) return a;
  if (is_field_constant(*t)) {
    const std::uint64_t v = constant_value(a);
    if (v > 0xFFFF'FFFFull) return zvk_error("invalid u32 value " + std::to_string(v));
    return make_inline_ref(ZVKOpType::ConstantU32, v);
  }
  return intern(ZVKOpType::CastU32, {a});
}

ZVKResult<SymFeltRef> VExecContext::op_cast_felt(const SymFeltRef& a) {
  auto t = ref_op_type(a);
  if (!t) return std::unexpected(t.error());
  if (get_data_type(*t) == ZVKBuiltInDataType::Target) return a;
  if (is_field_constant(*t) || *t == ZVKOpType::ConstantU32) return felt_const(constant_value(a));
  return intern(ZVKOpType::CastFelt, {a});
}

ZVKResult<SymFeltRef> VExecContext::op_cast_bool(const SymFeltRef& a) {
  auto t = ref_op_type(a);
  if (!t) return std::unexpected(t.error());
  if (get_data_type(*t) == ZVKBuiltInDataType::Bool) return a;
  if (is_field_constant(*t) || *t == ZVKOpType::ConstantU32) {
    const std::uint64_t v = constant_value(a);
    if (v > 1) return zvk_error("invalid bool value " + std::to_string(v));
    return SymFeltRef::boolean(v == 1);
  }
  return intern(ZVKOpType::CastBool, {a});
}

// ---- boolean

ZVKResult<SymFeltRef> VExecContext::op_bool_not(const SymFeltRef& a) { return op_std_unary_op(ZVKOpType::BoolNot, a); }
ZVKResult<SymFeltRef> VExecContext::try_op_bool_and(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::BoolAnd, ZVKOpType::BoolAnd, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_bool_or(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::BoolOr, ZVKOpType::BoolOr, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_bool_xor(const SymFeltRef& a, const SymFeltRef& b) {
  return u32_or_field(ZVKOpType::Xor, ZVKOpType::Xor, a, b);
}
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
ZVKResult<SymFeltRef> VExecContext::op_mod(const SymFeltRef& a, const SymFeltRef& b) {
  return op_std_binary_op(ZVKOpType::Mod, a, b);
}
ZVKResult<SymFeltRef> VExecContext::op_exp(const SymFeltRef& base, const SymFeltRef& exponent) {
  auto tb = ref_op_type(base);
  if (!tb) return std::unexpected(tb.error());
  auto te = ref_op_type(exponent);
  if (!te) return std::unexpected(te.error());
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
  const ZVKOpType op = *tv == ZVKOpType::ConstantU32   ? ZVKOpType::U32ShiftRightConstantValue
                       : *td == ZVKOpType::ConstantU32 ? ZVKOpType::U32ShiftRightConstantBitDistance
                                                       : ZVKOpType::U32ShiftRight;
  return op_std_binary_op_u32(op, value, distance);
}

// ---- the older helpers of the type checker

SymFeltRef VExecContext::op_select(const SymFeltRef& condition, const SymFeltRef& a, const SymFeltRef& b) {
  if (a == b) return a;
  switch (get_op_type(condition)) {
    case ZVKOpType::Constant:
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

bool VExecContext::current_condition(SymFeltRef& out) {
  if (conditions_.empty()) return false;
  out = conditions_.front();
  for (std::size_t i = 1; i < conditions_.size(); ++i) out = op_bool_and(conditions_[i], out);
  return true;
}

SymFeltRef VExecContext::cset(const SymFeltRef& old_value, const SymFeltRef& new_value) {
  SymFeltRef c;
  if (!current_condition(c)) return new_value;
  switch (get_op_type(c)) {
    case ZVKOpType::ConstantTrue:
      return new_value;
    case ZVKOpType::ConstantFalse:
      return old_value;
    default:
      return op_select(c, new_value, old_value);
  }
}

void VExecContext::assert_true(const SymFeltRef& value, std::string message) {
  SymFeltRef c;
  SymFeltRef recorded = value;
  if (current_condition(c)) {
    switch (get_op_type(c)) {
      case ZVKOpType::ConstantFalse:
        return;
      case ZVKOpType::ConstantTrue:
        break;
      default:
        recorded = op_select(c, value, SymFeltRef::boolean(true));
    }
  }
  assertions_.push_back(RecordedAssertion{recorded, std::move(message)});
}

// ---- assertions and conditional blocks

ZVKResult<bool> VExecContext::assert_eq(const SymFeltRef& left, const SymFeltRef& right, std::string message) {
  if (blocks_.empty()) {
    assertions_.push_back(RecordedAssertion{left, std::move(message), right});
    return true;
  }
  auto t = ref_op_type(current_condition_);
  if (!t) return std::unexpected(t.error());
  if (*t == ZVKOpType::ConstantFalse) return true;
  SymFeltRef l = left;
  if (*t != ZVKOpType::ConstantTrue) l = op_select(current_condition_, left, right);
  assertions_.push_back(RecordedAssertion{l, std::move(message), right});
  return true;
}

ZVKResult<SymFeltRef> VExecContext::resolve_current_condition() {
  if (blocks_.empty()) {
    current_condition_ = SymFeltRef::boolean(true);
    return current_condition_;
  }
  std::vector<SymFeltRef> branch;
  branch.reserve(blocks_.size());
  for (const auto& b : blocks_) branch.push_back(b.branch_condition);
  auto r = op_bool_and_many(branch);
  if (!r) return r;
  current_condition_ = *r;
  return current_condition_;
}

ZVKResult<SymFeltRef> VExecContext::start_if_block(const SymFeltRef& condition) {
  blocks_.push_back(IfConditionStack{condition, {condition}});
  return resolve_current_condition();
}

ZVKResult<bool> VExecContext::start_else_if_block(const SymFeltRef& condition) {
  if (blocks_.empty()) return zvk_error("Cannot add else if block without starting an if block first");
  auto& top = blocks_.back();
  auto any = op_bool_or_many(top.conditions);
  if (!any) return std::unexpected(any.error());
  auto none = op_bool_not(*any);
  if (!none) return std::unexpected(none.error());
  auto branch = try_op_bool_and(*none, condition);
  if (!branch) return std::unexpected(branch.error());
  top.branch_condition = *branch;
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
  top.branch_condition = *none;
  if (auto r = resolve_current_condition(); !r) return std::unexpected(r.error());
  return true;
}

ZVKResult<SymFeltRef> VExecContext::end_if_block() {
  if (blocks_.empty()) return zvk_error("Cannot end if block without starting an if block first");
  blocks_.pop_back();
  return resolve_current_condition();
}

// ---- hashing and bits

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::hash(std::span<const SymFeltRef> values) {
  for (const auto& v : values)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  const SymFeltRef h = intern_node(SymFeltRefValue{ZVKOpType::HashNoPad, 0, {values.begin(), values.end()}});
  return std::array<SymFeltRef, 4>{element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

ZVKResult<std::array<SymFeltRef, 4>> VExecContext::hash_two_to_one(const std::array<SymFeltRef, 4>& left,
                                                                   const std::array<SymFeltRef, 4>& right) {
  std::vector<SymFeltRef> in(left.begin(), left.end());
  in.insert(in.end(), right.begin(), right.end());
  for (const auto& v : in)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  const SymFeltRef h = intern_node(SymFeltRefValue{ZVKOpType::HashTwoToOne, 0, std::move(in)});
  return std::array<SymFeltRef, 4>{element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

ZVKResult<std::vector<SymFeltRef>> VExecContext::split_bits(const SymFeltRef& value, std::size_t bit_count) {
  if (auto t = ref_op_type(value); !t) return std::unexpected(t.error());
  const SymFeltRef s = intern(ZVKOpType::SplitBits, {value, felt_const(bit_count)}, bit_count);
  std::vector<SymFeltRef> out;
  out.reserve(bit_count);
  for (std::size_t i = 0; i < bit_count; ++i) out.push_back(element_at(s, i));
  return out;
}

ZVKResult<SymFeltRef> VExecContext::sum_bits(std::span<const SymFeltRef> bits) {
  for (const auto& v : bits)
    if (auto t = ref_op_type(v); !t) return std::unexpected(t.error());
  return intern_node(SymFeltRefValue{ZVKOpType::SumBits, 0, {bits.begin(), bits.end()}});
}

std::array<SymFeltRef, 4> VExecContext::get_user_public_key_hash() {
  const SymFeltRef h = make_inline_ref(ZVKOpType::GetUserPublicKeyHash, 0);
  return {element_at(h, 0), element_at(h, 1), element_at(h, 2), element_at(h, 3)};
}

}  // namespace vynlang_core
