// A token contract written in vynlang, compiled from source, deployed into a checkpoint
// store on LMDB and called in one proving session.

#include "interp_fixture.hpp"
#include "local_session_fixture.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace {

using namespace local_session_test;
using interp_test::compile;
using vyn_exec::vm::VYNEvalSessionResult;
using vynlang_core::ZVKFunctionCircuitDefinition;

// Compiles a token contract from source text, writes it into a checkpoint store, reads the
// functions back and calls them in a session. The stored code, the function tree and the
// contract's leaf must agree, so deployment builds them in that order. The tests then cover
// serialization, a mint followed by a transfer with its deferred call, and a transfer beyond the
// balance.
constexpr std::uint64_t TOKEN = 6;  // not deployed in the base world
// Must equal the 16 that the contract source passes to its getters; deployment records it in both
// the code definition and the contract leaf.
constexpr std::uint8_t TOKEN_HEIGHT = 16;

// Derived from a name and the parameter sizes. The token source declares no receive function, so
// the deferred call refers to it by this number alone.
const std::uint32_t RECEIVE = vyn_interpreter::method_id("receive", {{"from", 1}, {"amount", 1}});

// The method id is spliced into the text as a decimal literal. The free functions and the Wallet
// members share the same helpers, so either set can serve as entry points with equal results.
std::string token_source() {
  return "#[storage]\n"
         "struct Token { balance: Felt, sent: Felt }\n"
         "\n"
         "fn balance() -> Felt { Token::get_balance(16, __ctx_get_user_id(), __ctx_get_contract_id()) }\n"
         "\n"
         "fn add_to_balance(amount: Felt) -> Felt {\n"
         "    let now = balance() + amount;\n"
         "    Token::set_balance(now);\n"
         "    now\n"
         "}\n"
         "\n"
         "fn send(amount: Felt, to: Felt) -> Felt {\n"
         "    let held = balance();\n"
         "    assert(amount <= held, \"insufficient balance\");\n"
         "    let left = held - amount;\n"
         "    Token::set_balance(left);\n"
         "    let sent = Token::get_sent(16, __ctx_get_user_id(), __ctx_get_contract_id());\n"
         "    Token::set_sent(sent + amount);\n"
         "    __invoke_deferred(__ctx_get_contract_id(), " + std::to_string(RECEIVE) + ", [to, amount]);\n"
         "    left\n"
         "}\n"
         "\n"
         "fn mint(amount: Felt) -> Felt { add_to_balance(amount) }\n"
         "fn transfer(amount: Felt, to: Felt) -> Felt { send(amount, to) }\n"
         "\n"
         "struct Wallet { pub id: Felt }\n"
         "impl Wallet {\n"
         "    pub fn mint(amount: Felt) -> Felt { add_to_balance(amount) }\n"
         "    pub fn transfer(amount: Felt, to: Felt) -> Felt { send(amount, to) }\n"
         "}\n";
}

// Without a contract name the free functions are compiled, with one the members of that struct.
// Failure is reported by EXPECT and an empty list, since ASSERT cannot be used in a function that
// returns a value; callers therefore check the size.
std::vector<ZVKFunctionCircuitDefinition> compiled(std::optional<std::string> contract) {
  auto c = compile(token_source(), {"mint", "transfer"}, std::move(contract));
  EXPECT_TRUE(c->ok()) << c->error();
  if (!c->ok()) return {};
  return c->result->definitions;
}

// A failed ASSERT here leaves only this function, and the calling test carries on.
void deploy(World& w, const std::vector<ZVKFunctionCircuitDefinition>& fns) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = TOKEN_HEIGHT;
  VHashOut function_root;
  for (const auto& f : fns) {
    code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
    // The function tree holds 2^15 functions: a method id's low bits place its leaf.
    const std::uint64_t leaf_index = 2ull * (f.method_id & 0x7FFF);
    auto d = KVVMerkleTreeModelCore::set_leaf(*w.store, {4, 4, TOKEN, 0, 16, leaf_index, World::C},
                                              h(0xF00 + f.method_id));
    ASSERT_TRUE(d) << d.error().message;
    // Each insertion gives a new root, and only the one after the last function covers them all.
    function_root = d->new_root;
  }
  ASSERT_TRUE(w.store->set(vyn_data::vdata::ContractCodeDefinition::store_key(TOKEN, World::C).to_bytes(), *code.to_bytes()));
  // Built after the loop because it embeds the final function root. The same leaf is then stored
  // whole and hashed into the contract tree, so the two cannot disagree.
  const vyn_data::vdata::VYNContractLeaf leaf{h(1), function_root, TOKEN_HEIGHT};
  w.put(vyn_data::vdata::VYNContractLeaf::store_key(TOKEN, World::C), leaf);
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w.store, {3, 3, 0, 0, 24, TOKEN, World::C}, leaf.vfhash()));
}

// Reads the code back through the state reader, so the session tests run what was stored and not
// the compiler's result in memory. A function that fails to convert is left out, which the
// callers' size checks catch.
std::vector<ZVKFunctionCircuitDefinition> deployed(const World& w) {
  auto code = KVVStoreStateReader(w.store).get_contract_code_definition(TOKEN);
  EXPECT_TRUE(code) << code.error().message;
  std::vector<ZVKFunctionCircuitDefinition> out;
  if (!code) return out;
  for (const auto& c : code->functions) {
    auto f = vynlang_core::cfc_code_definition_to_zorvik_fc(c);
    EXPECT_TRUE(f) << f.error().message;
    if (f) out.push_back(std::move(*f));
  }
  return out;
}

// Checks plain proofs, delta proofs and the insertion proof of a deferred call. Any other witness
// kind counts as verified without a check.
bool witness_verifies(const vyn_data::zvk::ZVKStateCmdWitness& w) {
  using namespace vyn_crypto::hash;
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

TEST(VynlangTokenContract, CompilesFromSourceAndRoundTrips) {
  const auto free = compiled(std::nullopt);
  ASSERT_EQ(free.size(), 2u);
  // Each Felt parameter counts as size 1 in the id, and the parameter names are part of the
  // signature passed in.
  EXPECT_EQ(free[0].method_id, vyn_interpreter::method_id("mint", {{"amount", 1}}));
  EXPECT_EQ(free[1].method_id, vyn_interpreter::method_id("transfer", {{"amount", 1}, {"to", 1}}));
  // The contract's members trace the same functions.
  EXPECT_EQ(compiled("Wallet"), free);
  for (const auto& f : free) {
    // value() throws when reading fails, so a broken round trip fails the test without a separate
    // check.
    EXPECT_EQ(vynlang_core::read_function_json(vynlang_core::to_json_text(f)).value(), f);
    EXPECT_EQ(vynlang_core::read_function_cbor(vynlang_core::to_cbor(f)).value(), f);
  }
}

TEST(VynlangTokenContract, MintThenTransferOverLmdb) {
  // Declared before the world, so it is destroyed after it.
  std::unique_ptr<local_session_test::TempDir> dir;
  World w(open_store(StoreKind::Lmdb, dir));
  deploy(w, compiled(std::nullopt));
  const auto fns = deployed(w);
  ASSERT_EQ(fns.size(), 2u);
  Session s = w.session();
  // mint returns the new balance, so an output of 100 also shows that the balance started at 0.
  auto m = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns[0], {F{100}});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->outputs, (std::vector<F>{F{100}}));
  // Uses the same session as the mint, so it finds the balance of 100 and returns 100 - 30 = 70.
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns[1], {F{30}, F{World::OTHER}});
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->outputs, (std::vector<F>{F{70}}));
  for (const auto* call : {&*m, &*t}) {
    for (const auto& c : call->cmd_witnesses) EXPECT_TRUE(witness_verifies(c.witness)) << to_json_compact(c.state_cmd);
  }
  // The deferred receive call is the newest debt.
  ASSERT_FALSE(t->cmd_witnesses.empty());
  // send issues the deferred call after its storage writes, so its witness is the last one.
  const auto& deferred = t->cmd_witnesses.back();
  ASSERT_EQ(deferred.state_cmd.kind, vynlang_core::ZVKStateCmdKind::InvokeExternalContractFunctionDeferred);
  const auto& debt = std::get<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(deferred.witness.value);
  EXPECT_EQ(debt.call_data.method_id, F{RECEIVE});
  // The recipient comes first here, while transfer takes the amount first; send swaps them when it
  // builds the call's inputs.
  EXPECT_EQ(debt.call_data.inputs, (std::vector<F>{F{World::OTHER}, F{30}}));
  // The two roots match because no other debt is inserted after this one in the call.
  EXPECT_EQ(t->tx_input_ctx.transaction_end_ctx.end_deferred_tx_debt_tree_root, debt.insertion_proof.new_root);
}

TEST(VynlangTokenContract, OverdraftFailsItsAssertion) {
  std::unique_ptr<local_session_test::TempDir> dir;
  World w(open_store(StoreKind::Lmdb, dir));
  deploy(w, compiled(std::nullopt));
  const auto fns = deployed(w);
  ASSERT_EQ(fns.size(), 2u);
  Session s = w.session();
  // Minting 0 leaves the balance at 0, so the next transfer compares an amount of 1 with held 0
  // and fails.
  ASSERT_TRUE(VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns[0], {F{0}}));
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, fns[1], {F{1}, F{World::OTHER}});
  ASSERT_FALSE(t);
  // The source writes amount <= held, yet the message shows held as left and the amount as right.
  EXPECT_EQ(t.error().message, "assertion failed: insufficient balance (left: 0, right: 1)");
}

}  // namespace
