#pragma once
// The tracing execution context through which the compiler drives the contract operation
// set: it folds operations over constants and interns every other operation once in a
// symbolic store, and it records the assertions of the traced program.
//
// Operations returning ZVKResult stop the trace with an error value (the language server
// must survive a failed trace). The four older helpers that return a bare reference fold
// only well-formed references, which the tracer itself produces.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_ast/sym_felt.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"
#include "vynlang_core/zvk/vm/sym_felt_store.hpp"

namespace vynlang_core {

// One interned operation, in recording order.
struct SymNode {
  ZVKOpType op = ZVKOpType::Constant;
  std::vector<SymFeltRef> inputs;
  std::uint8_t input_count = 0;  // min(inputs.size(), 255)
  std::uint64_t constant = 0;
};

// An assertion of the traced program: `value` (the left side) must equal `right`.
struct RecordedAssertion {
  SymFeltRef value;
  std::string message;
  SymFeltRef right = SymFeltRef::boolean(true);
};

struct IfConditionStack {
  SymFeltRef branch_condition;
  std::vector<SymFeltRef> conditions;
};

class VExecContext {
 public:
  static constexpr std::uint8_t CONTRACT_STATE_TREE_HEIGHT = 32;

  // The op type held in the top 16 bits of the tag; an unknown code is fatal.
  static ZVKOpType get_op_type(const SymFeltRef& element);

  SymFeltRef op_select(const SymFeltRef& condition, const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_lt(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_eq(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_bool_and(const SymFeltRef& a, const SymFeltRef& b);
  // new where the open branch condition holds, old elsewhere.
  SymFeltRef cset(const SymFeltRef& old_value, const SymFeltRef& new_value);
  void assert_true(const SymFeltRef& value, std::string message);

  // Branch conditions pushed directly by the type checker, outermost first.
  void push_condition(const SymFeltRef& condition) { conditions_.push_back(condition); }
  void pop_condition() {
    if (!conditions_.empty()) conditions_.pop_back();
  }

  // ---- recorders
  ZVKResult<SymFeltRef> op_std_binary_op(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_std_binary_op_u32(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_std_unary_op(ZVKOpType op, const SymFeltRef& a);

  // ---- inputs
  SymFeltRef add_input();
  SymFeltRef add_u32_input();
  SymFeltRef add_bool_input();
  const std::vector<ZVKBuiltInDataType>& input_types() const { return input_types_; }

  // ---- casts
  ZVKResult<SymFeltRef> op_cast_u32(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_cast_felt(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_cast_bool(const SymFeltRef& a);

  // ---- boolean
  ZVKResult<SymFeltRef> op_bool_not(const SymFeltRef& a);
  ZVKResult<SymFeltRef> try_op_bool_and(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_or(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_xor(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_and_many(std::span<const SymFeltRef> values);
  ZVKResult<SymFeltRef> op_bool_or_many(std::span<const SymFeltRef> values);

  // ---- arithmetic and comparison
  ZVKResult<SymFeltRef> op_add(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_sub(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_mul(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_div(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_add(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_sub(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_mul(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_div(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_mod(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_exp(const SymFeltRef& base, const SymFeltRef& exponent);
  ZVKResult<SymFeltRef> op_u32_mod(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_exp(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> try_op_eq(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_neq(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> try_op_lt(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_lte(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_gt(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_gte(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_neg(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_u32_xor(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_or(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_and(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_shl(const SymFeltRef& value, const SymFeltRef& distance);
  ZVKResult<SymFeltRef> op_u32_shr(const SymFeltRef& value, const SymFeltRef& distance);

  // ---- assertions and conditional blocks
  ZVKResult<bool> assert_eq(const SymFeltRef& left, const SymFeltRef& right, std::string message);
  ZVKResult<SymFeltRef> start_if_block(const SymFeltRef& condition);
  ZVKResult<bool> start_else_if_block(const SymFeltRef& condition);
  ZVKResult<bool> start_else_block();
  ZVKResult<SymFeltRef> end_if_block();
  ZVKResult<SymFeltRef> resolve_current_condition();
  const SymFeltRef& current_block_condition() const { return current_condition_; }

  // ---- hashing and bits
  ZVKResult<std::array<SymFeltRef, 4>> hash(std::span<const SymFeltRef> values);
  ZVKResult<std::array<SymFeltRef, 4>> hash_two_to_one(const std::array<SymFeltRef, 4>& left,
                                                       const std::array<SymFeltRef, 4>& right);
  ZVKResult<std::vector<SymFeltRef>> split_bits(const SymFeltRef& value, std::size_t bit_count);
  ZVKResult<SymFeltRef> sum_bits(std::span<const SymFeltRef> bits);
  std::array<SymFeltRef, 4> get_user_public_key_hash();

  const std::vector<SymNode>& nodes() const { return nodes_; }
  // The stored node behind a store reference; fatal for an inline constant.
  const SymNode& node(const SymFeltRef& element) const;
  const SymFeltStore& store() const { return store_; }
  const std::vector<RecordedAssertion>& assertions() const { return assertions_; }

 private:
  // The conjunction of the conditions pushed by push_condition; false when none is open.
  bool current_condition(SymFeltRef& out);
  SymFeltRef intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs, std::uint64_t constant = 0);
  SymFeltRef intern_node(SymFeltRefValue node);
  // Element i of a multi-valued result.
  SymFeltRef element_at(const SymFeltRef& r, std::uint64_t i);
  ZVKResult<SymFeltRef> u32_or_field(ZVKOpType u32_op, ZVKOpType field_op, const SymFeltRef& a,
                                     const SymFeltRef& b);

  SymFeltStore store_;
  std::vector<SymNode> nodes_;
  std::unordered_map<SymFeltRef, std::size_t, SymFeltRefHash> node_index_;
  std::vector<SymFeltRef> conditions_;
  std::vector<RecordedAssertion> assertions_;
  std::vector<ZVKBuiltInDataType> input_types_;
  std::vector<IfConditionStack> blocks_;
  SymFeltRef current_condition_ = SymFeltRef::boolean(true);
};

}  // namespace vynlang_core
