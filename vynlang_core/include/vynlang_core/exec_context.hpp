#pragma once
// The tracing execution context through which the compiler drives the contract operation
// set: it folds operations over constants and interns every other operation once in a
// symbolic store, and it records the assertions of the traced program.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_ast/sym_felt.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"

namespace vynlang_core {

using vyn_ast::SymFeltRef;

// ZVKOpType and is_known_op_code come from the operation set.

// One interned operation of the symbolic store.
struct SymNode {
  ZVKOpType op = ZVKOpType::Constant;
  std::array<SymFeltRef, 3> inputs{};
  std::uint8_t input_count = 0;
};

// An assertion of the traced program: `value` must equal the constant true.
struct RecordedAssertion {
  SymFeltRef value;
  std::string message;
};

class VExecContext {
 public:
  // The op type held in the top 16 bits of the tag; an unknown code is fatal.
  static ZVKOpType get_op_type(const SymFeltRef& element);

  SymFeltRef op_select(const SymFeltRef& condition, const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_lt(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_eq(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_bool_and(const SymFeltRef& a, const SymFeltRef& b);
  // new where the open branch condition holds, old elsewhere.
  SymFeltRef cset(const SymFeltRef& old_value, const SymFeltRef& new_value);
  void assert_true(const SymFeltRef& value, std::string message);

  // Branch conditions of the open if / else-if / else blocks, outermost first.
  void push_condition(const SymFeltRef& condition) { conditions_.push_back(condition); }
  void pop_condition() {
    if (!conditions_.empty()) conditions_.pop_back();
  }

  const std::vector<SymNode>& nodes() const { return nodes_; }
  // The stored node behind a store reference; fatal for an inline constant.
  const SymNode& node(const SymFeltRef& element) const;
  const std::vector<RecordedAssertion>& assertions() const { return assertions_; }

 private:
  // The conjunction of the open branch conditions; false when none is open.
  bool current_condition(SymFeltRef& out);
  SymFeltRef intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs);

  struct KeyHash {
    std::size_t operator()(const std::array<std::uint64_t, 7>& k) const noexcept;
  };

  std::vector<SymNode> nodes_;
  std::unordered_map<std::array<std::uint64_t, 7>, std::uint64_t, KeyHash> index_;
  std::vector<SymFeltRef> conditions_;
  std::vector<RecordedAssertion> assertions_;
};

}  // namespace vynlang_core
