// Compiled functions come from deployed contracts: a damaged one is refused with an error
// when it is read or when it is evaluated, never with a crash or an out-of-range read.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "vynlang_core/zvk/ops/cbor.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"

using namespace vynlang_core;

namespace {

SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// Inputs, arithmetic, a comparison, a state read and an assertion.
ZVKFunctionCircuitDefinition sample_function() {
  VExecContext ctx;
  // With the inputs 2, 3 and 4 that evaluate supplies, s is 5, p is 10, the comparison 2 < 10
  // gives 1 and m is 5.
  const SymFeltRef a = ctx.add_input(), b = ctx.add_input(), n = ctx.add_u32_input();
  const SymFeltRef s = ctx.op_add(a, b).value();
  const SymFeltRef p = ctx.op_mul(s, a).value();
  const SymFeltRef lt = ctx.try_op_lt(a, p).value();
  auto h = ctx.get_state_hash_at(felt(3)).value();
  const SymFeltRef m = ctx.op_u32_add(n, make_inline_ref(ZVKOpType::ConstantU32, 1)).value();
  EXPECT_TRUE(ctx.assert_eq(lt, felt(1), "a below p").has_value());
  const std::vector<SymFeltRef> outs{p, h[0], m};
  return VYNCompileResult::compile_exec("sample", 4, ctx, outs).value();
}

// Evaluates every definition the evaluator owns; a state result reads the first slot element.
std::optional<std::string> evaluate(const ZVKFunctionCircuitDefinition& f) {
  // Returns nullopt when everything resolves, otherwise the message of the first refusal.
  // Definitions go first because outputs and assertions refer to the rows they append.
  SimpleZVKExecutor ex;
  // Three inputs make positions 0 to 2 valid; the case that asks for position 3 depends on this
  // count.
  ex.inputs = {Felt{2}, Felt{3}, Felt{4}};
  for (const auto& d : f.definitions) {
    // process_var_def refuses this kind, so a default hash is appended in its place. Without that
    // row, later references to HashOut 0 would not resolve.
    if (d.op_type == ZVKOpType::GetStateCommandResultHash) {
      ex.hashes.push_back({});
      continue;
    }
    if (auto ok = ex.process_var_def(d); !ok) return ok.error().message;
  }
  for (auto r : f.circuit_outputs)
    if (auto v = ex.resolve_target(r); !v) return v.error().message;
  // Both sides are resolved but not compared, so an assertion that is merely false does not count
  // as a refusal here.
  for (const auto& a : f.assertions) {
    auto l = ex.resolve_target(a.left);
    if (!l) return l.error().message;
    auto r = ex.resolve_target(a.right);
    if (!r) return r.error().message;
  }
  return std::nullopt;
}

std::size_t find_def(const ZVKFunctionCircuitDefinition& f, ZVKOpType op) {
  // Finds the first definition with this operation. A miss marks the test as failed and returns 0,
  // which keeps the caller's indexing within a non-empty table.
  for (std::size_t i = 0; i < f.definitions.size(); ++i)
    if (f.definitions[i].op_type == op) return i;
  ADD_FAILURE() << "no definition of " << op_type_name(op);
  return 0;
}

}  // namespace

// The baseline for the damaged cases: a refusal there means something only if the intact sample
// evaluates and survives the stored form.
TEST(DamagedFunction, SampleEvaluates) {
  const auto f = sample_function();
  EXPECT_EQ(evaluate(f), std::nullopt);
  EXPECT_EQ(read_function_cbor(to_cbor(f)).value(), f);
}

TEST(DamagedFunction, RefusedWhenRead) {
  const auto f = sample_function();
  const auto good = to_cbor(f);
  // An empty message_part accepts any message, since find on an empty string returns 0; such a
  // case demands only that the read is refused.
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* message_part;
  };
  // Edits the JSON tree rather than the struct, so values that the struct's fields cannot hold,
  // such as a negative index or text in place of a list, still reach the reader. The returned
  // lambda copies edit, because that parameter is gone once with has returned.
  auto with = [&](std::function<void(nlohmann::ordered_json&)> edit) {
    return [=] {
      auto j = to_json(f);
      edit(j);
      return nlohmann::ordered_json::to_cbor(j);
    };
  };
  // Two numbers probe narrowing: 65540 is 65536 + 4, so cutting it to 16 bits would leave the op
  // code 4, and a method id of 2^32 cut to 32 bits would leave 0. Both have to be refused instead
  // of wrapped.
  const std::vector<Case> cases = {
      {"empty", [] { return std::vector<std::uint8_t>{}; }, ""},
      {"cut after the map head", [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 1); }, ""},
      {"cut in the middle", [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2); }, ""},
      {"last byte missing", [&] { return std::vector<std::uint8_t>(good.begin(), good.end() - 1); }, ""},
      {"trailing byte", [&] { auto b = good; b.push_back(0); return b; }, ""},
      {"second item", [&] { auto b = good; b.insert(b.end(), good.begin(), good.end()); return b; }, ""},
      {"unassigned op code", with([](auto& j) { j["definitions"][0]["op_type"] = 39; }), "invalid value: 39"},
      {"op code 56", with([](auto& j) { j["definitions"][1]["op_type"] = 56; }), "invalid value: 56"},
      {"data type 8", with([](auto& j) { j["definitions"][0]["data_type"] = 8; }), "invalid value: 8"},
      {"op code past 16 bits", with([](auto& j) { j["definitions"][0]["op_type"] = 65540; }), ""},
      {"definitions not a list", with([](auto& j) { j["definitions"] = nlohmann::ordered_json::object(); }), ""},
      {"inputs as text", with([](auto& j) { j["definitions"][0]["inputs"] = "0"; }), ""},
      {"negative index", with([](auto& j) { j["definitions"][0]["index"] = -1; }), ""},
      {"name a number", with([](auto& j) { j["name"] = 5; }), ""},
      {"method id past 32 bits", with([](auto& j) { j["method_id"] = 1ull << 32; }), ""},
      {"missing definitions", with([](auto& j) { j.erase("definitions"); }), "definitions"},
      {"unknown command variant", with([](auto& j) { j["state_commands"][0] = {{"NoSuchCommand", 0}}; }), ""},
      {"assertion message a number", with([](auto& j) { j["assertions"][0]["message"] = 1; }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_function_cbor(c.bytes());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
    // The code-definition path carries the same refusal under its own prefix.
    vyn_data::vdata::ContractFunctionCodeDefinition cd;
    // Only the code bytes are filled in; the refusal has to come from reading them, whatever the
    // other fields hold.
    cd.code = c.bytes();
    auto z = cfc_code_definition_to_zorvik_fc(cd);
    ASSERT_FALSE(z.has_value());
    EXPECT_TRUE(z.error().message.starts_with("error deserializing zorvik function definition "));
  }
}

TEST(DamagedFunction, RefusedWhenEvaluated) {
  const auto f = sample_function();
  using Edit = std::function<void(ZVKFunctionCircuitDefinition&)>;
  // The message is a prefix of the expected error, matched with starts_with, so details after it
  // may vary.
  struct Case {
    const char* name;
    Edit edit;
    const char* message;
  };
  // These edits leave the form readable and break only its meaning. Tables fill in definition
  // order, so an operand is refused when its row does not exist yet, even if a later definition
  // would add it. The shifted constants are typed references: (1 << 32) | 9 is Bool 9, 3 << 32 is
  // HashOut 0, and 63 << 32 carries a type that resolve_target does not accept.
  const std::vector<Case> cases = {
      {"operand past the table", [](auto& g) { g.definitions[find_def(g, ZVKOpType::Add)].inputs[1] = 40; }, "Invalid target index"},
      {"operand of a later definition",
       [](auto& g) { g.definitions[find_def(g, ZVKOpType::Add)].inputs[1] = find_def(g, ZVKOpType::Mul); },
       "Invalid target index"},
      {"short operands", [](auto& g) { g.definitions[find_def(g, ZVKOpType::Mul)].inputs.pop_back(); }, "Mul needs input 1 but has 1"},
      {"no operands", [](auto& g) { g.definitions[find_def(g, ZVKOpType::Lt)].inputs.clear(); }, "Lt needs input 0 but has 0"},
      {"input position past the inputs", [](auto& g) { g.definitions[0].inputs[0] = 3; }, "Invalid input index"},
      {"bool operand of a u32 add",
       [](auto& g) { g.definitions[find_def(g, ZVKOpType::U32Add)].inputs[0] = (1ull << 32) | 9; }, "Invalid bool index"},
      {"hash operand of an add",
       [](auto& g) { g.definitions[find_def(g, ZVKOpType::Add)].inputs[0] = 3ull << 32; }, "Invalid data type for target"},
      {"unreachable kind", [](auto& g) { g.definitions[find_def(g, ZVKOpType::Add)].op_type = ZVKOpType::GetStateCommandResultSingle; },
       "internal error: entered unreachable code"},
      {"not implemented kind", [](auto& g) { g.definitions[find_def(g, ZVKOpType::Add)].op_type = ZVKOpType::CalculateMerkleRoot; },
       "not implemented"},
      {"output past the table", [](auto& g) { g.circuit_outputs[0] = 1000; }, "Invalid target index"},
      {"output of an unknown type", [](auto& g) { g.circuit_outputs[0] = 63ull << 32; }, "Invalid data type for target"},
      {"assertion past the table", [](auto& g) { g.assertions[0].right = (1ull << 32) | 77; }, "Invalid bool index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one edit from leaking into the next.
    auto g = f;
    c.edit(g);
    // Damage survives the stored form unchanged.
    auto back = read_function_cbor(to_cbor(g));
    // Reading must succeed here: the reader accepts bad references, and finding them is left to
    // evaluation.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    auto err = evaluate(*back);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->starts_with(c.message)) << *err;
  }
}

// Seeded byte damage: every variant either reads and evaluates, or is refused; nothing
// crashes (the sanitizer build reads this test too).
TEST(DamagedFunction, SeededByteDamage) {
  const auto good = to_cbor(sample_function());
  // The fixed seed repeats the same sequence of draws on each run, and the round number printed on
  // a mismatch tells which variant failed.
  std::mt19937_64 rng(0x5eed17);
  std::size_t refused = 0, read = 0;
  for (int round = 0; round < 3000; ++round) {
    auto b = good;
    // The four kinds are a flipped bit, an overwritten byte, a cut and an inserted byte. The cut
    // keeps between 0 and size - 1 bytes, so it always shortens the data. The overwrite may draw
    // the value already there, which leaves an intact variant that must still read.
    switch (rng() % 4) {
      case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
      case 2: b.resize(rng() % b.size()); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size()), static_cast<std::uint8_t>(rng())); break;
    }
    auto f = read_function_cbor(b);
    // The direct path for the written form agrees with the general reader on every input.
    auto item = cbor::decode_one(b);
    // A decode error is passed on as the general reader's own error, so the comparison below
    // covers both stages, decoding and field reading.
    auto general = item ? read_function(SerdeValue(*item)) : std::unexpected(item.error());
    ASSERT_EQ(f.has_value(), general.has_value()) << round;
    if (f) EXPECT_EQ(*f, *general);
    else EXPECT_EQ(f.error(), general.error());
    if (!f) {
      ++refused;
      EXPECT_FALSE(f.error().message.empty());
      continue;
    }
    // Whether evaluation then succeeds does not matter, so its result is dropped; the call is made
    // to run damaged but readable definitions through the evaluator.
    ++read;
    (void)evaluate(*f);
  }
  // Both counters must move, otherwise the loop would have tested only one of the two outcomes.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(read, 0u);
}
