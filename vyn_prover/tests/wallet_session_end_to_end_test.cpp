// A user session proven end to end through the real circuits: the wallet session over
// the full local backend deploys the fee contract and a token into a stand-in network,
// registers two users and proves one session of the first (start, mint, transfer with
// its deferred receive, the fee burn, the signature, the end cap). The stand-in realm
// accepts the end cap only after checking it natively; the end cap is then proven into
// the next checkpoint by the coordinator's jobs, and the state after that checkpoint
// holds what the session wrote.

#include <gtest/gtest.h>
#include <spdlog/cfg/env.h>

#include <memory>

#include "coordinator_fixture.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"
#include "wallet_network_fixture.hpp"

namespace {

// SPDLOG_LEVEL=debug shows the gadgets' witness records of a failing step.
const bool env_levels = [] {
  spdlog::cfg::load_env_levels();
  return true;
}();

namespace co = vyn_rollup_circuit::coordinator;
namespace wallet = vyn_prover::local::wallet;
using namespace checkpoint_flow;
using coordinator_fixture::MemoryStore;
using wallet::SignType;
using wallet_network::C;
using wallet_network::Network;

// The reader contract (id 2): one function per read of another contract's or another
// user's state, commands 9 to 14, each over the user and contract ids it is called with.
constexpr uint64_t READER = 2;
std::vector<vynlang_core::ZVKFunctionCircuitDefinition> reader_functions() {
  using namespace vynlang_core;
  using wallet_network::felt;
  using wallet_network::must;
  const SymFeltRef me = make_inline_ref(ZVKOpType::GetUserId, 0);
  std::vector<ZVKFunctionCircuitDefinition> out;
  const auto traced = [&](const char* name, uint32_t id, auto&& body) {
    VExecContext ctx;
    const SymFeltRef u = ctx.add_input(), c = ctx.add_input();
    const std::vector<SymFeltRef> outs = body(ctx, u, c);
    out.push_back(must(VYNCompileResult::compile_exec(name, id, ctx, outs)));
  };
  const auto hash = [](std::array<SymFeltRef, 4> h) { return std::vector<SymFeltRef>(h.begin(), h.end()); };
  traced("r9", 90, [&](VExecContext& x, SymFeltRef, SymFeltRef c) { return hash(must(x.get_other_contract_state_hash_at(felt(32), c, felt(0)))); });
  traced("r10", 100, [&](VExecContext& x, SymFeltRef, SymFeltRef c) { return std::vector{must(x.op_get_state_felt(felt(32), c, me, felt(1)))}; });
  traced("r11", 110, [&](VExecContext& x, SymFeltRef, SymFeltRef c) { return must(x.get_other_user_contract_state_range_at(felt(32), me, c, felt(1), felt(3))); });
  traced("r12", 120, [&](VExecContext& x, SymFeltRef u, SymFeltRef c) { return hash(must(x.get_other_user_contract_state_hash_at(felt(32), u, c, felt(0)))); });
  traced("r13", 130, [&](VExecContext& x, SymFeltRef u, SymFeltRef c) { return std::vector{must(x.op_get_state_felt(felt(32), c, u, felt(1)))}; });
  traced("r14", 140, [&](VExecContext& x, SymFeltRef u, SymFeltRef c) { return must(x.get_other_user_contract_state_range_at(felt(32), u, c, felt(1), felt(3))); });
  return out;
}

// Every circuit, once per binary: the coordinator's (with the session set, which the
// wallet's backend shares), the node's verifier, and the two deployments.
struct Built {
  co::BuiltinCircuits circuits = co::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, coordinator_fixture::hash_of(42));
  SimpleCircuitLibrary library = vyn_crypto::common::get_cached_circuit_library();
  std::unique_ptr<GenericCircuitVerifier> verifier;
  std::shared_ptr<vyn_prover::VYNUPSStepCircuitManager> backend;
  std::vector<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract> deployments;
  Built() {
    std::vector<std::pair<T, const CommonCircuitData*>> types{
        {T::UserEndCap, &circuits.session->end_cap_circuit.output_circuit_data().common_data}};
    for (const auto& [t, _] : co::builtin_library_entries(circuits))
      if (t != T::UserEndCap) types.emplace_back(t, &circuits.manager->common_data_of(t));
    verifier = std::make_unique<GenericCircuitVerifier>(coordinator_fixture::verifier_of(library, types));
    backend = std::make_shared<vyn_prover::VYNUPSStepCircuitManager>(
        vyn_prover::VYNUPSStepCircuitManager::from_session_circuits(*circuits.session));
    const VHashOut deployer = wallet_network::hv(77, 1);
    for (const auto& functions :
         {std::vector{wallet_network::trace_burn()},
          std::vector{wallet_network::trace_mint(), wallet_network::trace_transfer(), wallet_network::trace_receive()},
          reader_functions()}) {
      auto d = vyn_prover::session::gen_contract_deploy_and_circuits_for_functions(deployer, 32, functions);
      deployments.push_back({d.deployer, std::move(d.code), std::move(d.function_leaves)});
    }
  }
};
Built& built() {
  static auto* b = new Built();
  return *b;
}

struct Carried {
  CheckpointResult checkpoint;
  VHashOut new_user_tree_root;
  VHashOut new_checkpoint_leaf_hash;
  std::vector<T> jobs;
};

// The realm's jobs over the accepted end cap (one end cap, lifted to the user tree's
// root), then the coordinator's dummies for the unchanged registration and contract
// trees, the checkpoint aggregation and the checkpoint proof appending leaf C + 1.
CircuitResult<Carried> carry_to_checkpoint(const Network& net, const vyn_prover::local::VSubmitEndCapRPCRequest& sub) {
  const auto fail = [](std::string m) { return std::unexpected(CircuitError{std::move(m)}); };
  auto& b = built();
  MemoryStore store;
  Coordinator<MemoryStore> c(*b.circuits.manager, b.library, *b.verifier, store);
  const auto& core = sub.user_ec_input.core;
  const uint64_t user = core.new_user_leaf.user_id;
  const auto& reader = net.reader();

  const VProvingJobDataID end_cap_id = c.new_id(T::UserEndCap);
  if (auto r = c.run_on(c.store.set_proof_by_id(end_cap_id, sub.proof)); !r) return vyn_rollup_circuit::common::circuit_error(std::move(r));
  auto whitelist = c.library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  if (!whitelist) return vyn_rollup_circuit::common::circuit_error(std::move(whitelist));
  auto cp = reader.get_checkpoint_tree_merkle_proof(C, C);
  if (!cp) return fail(cp.error().message);
  const VHashOut historical = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*cp).first;
  const vyn_data::guta::proof_input::VerifySingleEndCapInput in11{whitelist->root,
                                                                 {core.stats, historical, *cp},
                                                                 core.state_transition.start_user_leaf_hash,
                                                                 core.new_user_leaf.vfhash(),
                                                                 F{user}};
  VProvingJobDataID id11, id13;
  auto p11 = c.publish_and_prove(T::GUTASingleEndCap, in11, {end_cap_id}, &id11);
  if (!p11) return std::unexpected(std::move(p11.error()));
  const vyn_core::GlobalUserTreeAggregatorHeader h11{
      whitelist->root, cp->root,
      {in11.start_user_leaf_hash, in11.end_user_leaf_hash, F{user}, F{wallet_network::USER_TREE_HEIGHT}}, core.stats};
  auto user_proof = reader.get_user_tree_merkle_proof(C, user);
  if (!user_proof) return fail(user_proof.error().message);
  const vyn_data::guta::proof_input::VerifyGUTAToCapCircuitInputSimple in13{h11, user_proof->siblings};
  auto p13 = c.publish_and_prove(T::GUTAVerifyToCap, in13, {id11}, &id13);
  if (!p13) return std::unexpected(std::move(p13.error()));
  const auto h13 = in13.get_new_guta_header();

  World w;
  for (uint64_t i = 0; i < C; ++i) w.checkpoints.set_leaf(i, net.checkpoint_leaves[i]);
  w.checkpoint_id = C;
  w.stats = net.checkpoint_leaf.stats;
  w.checkpoints.set_leaf(C, net.checkpoint_leaf.vfhash());
  if (!(w.checkpoints.root() == cp->root)) return fail("the coordinator's checkpoint tree is not the network's");
  const auto roots = net.state_roots(C);
  auto reg = dummy_child(c, roots.user_registration_tree_root, false);
  if (!reg) return std::unexpected(std::move(reg.error()));
  auto dep = dummy_child(c, roots.contract_tree_root, true);
  if (!dep) return std::unexpected(std::move(dep.error()));
  auto closed = close_checkpoint(c, w, *reg, *dep, id13, h13, w.stats.block_time + 1, word_hash(3, 3, 3, 3));
  if (!closed) return std::unexpected(std::move(closed.error()));
  Carried out{std::move(*closed), h13.state_transition.new_node_value, w.checkpoints.get_leaf(C + 1).value, {}};
  for (const auto& r : c.records) out.jobs.push_back(r.type);
  return out;
}

// A signing function for the token: the signer's balance (slot 0) is at most 1000; it
// writes nothing.
vynlang_core::ZVKFunctionCircuitDefinition trace_balance_cap() {
  using namespace vynlang_core;
  VExecContext ctx;
  auto balance = wallet_network::must(ctx.get_state_hash_at(wallet_network::felt(0)));
  const SymFeltRef within = wallet_network::must(ctx.op_lte(balance[0], wallet_network::felt(1000)));
  wallet_network::must(ctx.assert_eq(within, wallet_network::felt(1), "balance above the cap"));
  const std::vector<SymFeltRef> outs{balance[0]};
  return wallet_network::must(VYNCompileResult::compile_exec("balance_cap", 40, ctx, outs));
}

enum class Signer { Zk, Secp256k1, SignOption, ContractFunction };

// One user mints 100 and sends 30 to a second user; the session's end cap goes through
// the realm's checks and into checkpoint C + 1. A software-defined key signs either with
// the built-in sign option (slot 0 of its state in a contract below 1000, at the session's
// checkpoint) or with the token's balance cap, run over the session's own state. For the
// sign option the user starts with a token balance of 500 and 1000 burned, so signing for
// the fee contract is refused and signing for the token holds only if the option starts
// from the token's root at C rather than from the last call's (the burn's).
// A wallet session over the stand-in network, with every contract deployed; none (and a
// failure recorded) when either fails.
std::unique_ptr<wallet::WalletSession> deployed_session(Network& net) {
  auto& b = built();
  auto session = wallet::WalletSession::create_with_backend(net.config(), vyn_prover::VCircuitManager::local(b.backend),
                                                            vyn_core::VYN_NETWORK_ID);
  if (!session) {
    ADD_FAILURE() << session.error().message;
    return nullptr;
  }
  for (const auto& d : b.deployments)
    if (auto sent = (*session)->rpc_provider().deploy_contract({d}); !sent) {
      ADD_FAILURE() << sent.error().message;
      return nullptr;
    }
  return std::move(*session);
}

void prove_session_into_a_checkpoint(Signer signer, const VHashOut& key_a) {
  auto& b = built();
  Network net(*b.verifier);
  auto session = deployed_session(net);
  ASSERT_TRUE(session);
  auto& s = *session;
  const SignType type = signer == Signer::Zk          ? SignType::ZKSign
                        : signer == Signer::Secp256k1 ? SignType::SECP256K1Sign
                                                      : SignType::SoftwareDefinedSign;
  std::optional<VHashOut> fingerprint;
  std::optional<uint64_t> sign_contract;
  if (signer == Signer::SignOption) {
    auto fp = s.register_simple_sign_circuit(wallet_network::TOKEN);
    ASSERT_TRUE(fp.has_value()) << fp.error().message;
    fingerprint = *fp;
  } else if (signer == Signer::ContractFunction) {
    auto fp = s.wallet().register_software_defined_circuit(
        vyn_prover::sdc::VSoftwareDefinedSignatureInput{trace_balance_cap(), wallet_network::TOKEN, 32, 16, false});
    ASSERT_TRUE(fp.has_value()) << fp.error().message;
    fingerprint = *fp;
    sign_contract = wallet_network::TOKEN;
  }
  auto a = s.register_user_with_type(key_a, type, fingerprint);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  auto recipient = s.register_user_with_type(wallet_network::hv(5, 6, 7, 8), SignType::ZKSign, std::nullopt);
  ASSERT_TRUE(recipient.has_value()) << recipient.error().message;
  const uint64_t id_a = net.user_id_of(*a), id_b = net.user_id_of(*recipient);
  const bool sign_option = signer == Signer::SignOption;
  const uint64_t start_balance = sign_option ? 500 : 0, start_burned = sign_option ? 1000 : 0;
  if (sign_option) {
    net.set_user_slot(id_a, wallet_network::TOKEN, 0, wallet_network::hv(start_balance));
    net.set_user_slot(id_a, wallet_network::FEE_CONTRACT, 0, wallet_network::hv(start_burned));
  }
  ASSERT_TRUE(s.add_user_with_type(key_a, type, fingerprint).has_value());
  EXPECT_EQ(s.user_state(*a)->second, 0) << "the user is in the network's state";

  const std::vector<wallet::ContractCallArgs> calls{{wallet_network::TOKEN, "mint", {F{100}}},
                                                    {wallet_network::TOKEN, "transfer", {F{30}, F{id_b}}}};
  if (sign_option) {
    ASSERT_TRUE(s.start_session(*a).has_value());
    ASSERT_TRUE(s.prove_contract_calls(*a, calls).has_value());
    auto refused = s.sign_and_submit_with_sign_type(*a, type, fingerprint, wallet_network::FEE_CONTRACT, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "slot 0 of contract 0 holds 1000, which is not below 1000");
    EXPECT_TRUE(net.accepted.empty());
    EXPECT_EQ(s.user_state(*a)->first, F{12}) << "a refused signature leaves the nonce";
    auto done = s.sign_and_submit_with_sign_type(*a, type, fingerprint, wallet_network::TOKEN, {});
    ASSERT_TRUE(done.has_value()) << done.error().message;
  } else {
    auto done = s.exec_contract_call_with_sign_type(*a, calls, type, fingerprint, sign_contract, {});
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  ASSERT_TRUE(net.refused.empty()) << net.refused.front();
  ASSERT_EQ(net.accepted.size(), 1u);
  const auto& sub = net.accepted.front();
  // The nonce moves on only once the realm took the end cap.
  EXPECT_EQ(s.user_state(*a)->first, F{13});
  EXPECT_EQ(sub.user_ec_input.core.new_user_leaf.nonce, 12u);

  const auto& out = b.backend->session_circuits().end_cap_circuit.output_circuit_data();
  auto verified = varnak2::verify_standard_proof(sub.proof, out.verifier_data, out.common_data);
  ASSERT_TRUE(verified.has_value()) << verified.error().what();
  const auto& core = sub.user_ec_input.core;
  EXPECT_EQ(core.checkpoint_id, F{C});
  EXPECT_EQ(core.new_user_leaf.user_id, id_a);
  EXPECT_EQ(core.stats.fees_collected, F{wallet::FEE_BURN_AMOUNT});
  // mint, transfer, its receive, the burn.
  EXPECT_EQ(core.stats.total_transactions, F{4});

  auto carried = carry_to_checkpoint(net, sub);
  ASSERT_TRUE(carried.has_value()) << carried.error().message;
  EXPECT_TRUE(carried->checkpoint.verified);
  EXPECT_EQ(carried->jobs, (std::vector<T>{T::GUTASingleEndCap, T::GUTAVerifyToCap, T::DummyAppendUserRegistrationTreeAggregate,
                                           T::DummyBatchDeployContractsAggregate, T::AggUserRegisterDeployContractsGUTA,
                                           T::GenerateRollupStateTransitionProof}));

  // The realm's writes and the new checkpoint leaf give the roots the proofs carry.
  net.apply_checkpoint(sub, carried->new_checkpoint_leaf_hash);
  const auto& reader = net.reader();
  EXPECT_EQ(reader.get_user_contract_tree_root(C + 1, id_a).value(), core.new_user_leaf.user_state_tree_root);
  EXPECT_EQ(reader.get_user_tree_root(C + 1).value(), carried->new_user_tree_root);
  EXPECT_EQ(reader.get_checkpoint_tree_root(C + 1).value(), carried->checkpoint.new_root);

  // Read back through the network client: A keeps 70 more than it had, B is credited 30.
  const auto& client = s.rpc_provider();
  const auto slot = [&](uint64_t c, uint64_t i) {
    return client.get_user_contract_state_tree_leaf_hash(c, id_a, wallet_network::TOKEN, 32, i).value();
  };
  EXPECT_EQ(slot(C + 1, 0), wallet_network::hv(start_balance + 70));
  EXPECT_EQ(slot(C + 1, wallet_network::CREDIT_SLOTS + id_b), wallet_network::hv(30));
  EXPECT_EQ(slot(C, wallet_network::CREDIT_SLOTS + id_b), VHashOut{}) << "checkpoint C is unchanged";
  EXPECT_EQ(client.get_user_contract_state_tree_leaf_hash(C + 1, id_a, wallet_network::FEE_CONTRACT, 32, 0).value(),
            wallet_network::hv(start_burned + wallet::FEE_BURN_AMOUNT));
}

TEST(WalletSessionEndToEnd, ZkSignedSessionIsProvenIntoTheNextCheckpoint) {
  prove_session_into_a_checkpoint(Signer::Zk, wallet_network::hv(3, 1, 4, 1));
}

TEST(WalletSessionEndToEnd, Secp256k1SignedSessionIsProvenIntoTheNextCheckpoint) {
  prove_session_into_a_checkpoint(Signer::Secp256k1, wallet_network::hv(0x1234567, 0, 0, 0));
}

TEST(WalletSessionEndToEnd, SignOptionSignedSessionIsProvenIntoTheNextCheckpoint) {
  prove_session_into_a_checkpoint(Signer::SignOption, wallet_network::hv(2, 7, 1, 8));
}

TEST(WalletSessionEndToEnd, ContractFunctionSignedSessionIsProvenIntoTheNextCheckpoint) {
  prove_session_into_a_checkpoint(Signer::ContractFunction, wallet_network::hv(1, 6, 1, 8));
}

}  // namespace

// Through the user tool's session: every read family of another contract or another user,
// of state never written (the token before the user minted, a user who never used it),
// written at the checkpoint (the fee contract's state of both users), written earlier in
// the session (the token after a mint) and of the running contract; the session's end cap
// passes the realm's native checks.
TEST(WalletSessionEndToEnd, EveryReadOfWrittenOrUntouchedStateIsProven) {
  Network net(*built().verifier);
  auto session = deployed_session(net);
  ASSERT_TRUE(session);
  auto& s = *session;
  auto a = s.register_user_with_type(wallet_network::hv(11, 12, 13, 14), SignType::ZKSign, std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  auto other = s.register_user_with_type(wallet_network::hv(5, 6, 7, 8), SignType::ZKSign, std::nullopt);
  ASSERT_TRUE(other.has_value()) << other.error().message;
  const uint64_t id_a = net.user_id_of(*a), id_b = net.user_id_of(*other);
  net.set_user_slot(id_a, wallet_network::FEE_CONTRACT, 0, wallet_network::hv(4, 5, 6, 7));
  net.set_user_slot(id_b, wallet_network::FEE_CONTRACT, 0, wallet_network::hv(1, 2, 3, 4));
  ASSERT_TRUE(s.add_user_with_type(wallet_network::hv(11, 12, 13, 14), SignType::ZKSign, std::nullopt).has_value());

  std::vector<wallet::ContractCallArgs> calls;
  const auto reads = [&](uint64_t user, uint64_t contract) {
    for (const char* r : {"r9", "r10", "r11", "r12", "r13", "r14"}) calls.push_back({READER, r, {F{user}, F{contract}}});
  };
  reads(id_b, wallet_network::TOKEN);         // never written, by the user or the other
  reads(id_b, wallet_network::FEE_CONTRACT);  // written at the checkpoint
  reads(id_a, READER);                        // the running contract
  calls.push_back({wallet_network::TOKEN, "mint", {F{100}}});
  reads(id_a, wallet_network::TOKEN);  // written earlier in the session (read at the checkpoint as another user's)
  auto done = s.exec_contract_call_with_sign_type(*a, calls, SignType::ZKSign, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  ASSERT_TRUE(net.refused.empty()) << net.refused.front();
  ASSERT_EQ(net.accepted.size(), 1u);
  EXPECT_EQ(net.accepted.front().user_ec_input.core.stats.total_transactions, F{calls.size() + 1});
}
