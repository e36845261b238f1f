#pragma once
// The symbolic field element that expression literals are stored as. Only the inline
// constant and input forms live here; the symbolic store, the operation set and the
// tracing context belong to the contract machine.

#include <cstdint>
#include <string>

#include "vyn_common/internal_error.hpp"

namespace vyn_ast {

// Operation type codes of the inline forms the syntax tree deals with.
enum class SymOpType : std::uint16_t {
  InputTarget = 0,
  Constant = 1,
  ConstantTrue = 2,
  ConstantFalse = 3,
  GetUserId = 46,
  GetContractId = 47,
  GetCheckpointId = 48,
  GetNonce = 49,
  GetUserPublicKeyHash = 50,
  U32InputTarget = 66,
  ConstantU32 = 67,
  BoolInputTarget = 74,
};

struct SymFeltRef {
  static constexpr std::uint64_t FIELD_ORDER = 0xFFFF'FFFF'0000'0001ULL;

  std::uint64_t value = 0;
  std::uint64_t tag = 0;

  static constexpr SymFeltRef inline_form(SymOpType op, std::uint64_t value) {
    return SymFeltRef{value, static_cast<std::uint64_t>(op) << 48};
  }
  // A field constant; the value is reduced into canonical form.
  static constexpr SymFeltRef felt(std::uint64_t value) {
    return inline_form(SymOpType::Constant, value >= FIELD_ORDER ? value - FIELD_ORDER : value);
  }
  static constexpr SymFeltRef u32(std::uint32_t value) {
    return inline_form(SymOpType::ConstantU32, value);
  }
  static constexpr SymFeltRef boolean(bool value) {
    return inline_form(value ? SymOpType::ConstantTrue : SymOpType::ConstantFalse, 0);
  }
  static SymFeltRef from(std::int32_t value) {
    PELKO_CHECK(value >= 0, "Negative values are not supported");
    return felt(static_cast<std::uint64_t>(value));
  }

  constexpr std::uint16_t op_code() const { return static_cast<std::uint16_t>(tag >> 48); }
  constexpr SymOpType op_type() const { return static_cast<SymOpType>(op_code()); }
  constexpr bool is_constant_type() const {
    switch (op_type()) {
      case SymOpType::Constant:
      case SymOpType::ConstantTrue:
      case SymOpType::ConstantFalse:
      case SymOpType::ConstantU32:
        return true;
      default:
        return false;
    }
  }

  friend constexpr bool operator==(const SymFeltRef&, const SymFeltRef&) = default;
};

// The debug text of an element: the literal spelling for constants and the input forms.
// Store references print as their op code and 112-bit key, since the op-type names
// belong to the contract machine.
std::string debug_string(const SymFeltRef& f);

// The text a literal of this element prints as in source.
inline std::string literal_text(const SymFeltRef& f) { return debug_string(f); }

}  // namespace vyn_ast
