/*
 * Checks constant folding, the numeric codes of operations and data types, and the JSON and CBOR
 * forms of the records built from them. Folding runs from tables, one for values and one for
 * refusals, and a refusal must match its message word for word. The record tests write a value out
 * and read it back; JSON and CBOR input go through the same reader functions, so both follow one
 * set of rules on members. The last tests drop below the records to the CBOR decoder itself, with
 * damaged bytes first and then well-formed ones.
 */
#include <gtest/gtest.h>

#include "vynlang_core/zvk/ops/records.hpp"

using namespace vynlang_core;

namespace {
constexpr std::uint64_t P = GOLDILOCKS_ORDER;

std::uint64_t fold2(ZVKOpType op, std::uint64_t a, std::uint64_t b) {
  auto r = eval_binary_constant(op, a, b);
  // The streamed message is evaluated only when the check fails, so error() is not read from a
  // successful fold. After a failure the helper returns 0 and the table loop goes on to its next
  // case.
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.value_or(0);
}
}  // namespace

TEST(OpType, ConversionRefusesUnassignedCodes) {
  // These codes sit at the edges of the gaps: 39 lies between two assigned codes, 56 and 63 bound
  // the run after 55, and 79 is one past the last.
  for (std::uint16_t c : {39, 56, 63, 79}) {
    auto r = op_type_from(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Unknown ZVKOpType: " + std::to_string(c));
  }
  for (std::uint16_t c : {38, 40, 55, 64, 78}) EXPECT_TRUE(op_type_from(c).has_value()) << c;
  // The assigned codes are 0 to 38, 40 to 55 and 64 to 78, which gives 39 + 16 + 15 = 70. Adding
  // an operation changes this number and the list expected by the record reader test.
  EXPECT_EQ(valid_op_codes().size(), 70u);
  EXPECT_EQ(op_type_display(ZVKOpType::U32Add), "ZVKOpType::U32Add");
  EXPECT_EQ(get_data_type(ZVKOpType::DivRem4), ZVKBuiltInDataType::TargetArray);
  EXPECT_EQ(get_data_type(ZVKOpType::SplitBits), ZVKBuiltInDataType::BoolArray);
}

TEST(OpType, FoldingTable) {
  struct Case { ZVKOpType op; std::uint64_t a, b, want; };
  // Field operations wrap modulo P, so P - 1 acts as -1 and its square is 1. U32Sub wraps at 64
  // bits instead: 3 - 5 gives 2^64 - 2, which is neither reduced modulo P nor cut to 32 bits.
  // Shifts by 32 or 64 must give 0, although a C++ shift of a 64-bit value by 64 is undefined. For
  // the boolean operations 2 does not count as true: BoolOr of 2 and 2 is 0.
  const Case cases[] = {
      {ZVKOpType::Add, P - 1, 1, 0},
      {ZVKOpType::Sub, 0, 1, P - 1},
      {ZVKOpType::Mul, P - 1, P - 1, 1},
      {ZVKOpType::Exp, 0, 0, 1},
      {ZVKOpType::U32Exp, 2, 31, 1ull << 31},
      // Any power of 2^32 or more stands as 2^32 (2^64 is 2^32 - 1 modulo p).
      {ZVKOpType::U32Exp, 2, 40, 1ull << 32},
      {ZVKOpType::U32Exp, 2, 64, 1ull << 32},
      {ZVKOpType::U32Sub, 3, 5, ~0ull - 1},
      {ZVKOpType::U32ShiftLeft, 1, 32, 0},
      {ZVKOpType::U32ShiftLeft, 1, 64, 0},
      {ZVKOpType::U32ShiftRight, 0xFFFFFFFFu, 64, 0},
      {ZVKOpType::BoolAnd, 2, 3, 0},
      {ZVKOpType::BoolOr, 2, 2, 0},
      {ZVKOpType::Xor, 2, 3, 1},
      {ZVKOpType::Div, 6, 3, 2},
      {ZVKOpType::Lte, 5, 5, 1},
      {ZVKOpType::U32ShiftRightConstantValue, 0x80000000u, 31, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(fold2(c.op, c.a, c.b), c.want) << op_type_name(c.op);
}

TEST(OpType, FoldingErrors) {
  struct Case { ZVKOpType op; std::uint64_t a, b; std::string msg; };
  // P itself is the smallest value outside the field, and it is refused on either side of an Add.
  // Field Div by zero reports a failed inversion, while the integer divisions and Mod report a
  // division by zero.
  const Case cases[] = {
      {ZVKOpType::Nor, 1, 1, "ZVKOpType::eval_binary_constant not implemented for Nor"},
      {ZVKOpType::Add, P, 1, "value 18446744069414584321 is not a valid Felt"},
      {ZVKOpType::Add, 1, P, "value 18446744069414584321 is not a valid Felt"},
      {ZVKOpType::Div, 1, 0, "Tried to invert zero"},
      {ZVKOpType::Mod, 1, 0, "attempt to divide by zero"},
      {ZVKOpType::U32Div, 1, 0, "attempt to divide by zero"},
      {ZVKOpType::U32Mod, 1, 0, "attempt to divide by zero"},
  };
  for (const auto& c : cases) {
    auto r = eval_binary_constant(c.op, c.a, c.b);
    // Stops the test here on an unexpected success, before error() is read from a result that
    // holds a value.
    ASSERT_FALSE(r.has_value()) << op_type_name(c.op);
    EXPECT_EQ(r.error().message, c.msg);
  }
  // `!` of a field element folds as the circuit and the machine read it: 0 or 1 only.
  EXPECT_EQ(eval_unary_constant(ZVKOpType::BoolNot, 0).value(), 1u);
  EXPECT_EQ(eval_unary_constant(ZVKOpType::BoolNot, 1).value(), 0u);
  EXPECT_EQ(eval_unary_constant(ZVKOpType::BoolNot, 5).error().message, "Invalid bool value");
  EXPECT_EQ(eval_unary_constant(ZVKOpType::BoolNot, P - 1).error().message, "Invalid bool value");
  // Zero negates to 0 and not to P - 0 = P, which would lie outside the field.
  EXPECT_EQ(eval_unary_constant(ZVKOpType::UnaryNegative, 0).value(), 0u);
  EXPECT_EQ(eval_unary_constant(ZVKOpType::UnaryNegative, 1).value(), P - 1);
  EXPECT_EQ(eval_unary_constant(ZVKOpType::UnaryInverse, 0).error().message, "Tried to invert zero");
  // The inverse of 7 is checked by multiplying back to 1, so no literal inverse is needed.
  EXPECT_EQ(felt_mul(eval_unary_constant(ZVKOpType::UnaryInverse, 7).value(), 7), 1u);
  EXPECT_EQ(eval_unary_constant(ZVKOpType::Add, 1).error().message,
            "ZVKOpType::eval_unary_constant not implemented for Add");
}

TEST(Records, ReadersCheckCodesAndMembers) {
  using nlohmann::ordered_json;
  auto op = read_op_type(SerdeValue(ordered_json(56)));
  ASSERT_FALSE(op.has_value());
  // The list of accepted codes is pinned at both ends; the tail shows the jumps from 38 to 40 and
  // from 55 to 64.
  EXPECT_TRUE(op.error().message.starts_with("invalid value: 56, expected one of: 0, 1, 2,"));
  EXPECT_TRUE(op.error().message.ends_with("38, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 64, 65, "
                                           "66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78"));
  EXPECT_EQ(read_data_type(SerdeValue(ordered_json(8))).error().message,
            "invalid value: 8, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 63");
  // Code 63 stands apart from the run 0 to 7 yet is a valid data type, so a plain upper bound
  // would not do as a check.
  EXPECT_EQ(read_data_type(SerdeValue(ordered_json(63))).value(), ZVKBuiltInDataType::Unknown);

  // The inputs are 2 * 2^32 = 8589934592 and the next integer, both too wide for 32 bits, so a
  // narrowing writer would show up in the text.
  const ZVKIndexedVarDef d{ZVKBuiltInDataType::U32Target, 3, ZVKOpType::U32Add, {1ull << 33, (2ull << 32) + 1}};
  EXPECT_EQ(to_json(d).dump(), R"({"data_type":2,"index":3,"op_type":68,"inputs":[8589934592,8589934593]})");
  // Member order does not matter to the reader, and an unknown member is skipped together with its
  // nested value.
  auto reordered = ordered_json::parse(R"({"inputs":[8589934592,8589934593],"extra":[1,{"x":2}],"op_type":68,"index":3,"data_type":2})");
  EXPECT_EQ(read_var_def(SerdeValue(reordered)).value(), d);
  reordered.erase("op_type");
  EXPECT_EQ(read_var_def(SerdeValue(reordered)).error().message, "missing field `op_type`");
  EXPECT_EQ(read_var_def(SerdeValue(ordered_json::array())).error().message,
            "invalid type: sequence, expected struct ZVKIndexedVarDef");

  // CBOR: shortest integers, text keys; byte-string keys read back too.
  auto bytes = to_cbor(to_json(d));
  // 0xa4 is a CBOR map header with a count of four, one entry for each member of the record.
  EXPECT_EQ(bytes[0], 0xa4);
  EXPECT_EQ((read_from_cbor<ZVKIndexedVarDef>(bytes, read_var_def).value()), d);
  const ZVKAssertEqInfoIndexed a{1, 1ull << 32, "bad"};
  auto ab = to_cbor(to_json(a));
  EXPECT_EQ((read_from_cbor<ZVKAssertEqInfoIndexed>(ab, read_assert_eq).value()), a);
  // {h'6c656674': 1, "right": 2, 7: 0, "message": "m"}
  const std::vector<std::uint8_t> byte_keys = {0xa4, 0x44, 'l', 'e', 'f', 't', 0x01, 0x65, 'r', 'i', 'g', 'h', 't', 0x02,
                                               0x07, 0x00, 0x67, 'm', 'e', 's', 's', 'a', 'g', 'e', 0x61, 'm'};
  // The integer key 7 matches no member and its entry is skipped. The outer parentheses are needed
  // because the preprocessor would split the macro arguments at the commas inside the braces.
  EXPECT_EQ((read_from_cbor<ZVKAssertEqInfoIndexed>(byte_keys, read_assert_eq).value()),
            (ZVKAssertEqInfoIndexed{1, 2, "m"}));
}

TEST(Cbor, ReaderRefusesDamagedInput) {
  using B = std::vector<std::uint8_t>;
  struct Case { B bytes; std::string fragment; };
  // Declared lengths are compared with the bytes left, so a header claiming 2^64 - 1 elements
  // fails at once. That is also why 0x82 0x01, an array of two with one byte left, reports the
  // length, while the indefinite array 0x9f 0x01 simply runs out of input. In the chunk case a
  // text chunk stands inside a byte string.
  const Case cases[] = {
      {{}, "unexpected end of input"},
      {{0x01, 0x02}, "trailing bytes"},
      {{0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "exceeds the remaining input"},
      {{0xbb, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01}, "exceeds the remaining input"},
      {{0x5a, 0x7f, 0xff, 0xff, 0xff, 0x00}, "exceeds the remaining input"},
      {{0x1c}, "reserved additional information"},
      {{0x1f}, "invalid indefinite length"},
      {{0xff}, "unexpected break"},
      {{0x9f, 0x01}, "unexpected end of input"},
      {{0x5f, 0x61, 0x61, 0xff}, "invalid chunk"},
      {{0x82, 0x01}, "exceeds the remaining input"},
  };
  for (const auto& c : cases) {
    auto r = cbor::decode_one(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << c.fragment << " / " << r.error().message;
  }
  // These are 100000 one-element arrays nested around a 0. The bytes are well formed and complete,
  // so the refusal has to come from the nesting depth, and the decoder must return an error
  // instead of exhausting the stack.
  B deep(100000, 0x81);
  deep.push_back(0x00);
  EXPECT_FALSE(cbor::decode_one(deep).has_value());
}

TEST(Cbor, ReaderAcceptsIndefiniteLengthsAndSequences) {
  // [_ 1, [_ ], {_ "a": 2}] then "ab" in two chunks.
  const std::vector<std::uint8_t> seq = {0x9f, 0x01, 0x9f, 0xff, 0xbf, 0x61, 'a', 0x02, 0xff, 0xff,
                                         0x7f, 0x61, 'a', 0x61, 'b', 0xff};
  // Two top-level items follow each other without an enclosing array, which decode_sequence
  // accepts and decode_one would report as trailing bytes.
  auto items = cbor::decode_sequence(seq).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, cbor::Kind::Array);
  ASSERT_EQ(items[0].items.size(), 3u);
  EXPECT_EQ(items[0].items[2].map_size(), 1u);
  EXPECT_EQ(items[1].bytes, "ab");
  // 0x3a starts a negative integer with a four-byte argument n that means -1 - n. The bytes encode
  // -5, and number keeps the raw argument 4.
  EXPECT_EQ(cbor::decode_one(std::vector<std::uint8_t>{0x3a, 0, 0, 0, 4}).value().number, 4u);
}
