// The function circuit against the contract machine: functions evaluated over a proving
// session of a real checkpoint, then proven. Where the evaluator answers, the proof's
// public inputs are H(session root ‖ input-context hash); where it refuses, nothing
// proves; a changed output, end root or state witness does not prove.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "local_session_fixture.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/zvk/circuit.hpp"

using namespace local_session_test;
using namespace vynlang_core;
using vyn_exec::vm::VYNEvalSessionResult;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;
using vyn_prover::zvk::ZorvikContractFunctionCircuit;
using O = ZVKOpType;
using K = ZVKStateCmdKind;
using Input = ZorvikContractFunctionCircuitInput;

namespace {

constexpr std::uint64_t P = GOLDILOCKS_ORDER;
constexpr std::uint64_t T(std::uint64_t i) { return i; }
constexpr std::uint64_t B(std::uint64_t i) { return (1ull << 32) | i; }
constexpr std::uint64_t U(std::uint64_t i) { return (2ull << 32) | i; }
constexpr std::uint64_t H(std::uint64_t i) { return (3ull << 32) | i; }
constexpr std::uint64_t TA(std::uint64_t i) { return (5ull << 32) | i; }
constexpr std::uint64_t BA(std::uint64_t i) { return (6ull << 32) | i; }
constexpr std::uint64_t CONTRACT = 3;  // height 8; user 7 holds slots 2 and 3, user 9 slot 1
constexpr std::uint8_t HEIGHT = 8;
constexpr std::uint64_t EXTERNAL = 4;  // height 32; user 7 holds slot 5

ZVKIndexedVarDef def(O op, std::vector<std::uint64_t> in = {}) { return {get_data_type(op), 0, op, std::move(in)}; }
ZVKStateCmdU64 cmd(K kind, std::vector<std::uint64_t> ops, std::uint32_t length = 0, std::uint8_t height = 0) {
  return {kind, std::move(ops), length, 0, height};
}

ZVKFunctionCircuitDefinition function(std::string name, std::size_t inputs, std::vector<ZVKIndexedVarDef> defs,
                                      std::vector<std::uint64_t> outputs, std::vector<ZVKStateCmdU64> cmds = {},
                                      std::vector<std::uint64_t> indices = {}) {
  ZVKFunctionCircuitDefinition f;
  f.name = std::move(name);
  f.method_id = 1;
  f.circuit_inputs.assign(inputs, 0);
  f.definitions = std::move(defs);
  f.circuit_outputs = std::move(outputs);
  f.state_commands = std::move(cmds);
  f.state_command_resolution_indices = std::move(indices);
  return f;
}

// The fixture's checkpoint with user 7's second contract, and a checkpoint leaf whose
// chain root is the hash of the checkpoint's state roots, as the circuit requires.
struct Checkpoint {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<World> w;

  Checkpoint() {
    w = std::make_unique<World>(open_store(StoreKind::Memory, dir));
    const VHashOut root4 = w->set_slot(World::USER, EXTERNAL, 32, 5, h(50, 51, 52, 53));
    w->set_user_contract_leaf(World::USER, EXTERNAL, root4);
  }
  void seal() {
    KVVStoreStateReader r(w->store);
    const std::uint64_t c = World::C;
    const vyn_core::VYNCheckpointGlobalStateRoots roots{r.get_contract_tree_root(c).value(), r.get_deposit_tree_root(c).value(),
                                                        r.get_user_tree_root(c).value(), r.get_withdrawal_tree_root(c).value(),
                                                        r.get_user_registration_tree_root(c).value()};
    w->checkpoint_leaf.global_chain_root = roots.vfhash();
    w->checkpoint_leaf.stats.fees_collected = 3;
    w->put(vyn_data::vdata::VYNCheckpointLeaf::store_key(c), w->checkpoint_leaf);
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w->store, {1, 1, 0, 0, 32, c, c}, w->checkpoint_leaf.vfhash()));
  }
};

const Checkpoint& checkpoint() {
  static const Checkpoint* c = [] {
    auto* x = new Checkpoint();
    x->seal();
    return x;
  }();
  return *c;
}

vyn_exec::vm::ExecResult<Input> call(const ZVKFunctionCircuitDefinition& f, std::vector<F> inputs,
                                     std::uint64_t contract = CONTRACT) {
  Session s = checkpoint().w->session();
  return VYNEvalSessionResult::exec_contract_call({}, s, F{contract}, f, std::move(inputs));
}

// Circuits are built once per definition and height.
const ZorvikContractFunctionCircuit& circuit(const ZVKFunctionCircuitDefinition& f, std::uint64_t height = HEIGHT) {
  static std::map<std::string, std::unique_ptr<ZorvikContractFunctionCircuit>> built;
  const std::string key = to_json_text(f) + "@" + std::to_string(height);
  auto& slot = built[key];
  if (!slot) {
    auto c = ZorvikContractFunctionCircuit::create_base(f, height, 16, false);
    EXPECT_TRUE(c) << c.error().message;
    slot = std::make_unique<ZorvikContractFunctionCircuit>(std::move(*c));
  }
  return *slot;
}

std::vector<F> expected_public_inputs(const Input& in) {
  const auto h = vyn_prover::zvk::expected_public_inputs_hash(in);
  return {h.elements().begin(), h.elements().end()};
}

// "" when the call proves with the expected public inputs, else why not.
std::string prove(const ZorvikContractFunctionCircuit& c, const Input& in) {
  auto p = c.prove_function(in);
  if (!p) return p.error().message.empty() ? "refused" : p.error().message;
  if (p->public_inputs != expected_public_inputs(in)) return "public inputs differ";
  return "";
}

Input with_inputs(Input t, const std::vector<F>& inputs) {
  t.inputs = inputs;
  t.tx_input_ctx.transaction_call_start_ctx.call_data.inputs_length = F{inputs.size()};
  t.tx_input_ctx.transaction_call_start_ctx.call_data.inputs_hash = vyn_crypto::hash::safe_hash_fixed_length(inputs);
  return t;
}
Input with_outputs(Input t, const std::vector<F>& outputs) {
  t.outputs = outputs;
  t.tx_input_ctx.transaction_end_ctx.outputs_length = F{outputs.size()};
  t.tx_input_ctx.transaction_end_ctx.outputs_hash = vyn_crypto::hash::safe_hash_fixed_length(outputs);
  return t;
}
VHashOut bump(VHashOut v) {
  auto e = v.elements();
  return VHashOut::from_elements(e[0].to_canonical_u64() + 1, e[1].to_canonical_u64(), e[2].to_canonical_u64(),
                                 e[3].to_canonical_u64());
}

// ---- operation families -----------------------------------------------------------

struct OpCase {
  const char* name;
  ZVKFunctionCircuitDefinition f;
  std::vector<std::vector<std::uint64_t>> inputs;
  std::vector<std::uint64_t> benign;  // inputs the evaluator answers, for forged calls
};

std::vector<ZVKIndexedVarDef> inputs_defs(std::size_t n, O op = O::InputTarget) {
  std::vector<ZVKIndexedVarDef> d;
  for (std::size_t i = 0; i < n; ++i) d.push_back(def(op, {i}));
  return d;
}
std::vector<ZVKIndexedVarDef> cat(std::vector<ZVKIndexedVarDef> a, const std::vector<ZVKIndexedVarDef>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint64_t E32 = 1ull << 32, E63 = 1ull << 63;

std::vector<OpCase> op_cases() {
  std::vector<OpCase> v;
  v.push_back({"field", function("field", 2, cat(inputs_defs(2), {def(O::Add, {T(0), T(1)}), def(O::Sub, {T(0), T(1)}),
                                                                def(O::Mul, {T(0), T(1)}), def(O::UnaryNegative, {T(0)})}),
                                 {T(2), T(3), T(4), T(5)}),
               {{0, 1}, {P - 1, 1}, {E32 + 1, E32 - 1}, {E63, E63}}, {1, 2}});
  v.push_back({"div", function("div", 2, cat(inputs_defs(2), {def(O::Div, {T(0), T(1)})}), {T(2)}), {{10, 5}, {1, P - 1}, {1, 0}},
               {10, 5}});
  v.push_back({"inverse", function("inverse", 1, cat(inputs_defs(1), {def(O::UnaryInverse, {T(0)})}), {T(1)}),
               {{P - 1}, {2}, {0}}, {2}});
  v.push_back({"compare",
               function("compare", 2,
                        cat(inputs_defs(2), {def(O::Lte, {T(0), T(1)}), def(O::Gte, {T(0), T(1)}), def(O::Gt, {T(0), T(1)}),
                                             def(O::Lt, {T(0), T(1)}), def(O::Eq, {T(0), T(1)})}),
                        {B(0), B(1), B(2), B(3), B(4)}),
               {{5, 5}, {0, P - 1}, {E32 - 1, E32 + 1}, {E63 - 1, E63 - 2}, {3, 2}}, {1, 2}});
  v.push_back({"select", function("select", 3, cat(inputs_defs(3), {def(O::Select, {T(0), T(1), T(2)})}), {T(3)}),
               {{5, 7, 9}, {0, 7, 9}}, {1, 2, 3}});
  v.push_back({"exp", function("exp", 2, cat(inputs_defs(2), {def(O::Exp, {T(0), T(1)})}), {T(2)}),
               {{3, 5}, {2, 0}, {P - 1, E63}, {7, P - 1}}, {3, 5}});
  v.push_back({"exp_constant",
               function("exp_constant", 1,
                        cat(inputs_defs(1), {def(O::ConstantU32, {3}), def(O::ExpConstantBase, {U(0), T(0)}),
                                             def(O::ExpConstantPower, {T(0), U(0)})}),
                        {T(1), T(2)}),
               {{5}, {P - 1}, {0}}, {5}});
  v.push_back({"split_bits_64",
               function("split_bits_64", 1,
                        cat(inputs_defs(1), {def(O::SplitBits, {64, T(0)}), def(O::Constant, {63}), def(O::Constant, {0}),
                                             def(O::TargetAt, {BA(0), T(1)}), def(O::TargetAt, {BA(0), T(2)})}),
                        {T(3), T(4)}),
               {{0}, {P - 1}, {E63}, {E32 - 1}}, {1}});
  v.push_back({"split_bits_8",
               function("split_bits_8", 1,
                        cat(inputs_defs(1), {def(O::SplitBits, {8, T(0)}), def(O::Constant, {7}), def(O::TargetAt, {BA(0), T(1)})}),
                        {T(2)}),
               {{255}, {256}}, {1}});
  {
    std::vector<std::uint64_t> refs;
    for (std::uint64_t i = 0; i < 64; ++i) refs.push_back(B(i));
    const auto bits = [](std::uint64_t x) {
      std::vector<std::uint64_t> b;
      for (int i = 0; i < 64; ++i) b.push_back((x >> i) & 1);
      return b;
    };
    v.push_back({"sum_bits_64", function("sum_bits_64", 64, cat(inputs_defs(64, O::BoolInputTarget), {def(O::SumBits, refs)}), {T(0)}),
                 {bits(P - 1), bits(P), bits(~0ull), bits(E63 + 5)}, bits(1)});
  }
  v.push_back({"mod", function("mod", 2, cat(inputs_defs(2), {def(O::Mod, {T(0), T(1)})}), {T(2)}),
               {{7, 3}, {P - 1, 2}, {E63 + 1, E32 + 1}, {5, 0}}, {7, 3}});
  v.push_back({"div_rem_4",
               function("div_rem_4", 1,
                        cat(inputs_defs(1), {def(O::DivRem4, {T(0)}), def(O::Constant, {0}), def(O::Constant, {1}),
                                             def(O::TargetAt, {TA(0), T(1)}), def(O::TargetAt, {TA(0), T(2)})}),
                        {T(3), T(4)}),
               {{11}, {P - 1}}, {11}});
  const auto u32_binary = [&](const char* name, O op, std::vector<std::vector<std::uint64_t>> ins) {
    v.push_back({name, function(name, 2, cat(inputs_defs(2, O::U32InputTarget), {def(op, {U(0), U(1)})}), {U(2)}), std::move(ins),
                 {6, 3}});
  };
  u32_binary("u32_add", O::U32Add, {{1, 2}, {E32 - 2, 1}, {E32 - 1, 1}});
  u32_binary("u32_sub", O::U32Sub, {{5, 3}, {0, 1}});
  u32_binary("u32_mul", O::U32Mul, {{65535, 65537}, {65536, 65536}});
  u32_binary("u32_div", O::U32Div, {{7, 2}, {E32 - 1, 1}, {7, 0}});
  u32_binary("u32_mod", O::U32Mod, {{7, 2}, {7, 0}});
  u32_binary("u32_exp", O::U32Exp, {{3, 4}, {2, 31}, {0, 0}, {2, 32}});
  u32_binary("u32_and", O::U32And, {{0xF0F0, 0x0FF0}, {E32 - 1, 0}});
  u32_binary("u32_or", O::U32Or, {{0xF0F0, 0x0FF0}, {0x12345678, 0xEDCBA987}});
  u32_binary("u32_xor", O::U32Xor, {{0xF0F0, 0x0FF0}, {E32 - 1, E32 - 1}});
  const std::vector<std::vector<std::uint64_t>> shifts = {{0xDEADBEEF, 0},  {0xDEADBEEF, 1},  {0xDEADBEEF, 31},
                                                          {0xDEADBEEF, 32}, {0xDEADBEEF, 63}, {0xDEADBEEF, 64},
                                                          {0xDEADBEEF, 65}, {0xDEADBEEF, 1000}};
  u32_binary("u32_shift_left", O::U32ShiftLeft, shifts);
  u32_binary("u32_shift_right", O::U32ShiftRight, shifts);
  v.push_back({"u32_constants",
               function("u32_constants", 2,
                        cat(inputs_defs(2, O::U32InputTarget),
                            {def(O::U32AndConstant, {U(0), 0xFF00}), def(O::U32OrConstant, {U(0), 0}),
                             def(O::U32XorConstant, {U(0), 0xFFFF}), def(O::ConstantU32, {0xDEADBEEF}),
                             def(O::U32ShiftLeftConstantValue, {U(5), U(1)}), def(O::U32ShiftRightConstantValue, {U(5), U(1)}),
                             def(O::ConstantU32, {31}), def(O::U32ShiftLeftConstantBitDistance, {U(0), U(8)}),
                             def(O::U32ShiftRightConstantBitDistance, {U(0), U(8)})}),
                        {U(2), U(3), U(4), U(6), U(7), U(9), U(10)}),
               {{0x12345678, 0}, {0x12345678, 31}, {0x12345678, 32}, {0x12345678, 64}, {0x12345678, 1000}}, {1, 1}});
  v.push_back({"cast_u32", function("cast_u32", 1, cat(inputs_defs(1), {def(O::CastU32, {T(0)})}), {U(0)}),
               {{E32 - 1}, {E32}, {P - 1}}, {1}});
  {
    auto d = inputs_defs(8);
    d.push_back(def(O::HashNoPad, {T(0), T(1), T(2), T(3), T(4), T(5), T(6), T(7)}));
    d.push_back(def(O::HashTwoToOne, {T(0), T(1), T(2), T(3), T(4), T(5), T(6), T(7)}));
    d.push_back(def(O::HashNoPad));
    for (std::uint64_t k = 0; k < 4; ++k) d.push_back(def(O::Constant, {k}));
    std::vector<std::uint64_t> outs;
    for (std::uint64_t hsh = 0; hsh < 3; ++hsh)
      for (std::uint64_t k = 0; k < 4; ++k) {
        d.push_back(def(O::TargetAt, {H(hsh), T(8 + k)}));
        outs.push_back(T(12 + hsh * 4 + k));
      }
    v.push_back({"hash", function("hash", 8, d, outs), {{1, 2, 3, 4, 5, 6, 7, 8}, {P - 1, 0, 0, 0, 0, 0, 0, E63}}, {1, 2, 3, 4, 5, 6, 7, 8}});
  }
  v.push_back({"bool",
               function("bool", 3,
                        cat(inputs_defs(2, O::BoolInputTarget),
                            {def(O::InputTarget, {2}), def(O::BoolNot, {B(0)}), def(O::BoolAnd, {B(0), B(1)}),
                             def(O::BoolOr, {B(0), B(1)}), def(O::Xor, {B(0), B(1)}), def(O::Nor, {B(0), B(1)}),
                             def(O::CastBool, {T(0)}), def(O::BoolNot, {T(0)})}),
                        {B(2), B(3), B(4), B(5), B(6), B(7), B(8)}),
               {{0, 1, 1}, {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {0, 1, 1}});
  v.push_back({"context",
               function("context", 0,
                        {def(O::GetUserId), def(O::GetContractId), def(O::GetCheckpointId), def(O::GetNonce),
                         def(O::GetUserPublicKeyHash), def(O::Constant, {3}), def(O::TargetAt, {H(0), T(4)})},
                        {T(0), T(1), T(2), T(3), T(5)}),
               {{}}, {}});
  return v;
}

class OpFamilies : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpFamilies, ProvesWhatTheEvaluatorAnswersAndNothingElse) {
  const OpCase& c = GetParam();
  const auto& circ = circuit(c.f);
  const auto felts = [](const std::vector<std::uint64_t>& xs) {
    std::vector<F> out;
    for (auto x : xs) out.push_back(F{x});
    return out;
  };
  auto benign = call(c.f, felts(c.benign));
  ASSERT_TRUE(benign) << benign.error().message;
  for (const auto& ins : c.inputs) {
    SCOPED_TRACE(::testing::PrintToString(ins));
    auto answered = call(c.f, felts(ins));
    if (answered) {
      EXPECT_EQ(prove(circ, *answered), "");
      // One output changed, outputs hash and all: refused.
      auto outs = answered->outputs;
      ASSERT_FALSE(outs.empty() && !c.f.circuit_outputs.empty());
      if (!outs.empty()) {
        outs[0] = outs[0] + F::ONE;
        EXPECT_NE(prove(circ, with_outputs(*answered, outs)), "");
      }
    } else {
      // The evaluator refuses: no claimed result proves.
      const Input forged = with_inputs(*benign, felts(ins));
      EXPECT_NE(prove(circ, forged), "") << "evaluator: " << answered.error().message;
      std::vector<F> zeros(benign->outputs.size(), F::ZERO);
      EXPECT_NE(prove(circ, with_outputs(forged, zeros)), "") << "evaluator: " << answered.error().message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpFamilies, ::testing::ValuesIn(op_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
