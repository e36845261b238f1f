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

namespace vynlang_core {

using vyn_ast::SymFeltRef;

// Operation types of the contract machine that the compiler reads or creates.
enum class ZVKOpType : std::uint16_t {
  InputTarget = 0,
  Constant = 1,
  ConstantTrue = 2,
  ConstantFalse = 3,
  BoolAnd = 9,
  Eq = 13,
  Lt = 17,
  Select = 23,
  GetUserId = 46,
  GetContractId = 47,
  GetCheckpointId = 48,
  GetNonce = 49,
  GetUserPublicKeyHash = 50,
  U32InputTarget = 66,
  ConstantU32 = 67,
  BoolInputTarget = 74,
};

bool is_known_op_code(std::uint16_t code);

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
