/*
 * Builds small symbolic programs in a VExecContext, compiles them with
 * VYNCompileResult::compile_exec and checks the resulting ZVKFunctionCircuitDefinition field by
 * field. The numbering is the main subject: every definition result gets an index within its own
 * data type, and operands, assertions and outputs name results through references that combine
 * type and index. The same definitions then pass through the CBOR, JSON and code-definition forms,
 * where an intact one must come back equal and a damaged one must give an error value.
 */
#include <gtest/gtest.h>

#include "vynlang_core/zvk/ops/cbor.hpp"

#include "vynlang_core/zvk/vm/compile.hpp"

using namespace vynlang_core;

namespace {
SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }
// A typed reference holds the data type above bit 32 and the index within that type below it, so B
// is Bool 0, while a plain 2 is Target 2.
constexpr std::uint64_t B = 1ull << 32;  // the Bool data type's typed-reference base

// A failed compile is recorded as a test failure and yields an empty definition, because value_or
// supplies the fallback.
ZVKFunctionCircuitDefinition compile(const VExecContext& ctx, std::vector<SymFeltRef> outs) {
  auto r = VYNCompileResult::compile_exec("f", 7, ctx, outs);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.value_or(ZVKFunctionCircuitDefinition{});
}
}  // namespace

TEST(Compile, EmptyFunction) {
  VExecContext ctx;
  auto f = compile(ctx, {});
  EXPECT_TRUE(f.definitions.empty());
  const auto bytes = to_cbor(f);
  EXPECT_EQ(bytes[0], 0xa8);
  EXPECT_EQ(read_function_cbor(bytes).value(), f);
}

TEST(Compile, InputsAndSharing) {
  VExecContext ctx;
  // The bool sits between the two field inputs on purpose: indices count per type, so b is Target
  // 1, but its input position is 2.
  const SymFeltRef a = ctx.add_input(), c = ctx.add_bool_input(), b = ctx.add_input();
  const SymFeltRef sum = ctx.op_add(a, b).value();
  ASSERT_TRUE(ctx.assert_eq(sum, felt(3), "one").has_value());
  ASSERT_TRUE(ctx.assert_eq(sum, felt(3), "two").has_value());
  auto f = compile(ctx, {sum, a});
  EXPECT_EQ(f.circuit_inputs, (std::vector<std::uint64_t>{0, B, 1}));
  EXPECT_EQ(f.definitions[0], (ZVKIndexedVarDef{ZVKBuiltInDataType::Target, 0, ZVKOpType::InputTarget, {0}}));
  EXPECT_EQ(f.definitions[1], (ZVKIndexedVarDef{ZVKBuiltInDataType::Bool, 0, ZVKOpType::BoolInputTarget, {1}}));
  EXPECT_EQ(f.definitions[2], (ZVKIndexedVarDef{ZVKBuiltInDataType::Target, 1, ZVKOpType::InputTarget, {2}}));
  EXPECT_EQ(f.definitions[3], (ZVKIndexedVarDef{ZVKBuiltInDataType::Target, 2, ZVKOpType::Add, {0, 1}}));
  // Three inputs, one Add and one Constant: both assertions share the sum (Target 2) and the
  // constant (Target 3).
  ASSERT_EQ(f.definitions.size(), 5u);  // the Constant 3 once
  EXPECT_EQ(f.assertions[0].left, 2u);
  EXPECT_EQ(f.assertions[1].left, 2u);
  EXPECT_EQ(f.assertions[0].right, 3u);
  EXPECT_EQ(f.circuit_outputs, (std::vector<std::uint64_t>{2, 0}));
  (void)c;
}

TEST(Compile, StateReadAndBits) {
  VExecContext ctx;
  const SymFeltRef slot = ctx.add_input();
  auto h = ctx.get_state_hash_at(slot).value();
  auto bits = ctx.split_bits(slot, 8).value();
  std::vector<SymFeltRef> outs(h.begin(), h.end());
  outs.push_back(bits[0]);
  auto f = compile(ctx, outs);
  // The slot input is definition 0 and feeds the command, so the result hash can only follow it,
  // here at position 1.
  ASSERT_EQ(f.state_command_resolution_indices, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(f.state_commands[0].operands, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(f.definitions[1].op_type, ZVKOpType::GetStateCommandResultHash);
  EXPECT_EQ(f.definitions[1].inputs, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(f.definitions[2].op_type, ZVKOpType::Constant);
  EXPECT_EQ(f.definitions[3].op_type, ZVKOpType::TargetAt);
  const std::uint64_t hash_ref = typed_ref(ZVKBuiltInDataType::HashOut, 0);
  // The 1 is a reference to Target 1, the Constant of definition 2, not a literal position in the
  // hash.
  EXPECT_EQ(f.definitions[3].inputs, (std::vector<std::uint64_t>{hash_ref, 1}));
  bool found = false;
  for (const auto& d : f.definitions)
    if (d.op_type == ZVKOpType::SplitBits) {
      found = true;
      EXPECT_EQ(d.data_type, ZVKBuiltInDataType::BoolArray);
      // SplitBits mixes operand kinds: the first is the literal bit count, the second a reference
      // to the slot, Target 0.
      EXPECT_EQ(d.inputs[0], 8u);
      EXPECT_EQ(d.inputs[1], 0u);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(read_function_json(to_json_text(f)).value(), f);
  auto bytes = to_cbor(f);
  EXPECT_EQ(read_function_cbor(bytes).value(), f);
  bytes.push_back(0);
  EXPECT_FALSE(read_function_cbor(bytes).has_value());
}

TEST(Compile, MillionLongChainOnExplicitStack) {
  VExecContext ctx;
  SymFeltRef v = ctx.add_input();
  // Each negation depends on the one before, so a compiler that recursed per operand would go a
  // million calls deep.
  for (int i = 0; i < 1'000'000; ++i) v = ctx.op_neg(v).value();
  auto f = compile(ctx, {v});
  EXPECT_EQ(f.definitions.size(), 1'000'001u);
  EXPECT_EQ(f.circuit_outputs[0], 1'000'000u);
}

TEST(Compile, DamagedFunctionsAreRefused) {
  VExecContext ctx;
  const SymFeltRef a = ctx.add_input();
  auto good = to_cbor(compile(ctx, {ctx.op_neg(a).value()}));
  // Every truncation fails cleanly.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(read_function_cbor(std::span(good).first(n)).has_value()) << n;
  // Seeded random byte damage: an error or an equal parse, never a crash.
  std::uint64_t s = 12345;
  for (int k = 0; k < 2000; ++k) {
    auto bad = good;
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The mask is 1 plus an even number up to 254, so it is odd and never zero: the chosen byte
    // really changes in every round.
    bad[(s >> 33) % bad.size()] ^= static_cast<std::uint8_t>(1 + ((s >> 20) & 0xfe));
    (void)read_function_cbor(bad);
  }
  auto j = nlohmann::ordered_json::parse(to_json_text(compile(ctx, {a})));
  j["definitions"][0]["op_type"] = 56;
  EXPECT_NE(read_function_json(j.dump()).error().message.find("invalid value: 56"), std::string::npos);
  // Puts a readable op type back, so that the missing field is the error reported.
  j["definitions"][0]["op_type"] = 0;
  j.erase("assertions");
  EXPECT_EQ(read_function_json(j.dump()).error().message, "missing field `assertions`");
  // A number past every integer type, and a name that is not UTF-8 (which no JSON writer
  // could print): errors, not exceptions.
  EXPECT_FALSE(read_function_json(R"({"name":"f","method_id":1e400})").has_value());
  const std::vector<std::uint8_t> not_utf8 = {0xa1, 0x64, 'n', 'a', 'm', 'e', 0x61, 0x82};
  auto item = cbor::decode_one(not_utf8);
  ASSERT_FALSE(item.has_value());
  // The input is 8 bytes long, so offset 8 lies just past the bad string, after its bytes were
  // consumed.
  EXPECT_EQ(item.error().message, "CBOR: invalid UTF-8 in a text string at offset 8");
  const std::vector<std::uint8_t> utf8 = {0x62, 0xc3, 0xa9};  // "é"
  EXPECT_TRUE(cbor::decode_one(utf8).has_value());
}

#include "vynlang_core/zvk/vm/code_definition.hpp"

TEST(Compile, CodeDefinitionRoundTrip) {
  VExecContext ctx;
  const SymFeltRef a = ctx.add_input(), b = ctx.add_input(), c = ctx.add_input();
  auto f = compile(ctx, {ctx.op_add(a, b).value(), c});
  const auto d = zorvik_fc_to_cfc_code_definition(f);
  // The third input goes straight to an output without any operation and still counts.
  EXPECT_EQ(d.num_inputs, 3u);
  EXPECT_EQ(d.num_outputs, 2u);
  EXPECT_EQ(d.vm_type, 1u);
  EXPECT_EQ(d.method_id, 7u);
  EXPECT_EQ(cfc_code_definition_to_zorvik_fc(d).value(), f);
  auto bad = d;
  bad.code.push_back(0);
  EXPECT_TRUE(cfc_code_definition_to_zorvik_fc(bad).error().message.starts_with(
      "error deserializing zorvik function definition "));
}
