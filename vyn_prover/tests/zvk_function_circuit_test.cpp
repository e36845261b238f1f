// The function circuit against the contract machine: functions evaluated over a proving
// session of a real checkpoint, then proven. Where the evaluator answers, the proof's
// public inputs are H(session root ‖ input-context hash); where it refuses, nothing
// proves; a changed output, end root or state witness does not prove.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "zvk_token_fixture.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_prover/zvk/vm/canonical.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_parser/std_path.hpp"

using namespace zvk_fixture;
using namespace vynlang_core;
using vyn_exec::vm::VYNEvalSessionResult;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;
using vyn_prover::zvk::ZorvikContractFunctionCircuit;
using O = ZVKOpType;
using K = ZVKStateCmdKind;
using Input = ZorvikContractFunctionCircuitInput;

namespace {

constexpr std::uint64_t P = GOLDILOCKS_ORDER;
// A reference holds a type tag in its high 32 bits and an index in its low 32 bits, so B(1) is
// 0x1'0000'0001 and T(i) is plain i. The index counts definitions of that one type in order: the
// first bool is B(0) however many targets come before it. Inserting a definition into a table
// below therefore shifts the later references of its own type and leaves the others alone.
constexpr std::uint64_t T(std::uint64_t i) { return i; }
constexpr std::uint64_t B(std::uint64_t i) { return (1ull << 32) | i; }
constexpr std::uint64_t U(std::uint64_t i) { return (2ull << 32) | i; }
constexpr std::uint64_t H(std::uint64_t i) { return (3ull << 32) | i; }
constexpr std::uint64_t TA(std::uint64_t i) { return (5ull << 32) | i; }
constexpr std::uint64_t BA(std::uint64_t i) { return (6ull << 32) | i; }
// The data type comes from the op alone, so a later reference to this result must carry the tag of
// that type. Operands are either packed references or plain literals, depending on the op:
// SplitBits takes {64, T(0)}, a literal width and then a reference.
ZVKIndexedVarDef def(O op, std::vector<std::uint64_t> in = {}) { return {get_data_type(op), 0, op, std::move(in)}; }
// The tables below pass a length for the range reads and a height for reads of another user's or
// another contract's tree. For the remaining commands both stay 0.
ZVKStateCmdU64 cmd(K kind, std::vector<std::uint64_t> ops, std::uint32_t length = 0, std::uint8_t height = 0) {
  return {kind, std::move(ops), length, 0, height};
}

// The indices run parallel to the commands. Each gives the number of definitions evaluated before
// its command runs, so a command may use only results below that count, and a definition that
// reads the command's result must stand at or after it.
ZVKFunctionCircuitDefinition function(std::string name, std::size_t inputs, std::vector<ZVKIndexedVarDef> defs,
                                      std::vector<std::uint64_t> outputs, std::vector<ZVKStateCmdU64> cmds = {},
                                      std::vector<std::uint64_t> indices = {}) {
  ZVKFunctionCircuitDefinition f;
  f.name = std::move(name);
  f.method_id = 1;
  // Only the number of inputs matters in these tests, so the entries are all zero.
  f.circuit_inputs.assign(inputs, 0);
  f.definitions = std::move(defs);
  f.circuit_outputs = std::move(outputs);
  f.state_commands = std::move(cmds);
  f.state_command_resolution_indices = std::move(indices);
  return f;
}

// Circuits are built once per definition and height.
const ZorvikContractFunctionCircuit& circuit(const ZVKFunctionCircuitDefinition& f, std::uint64_t height = HEIGHT) {
  // The map lives for the whole run and holds pointers, so a returned reference stays valid while
  // later calls add circuits.
  static std::map<std::string, std::unique_ptr<ZorvikContractFunctionCircuit>> built;
  // The height belongs to the key because the same definition gives another circuit over a tree of
  // another height. The whole definition is in the key as well, so two functions of equal name but
  // different bodies do not share an entry.
  const std::string key = to_json_text(f) + "@" + std::to_string(height);
  auto& slot = built[key];
  if (!slot) {
    auto c = ZorvikContractFunctionCircuit::create_base(f, height, 16, false);
    EXPECT_TRUE(c) << c.error().message;
    slot = std::make_unique<ZorvikContractFunctionCircuit>(std::move(*c));
  }
  return *slot;
}

// The expected value is computed from the call's own input, outside the circuit. A changed input
// therefore changes what its proof has to show, and comparing the two ties the proof to that exact
// call.
std::vector<F> expected_public_inputs(const Input& in) {
  const auto h = vyn_prover::zvk::expected_public_inputs_hash(in);
  return {h.elements().begin(), h.elements().end()};
}

// "" when the call proves with the expected public inputs, else why not.
std::string prove(const ZorvikContractFunctionCircuit& c, const Input& in) {
  auto p = c.prove_function(in);
  // An error without text becomes "refused", since an empty string means success to the callers
  // and would otherwise hide the failure.
  if (!p) return p.error().message.empty() ? "refused" : p.error().message;
  if (p->public_inputs != expected_public_inputs(in)) return "public inputs differ";
  return "";
}

// Length and hash are recomputed with the inputs, so the changed call agrees with itself. A
// refusal then comes from the computation and not from a stale hash. The argument is taken by
// value, which leaves the caller's call as it was.
Input with_inputs(Input t, const std::vector<F>& inputs) {
  t.inputs = inputs;
  t.tx_input_ctx.transaction_call_start_ctx.call_data.inputs_length = F{inputs.size()};
  t.tx_input_ctx.transaction_call_start_ctx.call_data.inputs_hash = vyn_crypto::hash::safe_hash_fixed_length(inputs);
  return t;
}
// The counterpart of with_inputs for the end context: the claimed outputs match their own length
// and hash, and only the function's constraints can tell that they are false.
Input with_outputs(Input t, const std::vector<F>& outputs) {
  t.outputs = outputs;
  t.tx_input_ctx.transaction_end_ctx.outputs_length = F{outputs.size()};
  t.tx_input_ctx.transaction_end_ctx.outputs_hash = vyn_crypto::hash::safe_hash_fixed_length(outputs);
  return t;
}
// Changes the first of the four elements and keeps the other three, the smallest change that still
// gives a different hash.
VHashOut bump(VHashOut v) {
  auto e = v.elements();
  return VHashOut::from_elements(e[0].to_canonical_u64() + 1, e[1].to_canonical_u64(), e[2].to_canonical_u64(),
                                 e[3].to_canonical_u64());
}

// ---- operation families -----------------------------------------------------------

struct OpCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  ZVKFunctionCircuitDefinition f;
  // One row per call. Rows the evaluator answers and rows it refuses stand side by side without a
  // mark, because the test asks the evaluator and takes its branch from the reply.
  std::vector<std::vector<std::uint64_t>> inputs;
  std::vector<std::uint64_t> benign;  // inputs the evaluator answers, for forged calls
};

// The i-th definition reads input i. The tables put these first, so the inputs take indices 0 to n
// - 1 of their type and the first result of the same type gets index n.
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

// To read a row, number the definitions type by type. In "compare" the two inputs are T(0) and
// T(1), while the five results are bools and start again at B(0).
std::vector<OpCase> op_cases() {
  std::vector<OpCase> v;
  // The rows make each operation wrap. 0 - 1 gives P - 1, (P - 1) + 1 gives 0, 2^63 + 2^63 gives
  // 2^32 - 1, and (2^32 + 1)(2^32 - 1) = 2^64 - 1 gives 2^32 - 2, as 2^64 is 2^32 - 1 modulo p.
  v.push_back({"field", function("field", 2, cat(inputs_defs(2), {def(O::Add, {T(0), T(1)}), def(O::Sub, {T(0), T(1)}),
                                                                def(O::Mul, {T(0), T(1)}), def(O::UnaryNegative, {T(0)})}),
                                 {T(2), T(3), T(4), T(5)}),
               {{0, 1}, {P - 1, 1}, {E32 + 1, E32 - 1}, {E63, E63}}, {1, 2}});
  // The last row divides by zero, which has no inverse in the field. The row before it divides by
  // P - 1, that is by -1, and gives P - 1.
  v.push_back({"div", function("div", 2, cat(inputs_defs(2), {def(O::Div, {T(0), T(1)})}), {T(2)}), {{10, 5}, {1, P - 1}, {1, 0}},
               {10, 5}});
  // P - 1 is its own inverse, and 0 has none.
  v.push_back({"inverse", function("inverse", 1, cat(inputs_defs(1), {def(O::UnaryInverse, {T(0)})}), {T(1)}),
               {{P - 1}, {2}, {0}}, {2}});
  // The pairs test how the two 32-bit halves combine. 2^32 - 1 has the larger low half but the
  // smaller high half of its pair, while 2^63 - 1 and 2^63 - 2 share the high half and differ only
  // in the lowest bit.
  v.push_back({"compare",
               function("compare", 2,
                        cat(inputs_defs(2), {def(O::Lte, {T(0), T(1)}), def(O::Gte, {T(0), T(1)}), def(O::Gt, {T(0), T(1)}),
                                             def(O::Lt, {T(0), T(1)}), def(O::Eq, {T(0), T(1)})}),
                        {B(0), B(1), B(2), B(3), B(4)}),
               {{5, 5}, {0, P - 1}, {E32 - 1, E32 + 1}, {E63 - 1, E63 - 2}, {3, 2}}, {1, 2}});
  // The condition is a plain field input and not a bool, so the first row tries 5, which is
  // neither 0 nor 1.
  v.push_back({"select", function("select", 3, cat(inputs_defs(3), {def(O::Select, {T(0), T(1), T(2)})}), {T(3)}),
               {{5, 7, 9}, {0, 7, 9}}, {1, 2, 3}});
  // The large exponents need the full 64-bit split. 7^(P - 1) is 1 by Fermat's little theorem, and
  // (P - 1)^(2^63) is 1 because the exponent is even.
  v.push_back({"exp", function("exp", 2, cat(inputs_defs(2), {def(O::Exp, {T(0), T(1)})}), {T(2)}),
               {{3, 5}, {2, 0}, {P - 1, E63}, {7, P - 1}}, {3, 5}});
  // The same constant 3 serves as base in one op and as exponent in the other: input 5 gives 3^5 =
  // 243 and 5^3 = 125.
  v.push_back({"exp_constant",
               function("exp_constant", 1,
                        cat(inputs_defs(1), {def(O::ConstantU32, {3}), def(O::ExpConstantBase, {U(0), T(0)}),
                                             def(O::ExpConstantPower, {T(0), U(0)})}),
                        {T(1), T(2)}),
               {{5}, {P - 1}, {0}}, {5}});
  // Only bits 63 and 0 are returned, picked by the constants T(1) and T(2). P - 1 is
  // 0xFFFFFFFF'00000000, so its two ends differ, and 2^32 - 1 has them the other way round.
  v.push_back({"split_bits_64",
               function("split_bits_64", 1,
                        cat(inputs_defs(1), {def(O::SplitBits, {64, T(0)}), def(O::Constant, {63}), def(O::Constant, {0}),
                                             def(O::TargetAt, {BA(0), T(1)}), def(O::TargetAt, {BA(0), T(2)})}),
                        {T(3), T(4)}),
               {{0}, {P - 1}, {E63}, {E32 - 1}}, {1}});
  // 255 is the largest value that eight bits hold, and 256 needs a ninth.
  v.push_back({"split_bits_8",
               function("split_bits_8", 1,
                        cat(inputs_defs(1), {def(O::SplitBits, {8, T(0)}), def(O::Constant, {7}), def(O::TargetAt, {BA(0), T(1)})}),
                        {T(2)}),
               {{255}, {256}}, {1}});
  {
    std::vector<std::uint64_t> refs;
    for (std::uint64_t i = 0; i < 64; ++i) refs.push_back(B(i));
    // Lowest bit first: bits(5) starts 1, 0, 1 and goes on with zeros.
    const auto bits = [](std::uint64_t x) {
      std::vector<std::uint64_t> b;
      for (int i = 0; i < 64; ++i) b.push_back((x >> i) & 1);
      return b;
    };
    // The bool inputs take B indices, so the sum is T(0). P and 2^64 - 1 are words at or above the
    // order: as field sums they equal 0 and 2^32 - 2, which shorter bit patterns also give.
    v.push_back({"sum_bits_64", function("sum_bits_64", 64, cat(inputs_defs(64, O::BoolInputTarget), {def(O::SumBits, refs)}), {T(0)}),
                 {bits(P - 1), bits(P), bits(~0ull), bits(E63 + 5)}, bits(1)});
  }
  // With a modulus of 2^32 + 1, 2^32 counts as -1, so 2^63 + 1 leaves 2^31 + 2. The last row has
  // modulus 0.
  v.push_back({"mod", function("mod", 2, cat(inputs_defs(2), {def(O::Mod, {T(0), T(1)})}), {T(2)}),
               {{7, 3}, {P - 1, 2}, {E63 + 1, E32 + 1}, {5, 0}}, {7, 3}});
  // 11 is 4 * 2 + 3, so the two array elements differ and an exchange of them would show. P - 1 is
  // a multiple of 4 and leaves remainder 0.
  v.push_back({"div_rem_4",
               function("div_rem_4", 1,
                        cat(inputs_defs(1), {def(O::DivRem4, {T(0)}), def(O::Constant, {0}), def(O::Constant, {1}),
                                             def(O::TargetAt, {TA(0), T(1)}), def(O::TargetAt, {TA(0), T(2)})}),
                        {T(3), T(4)}),
               {{11}, {P - 1}}, {11}});
  // Both inputs are u32, so the result is U(2). The benign pair {6, 3} has to suit every op passed
  // here: 6 - 3 does not go below zero, 3 is a valid divisor, and 6^3 = 216 fits in 32 bits.
  const auto u32_binary = [&](const char* name, O op, std::vector<std::vector<std::uint64_t>> ins) {
    v.push_back({name, function(name, 2, cat(inputs_defs(2, O::U32InputTarget), {def(op, {U(0), U(1)})}), {U(2)}), std::move(ins),
                 {6, 3}});
  };
  // The middle row reaches exactly 2^32 - 1, the largest u32, and the last goes one past it.
  u32_binary("u32_add", O::U32Add, {{1, 2}, {E32 - 2, 1}, {E32 - 1, 1}});
  u32_binary("u32_sub", O::U32Sub, {{5, 3}, {0, 1}});
  // 65535 * 65537 is 2^32 - 1 and still fits, while 65536 * 65536 is 2^32 and does not.
  u32_binary("u32_mul", O::U32Mul, {{65535, 65537}, {65536, 65536}});
  u32_binary("u32_div", O::U32Div, {{7, 2}, {E32 - 1, 1}, {7, 0}});
  u32_binary("u32_mod", O::U32Mod, {{7, 2}, {7, 0}});
  // 2^64 and 2^192 are 2^32 - 1 and 1 modulo p: overflows all the same.
  u32_binary("u32_exp", O::U32Exp,
             {{3, 4}, {2, 31}, {0, 0}, {0, 7}, {2, 32}, {2, 64}, {2, 192}, {3, 20}, {3, 21}, {65535, 2}, {65536, 2},
              {1, E32 - 1}});
  // Field values as 32-bit operands: refused from 2^32 on, as a wider value has no 32 bits.
  const auto felt_binary = [&](const char* name, O op, std::vector<std::vector<std::uint64_t>> ins) {
    // The inputs are field targets here, so they take T indices and the u32 result is U(0), not
    // U(2) as in u32_binary.
    v.push_back({name, function(name, 2, cat(inputs_defs(2), {def(op, {T(0), T(1)})}), {U(0)}), std::move(ins), {6, 1}});
  };
  // Adding P - 1 and 1 in the field gives 0, a value that looks like a good u32, so checking the
  // range of the sum alone would miss it. The rows also put the wide operand on either side, and
  // the last has two operands that fit and a sum that does not.
  felt_binary("felt_u32_add", O::U32Add, {{P - 1, 1}, {E32 + 5, 1}, {E32 - 2, 1}, {5, E32}, {E32 - 1, 1}});
  // (P - 1)(P - 1) is 1 in the field, so here too the product fits in 32 bits although the
  // operands do not.
  felt_binary("felt_u32_mul", O::U32Mul, {{E32 + 1, 1}, {P - 1, P - 1}, {65535, 65537}});
  // Cutting the operands to 32 bits would turn 2^32 + 2 into 2, and the exponent 2^32 + 3 into 3.
  // 7^11 = 1977326743 is the row that fits.
  felt_binary("felt_u32_exp", O::U32Exp, {{2, 64}, {E32 + 2, 1}, {2, E32 + 3}, {7, 11}});
  // Cut to 32 bits, 2^32 + 8 would become 8 and shift to 4, and a distance of 2^32 would become 0.
  felt_binary("felt_u32_shift_right", O::U32ShiftRight, {{E32 + 8, 1}, {8, E32}, {8, 1}});
  u32_binary("u32_and", O::U32And, {{0xF0F0, 0x0FF0}, {E32 - 1, 0}});
  // The second pair are bitwise complements, so the result has all 32 bits set.
  u32_binary("u32_or", O::U32Or, {{0xF0F0, 0x0FF0}, {0x12345678, 0xEDCBA987}});
  u32_binary("u32_xor", O::U32Xor, {{0xF0F0, 0x0FF0}, {E32 - 1, E32 - 1}});
  // The distances lie around 32 and 64, where a shift that looks only at the low five or six bits
  // of the distance would start over: 64 would act as 0 and 65 as 1.
  const std::vector<std::vector<std::uint64_t>> shifts = {{0xDEADBEEF, 0},  {0xDEADBEEF, 1},  {0xDEADBEEF, 31},
                                                          {0xDEADBEEF, 32}, {0xDEADBEEF, 63}, {0xDEADBEEF, 64},
                                                          {0xDEADBEEF, 65}, {0xDEADBEEF, 1000}};
  u32_binary("u32_shift_left", O::U32ShiftLeft, shifts);
  u32_binary("u32_shift_right", O::U32ShiftRight, shifts);
  // U(5) and U(8) are the constants 0xDEADBEEF and 31 that the shifts refer to, which is why the
  // outputs leave them out. The and, or and xor ops take their second operand as a literal
  // instead: 0x12345678 gives 0x5600 for the and, and 0x1234A987 for the xor.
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
  // The rows stand on both sides of the limit: 2^32 - 1 is the largest value with 32 bits and 2^32
  // the first without.
  v.push_back({"cast_u32", function("cast_u32", 1, cat(inputs_defs(1), {def(O::CastU32, {T(0)})}), {U(0)}),
               {{E32 - 1}, {E32}, {P - 1}}, {1}});
  {
    auto d = inputs_defs(8);
    d.push_back(def(O::HashNoPad, {T(0), T(1), T(2), T(3), T(4), T(5), T(6), T(7)}));
    d.push_back(def(O::HashTwoToOne, {T(0), T(1), T(2), T(3), T(4), T(5), T(6), T(7)}));
    // A hash of no operands, so the empty preimage is covered too.
    d.push_back(def(O::HashNoPad));
    // These four land at T(8) to T(11) and serve as the element indices 0 to 3 below.
    for (std::uint64_t k = 0; k < 4; ++k) d.push_back(def(O::Constant, {k}));
    std::vector<std::uint64_t> outs;
    for (std::uint64_t hsh = 0; hsh < 3; ++hsh)
      for (std::uint64_t k = 0; k < 4; ++k) {
        d.push_back(def(O::TargetAt, {H(hsh), T(8 + k)}));
        // Eight inputs and four constants come first, so element k of hash hsh is T(12 + 4 * hsh +
        // k). The last one, element 3 of the third hash, is T(23).
        outs.push_back(T(12 + hsh * 4 + k));
      }
    v.push_back({"hash", function("hash", 8, d, outs), {{1, 2, 3, 4, 5, 6, 7, 8}, {P - 1, 0, 0, 0, 0, 0, 0, E63}}, {1, 2, 3, 4, 5, 6, 7, 8}});
  }
  // The third input is the only field target and so T(0). The last two rows put a 2 where a bool
  // is expected: once in a bool input, and once in the field value that CastBool and BoolNot take.
  v.push_back({"bool",
               function("bool", 3,
                        cat(inputs_defs(2, O::BoolInputTarget),
                            {def(O::InputTarget, {2}), def(O::BoolNot, {B(0)}), def(O::BoolAnd, {B(0), B(1)}),
                             def(O::BoolOr, {B(0), B(1)}), def(O::Xor, {B(0), B(1)}), def(O::Nor, {B(0), B(1)}),
                             def(O::CastBool, {T(0)}), def(O::BoolNot, {T(0)})}),
                        {B(2), B(3), B(4), B(5), B(6), B(7), B(8)}),
               {{0, 1, 1}, {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {0, 1, 1}});
  // The function takes no inputs, so its single row is an empty list. T(4) is only the index 3
  // into the public key hash, and T(5) is the element found there.
  v.push_back({"context",
               function("context", 0,
                        {def(O::GetUserId), def(O::GetContractId), def(O::GetCheckpointId), def(O::GetNonce),
                         def(O::GetUserPublicKeyHash), def(O::Constant, {3}), def(O::TargetAt, {H(0), T(4)})},
                        {T(0), T(1), T(2), T(3), T(5)}),
               {{}}, {}});
  return v;
}

class OpFamilies : public ::testing::TestWithParam<OpCase> {};

// The evaluator decides what each row should do. A row it answers must prove, and must stop
// proving once an output changes. A row it refuses is built by hand from the benign call and must
// not prove.
TEST_P(OpFamilies, ProvesWhatTheEvaluatorAnswersAndNothingElse) {
  const OpCase& c = GetParam();
  const auto& circ = circuit(c.f);
  const auto felts = [](const std::vector<std::uint64_t>& xs) {
    std::vector<F> out;
    for (auto x : xs) out.push_back(F{x});
    return out;
  };
  // A refused row yields no call to tamper with, so the benign call supplies the session, the
  // contexts and the outputs. It has to succeed, or the refusals below would have nothing to start
  // from.
  auto benign = call(c.f, felts(c.benign));
  ASSERT_TRUE(benign) << benign.error().message;
  for (const auto& ins : c.inputs) {
    SCOPED_TRACE(::testing::PrintToString(ins));
    auto answered = call(c.f, felts(ins));
    if (answered) {
      EXPECT_EQ(prove(circ, *answered), "");
      // One output changed, outputs hash and all: refused.
      auto outs = answered->outputs;
      // A function that declares outputs must return some, otherwise the tampering below would be
      // skipped without notice.
      ASSERT_FALSE(outs.empty() && !c.f.circuit_outputs.empty());
      if (!outs.empty()) {
        outs[0] = outs[0] + F::ONE;
        EXPECT_NE(prove(circ, with_outputs(*answered, outs)), "");
      }
    } else {
      // The evaluator refuses: no claimed result proves.
      const Input forged = with_inputs(*benign, felts(ins));
      // The first claim keeps the benign outputs, for example the inverse of 2 as the answer for
      // an input of 0.
      EXPECT_NE(prove(circ, forged), "") << "evaluator: " << answered.error().message;
      // Zero is tried as well, since an equation with a zero operand may hold for a zero result
      // where it fails for the benign one.
      std::vector<F> zeros(benign->outputs.size(), F::ZERO);
      EXPECT_NE(prove(circ, with_outputs(forged, zeros)), "") << "evaluator: " << answered.error().message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpFamilies, ::testing::ValuesIn(op_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- state commands ---------------------------------------------------------------

struct StateCase {
  const char* name;
  ZVKFunctionCircuitDefinition f;
  // One call per case, unlike the rows of OpCase, because what varies here is the witness and not
  // the operands.
  std::vector<std::uint64_t> inputs;
  // An empty list skips the comparison. "deferred" uses this: its function does return a value,
  // but the table does not state it.
  std::vector<std::uint64_t> outputs;  // what the evaluator gives
  std::vector<std::size_t> unforgeable;  // commands whose witness is left unconstrained
  // The contract and the height belong together, as the circuit is built for the height of that
  // contract's state tree. A case that changes one changes the other, as "clear" does for the
  // token.
  std::uint64_t contract = CONTRACT;
  std::uint8_t height = HEIGHT;
};
// GoogleTest finds these overloads by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

std::vector<StateCase> state_cases() {
  std::vector<StateCase> v;
  // Reads the slot named by T(0), so every case that uses this command must make its first target
  // the slot number.
  const auto self_hash = cmd(K::GetSelfUserCurrentContractStateSlotHash, {T(0)});
  // Slot 2 starts with 20. T(4) is 20 + 5 = 25, which the third command writes to all four
  // elements. T(5) reads 25 through command 3. T(6) is 20 from command 1: the definition comes
  // after the write, but the command ran before it. Commands 0 and 1 run after one definition,
  // commands 2 and 3 after seven, when T(4) and B(0) exist.
  v.push_back({"read_write_read",
               function("read_write_read", 1,
                        {def(O::Constant, {2}), def(O::GetStateCommandResultHash, {0}), def(O::Constant, {0}),
                         def(O::TargetAt, {H(0), T(1)}), def(O::InputTarget, {0}), def(O::Add, {T(2), T(3)}),
                         def(O::ConstantTrue), def(O::GetStateCommandResultHash, {3}), def(O::TargetAt, {H(1), T(1)}),
                         def(O::GetStateCommandResultHash, {1}), def(O::TargetAt, {H(2), T(1)})},
                        {T(5), T(6)},
                        {self_hash, self_hash, cmd(K::SetContractStateSlotHash, {B(0), T(0), T(4), T(4), T(4), T(4)}), self_hash},
                        {1, 1, 7, 7}),
               {5}, {25, 20}, {}});
  // Singles and ranges count field elements, four to a slot. Element 9 is slot 2, position 1,
  // hence 21, and 77 after the write. The range of five covers elements 9 to 13 and so crosses
  // into slot 3. The write of three values ends at element 11, so element 13 is 31 both before and
  // after it.
  v.push_back({"single_and_range",
               function("single_and_range", 1,
                        {def(O::Constant, {9}), def(O::ConstantTrue), def(O::InputTarget, {0}),
                         def(O::GetStateCommandResultSingle, {0}), def(O::GetStateCommandResultSingle, {2}),
                         def(O::GetStateCommandResultArray, {3}), def(O::Constant, {4}), def(O::TargetAt, {TA(0), T(4)}),
                         def(O::GetStateCommandResultArray, {5}), def(O::TargetAt, {TA(1), T(4)})},
                        {T(2), T(3), T(5), T(6)},
                        {cmd(K::GetSelfUserCurrentContractStateSlotSingle, {T(0)}),
                         cmd(K::SetContractStateSlotSingle, {B(0), T(0), T(1)}),
                         cmd(K::GetSelfUserCurrentContractStateSlotSingle, {T(0)}),
                         cmd(K::GetSelfUserCurrentContractStateSlotRange, {T(0)}, 5),
                         cmd(K::SetContractStateSlotRange, {B(0), T(0), T(1), T(1), T(1)}),
                         cmd(K::GetSelfUserCurrentContractStateSlotRange, {T(0)}, 5)},
                        {3, 3, 3, 3, 3, 3}),
               {77}, {21, 77, 31, 31}, {}});
  // Clearing drops what the session wrote: on the token, whose tree the user starts empty.
  v.push_back({"clear",
               function("clear", 1,
                        {def(O::ConstantTrue), def(O::Constant, {0}), def(O::InputTarget, {0}),
                         def(O::GetStateCommandResultHash, {2}), def(O::TargetAt, {H(0), T(0)}),
                         def(O::GetStateCommandResultHash, {1}), def(O::TargetAt, {H(1), T(0)})},
                        {T(2), T(3)},
                        {cmd(K::SetContractStateSlotHash, {B(0), T(0), T(1), T(1), T(1), T(1)}), cmd(K::ClearEntireTree, {B(0)}),
                         self_hash},
                        {3, 3, 3}),
               {5}, {0, get_zero_hash(TOKEN_HEIGHT).elements()[0].to_canonical_u64()}, {1}, TOKEN, TOKEN_HEIGHT});
  // The condition is false, so the write of 9 must leave slot 2 alone and the following read still
  // gives 20. The write's witness is exempt from forgery, because a skipped write does not depend
  // on it.
  v.push_back({"false_condition_write",
               function("false_condition_write", 1,
                        {def(O::ConstantFalse), def(O::Constant, {2}), def(O::InputTarget, {0}),
                         def(O::GetStateCommandResultHash, {1}), def(O::Constant, {0}), def(O::TargetAt, {H(0), T(2)})},
                        {T(3)}, {cmd(K::SetContractStateSlotHash, {B(0), T(0), T(1), T(1), T(1), T(1)}), self_hash}, {3, 3}),
               {9}, {20}, {0}});
  // Two calls in one function, the first with one operand more than the second, so the second
  // insertion has to build on the debt tree that the first one left.
  v.push_back({"deferred",
               function("deferred", 1,
                        {def(O::ConstantTrue), def(O::Constant, {4}), def(O::Constant, {1}), def(O::InputTarget, {0}),
                         def(O::GetStateCommandResultHash, {0}), def(O::Constant, {0}), def(O::TargetAt, {H(0), T(3)})},
                        {T(4)},
                        {cmd(K::InvokeExternalContractFunctionDeferred, {B(0), T(0), T(1), T(2), T(2)}),
                         cmd(K::InvokeExternalContractFunctionDeferred, {B(0), T(0), T(1), T(2)})},
                        {4, 4}),
               {8}, {}, {}});
  // The three ways of reading meet at the same place: slot 1 covers elements 4 to 7, so the hash
  // read and the range from 4 both begin with 91, and the single at 5 gives 92.
  v.push_back({"other_user",
               function("other_user", 0,
                        {def(O::Constant, {World::OTHER}), def(O::Constant, {CONTRACT}), def(O::Constant, {1}), def(O::Constant, {5}),
                         def(O::Constant, {4}), def(O::GetStateCommandResultHash, {0}), def(O::GetStateCommandResultSingle, {1}),
                         def(O::GetStateCommandResultArray, {2}), def(O::Constant, {0}), def(O::TargetAt, {H(0), T(6)}),
                         def(O::TargetAt, {TA(0), T(6)})},
                        {T(7), T(5), T(8)},
                        {cmd(K::GetOtherUserContractStateSlotHash, {T(0), T(1), T(2)}, 0, HEIGHT),
                         cmd(K::GetOtherUserContractStateSlotSingle, {T(0), T(1), T(3)}, 0, HEIGHT),
                         cmd(K::GetOtherUserContractStateSlotRange, {T(0), T(1), T(4)}, 4, HEIGHT),
                         cmd(K::GetOtherUserContractStateSlotHash, {T(0), T(1), T(2)}, 0, HEIGHT)},
                        {5, 5, 5, 5}),
               {}, {91, 92, 91}, {}});
  // The same three reads on another contract of the same user. Slot 5 begins at element 20, so the
  // hash and the range give 50, and the single at 21 gives 51.
  v.push_back({"external",
               function("external", 0,
                        {def(O::Constant, {EXTERNAL}), def(O::Constant, {5}), def(O::Constant, {21}), def(O::Constant, {20}),
                         def(O::GetStateCommandResultHash, {0}), def(O::GetStateCommandResultSingle, {1}),
                         def(O::GetStateCommandResultArray, {2}), def(O::Constant, {0}), def(O::TargetAt, {H(0), T(5)}),
                         def(O::TargetAt, {TA(0), T(5)})},
                        {T(6), T(4), T(7)},
                        {cmd(K::GetSelfUserExternalContractStateSlotHash, {T(0), T(1)}, 0, 32),
                         cmd(K::GetSelfUserExternalContractStateSlotSingle, {T(0), T(2)}, 0, 32),
                         cmd(K::GetSelfUserExternalContractStateSlotRange, {T(0), T(3)}, 3, 32)},
                        {4, 4, 4}),
               {}, {50, 51, 50}, {}});
  v.push_back({"checkpoint_stats",
               function("checkpoint_stats", 0,
                        {def(O::GetCheckpointId), def(O::GetStateCommandResultArray, {0}), def(O::Constant, {0}),
                         def(O::TargetAt, {TA(0), T(1)}), def(O::GetStateCommandResultArray, {1}), def(O::TargetAt, {TA(1), T(1)})},
                        {T(2), T(3)}, {cmd(K::GetCheckpointLeafStats, {T(0)}), cmd(K::GetCheckpointLeafStats, {T(0)})}, {1, 1}),
               {}, {3, 3}, {}});
  return v;
}

// Forgeries of one command's witness, each a change the circuit must see.
std::vector<vyn_data::zvk::ZVKStateCmdWitness> forgeries(const vyn_data::zvk::ZVKStateCmdWitness& w) {
  using namespace vyn_data::zvk;
  std::vector<ZVKStateCmdWitness> out;
  // Each forgery starts again from the honest witness, so it carries one change and a refusal can
  // be put down to that change.
  const auto add = [&](auto&& change) {
    ZVKStateCmdWitness x = w;
    change(x.value);
    out.push_back(std::move(x));
  };
  // The selector picks the proof to change, which lets a lone proof and the last proof of a list
  // share these three changes: a sibling, the value and the index.
  const auto mp_forgeries = [&](auto get) {
    add([&](auto& v) { auto& p = get(v); if (!p.siblings.empty()) p.siblings[0] = bump(p.siblings[0]); });
    add([&](auto& v) { get(v).value = bump(get(v).value); });
    add([&](auto& v) { get(v).index += 1; });
  };
  // The type held by the witness picks the forgeries. A type without a branch, such as the
  // clear-tree witness, gives an empty list; StateForgeries changes that one by hand.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, vyn_core::MerkleProofCore<>>) {
          // The return type auto& matters: without it the selector would return a copy, and the
          // change would never reach the witness.
          mp_forgeries([](auto& x) -> auto& { return std::get<vyn_core::MerkleProofCore<>>(x); });
        } else if constexpr (std::is_same_v<V, vyn_core::DeltaMerkleProofCore<>>) {
          add([](auto& x) { auto& p = std::get<vyn_core::DeltaMerkleProofCore<>>(x); p.old_value = bump(p.old_value); });
          add([](auto& x) { auto& p = std::get<vyn_core::DeltaMerkleProofCore<>>(x); p.new_value = bump(p.new_value); });
          add([](auto& x) { auto& p = std::get<vyn_core::DeltaMerkleProofCore<>>(x); p.siblings[0] = bump(p.siblings[0]); });
          add([](auto& x) { std::get<vyn_core::DeltaMerkleProofCore<>>(x).index += 1; });
        } else if constexpr (std::is_same_v<V, std::vector<vyn_core::MerkleProofCore<>>>) {
          mp_forgeries([](auto& x) -> auto& { return std::get<std::vector<vyn_core::MerkleProofCore<>>>(x).back(); });
        } else if constexpr (std::is_same_v<V, std::vector<vyn_core::DeltaMerkleProofCore<>>>) {
          // One change at the front of the list and one at its back, so that checking only one end
          // of a range would be noticed.
          add([](auto& x) { auto& p = std::get<V>(x).front(); p.old_value = bump(p.old_value); });
          add([](auto& x) { auto& p = std::get<V>(x).back(); p.siblings[0] = bump(p.siblings[0]); });
        } else if constexpr (std::is_same_v<V, ZVKReadOtherUserContractStateLeafMerkleProof>) {
          // The proof is a chain from the user tree through the user's leaf and the contract's
          // state root down to the slot. Each forgery breaks a different link of it.
          add([](auto& x) { auto& p = std::get<V>(x).user_leaf_witness.user_tree_proof; p.siblings[0] = bump(p.siblings[0]); });
          add([](auto& x) { std::get<V>(x).user_leaf_witness.user_leaf.balance += 1; });
          add([](auto& x) { auto& p = std::get<V>(x).contract_state_proof; p.value = bump(p.value); });
          add([](auto& x) { auto& p = std::get<V>(x).state_slot_proofs.front(); p.siblings[0] = bump(p.siblings[0]); });
        } else if constexpr (std::is_same_v<V, ZVKInvokeDeferredMethodCallWitness>) {
          // The debt leaf's index is not tied by the circuit: only values and path.
          add([](auto& x) { auto& p = std::get<V>(x).insertion_proof; p.old_value = bump(p.old_value); });
          add([](auto& x) { auto& p = std::get<V>(x).insertion_proof; p.new_value = bump(p.new_value); });
          add([](auto& x) { auto& p = std::get<V>(x).insertion_proof; p.siblings[0] = bump(p.siblings[0]); });
        } else if constexpr (std::is_same_v<V, ZVKCheckpointLeafStatsWitness>) {
          // The changes cover the statistics themselves, the state roots kept beside them and the
          // path that places the checkpoint in the history.
          add([](auto& x) { std::get<V>(x).checkpoint_leaf_stats.fees_collected += 1; });
          add([](auto& x) { auto& r = std::get<V>(x).checkpoint_state_roots; r.user_tree_root = bump(r.user_tree_root); });
          add([](auto& x) { auto& p = std::get<V>(x).checkpoint_historical_proof; p.siblings[0] = bump(p.siblings[0]); });
        }
      },
      w.value);
  return out;
}

class StateCommands : public ::testing::TestWithParam<StateCase> {};

// The honest call has to prove first. After that one thing at a time is changed: an end root, an
// output, or the witness of one command.
TEST_P(StateCommands, HonestWitnessProvesAndForgeriesDoNot) {
  const StateCase& c = GetParam();
  std::vector<F> ins;
  for (auto x : c.inputs) ins.push_back(F{x});
  auto answered = call(c.f, ins, c.contract);
  ASSERT_TRUE(answered) << answered.error().message;
  if (!c.outputs.empty()) {
    std::vector<F> outs;
    for (auto x : c.outputs) outs.push_back(F{x});
    EXPECT_EQ(answered->outputs, outs);
  }
  const auto& circ = circuit(c.f, c.height);
  // Fatal on purpose: if the honest call did not prove, each refusal below would pass for the
  // wrong reason.
  ASSERT_EQ(prove(circ, *answered), "");

  auto end = *answered;
  end.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root =
      bump(end.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root);
  EXPECT_NE(prove(circ, end), "") << "end state root";
  // Start again from the honest call, since the changed state root would otherwise cause the
  // refusal and the debt root would go untested.
  end = *answered;
  end.tx_input_ctx.transaction_end_ctx.end_deferred_tx_debt_tree_root =
      bump(end.tx_input_ctx.transaction_end_ctx.end_deferred_tx_debt_tree_root);
  EXPECT_NE(prove(circ, end), "") << "end debt root";
  if (!answered->outputs.empty()) {
    auto outs = answered->outputs;
    outs.back() = outs.back() + F::ONE;
    EXPECT_NE(prove(circ, with_outputs(*answered, outs)), "") << "output";
  }

  for (std::size_t i = 0; i < answered->cmd_witnesses.size(); ++i) {
    if (std::find(c.unforgeable.begin(), c.unforgeable.end(), i) != c.unforgeable.end()) continue;
    const auto forged = forgeries(answered->cmd_witnesses[i].witness);
    for (std::size_t k = 0; k < forged.size(); ++k) {
      Input in = *answered;
      // Only this witness changes. The end roots, the outputs and the other witnesses stay honest,
      // so the forged one has to fail against them.
      in.cmd_witnesses[i].witness = forged[k];
      EXPECT_NE(prove(circ, in), "") << "command " << i << " forgery " << k;
    }
  }
}

TEST_P(StateCommands, AnotherCommandsWitnessDoesNotProve) {
  const StateCase& c = GetParam();
  std::vector<F> ins;
  for (auto x : c.inputs) ins.push_back(F{x});
  auto answered = call(c.f, ins, c.contract);
  ASSERT_TRUE(answered) << answered.error().message;
  const auto& circ = circuit(c.f, c.height);
  // Each command given the witness of the next one of the same kind (another slot's
  // proof, the pre-write proof after a write, another checkpoint's statistics).
  auto& ws = answered->cmd_witnesses;
  for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
    // Witnesses of different types are passed over, and so are equal ones, where a swap would give
    // back the honest call. Only neighbours are compared, so commands 0 and 3 of "read_write_read"
    // do not meet here; StateForgeries covers that pair.
    if (ws[i].witness.value.index() != ws[i + 1].witness.value.index() || ws[i].witness == ws[i + 1].witness) continue;
    if (std::find(c.unforgeable.begin(), c.unforgeable.end(), i) != c.unforgeable.end()) continue;
    Input in = *answered;
    std::swap(in.cmd_witnesses[i].witness, in.cmd_witnesses[i + 1].witness);
    EXPECT_NE(prove(circ, in), "") << "commands " << i << " and " << i + 1 << " swapped";
  }
}

// The table is static so that the returned reference outlives the call. An unknown name throws,
// which fails the test at once.
const StateCase& state_case(const std::string& name) {
  static const auto cases = state_cases();
  for (const auto& c : cases)
    if (c.name == name) return c;
  throw std::out_of_range(name);
}

TEST(StateForgeries, PreWriteProofAfterAWriteFalseConditionRootAndClearOfAnotherHeight) {
  {
    const auto& c = state_case("read_write_read");
    auto in = call(c.f, {F{5}}, c.contract);
    ASSERT_TRUE(in) << in.error().message;
    // The old proof is sound in itself, but it shows 20 under the root from before the write. By
    // command 3 the session root has moved on.
    in->cmd_witnesses[3].witness = in->cmd_witnesses[0].witness;
    EXPECT_NE(prove(circuit(c.f, c.height), *in), "");
  }
  {
    const auto& c = state_case("false_condition_write");
    auto in = call(c.f, {F{9}}, c.contract);
    ASSERT_TRUE(in) << in.error().message;
    const auto& d = std::get<vyn_core::DeltaMerkleProofCore<>>(in->cmd_witnesses[0].witness.value);
    auto moved = *in;
    // Claims the root that the skipped write would have produced. The check runs only if the
    // witness holds two different roots, as with equal ones the claim would be the honest one.
    moved.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root = d.new_root;
    if (d.new_root != d.old_root) EXPECT_NE(prove(circuit(c.f, c.height), moved), "");
  }
  {
    const auto& c = state_case("clear");
    auto in = call(c.f, {F{5}}, c.contract);
    ASSERT_TRUE(in) << in.error().message;
    auto& w = std::get<vyn_data::zvk::ZVKClearEntireTreeWitness>(in->cmd_witnesses[1].witness.value);
    // Height and zero hash are changed together, so the witness still agrees with itself. Only the
    // tie to the height the circuit was built for can refuse it.
    w.state_tree_height += 1;
    w.zero_hash = get_zero_hash(w.state_tree_height);
    EXPECT_NE(prove(circuit(c.f, c.height), *in), "");
  }
}

// Checks the comparison gadget on its own, outside a function circuit. The rows cover both ends of
// the 32-bit range, equality, which must fail, and a left side larger by one.
TEST(LessThan, HoldsOnlyBelow) {
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  const auto a = b.new_virtual_target(), c = b.new_virtual_target();
  vyn_prover::zvk::ensure_is_less_than(b, 32, a, c);
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  const auto data = b.build();
  for (const auto& [x, y, ok] : std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>>{
           {6, 7, true}, {0, E32 - 1, true}, {7, 7, false}, {8, 7, false}}) {
    varnak2::PartialWitness pw;
    // Setting the targets is asserted apart from the proof, so a false row can fail only in prove.
    ASSERT_TRUE(pw.set_target(a, F{x}));
    ASSERT_TRUE(pw.set_target(c, F{y}));
    EXPECT_EQ(varnak2::prove(data, std::move(pw)).has_value(), ok) << x << " < " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StateCommands, ::testing::ValuesIn(state_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- derived storage structs ----------------------------------------------------------

// Structs of mixed field types kept in contract state, compiled from source. The u32 and
// bool fields are read as one-slot ranges, whose result is the slot's value itself; p and
// q lie over user 7's slot 2 (20, 21, 22, 23).
constexpr const char* DERIVED_STORAGE = R"(
#[derive(Storage)]
struct Pair { pub a: Felt, pub b: u32 }

#[derive(Storage)]
struct Mixed { pub flag: bool, pub n: u32, pub x: Felt, pub ns: [u32; 2] }

#[storage]
struct Store { m: Mixed, pad: [Felt; 3], p: Pair, q: Pair }

fn pair(x: Felt, y: u32) -> Felt {
    Store::set_p(new Pair { a: x, b: y });
    let p = Store::get_p(8, __ctx_get_user_id(), __ctx_get_contract_id());
    p.a * 2 + ((p.b + 1u32) as Felt)
}

fn mixed(f: bool, n: u32, x: Felt) -> Felt {
    Store::set_m(new Mixed { flag: f, n: n, x: x, ns: [n * 2u32, n + 7u32] });
    let m = Store::get_m(8, __ctx_get_user_id(), __ctx_get_contract_id());
    if m.flag { m.x + (m.ns[1] as Felt) } else { (m.n + m.ns[0]) as Felt }
}

fn stored() -> u32 {
    let p = Store::get_p(8, __ctx_get_user_id(), __ctx_get_contract_id());
    let q = Store::get_q(8, __ctx_get_user_id(), __ctx_get_contract_id());
    let m = Store::get_m(8, __ctx_get_user_id(), __ctx_get_contract_id());
    p.b + q.b + m.n + m.ns[1] + 5u32
}
)";

// Writes the source to a temporary crate and runs the real interpreter on it, which gives circuit
// definitions as a user's program would. On failure it returns an empty list, so callers must
// check the size before they index.
std::vector<ZVKFunctionCircuitDefinition> compile_source(const std::string& source, std::vector<std::string> methods) {
  vyn_parser::set_std_path_override(std::filesystem::path(VYN_STD_SOURCE));
  // Declared here so that the directory stays in scope until interpret has finished with the entry
  // file under it.
  const TempDir dir;
  const std::filesystem::path entry = std::filesystem::path(dir.path()) / "app/src/main.vyn";
  std::filesystem::create_directories(entry.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the graph is given its path.
  std::ofstream(entry) << source;
  vyn_interpreter::CrateGraph graph;
  graph.add_node(entry);
  auto r = vyn_interpreter::interpret(std::nullopt, std::move(methods), std::move(graph));
  EXPECT_TRUE(r) << (r ? std::string() : r.error().message);
  if (!r) return {};
  return std::move(r->definitions);
}

TEST(DerivedStorage, MixedFieldStructsProveWhatTheMachineAnswers) {
  const auto fns = compile_source(DERIVED_STORAGE, {"pair", "mixed", "stored"});
  ASSERT_EQ(fns.size(), 3u);
  struct Case {
    // Position in the method list given to compile_source above, so the two orders must match.
    std::size_t function;
    std::vector<std::uint64_t> inputs;
    std::optional<std::uint64_t> output;  // none: the machine refuses
  };
  // pair(10, 20) is 10 * 2 + 21 = 41. mixed(1, 3, 100) takes the first branch, 100 + (3 + 7) =
  // 110, and with flag 0 the second, 3 + 3 * 2 = 9. For stored, m takes five elements and pad
  // three, so p and q are elements 8 to 11, p.b is 21 and q.b is 23; m adds nothing.
  const Case cases[] = {
      {0, {10, 20}, 41},
      {0, {5, E32 - 1}, std::nullopt},  // b + 1 overflows
      {1, {1, 3, 100}, 110},
      {1, {0, 3, 100}, 9},
      {1, {2, 3, 100}, std::nullopt},  // no bool
      {2, {}, 21 + 23 + 5},
  };
  for (const Case& c : cases) {
    const auto& f = fns[c.function];
    SCOPED_TRACE(f.name + ::testing::PrintToString(c.inputs));
    std::vector<F> ins;
    for (auto x : c.inputs) ins.push_back(F{x});
    const auto& circ = circuit(f);
    auto answered = call(f, ins);
    if (!c.output) {
      ASSERT_FALSE(answered);
      // All ones suit every function with a refused row: 1 is a valid bool and is small enough
      // that the u32 sums do not overflow. The honest call then gets the refused inputs, with its
      // outputs and witnesses kept.
      std::vector<F> benign(c.inputs.size(), F::ONE);
      auto honest = call(f, benign);
      ASSERT_TRUE(honest) << honest.error().message;
      EXPECT_NE(prove(circ, with_inputs(*honest, ins)), "");
      continue;
    }
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->outputs, (std::vector<F>{F{*c.output}}));
    EXPECT_EQ(prove(circ, *answered), "");
    EXPECT_NE(prove(circ, with_outputs(*answered, {F{*c.output + 1}})), "");
  }
}

// ---- one shift rule ---------------------------------------------------------------

// A 32-bit shift by 32 or more gives 0: where the interpreter folds constants, where the
// machine evaluates a function and where the circuit proves it.
TEST(ShiftRule, FoldingEvaluatorAndCircuitAgree) {
  constexpr std::uint64_t a = 0xDEADBEEF;
  for (const std::uint64_t d : {std::uint64_t{0}, std::uint64_t{31}, std::uint64_t{32}, std::uint64_t{63},
                                std::uint64_t{64}, E32 - 1}) {
    SCOPED_TRACE(d);
    // The test for d < 32 also keeps the expected value well defined, as C++ leaves a 64-bit shift
    // by 64 or more undefined. The mask drops what leaves the low 32 bits: at d = 31 the left
    // shift gives 0x80000000 and the right shift 1.
    const std::uint64_t left = d < 32 ? (a << d) & (E32 - 1) : 0, right = d < 32 ? a >> d : 0;
    EXPECT_EQ(eval_binary_constant(O::U32ShiftLeft, a, d).value(), left);
    EXPECT_EQ(eval_binary_constant(O::U32ShiftRight, a, d).value(), right);
    const std::string k = std::to_string(d) + "u32";
    // The program shifts twice: by its arguments, which are known only when it runs, and by
    // literals, which can be folded while compiling. Both pairs must give the same results, so the
    // expected outputs repeat left and right.
    const auto fns = compile_source("pub fn main(x: u32, d: u32) -> [u32; 4] {\n    [x << d, x >> d, " + std::to_string(a) +
                                        "u32 << " + k + ", " + std::to_string(a) + "u32 >> " + k + "]\n}\n",
                                    {"main"});
    ASSERT_EQ(fns.size(), 1u);
    auto answered = call(fns[0], {F{a}, F{d}});
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->outputs, (std::vector<F>{F{left}, F{right}, F{left}, F{right}}));
    EXPECT_EQ(prove(circuit(fns[0]), *answered), "");
  }
}

// ---- the token ----------------------------------------------------------------------

TEST(Token, MintAndTransferProveThroughTheMinifiers) {
  const auto mint = trace_mint(), transfer = trace_transfer();
  // Both calls run on this one session, so the transfer sees the minted balance: 100 - 30 leaves
  // the 70 checked below.
  Session s = checkpoint().w->session();
  auto m = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, mint, {F{100}});
  ASSERT_TRUE(m) << m.error().message;
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, transfer, {F{30}, F{World::OTHER}});
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->outputs, (std::vector<F>{F{70}}));

  EXPECT_EQ(prove(circuit(mint, TOKEN_HEIGHT), *m), "");
  // Builds the base circuit together with its minifier chain, while the cached circuits come from
  // create_base.
  auto full = ZorvikContractFunctionCircuit::create(transfer, TOKEN_HEIGHT, 16, false);
  ASSERT_TRUE(full) << full.error().message;
  auto proof = full->prove_base(*t);
  ASSERT_TRUE(proof) << proof.error().message;
  EXPECT_EQ(proof->public_inputs, expected_public_inputs(*t));
  // The chain must not alter the base circuit, so its fingerprint equals that of the one built
  // alone. The fingerprint of the whole differs, since it stands for the end of the chain.
  EXPECT_EQ(full->base_fingerprint(), circuit(transfer, TOKEN_HEIGHT).base_fingerprint());
  EXPECT_NE(full->fingerprint(), full->base_fingerprint());

  // An overdraft: the evaluator stops at the assertion, and a transfer claiming it anyway
  // does not prove.
  auto over = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, transfer, {F{500}, F{World::OTHER}});
  ASSERT_FALSE(over);
  // The overdraft starts from the 70 left after the first transfer, and 70 - 500 is P - 430 in the
  // field. Inputs and outputs both get fresh hashes, so the refusal has to come from the
  // function's own constraints.
  auto forged = with_outputs(with_inputs(*t, {F{500}, F{World::OTHER}}), {F{P - 430}});
  EXPECT_NE(prove(circuit(transfer, TOKEN_HEIGHT), forged), "");
}

// Two separate builds of the same definition must agree, otherwise a fingerprint stored from one
// build would not match the next.
TEST(Token, RebuildKeepsTheLastMinifierFingerprint) {
  const auto mint = trace_mint();
  auto a = ZorvikContractFunctionCircuit::create(mint, TOKEN_HEIGHT, 16, false);
  auto b = ZorvikContractFunctionCircuit::create(mint, TOKEN_HEIGHT, 16, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fingerprint(), b->fingerprint());
  EXPECT_EQ(a->minifier_chain->steps().size(), 2u);
  // The last step still exposes four public inputs, the elements of the single hash that the base
  // proof exposes.
  EXPECT_EQ(a->minifier_chain->circuit_data().common_data.num_public_inputs, 4u);
}

}  // namespace
