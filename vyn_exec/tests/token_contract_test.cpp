// A token contract from tracing to proved-ready call inputs: traced and compiled in code,
// deployed as CBOR code definitions into a checkpoint store, then called twice in one
// proving session.
#include <gtest/gtest.h>

#include "local_session_fixture.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

using namespace local_session_test;
using namespace vynlang_core;
using vyn_exec::vm::VYNEvalSessionResult;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;

namespace {

constexpr std::uint64_t TOKEN = 6;  // not deployed in the base world
// This height has to agree in the code definition, in the contract leaf and in the empty-tree root
// that the first write is expected to start from.
constexpr std::uint8_t TOKEN_HEIGHT = 16;
// No receive function is traced or deployed in these tests. Its id only appears in the call data
// of the deferred call.
constexpr std::uint32_t MINT = 1, TRANSFER = 2, RECEIVE = 3;

SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// mint(amount): slot 0 holds the balance.
ZVKFunctionCircuitDefinition trace_mint() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  auto bal = ctx.get_state_hash_at(felt(0)).value();
  const SymFeltRef next = ctx.op_add(bal[0], amount).value();
  // A write replaces all four elements of the slot, so the three that do not change are passed on
  // from the read. Only element 0 carries the balance.
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(0), {next, bal[1], bal[2], bal[3]}));
  const std::vector<SymFeltRef> outs{next};
  return VYNCompileResult::compile_exec("mint", MINT, ctx, outs).value();
}

// transfer(amount, to): checks the balance, debits it, adds to the sent total in slot 1
// and defers the recipient's receive call.
ZVKFunctionCircuitDefinition trace_transfer() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input(), to = ctx.add_input();
  auto bal = ctx.get_state_hash_at(felt(0)).value();
  const SymFeltRef enough = ctx.op_lte(amount, bal[0]).value();
  // op_lte gives 1 or 0, and the assertion demands 1. With a balance of 10 and an amount of 50 the
  // comparison gives 0, which is the left value in the failure message.
  EXPECT_TRUE(ctx.assert_eq(enough, felt(1), "insufficient balance"));
  const SymFeltRef left = ctx.op_sub(bal[0], amount).value();
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(0), {left, bal[1], bal[2], bal[3]}));
  auto sent = ctx.get_state_hash_at(felt(1)).value();
  const SymFeltRef total = ctx.op_add(sent[0], amount).value();
  // The whole slot is rewritten: element 0 adds up the amounts sent, while element 1 holds only
  // the latest recipient and drops the one before.
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(1), {total, to, felt(0), felt(0)}));
  // The receive call takes the recipient first, the reverse of transfer's own input order. The
  // target contract is the running one, so the token defers a call to itself.
  const std::vector<SymFeltRef> args{to, amount};
  EXPECT_TRUE(ctx.cinvoke_external_contract_function_deferred(make_inline_ref(ZVKOpType::GetContractId, 0), felt(RECEIVE), args));
  const std::vector<SymFeltRef> outs{left};
  return VYNCompileResult::compile_exec("transfer", TRANSFER, ctx, outs).value();
}

// Deploys the token at checkpoint C: code definitions, function tree, contract leaf.
void deploy(World& w, const std::vector<ZVKFunctionCircuitDefinition>& fns) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = TOKEN_HEIGHT;
  VHashOut function_root;
  for (const auto& f : fns) {
    code.functions.push_back(zorvik_fc_to_cfc_code_definition(f));
    // A function's leaf sits at position 2 * method_id, so mint is at 2 and transfer at 4.
    auto d = KVVMerkleTreeModelCore::set_leaf(*w.store, {4, 4, TOKEN, 0, 16, 2ull * f.method_id, World::C}, h(0xF00 + f.method_id));
    ASSERT_TRUE(d) << d.error().message;
    // Each insertion gives a new root. The one left after the loop covers all functions, so the
    // contract leaf can only be built after it.
    function_root = d->new_root;
  }
  ASSERT_TRUE(w.store->set(vyn_data::vdata::ContractCodeDefinition::store_key(TOKEN, World::C).to_bytes(), *code.to_bytes()));
  const vyn_data::vdata::VYNContractLeaf leaf{h(1), function_root, TOKEN_HEIGHT};
  w.put(vyn_data::vdata::VYNContractLeaf::store_key(TOKEN, World::C), leaf);
  // The contract tree stores the hash of the leaf at the contract's id, while the leaf itself was
  // stored under its own key just above.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w.store, {3, 3, 0, 0, 24, TOKEN, World::C}, leaf.vfhash()));
}

// The deployed functions, read back from the store and decoded from their CBOR.
std::vector<ZVKFunctionCircuitDefinition> deployed(const World& w) {
  auto code = KVVStoreStateReader(w.store).get_contract_code_definition(TOKEN);
  EXPECT_TRUE(code) << code.error().message;
  std::vector<ZVKFunctionCircuitDefinition> out;
  for (const auto& c : code->functions) {
    EXPECT_EQ(c.vm_type, ZVK_VM_TYPE);
    auto f = cfc_code_definition_to_zorvik_fc(c);
    EXPECT_TRUE(f) << f.error().message;
    out.push_back(std::move(*f));
  }
  return out;
}

bool witness_verifies(const ZVKStateCmdWitness& w) {
  using namespace vyn_crypto::hash;
  // Plain and delta Merkle proofs are checked directly, and a deferred call through the proof of
  // its insertion into the debt tree. For a witness of another kind nothing is checked and the
  // result is true.
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, vyn_core::MerkleProofCore<>>) return verify_merkle_proof_core(v);
        else if constexpr (std::is_same_v<V, vyn_core::DeltaMerkleProofCore<>>) return verify_delta_merkle_proof_core(v);
        else if constexpr (std::is_same_v<V, vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>)
          return verify_delta_merkle_proof_core(v.insertion_proof);
        else return true;
      },
      w.value);
}

// Holds the results by value, so they can be used after the session, the world and the store of
// run_flow are gone.
struct Flow {
  ZorvikContractFunctionCircuitInput mint, transfer;
  vyn_store::controllers::local::VYNUserSessionUpdateHistory history;
};

Flow run_flow(StoreKind kind) {
  // Declared before the world and so destroyed after it: the directory has to outlast the store
  // that works in it.
  std::unique_ptr<TempDir> dir;
  World w(open_store(kind, dir));
  const auto mint = trace_mint(), transfer = trace_transfer();
  deploy(w, {mint, transfer});
  const auto fns = deployed(w);
  // The order of deployment is kept, so fns.at(0) is mint and fns.at(1) is transfer. The calls
  // below run the decoded functions, not the traced ones.
  EXPECT_EQ(fns, (std::vector<ZVKFunctionCircuitDefinition>{mint, transfer}));

  Flow out;
  // Both calls share one session, so transfer finds the 100 that mint wrote although nothing was
  // committed to the store in between. Sending 30 leaves 70.
  Session s = w.session();
  auto m = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns.at(0), {F{100}});
  EXPECT_TRUE(m) << m.error().message;
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns.at(1), {F{30}, F{World::OTHER}});
  EXPECT_TRUE(t) << t.error().message;
  auto hist = s.get_all_state_updates();
  EXPECT_TRUE(hist) << hist.error().message;
  // A failed call has already been reported by its EXPECT. Its member then keeps the default
  // value, and the error result is not dereferenced.
  if (m) out.mint = std::move(*m);
  if (t) out.transfer = std::move(*t);
  if (hist) out.history = std::move(*hist);
  return out;
}

}  // namespace

// Each function is taken through both encodings, the code definition and the JSON text, and must
// compare equal to the traced one afterwards.
TEST(TokenContract, CompiledFunctionsRoundTrip) {
  for (const auto& f : {trace_mint(), trace_transfer()}) {
    const auto cd = zorvik_fc_to_cfc_code_definition(f);
    EXPECT_EQ(cd.num_inputs, f.circuit_inputs.size());
    EXPECT_EQ(cd.num_outputs, 1u);
    EXPECT_EQ(cfc_code_definition_to_zorvik_fc(cd).value(), f);
    EXPECT_EQ(read_function_json(to_json_text(f)).value(), f);
  }
}

TEST(TokenContract, MintThenTransferOverLmdb) {
  const Flow flow = run_flow(StoreKind::Lmdb);
  EXPECT_EQ(flow.mint.outputs, (std::vector<F>{F{100}}));
  EXPECT_EQ(flow.transfer.outputs, (std::vector<F>{F{70}}));

  // Every witness verifies, and the state-tree writes of both calls form one chain.
  std::vector<vyn_core::DeltaMerkleProofCore<>> writes;
  for (const auto* call : {&flow.mint, &flow.transfer})
    for (const auto& c : call->cmd_witnesses) {
      EXPECT_TRUE(witness_verifies(c.witness)) << to_json_compact(c.state_cmd);
      if (c.state_cmd.kind == ZVKStateCmdKind::SetContractStateSlotHash)
        writes.push_back(std::get<vyn_core::DeltaMerkleProofCore<>>(c.witness.value));
    }
  // Mint writes the balance once; transfer writes the balance and then the sent total.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].old_root, get_zero_hash(TOKEN_HEIGHT));
  EXPECT_EQ(writes[0].old_root, flow.mint.tx_input_ctx.transaction_call_start_ctx.start_contract_state_tree_root);
  EXPECT_EQ(writes[0].new_root, flow.mint.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root);
  // Each write must start from the root the one before it left, across the boundary between the
  // two calls too. A gap would mean that transfer did not build on mint's state.
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].old_root, writes[i - 1].new_root) << i;
  EXPECT_EQ(writes.back().new_root, flow.transfer.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root);
  EXPECT_EQ(writes[1].new_value, h(70));
  EXPECT_EQ(writes[2].new_value, h(30, World::OTHER));

  // The deferred receive call is the newest debt.
  const auto& deferred = flow.transfer.cmd_witnesses.back();
  // The deferral is the last command transfer traces, so its witness is the last in the list.
  ASSERT_EQ(deferred.state_cmd.kind, ZVKStateCmdKind::InvokeExternalContractFunctionDeferred);
  const auto& debt = std::get<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(deferred.witness.value);
  EXPECT_EQ(debt.call_data.method_id, F{RECEIVE});
  EXPECT_EQ(debt.call_data.inputs, (std::vector<F>{F{World::OTHER}, F{30}}));
  EXPECT_EQ(flow.transfer.tx_input_ctx.transaction_end_ctx.end_deferred_tx_debt_tree_root, debt.insertion_proof.new_root);
  // Mint defers nothing, so its debt root is still that of an empty tree of height 16.
  EXPECT_EQ(flow.mint.tx_input_ctx.transaction_end_ctx.end_deferred_tx_debt_tree_root, get_zero_hash(16));

  // The session's net changes pass the end-cap check from the user's starting tree.
  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput end_cap;
  end_cap.contract_state_updates = flow.history.contract_state_updates;
  // The starting root comes from mint, the first call of the session, because the history covers
  // the changes of both calls together.
  auto updates = end_cap.verify_and_generate_cst_updates(
      World::C + 1, flow.mint.tx_input_ctx.transaction_call_start_ctx.start_user_contract_tree_root);
  ASSERT_TRUE(updates) << updates.error().message;
  EXPECT_FALSE(updates->updates.empty());
}

// The compact JSON covers inputs, outputs, witnesses and roots, so comparing the text compares the
// whole record of each call across the two stores.
TEST(TokenContract, InMemoryStoreGivesTheSameCircuitInputs) {
  const Flow lmdb = run_flow(StoreKind::Lmdb), memory = run_flow(StoreKind::Memory);
  EXPECT_EQ(to_json_compact(memory.mint), to_json_compact(lmdb.mint));
  EXPECT_EQ(to_json_compact(memory.transfer), to_json_compact(lmdb.transfer));
}

TEST(TokenContract, OverdraftFailsItsAssertion) {
  std::unique_ptr<TempDir> dir;
  World w(open_store(StoreKind::Lmdb, dir));
  deploy(w, {trace_mint(), trace_transfer()});
  const auto fns = deployed(w);
  Session s = w.session();
  // Mints 10 so that the transfer of 50 exceeds the balance. The mint itself must succeed, or the
  // failure below would say nothing about the assertion.
  ASSERT_TRUE(VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns.at(0), {F{10}}));
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns.at(1), {F{50}, F{World::OTHER}});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "assertion failed: insufficient balance (left: 0, right: 1)");
}
