/*
 * Lists operators as three byte-sized enums, with overloads that give each value's source spelling
 * and its variant name.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace vyn_ast {

enum class BinaryOperator : std::uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Mod,
  BitShr,
  BitShl,
  BitAnd,
  BitOr,
  BitXor,
  And,
  Or,
  Eq,
  Neq,
  Lt,
  Lte,
  Gt,
  Gte,
};

enum class UnaryOperator : std::uint8_t { Neg, Not };

// Values don't line up with BinaryOperator, so map by name: Pow has no assigning form and the
// shifts swap order, making BitShr 6 there and BitShrAssign 10 here.
enum class AssignmentOperator : std::uint8_t {
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  ModAssign,
  BitAndAssign,
  BitOrAssign,
  BitXorAssign,
  BitShlAssign,
  BitShrAssign,
};

// Source spellings (the display forms).
std::string_view to_string(BinaryOperator op);
std::string_view to_string(UnaryOperator op);
std::string_view to_string(AssignmentOperator op);

// Variant names (the debug forms).
std::string_view debug_name(BinaryOperator op);
std::string_view debug_name(UnaryOperator op);
std::string_view debug_name(AssignmentOperator op);

}  // namespace vyn_ast
