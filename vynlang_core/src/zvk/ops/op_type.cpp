/*
 * Describes the ZVK operation codes and evaluates operations on constants. One compile-time table,
 * indexed by code, gives each assigned op its name and result type; the list of valid codes is
 * derived from it, and the lookups for op names, op result types and code validity read it. The
 * rest is arithmetic modulo GOLDILOCKS_ORDER plus overflow-checked 32-bit powers, which the two
 * eval functions use after testing that their inputs are below that order. Nothing here holds
 * mutable state.
 */
#include "vynlang_core/zvk/ops/op_type.hpp"

#include <array>

namespace vynlang_core {

namespace {

using DT = ZVKBuiltInDataType;

struct OpInfo {
  std::string_view name;
  DT type;
};

// Indexed by code; an empty name marks an unassigned code.
constexpr std::array<OpInfo, 79> kOps = [] {
  std::array<OpInfo, 79> t{};
  // Filled first so that codes without an entry read as an empty name and DT::Unknown.
  for (auto& e : t) e = {"", DT::Unknown};
  // Writes a row at the op's own code, so the order of the calls below doesn't matter and a
  // repeated op would overwrite its row. A code of 79 or more would fall outside the array and
  // stop compilation, as this runs at compile time.
  auto set = [&](ZVKOpType op, std::string_view n, DT d) { t[static_cast<std::size_t>(op)] = {n, d}; };
  set(ZVKOpType::InputTarget, "InputTarget", DT::Target);
  set(ZVKOpType::Constant, "Constant", DT::Target);
  set(ZVKOpType::ConstantTrue, "ConstantTrue", DT::Bool);
  set(ZVKOpType::ConstantFalse, "ConstantFalse", DT::Bool);
  set(ZVKOpType::Add, "Add", DT::Target);
  set(ZVKOpType::Sub, "Sub", DT::Target);
  set(ZVKOpType::Mul, "Mul", DT::Target);
  set(ZVKOpType::Div, "Div", DT::Target);
  set(ZVKOpType::BoolNot, "BoolNot", DT::Bool);
  set(ZVKOpType::BoolAnd, "BoolAnd", DT::Bool);
  set(ZVKOpType::BoolOr, "BoolOr", DT::Bool);
  set(ZVKOpType::Xor, "Xor", DT::Bool);
  set(ZVKOpType::Nor, "Nor", DT::Bool);
  set(ZVKOpType::Eq, "Eq", DT::Bool);
  set(ZVKOpType::Lte, "Lte", DT::Bool);
  set(ZVKOpType::Gte, "Gte", DT::Bool);
  set(ZVKOpType::Gt, "Gt", DT::Bool);
  set(ZVKOpType::Lt, "Lt", DT::Bool);
  set(ZVKOpType::SplitBits, "SplitBits", DT::BoolArray);
  set(ZVKOpType::SumBits, "SumBits", DT::Target);
  set(ZVKOpType::TargetAt, "TargetAt", DT::Target);
  set(ZVKOpType::HashNoPad, "HashNoPad", DT::HashOut);
  set(ZVKOpType::HashPad, "HashPad", DT::HashOut);
  set(ZVKOpType::Select, "Select", DT::Target);
  set(ZVKOpType::Exp, "Exp", DT::Target);
  set(ZVKOpType::ExpConstantPower, "ExpConstantPower", DT::Target);
  set(ZVKOpType::ExpConstantBase, "ExpConstantBase", DT::Target);
  set(ZVKOpType::Mod, "Mod", DT::Target);
  set(ZVKOpType::ModConstantDividend, "ModConstantDividend", DT::Target);
  set(ZVKOpType::ModConstantDivisor, "ModConstantDivisor", DT::Target);
  set(ZVKOpType::DivRem4, "DivRem4", DT::TargetArray);
  set(ZVKOpType::CastU32, "CastU32", DT::U32Target);
  set(ZVKOpType::U32And, "U32And", DT::U32Target);
  set(ZVKOpType::U32AndConstant, "U32AndConstant", DT::U32Target);
  set(ZVKOpType::U32Or, "U32Or", DT::U32Target);
  set(ZVKOpType::U32OrConstant, "U32OrConstant", DT::U32Target);
  set(ZVKOpType::U32Xor, "U32Xor", DT::U32Target);
  set(ZVKOpType::U32XorConstant, "U32XorConstant", DT::U32Target);
  set(ZVKOpType::U32ShiftLeft, "U32ShiftLeft", DT::U32Target);
  set(ZVKOpType::U32ShiftLeftConstantBitDistance, "U32ShiftLeftConstantBitDistance", DT::U32Target);
  set(ZVKOpType::U32ShiftLeftConstantValue, "U32ShiftLeftConstantValue", DT::U32Target);
  set(ZVKOpType::U32ShiftRight, "U32ShiftRight", DT::U32Target);
  set(ZVKOpType::U32ShiftRightConstantBitDistance, "U32ShiftRightConstantBitDistance", DT::U32Target);
  set(ZVKOpType::U32ShiftRightConstantValue, "U32ShiftRightConstantValue", DT::U32Target);
  set(ZVKOpType::CalculateMerkleRoot, "CalculateMerkleRoot", DT::HashOut);
  set(ZVKOpType::GetUserId, "GetUserId", DT::Target);
  set(ZVKOpType::GetContractId, "GetContractId", DT::Target);
  set(ZVKOpType::GetCheckpointId, "GetCheckpointId", DT::Target);
  set(ZVKOpType::GetNonce, "GetNonce", DT::Target);
  set(ZVKOpType::GetUserPublicKeyHash, "GetUserPublicKeyHash", DT::HashOut);
  set(ZVKOpType::GetStateQueryResult, "GetStateQueryResult", DT::HashOut);
  set(ZVKOpType::GetStateQueryResultSingle, "GetStateQueryResultSingle", DT::Target);
  set(ZVKOpType::GetStateCommandResultHash, "GetStateCommandResultHash", DT::HashOut);
  set(ZVKOpType::GetStateCommandResultSingle, "GetStateCommandResultSingle", DT::Target);
  set(ZVKOpType::GetStateCommandResultArray, "GetStateCommandResultArray", DT::TargetArray);
  set(ZVKOpType::UnaryInverse, "UnaryInverse", DT::Target);
  set(ZVKOpType::UnaryNegative, "UnaryNegative", DT::Target);
  set(ZVKOpType::U32InputTarget, "U32InputTarget", DT::U32Target);
  set(ZVKOpType::ConstantU32, "ConstantU32", DT::U32Target);
  set(ZVKOpType::U32Add, "U32Add", DT::U32Target);
  set(ZVKOpType::U32Sub, "U32Sub", DT::U32Target);
  set(ZVKOpType::U32Mul, "U32Mul", DT::U32Target);
  set(ZVKOpType::U32Div, "U32Div", DT::U32Target);
  set(ZVKOpType::CastFelt, "CastFelt", DT::Target);
  set(ZVKOpType::CastBool, "CastBool", DT::Bool);
  set(ZVKOpType::BoolInputTarget, "BoolInputTarget", DT::Bool);
  set(ZVKOpType::U32Mod, "U32Mod", DT::U32Target);
  set(ZVKOpType::U32Exp, "U32Exp", DT::U32Target);
  set(ZVKOpType::Secp256k1Verify, "Secp256k1Verify", DT::Bool);
  set(ZVKOpType::HashTwoToOne, "HashTwoToOne", DT::HashOut);
  return t;
}();

// Collects, in ascending order, the codes that have a name. Naming more than 70 would write past
// the array and fail to compile; fewer would leave zeros at the end.
constexpr std::array<std::uint16_t, 70> kValidCodes = [] {
  std::array<std::uint16_t, 70> v{};
  std::size_t n = 0;
  for (std::uint16_t c = 0; c < 79; ++c)
    if (!kOps[c].name.empty()) v[n++] = c;
  return v;
}();

// Together with the fixed size, a last entry of 78 shows that exactly 70 of the 79 codes are
// assigned. Entry 39 being 40 means that one code below 40 is free. Adding an op therefore means
// updating the array size and these numbers too.
static_assert(kValidCodes[69] == 78 && kValidCodes[39] == 40);

// Accepts canonical field elements, 0 to GOLDILOCKS_ORDER - 1; larger values are refused rather
// than reduced.
ZVKResult<std::uint64_t> check_felt(std::uint64_t v) {
  if (v >= GOLDILOCKS_ORDER) return zvk_error("value " + std::to_string(v) + " is not a valid Felt");
  return v;
}

std::unexpected<ZVKError> div_by_zero() { return zvk_error("attempt to divide by zero"); }

}  // namespace

// The range test must come first, since kOps has 79 rows and code can be as large as 65535.
bool is_known_op_code(std::uint16_t code) { return code < kOps.size() && !kOps[code].name.empty(); }

std::span<const std::uint16_t> valid_op_codes() { return kValidCodes; }

// Refuses gaps in the table as well as codes past its end, so a returned value has a row with a
// name.
ZVKResult<ZVKOpType> op_type_from(std::uint16_t code) {
  if (!is_known_op_code(code)) return zvk_error("Unknown ZVKOpType: " + std::to_string(code));
  return static_cast<ZVKOpType>(code);
}

// Valid codes are 0 to 7 and 63; 8, for example, gives nullopt.
std::optional<ZVKBuiltInDataType> data_type_from(std::uint8_t code) {
  if (code <= 7 || code == 63) return static_cast<ZVKBuiltInDataType>(code);
  return std::nullopt;
}

// Defined for any value: an unassigned code has DT::Unknown in its row, and one past the end gets
// it here.
ZVKBuiltInDataType get_data_type(ZVKOpType op) {
  const auto c = static_cast<std::uint16_t>(op);
  return c < kOps.size() ? kOps[c].type : DT::Unknown;
}

std::string_view op_type_name(ZVKOpType op) {
  const auto c = static_cast<std::uint16_t>(op);
  return c < kOps.size() && !kOps[c].name.empty() ? kOps[c].name : std::string_view("Unknown");
}

std::string op_type_display(ZVKOpType op) { return "ZVKOpType::" + std::string(op_type_name(op)); }

std::string_view data_type_name(ZVKBuiltInDataType t) {
  switch (t) {
    case DT::Target: return "Target";
    case DT::Bool: return "Bool";
    case DT::U32Target: return "U32Target";
    case DT::HashOut: return "HashOut";
    case DT::HashOut160: return "HashOut160";
    case DT::TargetArray: return "TargetArray";
    case DT::BoolArray: return "BoolArray";
    case DT::U32TargetArray: return "U32TargetArray";
    case DT::Unknown: return "Unknown";
  }
  return "Unknown";
}

// The switch lists inputs, constants and a few getters. Getters of state query and command results
// take the default, and so would a newly added op until it is listed.
bool is_inline_kind(ZVKOpType op) {
  switch (op) {
    case ZVKOpType::InputTarget:
    case ZVKOpType::Constant:
    case ZVKOpType::ConstantTrue:
    case ZVKOpType::ConstantFalse:
    case ZVKOpType::GetUserId:
    case ZVKOpType::GetContractId:
    case ZVKOpType::GetCheckpointId:
    case ZVKOpType::GetNonce:
    case ZVKOpType::GetUserPublicKeyHash:
    case ZVKOpType::U32InputTarget:
    case ZVKOpType::ConstantU32:
    case ZVKOpType::BoolInputTarget:
      return true;
    default:
      return false;
  }
}

std::uint64_t felt_add(std::uint64_t a, std::uint64_t b) {
  // The sum is taken in 128 bits because two 64-bit values can pass 2^64, and the carry would be
  // lost before the reduction.
  unsigned __int128 s = static_cast<unsigned __int128>(a) + b;
  return static_cast<std::uint64_t>(s % GOLDILOCKS_ORDER);
}
// Needs both operands below the order, as it doesn't reduce them: 3 - 5 gives GOLDILOCKS_ORDER -
// 2.
std::uint64_t felt_sub(std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : GOLDILOCKS_ORDER - (b - a); }
std::uint64_t felt_mul(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) % GOLDILOCKS_ORDER);
}
// Square and multiply from the lowest exponent bit. For 3^5, e is 101 in binary: r becomes 3, base
// goes to 9 and then 81, and r ends at 243. The exponent is a plain integer and isn't reduced;
// exponent 0 gives 1, even for base 0.
std::uint64_t felt_pow(std::uint64_t a, std::uint64_t e) {
  std::uint64_t r = 1, base = a % GOLDILOCKS_ORDER;
  while (e != 0) {
    if (e & 1) r = felt_mul(r, base);
    base = felt_mul(base, base);
    e >>= 1;
  }
  return r;
}
std::optional<std::uint32_t> u32_pow(std::uint32_t a, std::uint32_t e) {
  // Exponent bits from the top, as the circuit multiplies: each partial power is a^k with
  // k <= e (or 0 or 1), so one that reaches 2^32 means the result does.
  std::uint64_t r = 1;
  for (int i = 31; i >= 0; --i) {
    // r is below 2^32 here, so its square fits in 64 bits, and the test after it restores that
    // bound before the multiplication by a. For 2^32, r goes through 2, 4, 16, 256 and 65536, and
    // the last squaring reaches 2^32, so the result is nullopt.
    r *= r;
    if (r >= (1ull << 32)) return std::nullopt;
    if ((e >> i) & 1) r *= a;
    if (r >= (1ull << 32)) return std::nullopt;
  }
  return static_cast<std::uint32_t>(r);
}

// By Fermat's little theorem, a^(p - 2) is the inverse of a modulo a prime p. Zero and multiples
// of the order have no inverse and give nullopt.
std::optional<std::uint64_t> felt_inverse(std::uint64_t a) {
  if (a % GOLDILOCKS_ORDER == 0) return std::nullopt;
  return felt_pow(a, GOLDILOCKS_ORDER - 2);
}

// Both operands must be canonical field elements whatever the op; comparisons and integer ops then
// treat them as plain 64-bit numbers. Errors come back for a non-canonical operand, a zero
// divisor, or an op that has no case here, such as Select.
ZVKResult<std::uint64_t> eval_binary_constant(ZVKOpType op, std::uint64_t a, std::uint64_t b) {
  if (auto r = check_felt(a); !r) return r;
  if (auto r = check_felt(b); !r) return r;
  switch (op) {
    case ZVKOpType::Add: return felt_add(a, b);
    case ZVKOpType::Sub: return felt_sub(a, b);
    case ZVKOpType::Mul: return felt_mul(a, b);
    case ZVKOpType::Div: {
      auto inv = felt_inverse(b);
      if (!inv) return zvk_error("Tried to invert zero");
      // Field division, not integer division: 6 / 3 is 2, but 1 / 2 is the element that gives 1
      // when doubled. U32Div below truncates instead.
      return felt_mul(a, *inv);
    }
    // Works on the lowest bit alone, so 2 counts as 0 and 3 as 1.
    case ZVKOpType::BoolAnd: return (a & 1) & (b & 1);
    case ZVKOpType::BoolOr: return (a & 1) | (b & 1);
    case ZVKOpType::Xor: return a ^ b;
    case ZVKOpType::Eq: return a == b ? 1 : 0;
    case ZVKOpType::Lte: return a <= b ? 1 : 0;
    case ZVKOpType::Gte: return a >= b ? 1 : 0;
    case ZVKOpType::Gt: return a > b ? 1 : 0;
    case ZVKOpType::Lt: return a < b ? 1 : 0;
    case ZVKOpType::Exp:
    case ZVKOpType::ExpConstantPower:
    case ZVKOpType::ExpConstantBase: return felt_pow(a, b);
    // 2^32 stands for any power of 2^32 or more: the caller refuses it as an overflow.
    case ZVKOpType::U32Exp: {
      // Tested before the casts below, which would turn 2^32 + 2 into 2.
      if (a >= (1ull << 32) || b >= (1ull << 32)) return 1ull << 32;
      const auto r = u32_pow(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
      return r ? *r : 1ull << 32;
    }
    case ZVKOpType::Mod:
      if (b == 0) return div_by_zero();
      return a % b;
    case ZVKOpType::U32And: return (a & b) & 0xFFFF'FFFFull;
    case ZVKOpType::U32Or: return (a | b) & 0xFFFF'FFFFull;
    case ZVKOpType::U32Xor: return (a ^ b) & 0xFFFF'FFFFull;
    case ZVKOpType::U32ShiftLeft:
    case ZVKOpType::U32ShiftLeftConstantBitDistance:
    case ZVKOpType::U32ShiftLeftConstantValue: return u32_shift_left(a, b);
    case ZVKOpType::U32ShiftRight:
    case ZVKOpType::U32ShiftRightConstantBitDistance:
    case ZVKOpType::U32ShiftRightConstantValue: return u32_shift_right(a, b);
    // Addition, subtraction and multiplication return the raw 64-bit result without a range test.
    // For operands below 2^32, leaving the 32-bit range shows as a value of 2^32 or more:
    // 4294967295 + 1 gives 4294967296, and 0 - 1 wraps to 2^64 - 1.
    case ZVKOpType::U32Add: return a + b;
    case ZVKOpType::U32Sub: return a - b;
    case ZVKOpType::U32Mul: return a * b;
    case ZVKOpType::U32Div:
      if (b == 0) return div_by_zero();
      return a / b;
    case ZVKOpType::U32Mod:
      if (b == 0) return div_by_zero();
      return a % b;
    default:
      return zvk_error("ZVKOpType::eval_binary_constant not implemented for " +
                       std::string(op_type_name(op)));
  }
}

ZVKResult<std::uint64_t> eval_unary_constant(ZVKOpType op, std::uint64_t a) {
  if (auto r = check_felt(a); !r) return r;
  switch (op) {
    // As the circuit reads a field element as a bool: 0 or 1, nothing else.
    case ZVKOpType::BoolNot:
      if (a > 1) return zvk_error("Invalid bool value");
      return 1 - a;
    case ZVKOpType::UnaryInverse: {
      auto inv = felt_inverse(a);
      if (!inv) return zvk_error("Tried to invert zero");
      return *inv;
    }
    // Zero is its own negative; subtracting it from the order would give the order itself, which
    // check_felt refuses.
    case ZVKOpType::UnaryNegative: return a == 0 ? 0 : GOLDILOCKS_ORDER - a;
    default:
      return zvk_error("ZVKOpType::eval_unary_constant not implemented for " +
                       std::string(op_type_name(op)));
  }
}

}  // namespace vynlang_core
