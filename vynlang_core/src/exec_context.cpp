#include "vynlang_core/exec_context.hpp"

#include "util/assert.hpp"

namespace vynlang_core {

namespace {

bool is_field_constant(ZVKOpType op) {
  return op == ZVKOpType::Constant || op == ZVKOpType::ConstantTrue ||
         op == ZVKOpType::ConstantFalse;
}

std::uint64_t field_value(const SymFeltRef& f, ZVKOpType op) {
  if (op == ZVKOpType::ConstantTrue) return 1;
  if (op == ZVKOpType::ConstantFalse) return 0;
  return f.value;
}

std::uint32_t u32_value(const SymFeltRef& f) {
  VYN_ASSERT(f.value <= 0xFFFF'FFFFull, "ConstantU32 element does not fit 32 bits");
  return static_cast<std::uint32_t>(f.value);
}

}  // namespace

ZVKOpType VExecContext::get_op_type(const SymFeltRef& element) {
  const std::uint16_t code = element.op_code();
  VYN_ASSERT(is_known_op_code(code), "unknown operation type code " + std::to_string(code));
  return static_cast<ZVKOpType>(code);
}

std::size_t VExecContext::KeyHash::operator()(const std::array<std::uint64_t, 7>& k) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t w : k) h = (h ^ w) * 0x100000001b3ull + (h >> 29);
  return static_cast<std::size_t>(h);
}

SymFeltRef VExecContext::intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs) {
  std::array<std::uint64_t, 7> key{static_cast<std::uint64_t>(op), 0, 0, 0, 0, 0, 0};
  SymNode node{op, {}, static_cast<std::uint8_t>(inputs.size())};
  std::size_t i = 0;
  for (const SymFeltRef& in : inputs) {
    node.inputs[i] = in;
    key[1 + 2 * i] = in.value;
    key[2 + 2 * i] = in.tag;
    ++i;
  }
  auto [it, inserted] = index_.try_emplace(key, nodes_.size());
  if (inserted) nodes_.push_back(node);
  // Store references keep the node index in the value word.
  return SymFeltRef{it->second, static_cast<std::uint64_t>(op) << 48};
}

const SymNode& VExecContext::node(const SymFeltRef& element) const {
  VYN_ASSERT(element.value < nodes_.size(), "element is not a stored node");
  return nodes_[element.value];
}

SymFeltRef VExecContext::op_select(const SymFeltRef& condition, const SymFeltRef& a,
                                   const SymFeltRef& b) {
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

SymFeltRef VExecContext::op_lt(const SymFeltRef& a, const SymFeltRef& b) {
  const ZVKOpType ta = get_op_type(a), tb = get_op_type(b);
  if (ta == ZVKOpType::ConstantU32 && tb == ZVKOpType::ConstantU32) {
    return SymFeltRef::felt(u32_value(a) < u32_value(b) ? 1 : 0);
  }
  if (is_field_constant(ta) && is_field_constant(tb)) {
    return SymFeltRef::felt(field_value(a, ta) < field_value(b, tb) ? 1 : 0);
  }
  return intern(ZVKOpType::Lt, {a, b});
}

SymFeltRef VExecContext::op_eq(const SymFeltRef& a, const SymFeltRef& b) {
  const ZVKOpType ta = get_op_type(a), tb = get_op_type(b);
  if (ta == ZVKOpType::ConstantU32 && tb == ZVKOpType::ConstantU32) {
    return SymFeltRef::felt(u32_value(a) == u32_value(b) ? 1 : 0);
  }
  if (is_field_constant(ta) && is_field_constant(tb)) {
    return SymFeltRef::felt(field_value(a, ta) == field_value(b, tb) ? 1 : 0);
  }
  return intern(ZVKOpType::Eq, {a, b});
}

SymFeltRef VExecContext::op_bool_and(const SymFeltRef& a, const SymFeltRef& b) {
  const ZVKOpType ta = get_op_type(a), tb = get_op_type(b);
  if (ta == ZVKOpType::ConstantU32 && tb == ZVKOpType::ConstantU32) {
    return SymFeltRef::u32(u32_value(a) != 0 && u32_value(b) != 0 ? 1 : 0);
  }
  if (is_field_constant(ta) && is_field_constant(tb)) {
    return SymFeltRef::felt(field_value(a, ta) != 0 && field_value(b, tb) != 0 ? 1 : 0);
  }
  return intern(ZVKOpType::BoolAnd, {a, b});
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

}  // namespace vynlang_core
