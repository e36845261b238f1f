#pragma once
// A checkpoint for contract function circuit tests and benchmarks: the proving-session
// fixture's network, user 7's second contract, the token (mint, transfer) deployed, and a
// checkpoint leaf and user leaves that commit to the trees as the circuit proves them.

#include "local_session_fixture.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace zvk_fixture {

using namespace local_session_test;
using namespace vynlang_core;
using vyn_exec::vm::VYNEvalSessionResult;

constexpr std::uint64_t CONTRACT = 3;  // height 8; user 7 holds slots 2 and 3, user 9 slot 1
constexpr std::uint8_t HEIGHT = 8;
constexpr std::uint64_t EXTERNAL = 4;  // height 32; user 7 holds slot 5

constexpr std::uint64_t TOKEN = 6;
constexpr std::uint8_t TOKEN_HEIGHT = 16;
constexpr std::uint32_t MINT = 1, TRANSFER = 2, RECEIVE = 3;

inline SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// mint(amount): slot 0 holds the balance.
inline ZVKFunctionCircuitDefinition trace_mint() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  auto bal = ctx.get_state_hash_at(felt(0)).value();
  const SymFeltRef next = ctx.op_add(bal[0], amount).value();
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(0), {next, bal[1], bal[2], bal[3]}));
  const std::vector<SymFeltRef> outs{next};
  return VYNCompileResult::compile_exec("mint", MINT, ctx, outs).value();
}

// transfer(amount, to): checks and debits the balance, adds to the sent total in slot 1
// and defers the recipient's receive call.
inline ZVKFunctionCircuitDefinition trace_transfer() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input(), to = ctx.add_input();
  auto bal = ctx.get_state_hash_at(felt(0)).value();
  const SymFeltRef enough = ctx.op_lte(amount, bal[0]).value();
  EXPECT_TRUE(ctx.assert_eq(enough, felt(1), "insufficient balance"));
  const SymFeltRef left = ctx.op_sub(bal[0], amount).value();
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(0), {left, bal[1], bal[2], bal[3]}));
  auto sent = ctx.get_state_hash_at(felt(1)).value();
  const SymFeltRef total = ctx.op_add(sent[0], amount).value();
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(1), {total, to, felt(0), felt(0)}));
  const std::vector<SymFeltRef> args{to, amount};
  EXPECT_TRUE(ctx.cinvoke_external_contract_function_deferred(make_inline_ref(ZVKOpType::GetContractId, 0), felt(RECEIVE), args));
  const std::vector<SymFeltRef> outs{left};
  return VYNCompileResult::compile_exec("transfer", TRANSFER, ctx, outs).value();
}

// The token's code definitions, function tree and contract leaf at checkpoint C.
inline void deploy_token(World& w) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = TOKEN_HEIGHT;
  VHashOut function_root;
  // As a deployment lays them out: function k's fingerprint (a stand-in here) at leaf 2k,
  // its method id and input and output counts at 2k + 1.
  for (const auto& f : {trace_mint(), trace_transfer()}) {
    const std::uint64_t k = code.functions.size();
    code.functions.push_back(zorvik_fc_to_cfc_code_definition(f));
    const auto& cfc = code.functions.back();
    auto d = KVVMerkleTreeModelCore::set_leaf(*w.store, {4, 4, TOKEN, 0, 16, 2 * k, World::C}, h(0xF00 + f.method_id));
    ASSERT_TRUE(d) << d.error().message;
    d = KVVMerkleTreeModelCore::set_leaf(
        *w.store, {4, 4, TOKEN, 0, 16, 2 * k + 1, World::C},
        VHashOut::from_elements(cfc.method_id, std::uint64_t{cfc.num_inputs} + (std::uint64_t{cfc.num_outputs} << 32), 0, 0));
    ASSERT_TRUE(d) << d.error().message;
    function_root = d->new_root;
  }
  ASSERT_TRUE(w.store->set(vyn_data::vdata::ContractCodeDefinition::store_key(TOKEN, World::C).to_bytes(), *code.to_bytes()));
  const vyn_data::vdata::VYNContractLeaf leaf{h(1), function_root, TOKEN_HEIGHT};
  w.put(vyn_data::vdata::VYNContractLeaf::store_key(TOKEN, World::C), leaf);
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w.store, {3, 3, 0, 0, 24, TOKEN, World::C}, leaf.vfhash()));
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
    deploy_token(*w);
  }
  void seal() {
    const std::uint64_t c = World::C;
    // Each user leaf commits to the user's contract tree, as the circuit proves it.
    for (const std::uint64_t user : {World::USER, World::OTHER}) {
      const VHashOut root = KVVStoreStateReader(w->store).get_user_contract_tree_root(c, user).value();
      const vyn_data::vdata::VYNUserLeaf leaf{h(100 + user), root, 50, World::NONCE, c, 0, user};
      w->put(vyn_data::vdata::VYNUserLeaf::store_key(user, c), leaf);
      EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w->store, {2, 2, 0, 0, 24, user, c}, leaf.vfhash()));
    }
    KVVStoreStateReader r(w->store);
    const vyn_core::VYNCheckpointGlobalStateRoots roots{r.get_contract_tree_root(c).value(), r.get_deposit_tree_root(c).value(),
                                                        r.get_user_tree_root(c).value(), r.get_withdrawal_tree_root(c).value(),
                                                        r.get_user_registration_tree_root(c).value()};
    w->checkpoint_leaf.global_chain_root = roots.vfhash();
    w->checkpoint_leaf.stats.fees_collected = 3;
    w->put(vyn_data::vdata::VYNCheckpointLeaf::store_key(c), w->checkpoint_leaf);
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w->store, {1, 1, 0, 0, 32, c, c}, w->checkpoint_leaf.vfhash()));
  }
};

inline const Checkpoint& checkpoint() {
  static const Checkpoint* c = [] {
    auto* x = new Checkpoint();
    x->seal();
    return x;
  }();
  return *c;
}

inline vyn_exec::vm::ExecResult<vyn_exec::vm::ZorvikContractFunctionCircuitInput> call(const ZVKFunctionCircuitDefinition& f, std::vector<F> inputs,
                                     std::uint64_t contract = CONTRACT) {
  Session s = checkpoint().w->session();
  return VYNEvalSessionResult::exec_contract_call({}, s, F{contract}, f, std::move(inputs));
}

}  // namespace zvk_fixture
