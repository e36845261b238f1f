/*
 * Drives SimpleZVKExecutor directly with hand-written definitions, without the compiler. Each
 * definition passed to process_var_def either appends its result to the table of its data type or
 * returns an error, and later definitions and checks name those results by typed reference. Order
 * therefore matters: inserting a definition shifts the references of the rows of that type after
 * it. A table of cases covers values, limits and exact error texts, and separate tests cover state
 * results, context values, hashing and secp256k1 verification.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "varnak2/hash/hashing.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"

using namespace vynlang_core;

namespace {

constexpr std::uint64_t P = GOLDILOCKS_ORDER;
// The low 32 bits count rows of one type only. After two u32 constants and a field constant, the
// next u32 result is U0 + 2, while the field constant is T0.
constexpr std::uint64_t T0 = 0;             // Target refs
constexpr std::uint64_t B0 = 1ull << 32;    // Bool refs
constexpr std::uint64_t U0 = 2ull << 32;    // U32Target refs
constexpr std::uint64_t H0 = 3ull << 32;    // HashOut refs
constexpr std::uint64_t TA0 = 5ull << 32;   // TargetArray refs
constexpr std::uint64_t BA0 = 6ull << 32;   // BoolArray refs

// The index stays 0 even when several definitions share a type: results are found by the order in
// which they were appended, not by this field.
ZVKIndexedVarDef def(ZVKOpType op, std::vector<std::uint64_t> in) { return {get_data_type(op), 0, op, std::move(in)}; }

// Keeps the executor next to the error, so a test can look at the tables even after a refusal.
struct Outcome {
  SimpleZVKExecutor ex;
  std::optional<std::string> error;
};

// Evaluates the definitions in order over field inputs; stops at the first refusal.
Outcome run(std::vector<std::uint64_t> inputs, const std::vector<ZVKIndexedVarDef>& defs) {
  Outcome r;
  // The word goes in as given, even at or above p, which lets cases feed unreduced inputs such as
  // P or P + 3.
  for (auto w : inputs) r.ex.inputs.push_back(Felt{w});
  for (const auto& d : defs) {
    auto ok = r.ex.process_var_def(d);
    if (!ok) {
      r.error = ok.error().message;
      break;
    }
  }
  return r;
}

using Expect = std::variant<std::uint64_t, std::string>;  // canonical value of `result`, or the refusal

// The literal picks the kind of expectation: an unsigned number means success with that value, a
// text means refusal with exactly that message. For a refusal, result is not read and is simply 0.
struct Case {
  const char* name;
  std::vector<std::uint64_t> inputs;
  std::vector<ZVKIndexedVarDef> defs;
  std::uint64_t result;  // a typed reference, read with resolve_target
  Expect expect;
};

ZVKIndexedVarDef in(std::uint64_t pos) { return def(ZVKOpType::InputTarget, {pos}); }
ZVKIndexedVarDef cst(std::uint64_t v) { return def(ZVKOpType::Constant, {v}); }
ZVKIndexedVarDef u32c(std::uint64_t v) { return def(ZVKOpType::ConstantU32, {v}); }

}  // namespace

// Most operands are references, but some are raw words: the value of a constant, an input
// position, the bit count of SplitBits, the mask of U32AndConstant. Take "split 5 into 3 bits": 5
// becomes Target 0, the split appends BoolArray 0 as [true, false, true], the constant 2 becomes
// Target 1, and TargetAt appends element 2 as Target 2, which reads as 1. The 999 in the select
// cases names a row that does not exist, so those cases pass only if the branch not chosen is left
// unresolved.
TEST(Executor, OperationTable) {
  using O = ZVKOpType;
  // Many rows sit on either side of a limit. 3^20 is 3486784401 and fits in 32 bits, 3^21 does
  // not. The bits true, false, true sum to 1 + 4 = 5, while 64 trues make 2^64 - 1, which is not
  // below p. Bit 63 of p - 1 is set, so its 64-bit split ends in 1. Shifts by 32 or more must give
  // 0, although C++ leaves such a shift of a 32-bit value undefined. For u32 operations a field
  // operand must fit in 32 bits: 2^32 - 2 is taken, p - 1 is refused.
  const std::vector<Case> cases = {
      {"eq of 0 and p", {0, P}, {in(0), in(1), def(O::Eq, {T0, T0 + 1})}, B0, 1ull},
      {"lt of p-1 and p", {P - 1, P}, {in(0), in(1), def(O::Lt, {T0, T0 + 1})}, B0, 0ull},
      {"target stays unreduced", {P + 3}, {in(0)}, T0, 3ull},
      {"u32 op of a wide field value", {(1ull << 32) + 5}, {in(0), u32c(0), def(O::U32Add, {T0, U0})}, 0, "Invalid u32 value"},
      {"u32 op of p - 1", {P - 1}, {in(0), u32c(1), def(O::U32Add, {T0, U0})}, 0, "Invalid u32 value"},
      {"u32 op of a field value below 2^32", {(1ull << 32) - 2}, {in(0), u32c(1), def(O::U32Add, {T0, U0})}, U0 + 1,
       (1ull << 32) - 1},
      {"cast u32 of a wide value", {(1ull << 32) + 5}, {in(0), def(O::CastU32, {T0})}, 0, "Invalid u32 value"},
      {"u32 sub to zero", {}, {u32c(7), u32c(7), def(O::U32Sub, {U0, U0 + 1})}, U0 + 2, 0ull},
      {"u32 sub below zero", {}, {u32c(7), u32c(8), def(O::U32Sub, {U0, U0 + 1})}, 0, "u32 sub value too low"},
      {"u32 add overflow", {}, {u32c(0xFFFFFFFF), u32c(1), def(O::U32Add, {U0, U0 + 1})}, 0, "u32 add value too large"},
      {"u32 mul overflow", {}, {u32c(65536), def(O::U32Mul, {U0, U0})}, 0, "u32 mul value too large"},
      {"u32 div by zero", {}, {u32c(5), u32c(0), def(O::U32Div, {U0, U0 + 1})}, 0, "u32 div by zero"},
      {"u32 mod by zero", {}, {u32c(5), u32c(0), def(O::U32Mod, {U0, U0 + 1})}, 0, "u32 mod by zero"},
      {"u32 constant too large", {}, {u32c(1ull << 32)}, 0, "constant u32 value too large"},
      {"shl by 31", {}, {u32c(1), u32c(31), def(O::U32ShiftLeft, {U0, U0 + 1})}, U0 + 2, 1ull << 31},
      {"shl by 32", {}, {u32c(1), u32c(32), def(O::U32ShiftLeftConstantBitDistance, {U0, U0 + 1})}, U0 + 2, 0ull},
      {"shr by 40", {}, {u32c(0xFFFFFFFF), u32c(40), def(O::U32ShiftRight, {U0, U0 + 1})}, U0 + 2, 0ull},
      {"select 0 reads the third only", {}, {cst(0), cst(9), def(O::Select, {T0, 999, T0 + 1})}, T0 + 2, 9ull},
      {"select 2 reads the second only", {}, {cst(2), cst(8), def(O::Select, {T0, T0 + 1, 999})}, T0 + 2, 8ull},
      {"select with a missing branch", {}, {cst(0), def(O::Select, {T0, T0})}, 0, "Select needs input 2 but has 2"},
      {"split 5 into 3 bits", {}, {cst(5), def(O::SplitBits, {3, T0}), cst(2), def(O::TargetAt, {BA0, T0 + 1})}, T0 + 2, 1ull},
      {"split 0 into 0 bits", {}, {cst(0), def(O::SplitBits, {0, T0})}, T0, 0ull},
      {"split 5 into 2 bits", {}, {cst(5), def(O::SplitBits, {2, T0})}, 0, "SplitBits: target bits must be less than num_bits"},
      {"split into 65 bits", {}, {cst(5), def(O::SplitBits, {65, T0})}, 0, "SplitBits: num_bits must be less than 64"},
      {"split p-1 into 64 bits", {}, {cst(P - 1), def(O::SplitBits, {64, T0}), cst(63), def(O::TargetAt, {BA0, T0 + 1})}, T0 + 2, 1ull},
      {"split needs two entries", {}, {cst(5), def(O::SplitBits, {3})}, 0, "SplitBits needs input 1 but has 1"},
      {"sum [t, f, t]", {}, {def(O::ConstantTrue, {}), def(O::ConstantFalse, {}), def(O::SumBits, {B0, B0 + 1, B0})}, T0, 5ull},
      {"sum of nothing", {}, {def(O::SumBits, {})}, T0, 0ull},
      {"sum of 64 trues", {}, {def(O::ConstantTrue, {}), def(O::SumBits, std::vector<std::uint64_t>(64, B0))}, 0,
       "SumBits: sum must be less than field order"},
      {"sum of 65 entries", {}, {def(O::ConstantFalse, {}), def(O::SumBits, std::vector<std::uint64_t>(65, B0))}, 0,
       "Sumbits: can only sum at most 64 bits"},
      {"divrem4 of 11: quotient", {}, {cst(11), def(O::DivRem4, {T0}), cst(0), def(O::TargetAt, {TA0, T0 + 1})}, T0 + 2, 2ull},
      {"divrem4 of 11: remainder", {}, {cst(11), def(O::DivRem4, {T0}), cst(1), def(O::TargetAt, {TA0, T0 + 1})}, T0 + 2, 3ull},
      {"mod by zero", {}, {cst(10), cst(0), def(O::Mod, {T0, T0 + 1})}, 0, "Mod by zero"},
      {"mod of references", {}, {cst(10), cst(3), def(O::ModConstantDivisor, {T0, T0 + 1})}, T0 + 2, 1ull},
      {"div by zero", {}, {cst(10), cst(P), def(O::Div, {T0, T0 + 1})}, 0, "Tried to invert zero"},
      {"inverse of zero", {}, {cst(0), def(O::UnaryInverse, {T0})}, 0, "Cannot inverse zero"},
      {"negative of zero", {}, {cst(0), def(O::UnaryNegative, {T0})}, T0 + 1, 0ull},
      {"negative of one", {}, {cst(1), def(O::UnaryNegative, {T0})}, T0 + 1, P - 1},
      {"0 to the 0", {}, {cst(0), def(O::Exp, {T0, T0})}, T0 + 1, 1ull},
      {"exp constant power", {}, {cst(3), u32c(4), def(O::ExpConstantPower, {T0, U0})}, T0 + 1, 81ull},
      {"exp constant base", {}, {u32c(2), cst(10), def(O::ExpConstantBase, {U0, T0})}, T0 + 1, 1024ull},
      {"u32 exp 2^31", {}, {cst(2), cst(31), def(O::U32Exp, {T0, T0 + 1})}, U0, 1ull << 31},
      {"u32 exp 2^32", {}, {cst(2), cst(32), def(O::U32Exp, {T0, T0 + 1})}, 0, "u32 exp value too large"},
      // 2^64 and 2^192 are 2^32 - 1 and 1 modulo p: still overflows.
      {"u32 exp 2^64", {}, {u32c(2), u32c(64), def(O::U32Exp, {U0, U0 + 1})}, 0, "u32 exp value too large"},
      {"u32 exp 2^192", {}, {u32c(2), u32c(192), def(O::U32Exp, {U0, U0 + 1})}, 0, "u32 exp value too large"},
      {"u32 exp 3^20", {}, {u32c(3), u32c(20), def(O::U32Exp, {U0, U0 + 1})}, U0 + 2, 3486784401ull},
      {"u32 exp 3^21", {}, {u32c(3), u32c(21), def(O::U32Exp, {U0, U0 + 1})}, 0, "u32 exp value too large"},
      {"u32 exp 65535^2", {}, {u32c(65535), u32c(2), def(O::U32Exp, {U0, U0 + 1})}, U0 + 2, 4294836225ull},
      {"u32 exp 1^(2^32-1)", {}, {u32c(1), u32c(0xFFFFFFFF), def(O::U32Exp, {U0, U0 + 1})}, U0 + 2, 1ull},
      {"u32 exp 0^0", {}, {u32c(0), def(O::U32Exp, {U0, U0})}, U0 + 1, 1ull},
      {"u32 exp of a wide exponent", {}, {cst(1), cst(1ull << 32), def(O::U32Exp, {T0, T0 + 1})}, 0, "Invalid u32 value"},
      {"u32 and with a literal", {}, {u32c(0xF0F0), def(O::U32AndConstant, {U0, 0xFF})}, U0 + 1, 0xF0ull},
      {"hash position 4", {}, {def(O::GetUserPublicKeyHash, {}), cst(4), def(O::TargetAt, {H0, T0})}, 0, "Invalid index in hash"},
      {"hash row past the table", {}, {cst(0), def(O::TargetAt, {H0 + 1, T0})}, 0, "Invalid hash index"},
      {"target as array", {}, {cst(0), def(O::TargetAt, {T0, T0})}, 0, "Invalid data type for target array"},
      // The circuit fixes the position when it is built: only a Constant target can be one.
      {"position of a bool", {}, {cst(11), def(O::DivRem4, {T0}), def(O::ConstantTrue, {}), def(O::TargetAt, {TA0, B0})}, 0,
       "element index: no Constant recorded at position 0"},
      {"position of an input", {1}, {cst(11), def(O::DivRem4, {T0}), in(0), def(O::TargetAt, {TA0, T0 + 1})}, 0,
       "element index: no Constant recorded at position 1"},
      {"array position past its end", {}, {cst(10), def(O::DivRem4, {T0}), cst(2), def(O::TargetAt, {TA0, T0 + 1})}, 0,
       "Invalid index in target array"},
      {"input position = count", {1, 2}, {in(2)}, 0, "Invalid input index"},
      {"u32 input of 2^32", {0, 0, 0, 1ull << 32}, {def(O::U32InputTarget, {3})}, 0, "Invalid u32 input[3]"},
      {"bool input of 2", {2}, {def(O::BoolInputTarget, {0})}, 0, "Invalid bool input[0]"},
      {"bool value of 2", {}, {cst(2), def(O::BoolNot, {T0})}, 0, "Invalid bool value"},
      {"cast bool of u32 1", {}, {u32c(1), def(O::CastBool, {U0})}, B0, 1ull},
      {"cast felt of a hash", {}, {def(O::GetUserPublicKeyHash, {}), def(O::CastFelt, {H0})}, 0, "Invalid data type for Target"},
      {"cast felt reduces", {P + 1}, {in(0), def(O::CastFelt, {T0})}, T0 + 1, 1ull},
      {"bool and/or take booleans", {}, {def(O::ConstantTrue, {}), def(O::ConstantFalse, {}), def(O::Nor, {B0 + 1, B0 + 1})}, B0 + 2, 1ull},
      {"target ref past the table", {}, {def(O::Add, {T0, T0})}, 0, "Invalid target index"},
      {"bool ref past the table", {}, {def(O::BoolNot, {B0 + 7})}, 0, "Invalid bool index"},
      {"u32 ref past the table", {}, {def(O::U32And, {U0, U0})}, 0, "Invalid u32 index"},
      {"unknown data type", {}, {def(O::Add, {9ull << 32, 0})}, 0, "Invalid data type for target"},
      {"u32 of a hash", {}, {def(O::GetUserPublicKeyHash, {}), def(O::U32Xor, {H0, H0})}, 0, "Invalid data type for U32Target"},
      {"short operands", {}, {cst(1), def(O::Add, {T0})}, 0, "Add needs input 1 but has 1"},
      {"constant without its word", {}, {def(O::Constant, {})}, 0, "Constant needs input 0 but has 0"},
      {"hash pad", {}, {def(O::HashPad, {})}, 0, "not implemented"},
      {"merkle root", {}, {def(O::CalculateMerkleRoot, {})}, 0, "not implemented"},
      {"state query", {}, {def(O::GetStateQueryResult, {})}, 0, "not implemented: deprecated"},
      {"state query single", {}, {def(O::GetStateQueryResultSingle, {})}, 0, "not implemented: deprecated"},
      {"two-to-one of 7", {}, {cst(1), def(O::HashTwoToOne, std::vector<std::uint64_t>(7, T0))}, 0,
       "HashTwoToOne requires exactly 8 inputs"},
      {"secp of 35", {}, {cst(1), def(O::Secp256k1Verify, std::vector<std::uint64_t>(35, T0))}, 0,
       "Secp256k1Verify input length must be 36"},
      {"unassigned code", {}, {def(static_cast<O>(39), {})}, 0, "Unknown ZVKOpType: 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.inputs, c.defs);
    if (const auto* msg = std::get_if<std::string>(&c.expect)) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(*r.error, *msg);
    } else {
      ASSERT_FALSE(r.error.has_value()) << *r.error;
      // resolve_target turns bool and u32 rows into field elements too, so one comparison serves
      // all three result types.
      auto v = r.ex.resolve_target(c.result);
      ASSERT_TRUE(v.has_value()) << v.error().message;
      // Compares the reduced value: the input P + 3 is expected to read as 3.
      EXPECT_EQ(v->to_canonical_u64(), std::get<std::uint64_t>(c.expect));
    }
  }
}

TEST(Executor, StateResultKindsBelongToTheCall) {
  for (auto op : {ZVKOpType::GetStateCommandResultHash, ZVKOpType::GetStateCommandResultSingle,
                  ZVKOpType::GetStateCommandResultArray}) {
    // The operand is irrelevant: these kinds are refused by their operation alone, so a caller has
    // to supply such results itself, outside process_var_def.
    auto r = run({}, {def(op, {0})});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, "internal error: entered unreachable code");
  }
}

TEST(Executor, RefusalAppendsNothing) {
  auto r = run({}, {u32c(7), u32c(8), def(ZVKOpType::U32Sub, {U0, U0 + 1})});
  ASSERT_TRUE(r.error.has_value());
  // Only the two constants 7 and 8 are there. A row left behind by the failed subtraction would
  // shift the references of later u32 results.
  EXPECT_EQ(r.ex.u32s.size(), 2u);
  EXPECT_TRUE(r.ex.targets.empty());
}

TEST(Executor, SplitBits) {
  // 5 is 1 + 4, so bits 0 and 2 are set; a width of 0 gives an empty list and 64 covers the whole
  // word.
  EXPECT_EQ(split_bits(5, 3), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(split_bits(0, 0).empty());
  EXPECT_EQ(split_bits(~0ull, 64), std::vector<bool>(64, true));
}

TEST(Executor, ContextValuesAndHashes) {
  SimpleZVKExecutor ex;
  ex.user_id = Felt{11};
  ex.contract_id = Felt{12};
  ex.checkpoint_id = Felt{13};
  ex.nonce = Felt{14};
  ex.user_public_key_hash.elements = {Felt{1}, Felt{2}, Felt{3}, Felt{4}};
  using O = ZVKOpType;
  // The loop order fixes the rows used below: the first four results become Targets 0 to 3, and
  // the key hash goes to HashOut 0 without taking a Target row.
  for (auto op : {O::GetUserId, O::GetContractId, O::GetCheckpointId, O::GetNonce, O::GetUserPublicKeyHash})
    ASSERT_TRUE(ex.process_var_def(def(op, {0})).has_value());
  EXPECT_EQ(ex.targets, (std::vector<Felt>{Felt{11}, Felt{12}, Felt{13}, Felt{14}}));
  // The sponge over eight elements is the two-to-one compression of its halves.
  std::vector<std::uint64_t> eight;
  // The operands resolve to 11, 12, 13, 14 and then 14, 13, 12, 11. The halves differ, so swapping
  // left and right in one of the two hashes would show.
  for (std::uint64_t k = 0; k < 4; ++k) eight.push_back(T0 + k);
  for (std::uint64_t k = 0; k < 4; ++k) eight.push_back(T0 + 3 - k);
  ASSERT_TRUE(ex.process_var_def(def(O::HashNoPad, eight)).has_value());
  ASSERT_TRUE(ex.process_var_def(def(O::HashTwoToOne, eight)).has_value());
  ASSERT_TRUE(ex.process_var_def(def(O::HashNoPad, {})).has_value());
  ASSERT_EQ(ex.hashes.size(), 4u);
  // Row 0 is the key hash, rows 1 and 2 are the two ways of hashing the same eight elements, and
  // row 3 is the hash of no input.
  EXPECT_EQ(ex.hashes[1], ex.hashes[2]);
  EXPECT_EQ(ex.hashes[3], varnak2::HashOut{});
  // Without this check, the equality of rows 1 and 2 would also hold if both hashes had stayed at
  // their default.
  EXPECT_NE(ex.hashes[1], varnak2::HashOut{});
  ASSERT_TRUE(ex.process_var_def(cst(3)).has_value());
  // The constant 3 landed in Target 4, after the four context values, and it is this reference
  // that selects the element.
  EXPECT_EQ(ex.resolve_target_array_ref(H0, T0 + 4).value(), Felt{4});  // element 3 of the key hash
}

namespace {

namespace secp = vyn_crypto::signature::secp256k1;

// Eight limbs of 32 bits, least significant first, from 32 big-endian bytes.
void push_limbs(std::vector<std::uint64_t>& out, const std::uint8_t* be) {
  for (std::size_t l = 0; l < 8; ++l) {
    // Limb 0 starts at byte 28 and covers bytes 28 to 31; limb 7 starts at byte 0.
    const std::uint8_t* p = be + 32 - 4 * (l + 1);
    out.push_back((std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3]);
  }
}

std::vector<std::uint64_t> secp_values(const secp::UncompressedKey& key, const secp::CompactSignature& sig,
                                       const secp::Bytes32& msg) {
  // The 36 operands are, in order, x of the key (0 to 7), y (8 to 15), r (16 to 23), s (24 to 31)
  // and the message (32 to 35). The refusal cases below overwrite words by these positions.
  std::vector<std::uint64_t> v;
  // The uncompressed key starts with a one-byte prefix, so x begins at byte 1 and y at byte 33.
  push_limbs(v, key.data() + 1);
  push_limbs(v, key.data() + 33);
  push_limbs(v, sig.data());
  push_limbs(v, sig.data() + 32);
  for (std::size_t e = 0; e < 4; ++e) {  // element 32 is the least significant word
    std::uint64_t w = 0;
    // Here the words are 64 bits wide: e = 0 reads message bytes 24 to 31 and e = 3 reads bytes 0
    // to 7, each word with its highest byte first.
    for (std::size_t b = 0; b < 8; ++b) w = (w << 8) | msg[8 * (3 - e) + b];
    v.push_back(w);
  }
  return v;
}

// Evaluates Secp256k1Verify over constant operands.
Outcome verify(const std::vector<std::uint64_t>& values) {
  std::vector<ZVKIndexedVarDef> defs;
  std::vector<std::uint64_t> refs;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Constants are the only Target results here, so constant k is Target k and its reference can
    // be computed in advance.
    defs.push_back(cst(values[k]));
    refs.push_back(T0 + k);
  }
  defs.push_back(def(ZVKOpType::Secp256k1Verify, refs));
  return run({}, defs);
}

// n - s for a big-endian s.
secp::CompactSignature high_s(secp::CompactSignature sig) {
  static constexpr std::uint8_t N[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // Subtracts byte by byte from the least significant end. For example, 0x41 - 0x50 is -15, so
    // the byte becomes 241 and 1 is borrowed from the next. With s between 1 and n - 1, no borrow
    // is left at the end.
    int d = N[i] - sig[32 + i] - borrow;
    borrow = d < 0;
    sig[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return sig;
}

}  // namespace

TEST(Executor, Secp256k1Verify) {
  secp::Bytes32 secret{};
  secret[31] = 0x2a;
  secret[5] = 0x77;
  secp::Bytes32 msg{};
  // The largest byte is 0x10 + 93 = 0x6d, far below the leading 0xff of p, so each 64-bit word of
  // the message is its own canonical field value.
  for (std::size_t i = 0; i < 32; ++i) msg[i] = static_cast<std::uint8_t>(0x10 + 3 * i);  // every word below p
  secp::Bytes32 other = msg;
  // One flipped bit gives a well-formed message that was not signed, which must produce false and
  // not an error.
  other[31] ^= 1;
  const auto key = secp::decompress_public_key(secp::public_key_from_secret(secret).value()).value();
  const auto sig = secp::sign_ecdsa(msg, secret).value();

  auto good = secp_values(key, sig, msg);
  auto expect_bool = [](const Outcome& r, bool want) {
    // The ASSERT leaves only this lambda, so the test goes on to its next check after a failure;
    // it also keeps bools.back() from running when verification was refused.
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.ex.bools.back(), want ? 1 : 0);
  };
  expect_bool(verify(good), true);
  expect_bool(verify(secp_values(key, sig, other)), false);
  // The pair (r, n - s) satisfies the same ECDSA equation as (r, s), so the false comes from the
  // low-s rule and not from broken arithmetic.
  expect_bool(verify(secp_values(key, high_s(sig), msg)), false);  // only low s verifies

  // Takes the operands by value, so each case changes one word of its own copy and good stays
  // intact.
  auto refused = [](std::vector<std::uint64_t> v, std::size_t at, std::uint64_t word, const char* message) {
    v[at] = word;
    auto r = verify(v);
    ASSERT_TRUE(r.error.has_value()) << message;
    EXPECT_EQ(*r.error, message);
  };
  // 2^32 is the smallest word that is not a 32-bit limb. Positions 3 and 12 lie in x and y of the
  // key and share one message; position 20 lies in r.
  refused(good, 3, 1ull << 32, "secp pk.x must be [u32; 16]");
  refused(good, 12, 1ull << 32, "secp pk.x must be [u32; 16]");
  refused(good, 20, 1ull << 32, "secp signature must be [u32; 16]");
  // Changing the lowest bit of x while keeping y gives a point that is not on the curve, so the
  // limbs pass the range check and the key itself is refused.
  refused(good, 0, good[0] ^ 1, "secp pk must be valid");
  // A limb of 2^32 - 1 is a valid limb: here it only moves the key off the curve.
  refused(good, 0, 0xFFFFFFFF, "secp pk must be valid");
  auto zero_r = good;
  std::fill(zero_r.begin() + 16, zero_r.begin() + 24, 0);
  // The limbs are already zero; writing 0 at position 16 again only satisfies the helper's
  // signature.
  refused(zero_r, 16, 0, "secp signature must be valid");
  auto zero_s = good;
  std::fill(zero_s.begin() + 24, zero_s.begin() + 32, 0);
  refused(zero_s, 24, 0, "secp signature must be valid");
  // r = n: the group order, limbs least significant first.
  const std::vector<std::uint64_t> n_limbs = {0xD0364141, 0xBFD25E8C, 0xAF48A03B, 0xBAAEDCE6,
                                              0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  auto r_is_n = good;
  std::copy(n_limbs.begin(), n_limbs.end(), r_is_n.begin() + 16);
  // r must lie between 1 and n - 1, so n itself is the first value refused above the range.
  refused(r_is_n, 16, n_limbs[0], "secp signature must be valid");
  // s = n - 1 is in range (and high): false, not a refusal.
  auto s_max = good;
  std::copy(n_limbs.begin(), n_limbs.end(), s_max.begin() + 24);
  // Position 24 is the least significant limb of s. It is not zero, so subtracting 1 from it needs
  // no borrow from the next limb and gives exactly n - 1.
  s_max[24] -= 1;
  expect_bool(verify(s_max), false);
}
