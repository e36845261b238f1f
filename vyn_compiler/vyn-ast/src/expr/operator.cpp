#include "vyn_ast/expr/operator.hpp"

#include <array>

namespace vyn_ast {

namespace {

struct OpText {
  std::string_view spelling;
  std::string_view name;
};

constexpr std::array<OpText, 19> kBinary = {{
    {"+", "Add"},    {"-", "Sub"},     {"*", "Mul"},    {"/", "Div"},   {"**", "Pow"},
    {"%", "Mod"},    {">>", "BitShr"}, {"<<", "BitShl"}, {"&", "BitAnd"}, {"|", "BitOr"},
    {"^", "BitXor"}, {"&&", "And"},    {"||", "Or"},    {"==", "Eq"},   {"!=", "Neq"},
    {"<", "Lt"},     {"<=", "Lte"},    {">", "Gt"},     {">=", "Gte"},
}};

constexpr std::array<OpText, 2> kUnary = {{{"-", "Neg"}, {"!", "Not"}}};

constexpr std::array<OpText, 11> kAssignment = {{
    {"=", "Assign"},
    {"+=", "AddAssign"},
    {"-=", "SubAssign"},
    {"*=", "MulAssign"},
    {"/=", "DivAssign"},
    {"%=", "ModAssign"},
    {"&=", "BitAndAssign"},
    {"|=", "BitOrAssign"},
    {"^=", "BitXorAssign"},
    {"<<=", "BitShlAssign"},
    {">>=", "BitShrAssign"},
}};

}  // namespace

std::string_view to_string(BinaryOperator op) { return kBinary.at(static_cast<std::size_t>(op)).spelling; }
std::string_view to_string(UnaryOperator op) { return kUnary.at(static_cast<std::size_t>(op)).spelling; }
std::string_view to_string(AssignmentOperator op) {
  return kAssignment.at(static_cast<std::size_t>(op)).spelling;
}

std::string_view debug_name(BinaryOperator op) { return kBinary.at(static_cast<std::size_t>(op)).name; }
std::string_view debug_name(UnaryOperator op) { return kUnary.at(static_cast<std::size_t>(op)).name; }
std::string_view debug_name(AssignmentOperator op) {
  return kAssignment.at(static_cast<std::size_t>(op)).name;
}

}  // namespace vyn_ast
