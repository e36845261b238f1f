/*
 * Checks the evaluation of compiled functions and the full contract call against a small prepared
 * session, once with the in-memory store and once with LMDB. Functions are built by hand from
 * definitions, state commands and resolution indices, so that each test controls exactly when a
 * command is resolved. The first tests go through the fixture's evaluate, which stops after the
 * definitions; the later ones run exec_contract_call and look at the returned record, its JSON and
 * the transaction state left in the session.
 */
#include <gtest/gtest.h>

#include "local_session_fixture.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_exec/vm/contract_call.hpp"

using namespace local_session_test;
using namespace vynlang_core;
using vyn_exec::vm::ExecErrorKind;
using vyn_exec::vm::VYNEvalSessionResult;

namespace {

constexpr std::uint64_t P = GOLDILOCKS_ORDER;
constexpr std::uint64_t T0 = 0;
// A reference carries its data type in the upper 32 bits and the position within that type's table
// in the lower ones. T0 + 2 is the third target and H0 the first hash.
constexpr std::uint64_t H0 = 3ull << 32;
constexpr std::uint64_t CONTRACT = 3;  // state trees of height 8; user 7 holds slots 2 and 3

ZVKIndexedVarDef def(ZVKOpType op, std::vector<std::uint64_t> in) { return {get_data_type(op), 0, op, std::move(in)}; }
ZVKIndexedVarDef cst(std::uint64_t v) { return def(ZVKOpType::Constant, {v}); }

// The argument refers to a target that holds the sub-slot number; it is not the number itself. The
// number counts single elements, four to a slot, so 12 is element 0 of slot 3.
ZVKStateCmdU64 read_single(std::uint64_t sub_slot_ref) {
  return {ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle, {sub_slot_ref}, 0, 0, 0};
}
// Unlike the sub-slot, the length is a literal fixed in the command and not a reference.
ZVKStateCmdU64 read_range(std::uint64_t sub_slot_ref, std::uint32_t length) {
  return {ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange, {sub_slot_ref}, length, 0, 0};
}

class ContractCallTest : public SessionTest {
 protected:
  Session session_ = world_.session();

  // Evaluates over the session inside an open transaction, noting how many targets
  // existed when each command was resolved.
  vyn_exec::vm::ExecResult<void> evaluate(const ZVKFunctionCircuitDefinition& f) {
    // The transaction is opened once per test, since a test may evaluate several functions. The
    // evaluator is reset on each call, but cmds_ and seen_at_ are not: a test that evaluates again
    // must clear what it uses, or command 0 would still be the one from the previous run.
    if (!open_) EXPECT_TRUE(session_.init_transaction({F{CONTRACT}, F{f.method_id}, {}}));
    open_ = true;
    ex_ = {};
    return vyn_exec::vm::evaluate_definitions(
        f, ex_, cmds_, [&](const ZVKStateCmdU64& c) -> vyn_exec::vm::ExecResult<VYNCmdWithInputAndWitness> {
          // Recorded before the command is resolved, so the number shows how many target-producing
          // definitions had already run.
          seen_at_.push_back(ex_.targets.size());
          auto r = session_.resolve_vec(c);
          if (!r) return std::unexpected(vyn_exec::vm::ExecError{ExecErrorKind::Session, r.error().message});
          return std::move(*r);
        });
  }

  SimpleZVKExecutor ex_;
  std::vector<VYNCmdWithInputAndWitness> cmds_;
  std::vector<std::size_t> seen_at_;
  bool open_ = false;
};

// circuit_inputs stays empty, so exec_contract_call accepts only an empty input list until a test
// fills it in.
ZVKFunctionCircuitDefinition function(std::vector<ZVKIndexedVarDef> defs, std::vector<ZVKStateCmdU64> cmds,
                                      std::vector<std::uint64_t> indices, std::vector<std::uint64_t> outputs = {}) {
  ZVKFunctionCircuitDefinition f;
  f.name = "f";
  f.method_id = 1;
  f.definitions = std::move(defs);
  f.state_commands = std::move(cmds);
  f.state_command_resolution_indices = std::move(indices);
  f.circuit_outputs = std::move(outputs);
  return f;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Stores, ContractCallTest, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb), store_kind_name);

TEST_P(ContractCallTest, CommandResolvedAtItsIndex) {
  // 5 + 4 = 9 is element 1 of slot 2 (21); the read is resolved after the third
  // definition, before the fourth.
  auto f = function({cst(5), cst(4), def(ZVKOpType::Add, {T0, T0 + 1}), cst(100),
                     def(ZVKOpType::GetStateCommandResultSingle, {0})},
                    {read_single(T0 + 2)}, {3});
  ASSERT_TRUE(evaluate(f)) << "evaluation refused";
  EXPECT_EQ(seen_at_, (std::vector<std::size_t>{3}));
  ASSERT_EQ(cmds_.size(), 1u);
  // The recorded command holds the operand's value 9, not the reference T0 + 2 it was built with.
  EXPECT_EQ(cmds_[0].state_cmd.operands, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(ex_.targets.back(), F{21});
}

// Both commands wait for index 2, which is the point after the last definition. Sub-slot 12 lies
// in slot 3 and gives 30, sub-slot 8 lies in slot 2 and gives 20, so swapped results would show a
// wrong order.
TEST_P(ContractCallTest, SameIndexResolvedInCommandOrder) {
  auto f = function({cst(12), cst(8)}, {read_single(T0), read_single(T0 + 1)}, {2, 2});
  ASSERT_TRUE(evaluate(f));
  ASSERT_EQ(cmds_.size(), 2u);
  EXPECT_EQ(cmds_[0].result, (std::vector<F>{F{30}}));
  EXPECT_EQ(cmds_[1].result, (std::vector<F>{F{20}}));
}

TEST_P(ContractCallTest, ResolutionPoints) {
  // Index 0 acts as 1; an index past the definitions, or a missing one, never resolves.
  auto f = function({cst(8), cst(12)}, {read_single(T0), read_single(T0), read_single(T0)}, {0, 7});
  ASSERT_TRUE(evaluate(f));
  // One entry means that only the first command ran, after one definition. The second waits for
  // index 7 and the third has no index.
  EXPECT_EQ(seen_at_, (std::vector<std::size_t>{1}));
  cmds_.clear();
  seen_at_.clear();
  // With no definitions there is no point at which index 0 could be reached, so the command stays
  // unresolved and the evaluation still succeeds.
  ASSERT_TRUE(evaluate(function({}, {read_single(T0)}, {0})));
  EXPECT_TRUE(cmds_.empty());
}

TEST_P(ContractCallTest, ResultReadsAndMalformedFunctions) {
  using O = ZVKOpType;
  struct Case {
    const char* name;
    ZVKFunctionCircuitDefinition f;
    const char* error;  // nullptr: evaluates
  };
  // In the case "result before its command" the index is 2, but the second definition already
  // reads the result, so it finds no resolved command. The two operand cases fail while the
  // command's references are turned into values, before the session is asked.
  const std::vector<Case> cases = {
      {"hash of six results", function({cst(8), def(O::GetStateCommandResultHash, {0})}, {read_range(T0, 6)}, {1}), nullptr},
      {"hash of three results", function({cst(8), def(O::GetStateCommandResultHash, {0})}, {read_range(T0, 3)}, {1}),
       "GetStateCommandResultHash needs 4 results of state command 0, which has 3"},
      {"array of results", function({cst(8), def(O::GetStateCommandResultArray, {0})}, {read_range(T0, 5)}, {1}), nullptr},
      {"result before its command", function({cst(8), def(O::GetStateCommandResultSingle, {0})}, {read_single(T0)}, {2}),
       "GetStateCommandResultSingle reads state command 0 but 0 are resolved"},
      {"result of no command", function({def(O::GetStateCommandResultSingle, {})}, {}, {}),
       "GetStateCommandResultSingle names no state command"},
      {"more indices than commands", function({cst(8)}, {read_single(T0)}, {1, 1}),
       "compiled function has 2 resolution indices for 1 state commands"},
      {"operand past the table", function({cst(8)}, {read_single(T0 + 4)}, {1}), "Invalid target index"},
      {"operand of a hash", function({cst(8)}, {read_single(H0)}, {1}), "Invalid data type for target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reads state command 0, which must be its own and not one left over from the case
    // before.
    cmds_.clear();
    auto r = evaluate(c.f);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // The six-result hash took the first four elements of slot 2 onwards.
  cmds_.clear();
  // The first case is run again because every later case replaced ex_.
  ASSERT_TRUE(evaluate(cases[0].f));
  EXPECT_EQ(ex_.hashes.back(), (varnak2::HashOut{{F{20}, F{21}, F{22}, F{23}}}));
}

// The input p + 2 equals 2 in the field and sub-slot 12 holds 30, so the second output is 32. The
// first output is the input itself and must keep its unreduced word, which is why it is compared
// through to_noncanonical_u64.
TEST_P(ContractCallTest, CallRecord) {
  // Outputs: an input above p, kept as its word, and the sum with a state read.
  auto f = function({def(ZVKOpType::InputTarget, {0}), cst(12), def(ZVKOpType::GetStateCommandResultSingle, {0}),
                     def(ZVKOpType::Add, {T0, T0 + 2})},
                    {read_single(T0 + 1)}, {2}, {T0, T0 + 3});
  f.circuit_inputs = {T0};  // its one input, as the compiler lists it
  session_.session_proof_tree_root = h(5, 6, 7, 8);
  const std::vector<F> inputs{F{P + 2}};
  auto r = VYNEvalSessionResult::exec_contract_call({}, session_, F{CONTRACT}, f, inputs);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->inputs[0].to_noncanonical_u64(), P + 2);
  ASSERT_EQ(r->outputs.size(), 2u);
  EXPECT_EQ(r->outputs[0].to_noncanonical_u64(), P + 2);
  EXPECT_EQ(r->outputs[1], F{32});
  EXPECT_EQ(r->session_proof_tree_root, h(5, 6, 7, 8));
  ASSERT_EQ(r->cmd_witnesses.size(), 1u);
  const auto& end = r->tx_input_ctx.transaction_end_ctx;
  EXPECT_EQ(end.outputs_hash, vyn_crypto::hash::safe_hash_fixed_length(r->outputs));
  EXPECT_EQ(end.outputs_length, F{2});
  EXPECT_EQ(end.total_events_emitted, F{0});
  EXPECT_EQ(end.total_balance_spent, F{0});
  EXPECT_EQ(end.end_contract_state_tree_root, world_.user_state_root_3);  // nothing written
  EXPECT_EQ(r->tx_input_ctx.transaction_call_start_ctx.start_contract_state_tree_root, world_.user_state_root_3);
  // A successful call finalizes its transaction, which moves it into the session's list.
  EXPECT_EQ(session_.transactions.size(), 1u);

  // The JSON forms: members in order, words unreduced, two-space indentation.
  const std::string compact = vyn_exec::vm::to_json_compact(*r);
  EXPECT_TRUE(compact.starts_with("{\"inputs\":[" + std::to_string(P + 2) + "],\"outputs\":[")) << compact.substr(0, 80);
  const auto j = nlohmann::ordered_json::parse(compact);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "outputs", "cmd_witnesses", "session_proof_tree_root", "tx_input_ctx"}));
  EXPECT_EQ(j["cmd_witnesses"][0]["result"], nlohmann::ordered_json::array({30}));
  EXPECT_EQ(j["session_proof_tree_root"], h(5, 6, 7, 8).to_string());
  EXPECT_TRUE(vyn_exec::vm::to_json_pretty(*r).starts_with("{\n  \"inputs\": ["));
}

// A function with no definitions, commands or outputs still goes through the whole call. The
// outputs hash is then the hash of an empty list, with length 0 beside it.
TEST_P(ContractCallTest, NoOutputs) {
  auto r = VYNEvalSessionResult::exec_contract_call({}, session_, F{CONTRACT}, function({}, {}, {}), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->outputs.empty());
  const auto& end = r->tx_input_ctx.transaction_end_ctx;
  EXPECT_EQ(end.outputs_length, F{0});
  EXPECT_EQ(end.outputs_hash, vyn_crypto::hash::safe_hash_fixed_length(std::vector<F>{}));
}

TEST_P(ContractCallTest, FailedAssertionLeavesTheTransactionOpen) {
  auto f = function({cst(3), cst(5), cst(12), def(ZVKOpType::GetStateCommandResultSingle, {0})}, {read_single(T0 + 2)}, {3});
  // The first assertion compares the state read with itself and holds. The second fails with 3
  // against 5. The third, 5 against 12, would fail as well, so the message shows that checking
  // stopped at the second.
  f.assertions = {{T0 + 3, T0 + 3, "same"}, {T0, T0 + 1, "three is five"}, {T0 + 1, T0 + 2, "never checked"}};
  auto r = VYNEvalSessionResult::exec_contract_call({}, session_, F{CONTRACT}, f, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExecErrorKind::Assertion);
  EXPECT_EQ(r.error().message, "assertion failed: three is five (left: 3, right: 5)");
  // The call returned before finalize_transaction, so nothing was added to the list and the
  // current transaction still names the contract.
  EXPECT_TRUE(session_.transactions.empty());
  EXPECT_EQ(session_.current_transaction.call_data.call_data.contract_id, F{CONTRACT});
}

// The division 7 / 0 is refused during evaluation. The evaluator's message must arrive unchanged,
// with its own error kind.
TEST_P(ContractCallTest, EvaluatorRefusalEndsTheCall) {
  auto f = function({cst(7), cst(0), def(ZVKOpType::Div, {T0, T0 + 1})}, {}, {});
  auto r = VYNEvalSessionResult::exec_contract_call({}, session_, F{CONTRACT}, f, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExecErrorKind::Evaluator);
  EXPECT_EQ(r.error().message, "Tried to invert zero");
}
