#include "vyn_ast/sym_felt.hpp"

namespace vyn_ast {

namespace {

std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

}  // namespace

std::string debug_string(const SymFeltRef& f) {
  switch (f.op_type()) {
    case SymOpType::InputTarget:
      return "Input(" + std::to_string(f.value) + ")";
    case SymOpType::Constant:
      return std::to_string(f.value);
    case SymOpType::ConstantTrue:
      return "true";
    case SymOpType::ConstantFalse:
      return "false";
    case SymOpType::U32InputTarget:
      return std::to_string(f.value);
    case SymOpType::ConstantU32:
      return std::to_string(f.value) + "u32";
    case SymOpType::BoolInputTarget:
      return "BoolInput(" + std::to_string(f.value) + ")";
    default: {
      const unsigned __int128 key =
          (static_cast<unsigned __int128>(f.tag & 0xFFFF'FFFF'FFFFULL) << 64) | f.value;
      return "Op" + std::to_string(f.op_code()) + "(" + u128_decimal(key) + ")";
    }
  }
}

}  // namespace vyn_ast
