#pragma once
// The instruction set of compiled contract functions. Codes and data types travel as plain
// numbers in stored functions, so the numbering is a wire format.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vynlang_core/zvk/ops/error.hpp"

namespace vynlang_core {

enum class ZVKOpType : std::uint16_t {
  InputTarget = 0,
  Constant = 1,
  ConstantTrue = 2,
  ConstantFalse = 3,
  Add = 4,
  Sub = 5,
  Mul = 6,
  Div = 7,
  BoolNot = 8,
  BoolAnd = 9,
  BoolOr = 10,
  Xor = 11,
  Nor = 12,
  Eq = 13,
  Lte = 14,
  Gte = 15,
  Gt = 16,
  Lt = 17,
  SplitBits = 18,
  SumBits = 19,
  TargetAt = 20,
  HashNoPad = 21,
  HashPad = 22,
  Select = 23,
  Exp = 24,
  ExpConstantPower = 25,
  ExpConstantBase = 26,
  Mod = 27,
  ModConstantDividend = 28,
  ModConstantDivisor = 29,
  DivRem4 = 30,
  CastU32 = 31,
  U32And = 32,
  U32AndConstant = 33,
  U32Or = 34,
  U32OrConstant = 35,
  U32Xor = 36,
  U32XorConstant = 37,
  U32ShiftLeft = 38,
  U32ShiftLeftConstantBitDistance = 40,
  U32ShiftLeftConstantValue = 41,
  U32ShiftRight = 42,
  U32ShiftRightConstantBitDistance = 43,
  U32ShiftRightConstantValue = 44,
  CalculateMerkleRoot = 45,
  GetUserId = 46,
  GetContractId = 47,
  GetCheckpointId = 48,
  GetNonce = 49,
  GetUserPublicKeyHash = 50,
  GetStateQueryResult = 51,
  GetStateQueryResultSingle = 52,
  GetStateCommandResultHash = 53,
  GetStateCommandResultSingle = 54,
  GetStateCommandResultArray = 55,
  UnaryInverse = 64,
  UnaryNegative = 65,
  U32InputTarget = 66,
  ConstantU32 = 67,
  U32Add = 68,
  U32Sub = 69,
  U32Mul = 70,
  U32Div = 71,
  CastFelt = 72,
  CastBool = 73,
  BoolInputTarget = 74,
  U32Mod = 75,
  U32Exp = 76,
  Secp256k1Verify = 77,
  HashTwoToOne = 78,
};

enum class ZVKBuiltInDataType : std::uint8_t {
  Target = 0,
  Bool = 1,
  U32Target = 2,
  HashOut = 3,
  HashOut160 = 4,
  TargetArray = 5,
  BoolArray = 6,
  U32TargetArray = 7,
  Unknown = 63,
};

inline constexpr std::uint64_t GOLDILOCKS_ORDER = 0xFFFF'FFFF'0000'0001ULL;

// True for the seventy assigned codes.
bool is_known_op_code(std::uint16_t code);
// The valid codes in ascending order.
std::span<const std::uint16_t> valid_op_codes();

// "Unknown ZVKOpType: <code>" for an unassigned code.
ZVKResult<ZVKOpType> op_type_from(std::uint16_t code);
std::optional<ZVKBuiltInDataType> data_type_from(std::uint8_t code);

ZVKBuiltInDataType get_data_type(ZVKOpType op);
// The bare name, e.g. "U32Add"; the Display form prefixes "ZVKOpType::".
std::string_view op_type_name(ZVKOpType op);
std::string op_type_display(ZVKOpType op);
std::string_view data_type_name(ZVKBuiltInDataType t);

// Constant folding over canonical representatives; see the operation table.
ZVKResult<std::uint64_t> eval_binary_constant(ZVKOpType op, std::uint64_t a, std::uint64_t b);
ZVKResult<std::uint64_t> eval_unary_constant(ZVKOpType op, std::uint64_t a);

// Kinds carried in the reference itself, never stored as nodes.
bool is_inline_kind(ZVKOpType op);

// Field helpers on canonical representatives.
std::uint64_t felt_add(std::uint64_t a, std::uint64_t b);
std::uint64_t felt_sub(std::uint64_t a, std::uint64_t b);
std::uint64_t felt_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t felt_pow(std::uint64_t a, std::uint64_t e);
// a^e as an integer, or nullopt when it is 2^32 or more.
std::optional<std::uint32_t> u32_pow(std::uint32_t a, std::uint32_t e);
// 32-bit shifts as the circuit proves them: a distance of 32 or more gives 0.
inline std::uint64_t u32_shift_left(std::uint64_t a, std::uint64_t s) { return s < 32 ? (a << s) & 0xFFFF'FFFFull : 0; }
inline std::uint64_t u32_shift_right(std::uint64_t a, std::uint64_t s) { return s < 32 ? (a & 0xFFFF'FFFFull) >> s : 0; }
// nullopt for zero.
std::optional<std::uint64_t> felt_inverse(std::uint64_t a);

}  // namespace vynlang_core
