// The contract function circuit compiler without proving: the operation builder's
// refusals and layouts, the walk's malformed definitions, the state reader's reuse of
// gadgets, witness assignment errors and the shape of the built function circuit.
#include <gtest/gtest.h>

#include <optional>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_prover/zvk/vm/compile.hpp"
#include "vyn_prover/zvk/vm/ops.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"

// Feeds small hand-written function definitions to the circuit compiler at three levels and checks
// what comes out, without making a proof. Built runs single operations through SimpleZVKBuilder,
// walk() takes whole functions with state commands through the gadget builder, and small_circuit()
// builds one complete circuit that the last tests share. Operands are numbers that pack a kind and
// a row, and each result is appended to the list of its kind, so the order of definitions decides
// which row a later reference finds. Errors are compared by text, while sharing and layout are
// checked through counts of rows, copy constraints and gadgets.
#define FINGERPRINT_PIN "b6080685becb340da23cfebbd60550c187d02e66c232cb31fbafa10af9a7d7af"

using namespace vyn_prover::zvk;
using vynlang_core::GOLDILOCKS_ORDER;
using vynlang_core::ZVKFunctionCircuitDefinition;
using vynlang_core::ZVKIndexedVarDef;
using vynlang_core::ZVKOpType;
using vynlang_core::ZVKStateCmdKind;
using O = ZVKOpType;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;
using F = field::GoldilocksField;

namespace {

// The Goldilocks prime, 2^64 - 2^32 + 1. Literals at or above it still fit in 64 bits, which the
// tests use to see where values get reduced.
constexpr std::uint64_t P = GOLDILOCKS_ORDER;
constexpr std::uint64_t T(std::uint64_t i) { return i; }
// A reference holds the kind in the upper 32 bits and the row within that kind's list in the lower
// 32. B(1) is 4294967297 and U(3) is 8589934595. Targets are kind 0, so T(i) equals the bare
// number i, and rows of different kinds are counted separately.
constexpr std::uint64_t B(std::uint64_t i) { return (1ull << 32) | i; }
constexpr std::uint64_t U(std::uint64_t i) { return (2ull << 32) | i; }
constexpr std::uint64_t H(std::uint64_t i) { return (3ull << 32) | i; }
constexpr std::uint64_t H160(std::uint64_t i) { return (4ull << 32) | i; }
constexpr std::uint64_t TA(std::uint64_t i) { return (5ull << 32) | i; }
constexpr std::uint64_t BA(std::uint64_t i) { return (6ull << 32) | i; }
constexpr std::uint64_t UA(std::uint64_t i) { return (7ull << 32) | i; }

// What the inputs mean depends on the operation: a literal value for Constant, an input position
// for InputTarget, packed references for Add. The result type is derived from the operation, so a
// test cannot state a mismatched one.
ZVKIndexedVarDef def(O op, std::vector<std::uint64_t> in = {}) {
  return {vynlang_core::get_data_type(op), 0, op, std::move(in)};
}

// A fresh circuit with an operation builder on top of it. The inputs and the contract context are
// virtual targets that these tests give no value, which is enough to look at structure and
// refusals.
struct Built {
  CircuitBuilder b{function_circuit_config()};
  SimpleZVKBuilder z;
  explicit Built(std::size_t inputs) {
    auto ins = b.new_virtual_targets(inputs);
    z = SimpleZVKBuilder::new_with_contract_ctx(ins, b.new_virtual_target(), b.new_virtual_target(),
                                                b.new_virtual_target(), b.new_virtual_target(), b.new_virtual_hash());
  }
  // The first error, or "" when every definition builds.
  std::string run(const std::vector<ZVKIndexedVarDef>& defs) {
    // Definitions before the failing one stay applied. Further calls on the same object go on from
    // there, so row numbers count across calls.
    for (const auto& d : defs)
      if (auto r = z.process_var_def(b, d); !r) return r.error().message;
    return "";
  }
};


// In each row the last definition is the one that must fail; those before it supply its operands.
// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct ErrorCase {
  const char* name;
  std::size_t inputs;
  std::vector<ZVKIndexedVarDef> defs;
  const char* error;
};

class BuilderErrors : public ::testing::TestWithParam<ErrorCase> {};

// Many rows sit one step past a limit. Two inputs allow positions 0 and 1, so 2 is refused;
// DivRem4 of 11 gives the two elements 2 and 3, so position 2 is the first one outside. The 65
// references in sum_bits_65 point at a bool that does not exist, yet the error is about the count,
// so the count is checked before any operand is resolved.
const ErrorCase kErrorCases[] = {
    {"input_position_equal_to_count", 2, {def(O::InputTarget, {2})}, "Invalid input index"},
    {"bool_input_position", 1, {def(O::BoolInputTarget, {1})}, "Invalid input index"},
    {"u32_input_position", 0, {def(O::U32InputTarget, {0})}, "Invalid input index"},
    {"target_index", 1, {def(O::InputTarget, {0}), def(O::Add, {T(0), T(1)})}, "Invalid target index"},
    {"bool_index", 0, {def(O::ConstantTrue), def(O::BoolNot, {B(1)})}, "Invalid bool index"},
    {"u32_index", 0, {def(O::ConstantU32, {1}), def(O::U32Add, {U(0), U(3)})}, "Invalid u32 index"},
    {"hash_as_target", 0, {def(O::GetUserPublicKeyHash), def(O::Add, {H(0), H(0)})}, "Invalid data type for target"},
    {"hash_as_u32", 0, {def(O::GetUserPublicKeyHash), def(O::U32Add, {H(0), H(0)})}, "Invalid data type for U32Target"},
    {"hash_as_bool", 0, {def(O::GetUserPublicKeyHash), def(O::BoolNot, {H(0)})}, "Invalid data type for bool"},
    {"element_without_constant", 0, {def(O::GetUserPublicKeyHash), def(O::ConstantU32, {1}), def(O::TargetAt, {H(0), U(0)})},
     "element index: no Constant recorded at position 0"},
    {"hash_element_4", 0, {def(O::GetUserPublicKeyHash), def(O::Constant, {4}), def(O::TargetAt, {H(0), T(0)})},
     "Invalid index in hash"},
    {"hash160_element_5", 0, {def(O::Constant, {5}), def(O::TargetAt, {H160(0), T(0)})}, "Invalid index in hash160"},
    {"target_array_missing", 0, {def(O::Constant, {0}), def(O::TargetAt, {TA(0), T(0)})}, "Invalid target array index"},
    {"bool_array_missing", 0, {def(O::Constant, {0}), def(O::TargetAt, {BA(0), T(0)})}, "Invalid bool array index"},
    {"u32_array_missing", 0, {def(O::Constant, {0}), def(O::TargetAt, {UA(0), T(0)})}, "Invalid u32 array index"},
    {"array_kind_unknown", 0, {def(O::Constant, {0}), def(O::TargetAt, {(9ull << 32), T(0)})},
     "Invalid data type for target array"},
    {"element_beyond_array", 0, {def(O::Constant, {11}), def(O::DivRem4, {T(0)}), def(O::Constant, {2}), def(O::TargetAt, {TA(0), T(1)})},
     "element index out of range: the len is 2 but the index is 2"},
    {"sum_bits_65", 0, {def(O::SumBits, std::vector<std::uint64_t>(65, B(0)))}, "Sumbits: can only sum at most 64 bits"},
    {"split_bits_65", 1, {def(O::InputTarget, {0}), def(O::SplitBits, {65, T(0)})}, "SplitBits: num_bits must be less than 64"},
    {"hash_two_to_one_7", 0, {def(O::Constant, {1}), def(O::HashTwoToOne, std::vector<std::uint64_t>(7, T(0)))},
     "HashTwoToOne requires exactly 8 inputs: got 7, expected 8"},
    {"hash_two_to_one_9", 0, {def(O::Constant, {1}), def(O::HashTwoToOne, std::vector<std::uint64_t>(9, T(0)))},
     "HashTwoToOne requires exactly 8 inputs: got 9, expected 8"},
    {"exp_power_not_constant", 2, {def(O::InputTarget, {0}), def(O::U32InputTarget, {1}), def(O::ExpConstantPower, {T(0), U(0)})},
     "ExpConstantPower right must be constant"},
    {"exp_base_not_constant", 2, {def(O::InputTarget, {0}), def(O::U32InputTarget, {1}), def(O::ExpConstantBase, {U(0), T(0)})},
     "ExpConstantBase left must be constant"},
    {"constant_u32_2_32", 0, {def(O::ConstantU32, {4294967296ull})}, "Invalid constant u32"},
    {"shl_distance_not_constant", 1, {def(O::U32InputTarget, {0}), def(O::U32ShiftLeftConstantBitDistance, {U(0), U(0)})},
     "U32ShiftLeftConstantBitDistance right must be constant"},
    {"shr_distance_not_constant", 1, {def(O::U32InputTarget, {0}), def(O::U32ShiftRightConstantBitDistance, {U(0), U(0)})},
     "U32ShiftRightConstantBitDistance right must be constant"},
    {"shr_distance_2_32", 1, {def(O::U32InputTarget, {0}), def(O::Constant, {4294967296ull}), def(O::U32ShiftRightConstantBitDistance, {U(0), T(0)})},
     "U32ShiftRightConstantBitDistance right must be less than U32_MAX"},
    {"shl_value_not_constant", 1, {def(O::U32InputTarget, {0}), def(O::U32ShiftLeftConstantValue, {U(0), U(0)})},
     "U32ShiftLeftConstantValue left must be constant"},
    {"shr_value_not_constant", 1, {def(O::U32InputTarget, {0}), def(O::U32ShiftRightConstantValue, {U(0), U(0)})},
     "U32ShiftRightConstantValue left must be constant"},
    {"shr_value_2_32", 1, {def(O::U32InputTarget, {0}), def(O::Constant, {4294967296ull}), def(O::U32ShiftRightConstantValue, {T(0), U(0)})},
     "U32ShiftRightConstantValue left must be less than U32_MAX"},
    {"secp_35", 0, {def(O::Constant, {1}), def(O::Secp256k1Verify, std::vector<std::uint64_t>(35, T(0)))},
     "Secp256k1Verify op must have 36 inputs"},
    {"secp_37", 0, {def(O::Constant, {1}), def(O::Secp256k1Verify, std::vector<std::uint64_t>(37, T(0)))},
     "Secp256k1Verify op must have 36 inputs"},
    {"hash_pad", 0, {def(O::HashPad)}, "not implemented"},
    {"calculate_merkle_root", 0, {def(O::CalculateMerkleRoot)}, "not implemented"},
    {"state_query", 0, {def(O::GetStateQueryResult)}, "not implemented: deprecated"},
    {"state_query_single", 0, {def(O::GetStateQueryResultSingle)}, "not implemented: deprecated"},
    {"command_result_in_builder", 0, {def(O::GetStateCommandResultArray, {0})}, "internal error: entered unreachable code"},
    {"missing_operand", 1, {def(O::InputTarget, {0}), def(O::Add, {T(0)})}, "missing operand 1 of Add (it has 1)"},
    {"missing_literal", 0, {def(O::Constant)}, "missing operand 0 of Constant (it has 0)"},
    {"unknown_code", 0, {def(static_cast<O>(39))}, "unknown operation type 39"},
};

TEST_P(BuilderErrors, StopsWithItsText) {
  const ErrorCase& c = GetParam();
  Built x(c.inputs);
  // Compares the whole text, so a refusal by some other check does not pass for the expected one.
  EXPECT_EQ(x.run(c.defs), c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, BuilderErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Builder, RefusalsAppendNothingAndSumBitsRefusesBeforeAnyOperation) {
  Built x(0);
  // Makes B(0) a real bool, so the refusal below can come from the number of operands alone.
  ASSERT_EQ(x.run({def(O::ConstantTrue)}), "");
  // Taken before the refused operation. Gates, new virtual targets and copy constraints are
  // counted separately, so a partial append shows in one of the three.
  const std::size_t rows = x.b.row_count(), virt = x.b.virtual_target_count(), copies = x.b.copy_constraints().size();
  EXPECT_NE(x.run({def(O::SumBits, std::vector<std::uint64_t>(65, B(0)))}), "");
  EXPECT_EQ(x.b.row_count(), rows);
  EXPECT_EQ(x.b.virtual_target_count(), virt);
  EXPECT_EQ(x.b.copy_constraints().size(), copies);
  // No result row was added either; a stray one would shift the row numbers that later definitions
  // refer to.
  EXPECT_EQ(x.z.targets.size(), 0u);
  EXPECT_EQ(x.z.bools.size(), 1u);
}

TEST(Builder, EvaluatorRefusesASumOfBitsEqualToTheFieldOrder) {
  vynlang_core::SimpleZVKExecutor ex;
  // Bit i of p goes to bool i, lowest first, so the weighted sum of the 64 bits is exactly p, a
  // value that is 0 in the field.
  for (std::uint64_t i = 0; i < 64; ++i) ex.bools.push_back(static_cast<std::uint8_t>((P >> i) & 1));
  std::vector<std::uint64_t> refs;
  for (std::uint64_t i = 0; i < 64; ++i) refs.push_back(B(i));
  auto r = ex.process_var_def(def(O::SumBits, refs));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "SumBits: sum must be less than field order");
  // p is odd, so clearing its lowest bit leaves the largest number that is still a field element.
  ex.bools[0] = 0;  // p - 1
  EXPECT_TRUE(ex.process_var_def(def(O::SumBits, refs)));
}

// An element's position is read by one rule in the contract machine and in the circuit: a
// target the function defines as a Constant. Any other reference at the same row (a bool,
// a u32, a computed target) is refused by both, so the circuit never proves an element
// the machine did not compute.
TEST(Builder, ElementPositionsFollowOneRuleInTheMachineAndTheCircuit) {
  // T0 = 0, B0 = true, U0 = 1, T1 = 11, TA0 = [2, 3] (11 divided by 4), T2 = the input (1).
  const std::vector<ZVKIndexedVarDef> prefix = {def(O::Constant, {0}), def(O::ConstantTrue), def(O::ConstantU32, {1}),
                                                def(O::Constant, {11}), def(O::DivRem4, {T(1)}), def(O::InputTarget, {0})};
  // One position reference to try on the array TA0. B0 and U0 share row 0 with the constant target
  // T0, so a lookup that went by row and forgot the kind would wrongly find a constant for them.
  // T2 holds 1, which would be in range, so its refusal is due to its being an input.
  struct Case {
    const char* name;
    std::uint64_t position;
    std::optional<std::size_t> element;  // the element both read; none: both refuse
  };
  for (const Case& c : std::vector<Case>{{"constant target", T(0), 0},
                                         {"constant target 1", T(1), std::nullopt},  // 11 is past the end
                                         {"bool constant", B(0), std::nullopt},
                                         {"u32 constant", U(0), std::nullopt},
                                         {"input target", T(2), std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::vector<ZVKIndexedVarDef> defs = prefix;
    defs.push_back(def(O::TargetAt, {TA(0), c.position}));
    vynlang_core::SimpleZVKExecutor machine;
    // Gives the input the value 1 for the machine; the circuit side just needs to know that there
    // is one input.
    machine.inputs.push_back(vynlang_core::Felt{1});
    std::string machine_error;
    // Mirrors Built::run: stops at the first error and leaves the text empty if there is none.
    for (const auto& d : defs) {
      if (auto r = machine.process_var_def(d); !r) {
        machine_error = r.error().message;
        break;
      }
    }
    Built circuit(1);
    const std::string circuit_error = circuit.run(defs);
    if (!c.element) {
      // Both sides must refuse, but their wording may differ, so the texts are just checked for
      // being non-empty.
      EXPECT_NE(machine_error, "");
      EXPECT_NE(circuit_error, "");
      continue;
    }
    ASSERT_EQ(machine_error, "");
    ASSERT_EQ(circuit_error, "");
    EXPECT_EQ(machine.targets.back(), machine.target_arrays[0].at(*c.element));
    // 11 divided by 4 is 2 with remainder 3. The two elements differ, so reading the wrong one
    // would show here.
    EXPECT_EQ(machine.targets.back().to_canonical_u64(), 2u);
    // Compares targets, not values: the circuit must hand back the very target stored in the
    // array.
    EXPECT_EQ(circuit.z.targets.back(), circuit.z.target_arrays[0].at(*c.element));
  }
}

TEST(Builder, BooleanResolutionConstrainsFieldValuesEveryTime) {
  Built x(1);
  ASSERT_EQ(x.run({def(O::InputTarget, {0}), def(O::ConstantTrue)}), "");
  const std::size_t before = x.b.copy_constraints().size();
  // A field value used as a bool has to be constrained to 0 or 1, and that constraint is what the
  // copy count measures.
  ASSERT_EQ(x.run({def(O::BoolNot, {T(0)})}), "");
  const std::size_t once = x.b.copy_constraints().size();
  ASSERT_EQ(x.run({def(O::BoolNot, {T(0)})}), "");
  // The square is memoised; its tie to 0 is added again.
  EXPECT_EQ(x.b.copy_constraints().size() - once, 1u);
  EXPECT_GT(once, before);
  const std::size_t after = x.b.copy_constraints().size();
  // B(0) is a bool already, so resolving it adds no constraint. This also shows that BoolNot
  // itself adds none, so the increase measured above comes from resolving T(0).
  ASSERT_EQ(x.run({def(O::BoolNot, {B(0)})}), "");
  EXPECT_EQ(x.b.copy_constraints().size(), after);
}

TEST(Builder, LayoutsOfListsAndElements) {
  Built x(1);
  // A Constant of p + 2 at position 1 is element 2; a reference of another kind at the same
  // row is no Constant target, as in the contract machine.
  ASSERT_EQ(x.run({def(O::InputTarget, {0}), def(O::Constant, {P + 2}), def(O::GetUserPublicKeyHash),
                   def(O::TargetAt, {H(0), T(1)}), def(O::TargetAt, {H(0), T(1)})}),
            "");
  // The refused definition adds no target, which the count of 5 further down depends on.
  EXPECT_EQ(x.run({def(O::TargetAt, {H(0), U(1)})}), "element index: no Constant recorded at position 1");
  // Reading an element gives the hash's own target. Position p + 2 is reduced to 2 before it is
  // used as an index.
  EXPECT_EQ(x.z.targets[2], x.z.user_public_key_hash.elements[2]);
  EXPECT_EQ(x.z.targets[3], x.z.user_public_key_hash.elements[2]);
  // The table of constants keeps the literal as written, so whoever reads it has to do the
  // reduction.
  EXPECT_EQ(x.z.constants.at(1), P + 2);

  // Edge cases of size: splitting into 0 bits gives an empty array, a sum of no bits is the
  // constant 0, and 4294967295 is the largest u32 literal.
  ASSERT_EQ(x.run({def(O::SplitBits, {0, T(0)}), def(O::SumBits), def(O::DivRem4, {T(0)}), def(O::ConstantU32, {4294967295ull})}), "");
  EXPECT_TRUE(x.z.bool_arrays.back().empty());
  // The last target is still the one from SumBits, because DivRem4 adds to the target arrays and
  // ConstantU32 to the u32 list.
  EXPECT_EQ(x.b.target_as_constant(x.z.targets.back()), F::ZERO);
  ASSERT_EQ(x.z.target_arrays.back().size(), 2u);
  EXPECT_EQ(x.b.target_as_constant(x.z.u32s.back().target), F{4294967295ull});

  // A constant distance of 32 or more is the constant 0, with no shift constraint.
  const std::size_t rows = x.b.row_count();
  // The input, the constant, two element reads and the empty sum make T0 to T4, so the next
  // Constant is T5, which the shift below uses as its distance.
  ASSERT_EQ(x.z.targets.size(), 5u);
  ASSERT_EQ(x.run({def(O::Constant, {32}), def(O::U32ShiftLeftConstantBitDistance, {U(0), T(5)})}), "");
  EXPECT_EQ(x.b.target_as_constant(x.z.u32s.back().target), F::ZERO);
  // An unchanged row count shows that neither the constant distance nor the shift placed a gate.
  EXPECT_EQ(x.b.row_count(), rows);
  // A constant power builds, from a Constant or a ConstantU32.
  ASSERT_EQ(x.run({def(O::ConstantU32, {5}), def(O::ExpConstantPower, {T(0), U(1)}), def(O::ExpConstantPower, {T(0), T(5)})}), "");
}

// ---- the walk --------------------------------------------------------------------

ZVKFunctionCircuitDefinition function(std::vector<ZVKIndexedVarDef> defs, std::vector<vynlang_core::ZVKStateCmdU64> cmds,
                                      std::vector<std::uint64_t> indices, std::vector<std::uint64_t> outputs = {},
                                      std::size_t inputs = 0) {
  // The name "f" turns up in the row bound's error text, so changing it breaks those expectations.
  ZVKFunctionCircuitDefinition f;
  f.name = "f";
  f.method_id = 1;
  // The walk takes the number of inputs from the size of this list; the zeros are just filler.
  f.circuit_inputs.assign(inputs, 0);
  f.definitions = std::move(defs);
  f.state_commands = std::move(cmds);
  // Entry i says after how many operations command i is ingested. 0 and 1 both mean right after
  // the first operation, and a definition can read a command's result only once that command is
  // in.
  f.state_command_resolution_indices = std::move(indices);
  f.circuit_outputs = std::move(outputs);
  return f;
}

vynlang_core::ZVKStateCmdU64 cmd(ZVKStateCmdKind kind, std::vector<std::uint64_t> ops, std::uint32_t length = 0,
                                 std::uint8_t height = 0) {
  // length is used by the range reads and height by the commands that read another contract's
  // tree; the others leave both at 0.
  return {kind, std::move(ops), length, 0, height};
}

// The circuit builder ends with this call, so the returned gadget serves for comparing targets and
// counting entries, not for building on. No row bound is passed.
ZVKCircuitResult<VYNContractFunctionBuilderGadget> walk(const ZVKFunctionCircuitDefinition& f, std::uint64_t height = 8) {
  CircuitBuilder b(function_circuit_config());
  auto ins = b.new_virtual_targets(f.circuit_inputs.size());
  return VYNContractFunctionBuilderGadget::add_virtual_to(b, f, height, 16, ins, false);
}

// Gives an empty text on success, so a definition that unexpectedly walks through fails the
// comparison instead of reaching error().
std::string walk_error(const ZVKFunctionCircuitDefinition& f, std::uint64_t height = 8) {
  auto g = walk(f, height);
  return g ? "" : g.error().message;
}

using K = ZVKStateCmdKind;

TEST(Walk, MalformedDefinitionsAreErrorsNamingTheCommand) {
  const auto read_hash = cmd(K::GetSelfUserCurrentContractStateSlotHash, {T(0)});
  const auto read_single = cmd(K::GetSelfUserCurrentContractStateSlotSingle, {T(0)});
  struct Case {
    ZVKFunctionCircuitDefinition f;
    std::string error;
  };
  // Each error names its place: a definition, a state command or an output, with its index. With
  // index 1 the command is ingested after definition 0, so definition 1 can read it; with index 2
  // it comes after definition 1, which then finds 0 ingested. A single read yields one target, too
  // few for a hash result that takes four. The leading Constant makes T(0) valid, so operands fail
  // just where a row means them to.
  const std::vector<Case> cases = {
      {function({def(O::Constant, {1}), def(O::GetStateCommandResultHash)}, {read_hash}, {1}),
       "GetStateCommandResultHash (definition 1) has no inputs"},
      {function({def(O::Constant, {1}), def(O::GetStateCommandResultHash, {0})}, {read_hash}, {2}),
       "GetStateCommandResultHash (definition 1) reads state command 0, but only 0 are ingested"},
      {function({def(O::Constant, {1}), def(O::GetStateCommandResultSingle, {1})}, {read_hash}, {1}),
       "GetStateCommandResultSingle (definition 1) reads state command 1, but only 1 are ingested"},
      {function({def(O::Constant, {1}), def(O::GetStateCommandResultHash, {0})}, {read_single}, {1}),
       "GetStateCommandResultHash (definition 1) reads state command 0 (GetSelfUserCurrentContractStateSlotSingle), "
       "which yields 1 targets, expected at least 4"},
      {function({def(O::Constant, {1})}, {read_hash}, {1, 1}),
       "state_command_resolution_indices has 2 entries for 1 state commands"},
      {function({def(O::Constant, {1})}, {cmd(K::InvokeExternalContractFunctionSync, {T(0), T(0), T(0)})}, {1}),
       "state command 0 (InvokeExternalContractFunctionSync): not yet implemented"},
      {function({def(O::Constant, {1})}, {cmd(K::GetSelfUserCurrentContractStateSlotHash, {T(4)})}, {1}),
       "state command 0 (GetSelfUserCurrentContractStateSlotHash): Invalid target index"},
      {function({def(O::Constant, {1})}, {cmd(K::GetSelfUserCurrentContractStateSlotHash, {})}, {1}),
       "state command 0 (GetSelfUserCurrentContractStateSlotHash): state command GetSelfUserCurrentContractStateSlotHash "
       "needs 1 operands, got 0"},
      {function({def(O::Constant, {1})}, {cmd(K::GetSelfUserCurrentContractStateSlotRange, {T(0)}, 0)}, {1}),
       "state command 0 (GetSelfUserCurrentContractStateSlotRange): GetSelfUserCurrentContractStateSlotRange covers no sub-slot"},
      {function({def(O::Constant, {1})}, {cmd(K::GetSelfUserCurrentContractStateSlotRange, {T(0)}, 5000)}, {1}),
       "state command 0 (GetSelfUserCurrentContractStateSlotRange): GetSelfUserCurrentContractStateSlotRange covers 5000 "
       "sub-slots, at most 4096 are supported"},
      {function({def(O::Constant, {1})}, {cmd(K::GetSelfUserExternalContractStateSlotHash, {T(0), T(0)}, 0, 40)}, {1}),
       "state command 0 (GetSelfUserExternalContractStateSlotHash): GetSelfUserExternalContractStateSlotHash: "
       "contract_state_tree_height 40 is above 32"},
      {function({def(O::Constant, {1}), def(O::Add, {T(0), T(3)})}, {}, {}), "Add (definition 1): Invalid target index"},
      {function({def(O::Constant, {1})}, {}, {}, {T(2)}), "output 0: Invalid target index"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_error(c.f), c.error);
  // The tree height is checked even for a function with no definitions and no commands; 32 is the
  // largest height allowed.
  EXPECT_EQ(walk_error(function({}, {}, {}), 33), "contract state tree height 33 is above 32");
}

TEST(Walk, CommandsAreIngestedAfterTheirOperationCount) {
  // Builds a one-target read whose slot is given by reference, so the referenced definition must
  // come before the point of ingestion.
  const auto read = [](std::uint64_t slot_ref) { return cmd(K::GetSelfUserCurrentContractStateSlotSingle, {slot_ref}); };
  // R = [0]: after the first operation, so definition 1 finds it.
  auto g = walk(function({def(O::Constant, {1}), def(O::GetStateCommandResultSingle, {0})}, {read(T(0))}, {0}));
  ASSERT_TRUE(g) << g.error().message;
  // That the walk succeeded matters as much as the count: definition 1 would have failed had
  // command 0 come in later.
  EXPECT_EQ(g->state_commands.size(), 1u);
  // R = [2, 2]: both right after the second operation.
  g = walk(function({def(O::Constant, {1}), def(O::Constant, {2}), def(O::GetStateCommandResultSingle, {1})},
                    {read(T(0)), read(T(1))}, {2, 2}));
  ASSERT_TRUE(g) << g.error().message;
  // Command 1 reads its slot from T(1), the second operation's result, and definition 2 reads
  // command 1. Ingestion therefore falls between the two, in command order.
  EXPECT_EQ(g->state_commands.size(), 2u);
  // R shorter than C, and an entry beyond the operation count: never ingested.
  g = walk(function({def(O::Constant, {1})}, {read(T(0)), read(T(0)), read(T(0))}, {1, 7}));
  ASSERT_TRUE(g) << g.error().message;
  // Command 0 goes in after the single operation, entry 7 is never reached and command 2 has no
  // entry. A list longer than the commands is an error, but a shorter one is accepted.
  EXPECT_EQ(g->state_commands.size(), 1u);
  // No operations: nothing ingested; the end roots are the start roots.
  g = walk(function({}, {read(T(0))}, {0}));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_TRUE(g->state_commands.empty());
  // The same targets, not merely equal values: with no command ingested, the reader still holds
  // the roots it started from.
  EXPECT_EQ(g->state_reader.contract_state_tree_root, g->tx_input_ctx.transaction_call_start_ctx.start_contract_state_tree_root);
  EXPECT_EQ(g->state_reader.deferred_tx_debt_tree_root,
            g->tx_input_ctx.transaction_call_start_ctx.start_deferred_tx_debt_tree_root);
}

// A client's function stops at the definition or command whose rows pass its bound, before
// the rest of it is walked or anything is built.
TEST(Walk, StopsWhereTheCircuitPassesItsRowBound) {
  // The index 1 places the command right after definition 0, so definitions 1 and 2 come after the
  // point where the bound is passed. 4096 sub-slots is the most a range read may cover.
  const auto f = function({def(O::Constant, {1}), def(O::Constant, {2}), def(O::Add, {T(0), T(1)})},
                          {cmd(K::GetSelfUserCurrentContractStateSlotRange, {T(0)}, 4096)}, {1});
  CircuitBuilder unbounded(function_circuit_config());
  // Without a bound the same function is accepted, so the error further down is due to the bound
  // alone.
  ASSERT_TRUE(VYNContractFunctionBuilderGadget::add_virtual_to(unbounded, f, 8, 16, {}, false));
  EXPECT_GT(unbounded.row_count(), 4096u);
  CircuitBuilder b(function_circuit_config());
  const auto g = VYNContractFunctionBuilderGadget::add_virtual_to(b, f, 8, 16, {}, false, 4096);
  ASSERT_FALSE(g);
  // Names the command and not a later definition, which shows that the walk stopped there.
  EXPECT_EQ(g.error().message, "function f has more than 4096 rows at state command 0");
  // The full constructor hands the bound on to the walk and returns its error unchanged.
  const auto c = ZorvikContractFunctionCircuit::create(f, 8, 16, false, 4096);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "function f has more than 4096 rows at state command 0");
}

TEST(StateReader, RepeatedReadsShareGadgetsAndWritesStartNewOnes) {
  // Slot and operands all come from T(0), so the reads are identical and differ just in whether
  // they stand before or after the write.
  const auto read = cmd(K::GetSelfUserCurrentContractStateSlotHash, {T(0)});
  const auto set = cmd(K::SetContractStateSlotHash, {B(0), T(0), T(0), T(0), T(0), T(0)});
  // Index 2 for every command puts them all after both definitions, when T(0) and B(0) exist, and
  // keeps them in list order.
  auto g = walk(function({def(O::Constant, {2}), def(O::ConstantTrue)}, {read, read, set, read}, {2, 2, 2, 2}));
  ASSERT_TRUE(g) << g.error().message;
  const auto& s = g->state_reader;
  EXPECT_EQ(g->state_commands[0].cmd_targets, g->state_commands[1].cmd_targets);
  // The write raises write_version, and a read after it must not reuse targets that describe the
  // state before it.
  EXPECT_NE(g->state_commands[0].cmd_targets, g->state_commands[3].cmd_targets);
  // One proof serves the first two reads and one the read after the write; the write has its own
  // delta proof.
  EXPECT_EQ(s.merkle_proofs.size(), 2u);
  EXPECT_EQ(s.delta_merkle_proofs.size(), 1u);
  EXPECT_EQ(s.write_version, 1u);

  // Two slots of another user's contract share the user tree proof, the leaf and the
  // contract proof; a range write counts as one write; clearing counts even from cache.
  const auto other = [](std::uint64_t slot) {
    // Both reads name the same user and contract through T(0) and differ in the slot alone, which
    // leaves the upper part of the path to be shared.
    return cmd(K::GetOtherUserContractStateSlotHash, {T(0), T(0), slot}, 0, 8);
  };
  const auto range = cmd(K::SetContractStateSlotRange, {B(0), T(1), T(0), T(0), T(0), T(0), T(0), T(0)});
  const auto clear = cmd(K::ClearEntireTree, {B(0)});
  g = walk(function({def(O::Constant, {2}), def(O::Constant, {9}), def(O::ConstantTrue)},
                    {other(T(0)), other(T(1)), range, clear, clear}, {3, 3, 3, 3, 3}));
  ASSERT_TRUE(g) << g.error().message;
  // One proof in the user tree, one for the contract and one for each of the two slots. Without
  // sharing there would be six.
  EXPECT_EQ(g->state_reader.merkle_proofs.size(), 4u);
  EXPECT_EQ(g->state_reader.user_leaves.size(), 1u);
  // The single range command needs several delta proofs, yet it moves write_version by one.
  EXPECT_GT(g->state_reader.delta_merkle_proofs.size(), 1u);
  // One for the range and one for each of the two clears, although the clears are identical.
  EXPECT_EQ(g->state_reader.write_version, 3u);
  EXPECT_EQ(g->state_reader.clear_entire_tree_gadgets.size(), 2u);
}

TEST(StateReader, DeferredCallKeyHashesReferences) {
  const auto ck = CKInvokeDeferredMethodCall::create(1, 2, 3, 0, {});
  // SHA-256 of no bytes.
  EXPECT_EQ(ck.inputs_hash[0], 0xe3);
  EXPECT_EQ(ck.inputs_hash[31], 0x55);
  const std::uint64_t args[] = {4, 5};
  // The arguments enter the key through their hash, so calls to the same method with other
  // arguments do not share an entry.
  EXPECT_NE(CKInvokeDeferredMethodCall::create(1, 2, 3, 0, args).inputs_hash, ck.inputs_hash);
  // The two keys differ in the fourth argument alone, 0 against 1, and must still be distinct.
  EXPECT_NE(StateReaderReferenceKey::deferred(ck), StateReaderReferenceKey::deferred(CKInvokeDeferredMethodCall::create(1, 2, 3, 1, {})));
  EXPECT_EQ(key_type_name(StateReaderReferenceKeyType::ClearEntireTree), "ClearEntireTree");
}

// ---- the built circuit ------------------------------------------------------------

const ZorvikContractFunctionCircuit& small_circuit() {
  // Built at first use and then shared, since building a circuit is slow. It is kept for the life
  // of the process and handed out as const, so no test can change what another one sees.
  static const auto* c = [] {
    // T0 is the input, T1 is 5 and T2 their sum, which is the output. The command reads the slot
    // given by T1, so it may be ingested only after the second definition.
    auto f = function({def(O::InputTarget, {0}), def(O::Constant, {5}), def(O::Add, {T(0), T(1)})},
                      {cmd(K::GetSelfUserCurrentContractStateSlotHash, {T(1)})}, {2}, {T(2)}, 1);
    auto r = ZorvikContractFunctionCircuit::create_base(f, 8, 16, false);
    EXPECT_TRUE(r) << r.error().message;
    return new ZorvikContractFunctionCircuit(std::move(*r));
  }();
  return *c;
}

TEST(FunctionCircuit, PaddedToTheGateFloorWithFourPublicInputs) {
  const auto& c = small_circuit();
  // 2,048 rows before the build; the build's constant and public-input rows take it over.
  EXPECT_EQ(c.circuit_data->common_data.degree_bits(), 12u);
  EXPECT_EQ(c.circuit_data->common_data.num_public_inputs, 4u);
  EXPECT_EQ(c.circuit_data->common_data.config.num_wires, 136u);
  EXPECT_EQ(c.input_targets.size(), 1u);
  // The circuit keeps its definition, which the tests below use to rebuild it and to take its
  // state command.
  EXPECT_EQ(c.definition.definitions.size(), 3u);
}

TEST(FunctionCircuit, RebuildGivesTheSameFingerprint) {
  const auto& c = small_circuit();
  // The same definition and the same parameters, built a second time in the same process; the
  // fingerprint must depend on nothing else.
  auto again = ZorvikContractFunctionCircuit::create_base(c.definition, 8, 16, false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->base_fingerprint(), c.base_fingerprint());
  // Just the contract state tree height changes, from 8 to 9, and that alone must give another
  // fingerprint.
  auto taller = ZorvikContractFunctionCircuit::create_base(c.definition, 9, 16, false);
  ASSERT_TRUE(taller) << taller.error().message;
  EXPECT_NE(taller->base_fingerprint(), c.base_fingerprint());
  // Pinned: a change of any builder call or constant shows here.
  EXPECT_EQ(c.base_fingerprint().to_string(), std::string(FINGERPRINT_PIN));
}

TEST(FunctionCircuit, MalformedCallsAreRefusedBeforeProving) {
  const auto& c = small_circuit();
  ZorvikContractFunctionCircuitInput in;
  // Two values for a function with one input. The count is checked before any command witness is
  // looked at, as none has been given yet.
  in.inputs = {F{1}, F{2}};
  auto r = c.make_witness(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "expected 1 circuit inputs, got 2");
  // small_circuit() comes from create_base, which leaves out the minifier chain that prove_base
  // needs, so this call fails whatever the inputs are.
  EXPECT_EQ(c.prove_base(in).error().message, "this function circuit was built without its minifier chain");

  // A witness of the wrong kind for the read: the assignment's first error.
  in.inputs = {F{1}};
  vyn_exec::vm::VYNCmdWithInputAndWitness w;
  // The command is the circuit's own, so the mismatch lies in the witness alone.
  w.state_cmd = c.definition.state_commands[0];
  // A delta proof describes a write, but the command is a read and expects a plain Merkle proof.
  w.witness.value = vyn_core::DeltaMerkleProofCore<>{};
  // The list holds a copy of w, so it has to be assigned again after each later change to w.
  in.cmd_witnesses = {w};
  r = c.make_witness(in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("get_merkle_proof_ref expects witnesss type to be MerkleProof, but got DeltaMerkleProof"))
      << r.error().message;
  // A proof whose sibling list is short for the tree.
  w.witness.value = vyn_core::MerkleProofCore<>{};
  in.cmd_witnesses = {w};
  r = c.make_witness(in);
  ASSERT_FALSE(r);
  // More executed commands than symbolic ones: only the pairs are handled.
  vyn_core::MerkleProofCore<> good;
  // One sibling for each level of the height 8 that small_circuit() was built with; this is what
  // the refused proof above lacked.
  good.siblings.resize(8);
  w.witness.value = good;
  // The function has one state command, so the first entry is paired with it and the other two are
  // left over.
  in.cmd_witnesses = {w, w, w};
  EXPECT_TRUE(c.make_witness(in)) << "extra executed commands are ignored";
}

}  // namespace
