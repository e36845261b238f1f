// The local proving backend with every session circuit built, alone and behind a prove
// proxy: both routes give proofs with equal public inputs that verify against the
// backend's verifier data; registrations, lookups and refusals carry their texts.
#include <gtest/gtest.h>

#include <thread>

#include "varnak2/plonk/verifier.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/remote.hpp"
#include "vyn_prover/memory_wallet.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"
#include "zvk_token_fixture.hpp"

namespace native = vyn_prover::local::native;
namespace rpc = vyn_rollup_utils::rpc;
using vyn_core::VHashOut;
using vyn_prover::VYNUPSStepCircuitManager;

namespace {

const std::shared_ptr<VYNUPSStepCircuitManager>& manager() {
  static const auto* m = new std::shared_ptr<VYNUPSStepCircuitManager>(
      std::make_shared<VYNUPSStepCircuitManager>(VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID)));
  return *m;
}

// One proxy over the same manager for the whole binary.
struct ProxyOverManager {
  std::unique_ptr<rpc::BackgroundServer> server;
  std::shared_ptr<native::ProveProxyRpcProvider> remote;
  ProxyOverManager() {
    auto config = native::prove_proxy_server_config("127.0.0.1:0");
    auto s = rpc::BackgroundServer::start(
        *config, native::into_rpc(native::ProveProxyServerProvider::from_backend(manager()), std::make_shared<native::BlockingPool>(4)),
        native::prove_proxy_routes());
    server = std::move(*s);
    remote = native::ProveProxyRpcProvider::new_with_config(server->url()).value();
  }
};
ProxyOverManager& proxy() {
  static auto* p = new ProxyOverManager();
  return *p;
}

void expect_verifies(const varnak2::ProofWithPublicInputs& proof, const varnak2::CircuitData& circuit) {
  auto ok = varnak2::verify_standard_proof(proof, circuit.verifier_data, circuit.common_data);
  EXPECT_TRUE(ok.has_value()) << ok.error().what();
}

vyn_data::vdata::ContractCodeDefinition token_code(std::vector<vynlang_core::ZVKFunctionCircuitDefinition> fs) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = zvk_fixture::TOKEN_HEIGHT;
  for (const auto& f : fs) code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
  return code;
}

}  // namespace

TEST(NativeBackend, TheDescriptionIsTheBuiltCircuitsAndTheProxyServesItUnchanged) {
  const auto& m = *manager();
  const auto& d = m.common_circuits_data();
  const auto& s = m.session_circuits();
  EXPECT_EQ(d.ups_start.fingerprint, s.start_circuit.built.fingerprint);
  EXPECT_EQ(d.ups_end_cap.fingerprint, s.end_cap_circuit.output_fingerprint());
  EXPECT_EQ(d.secp_circuit.fingerprint, m.secp_circuit_fingerprint());
  EXPECT_EQ(d.ups_circuit_whitelist_root, s.step_whitelist.root);
  for (const auto* p : {&d.ups_start_whitelist_proof, &d.ups_cfc_standard_tx_whitelist_proof, &d.ups_cfc_deferred_tx_whitelist_proof})
    EXPECT_EQ(p->root, d.ups_circuit_whitelist_root);
  EXPECT_EQ(d.ups_start_whitelist_proof.value, d.ups_start.fingerprint);
  EXPECT_EQ(d.ups_cfc_deferred_tx_whitelist_proof.value, d.ups_cfc_deferred_tx.fingerprint);

  using T = native::VStandardBinaryTreeCircuitType;
  const auto& rc = s.recursion_circuits.circuits();
  EXPECT_EQ(m.get_verifier_data_by_type(T::SingleLeaf), rc.single_leaf_circuit.circuit_data->verifier_data);
  EXPECT_EQ(m.get_verifier_data_by_type(T::LeftLeafRightAgg), rc.left_leaf_right_agg_circuit.circuit_data->verifier_data);
  EXPECT_EQ(m.get_verifier_data_by_type(T::LeftAggRightLeaf), rc.left_agg_right_leaf_circuit.circuit_data->verifier_data);
  EXPECT_EQ(m.try_get_verifier_data_by_type(T::None).error().message, "tried to get verifier data for a circuit with type None");

  EXPECT_EQ(proxy().remote->common_circuits_data(), d);

  native::SessionCircuitInfoStore store;
  m.register_info(store);
  m.register_info(store);
  EXPECT_EQ(store.infos().size(), 9u);
  for (const auto& c : {d.ups_start, d.ups_cfc_standard_tx, d.ups_end_cap, d.two_agg_circuit, d.left_leaf_right_agg_circuit})
    EXPECT_TRUE(store.get_circuit_info_by_fingerprint(c.fingerprint).has_value());
}

TEST(NativeBackend, SignatureProofsLocallyAndThroughTheProxyAgree) {
  const auto& m = *manager();
  const VHashOut key = VHashOut::from_elements(11, 22, 33, 44), sighash = VHashOut::from_elements(5, 6, 7, 8);
  // Two proofs sent together overlap on the proxy's pool; the local one runs meanwhile.
  varnak2::ProofWithPublicInputs remote_zk, remote_secp;
  std::thread a([&] { remote_zk = proxy().remote->prove_zk_sign(key, sighash).value(); });
  auto secp_sig = vyn_prover::VYNMemoryWallet::secp256k1_sign(VHashOut::from_elements(9, 0, 0, 0), sighash).value();
  std::thread b([&] { remote_secp = proxy().remote->prove_secp_sign(secp_sig).value(); });
  auto local_zk = m.prove_zk_sign(key, sighash);
  a.join();
  b.join();
  ASSERT_TRUE(local_zk.has_value()) << local_zk.error().message;
  EXPECT_EQ(local_zk->public_inputs, remote_zk.public_inputs);
  expect_verifies(*local_zk, m.zk_signature_circuit().minifier_chain().circuit_data());
  expect_verifies(remote_zk, m.zk_signature_circuit().minifier_chain().circuit_data());
  EXPECT_EQ(m.zk_signature_circuit().minifier_chain().circuit_data().verifier_data, m.zk_circuit_verifier_config());
  expect_verifies(remote_secp, m.secp_signature_circuit().minifier_chain().circuit_data());
  EXPECT_EQ(m.secp_signature_circuit().minifier_chain().circuit_data().verifier_data, proxy().remote->secp_circuit_verifier_config());

  // A proof of the wrong shape is refused with an error, and the backend stays usable.
  auto bad = proxy().remote->prove_single_leaf_circuit(VHashOut{}, {}, remote_zk, m.zk_circuit_verifier_config());
  EXPECT_FALSE(bad.has_value());
}

TEST(NativeBackend, EndCapRootsOfNoCircuitOrAnUnknownOneAreRefusedBeforeProving) {
  const auto& m = *manager();
  native::SessionCircuitInfoStore store;
  m.register_info(store);
  using T = native::VStandardBinaryTreeCircuitType;
  native::AggProofRecord none{{}, m.common_circuits_data().two_agg_circuit.fingerprint, {}, T::None};
  EXPECT_EQ(m.prove_ups_end_cap(store, {}, none).error().message, "tried to get an inclusion proof for circuit type 'None'");
  none.circuit_type = T::Root;
  EXPECT_EQ(m.prove_ups_end_cap(store, {}, none).error().message, "tried to get an inclusion proof for circuit type 'Root'");
  const VHashOut unknown = VHashOut::from_elements(1, 2, 3, 4);
  native::AggProofRecord stranger{{}, unknown, {}, T::TwoAgg};
  const std::string refused = m.prove_ups_end_cap(store, {}, stranger).error().message;
  EXPECT_TRUE(refused.starts_with("attempted to get info for circuit with fingerprint ")) << refused;
  EXPECT_TRUE(refused.ends_with(", which has not been registered")) << refused;
  auto via_proxy = proxy().remote->prove_ups_end_cap(store, {}, stranger);
  ASSERT_FALSE(via_proxy.has_value());
  EXPECT_NE(via_proxy.error().message.find("ups_end_cap proving error"), std::string::npos);
}

// Built function circuits outlive the contract that first needed them: another contract with
// the same function builds nothing, and only the very same code (definition and state tree
// height) shares a circuit.
TEST(NativeBackend, BuiltFunctionCircuitsAreSharedOnlyByTheSameCode) {
  const auto& m = *manager();
  const auto mint = zvk_fixture::trace_mint();
  auto code = token_code({mint});
  ASSERT_TRUE(m.register_contract_circuits(20, code).has_value());
  auto built = m.get_contract_method_common_data(20, 0);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const auto circuit_of = [&](uint64_t id) { return m.kept_function_circuit(id, 0).get(); };
  ASSERT_TRUE(m.register_contract_circuits(21, code).has_value());
  auto again = m.get_contract_method_common_data(21, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *built);
  EXPECT_EQ(circuit_of(21), circuit_of(20));
  // Another tree height is another circuit; so is another name for the same operations.
  code.state_tree_height = zvk_fixture::TOKEN_HEIGHT + 1;
  ASSERT_TRUE(m.register_contract_circuits(22, code).has_value());
  auto taller = m.get_contract_method_common_data(22, 0);
  ASSERT_TRUE(taller.has_value()) << taller.error().message;
  EXPECT_NE(taller->fingerprint, built->fingerprint);
  auto renamed = mint;
  renamed.name = "renamed";
  ASSERT_TRUE(m.register_contract_circuits(23, token_code({renamed})).has_value());
  ASSERT_TRUE(m.get_contract_method_common_data(23, 0).has_value());
  EXPECT_NE(circuit_of(23), circuit_of(20));
  EXPECT_EQ(circuit_of(23)->definition.name, "renamed");
}

TEST(NativeBackend, ContractRegistryBuildsOnceAndLooksUpByPosition) {
  const auto& m = *manager();
  const uint64_t id = 6;
  EXPECT_EQ(m.get_method_id(id, "mint").error().message, "contract 6 method mint is not found");
  const auto mint = zvk_fixture::trace_mint();
  // A tree height no other case uses: this function's circuit is not built yet.
  const auto code_of = [](std::vector<vynlang_core::ZVKFunctionCircuitDefinition> fs) {
    auto code = token_code(std::move(fs));
    code.state_tree_height = zvk_fixture::TOKEN_HEIGHT + 2;
    return code;
  };
  ASSERT_TRUE(m.register_contract_circuits(id, code_of({mint, mint})).has_value());
  // A registration builds nothing: a function's circuit is built on its first use.
  EXPECT_EQ(m.kept_function_circuit(id, 0), nullptr);
  ASSERT_TRUE(m.get_contract_method_common_data(id, 0).has_value());
  const auto* circuit = m.kept_function_circuit(id, 0).get();
  ASSERT_NE(circuit, nullptr);
  // The same code again is a success and changes nothing.
  ASSERT_TRUE(m.register_contract_circuits(id, code_of({mint, mint})).has_value());
  // A code past the limits is refused before anything is built.
  const auto wide = m.register_contract_circuits(7, token_code(std::vector(65, mint)));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message, "cannot register contract 7: 65 functions, at most 64");
  EXPECT_EQ(m.kept_function_circuit(id, 0).get(), circuit);
  EXPECT_EQ(m.get_method_id(id, "mint").value(), 0u);  // two functions share the name: the first
  EXPECT_EQ(m.get_contract_method_common_data(id, 2).error().message, "contract 6 method 2 is not found");
  auto face = m.get_contract_method_common_data(id, 1);
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->fingerprint, circuit->fingerprint());
  // The same function at another position is the same circuit, built once.
  EXPECT_EQ(m.kept_function_circuit(id, 1).get(), circuit);
  // Through the proxy the same registry answers the same.
  ASSERT_TRUE(proxy().remote->register_contract_circuits(id, code_of({mint, mint})).has_value());
  EXPECT_EQ(proxy().remote->get_method_id(id, "mint").value(), 0u);
  EXPECT_EQ(proxy().remote->get_contract_method_common_data(id, 1).value(), *face);

  // A function that does not decode leaves the contract unregistered.
  auto broken = token_code({mint});
  broken.functions.push_back(broken.functions.front());
  broken.functions.back().code = {0xff, 0x00};
  EXPECT_FALSE(m.register_contract_circuits(99, broken).has_value());
  EXPECT_EQ(m.get_method_id(99, "mint").error().message, "contract 99 method mint is not found");
}

// A function refused once is refused again without a walk over it, under the same limits:
// a client sending it over and over keeps no pool thread busy.
TEST(NativeBackend, ARefusedFunctionIsRefusedAgainUnwalked) {
  const auto& m = *manager();
  using vynlang_core::make_inline_ref;
  using vynlang_core::ZVKOpType;
  vynlang_core::VExecContext ctx;
  const auto read = ctx.get_other_user_contract_state_range_at(
      zvk_fixture::felt(16), make_inline_ref(ZVKOpType::GetUserId, 0), make_inline_ref(ZVKOpType::GetContractId, 0),
      zvk_fixture::felt(0), zvk_fixture::felt(4096));
  ASSERT_TRUE(read) << read.error().message;
  const std::vector outputs{read->front()};
  const auto reads = vynlang_core::VYNCompileResult::compile_exec("reads", 9, ctx, outputs).value();
  const vyn_prover::ContractCircuitLimits defaults = m.contract_circuit_limits();
  vyn_prover::ContractCircuitLimits small = defaults;
  small.max_function_rows = 4096;
  m.set_contract_circuit_limits(small);
  // A function whose circuit outgrows the row bound stops at the read that passes it,
  // before its circuit is built; sent again, under any id, it is not walked again.
  const uint64_t walked = m.functions_walked();
  const auto tall = m.register_contract_circuits(8, token_code({reads}));
  ASSERT_FALSE(tall.has_value());
  EXPECT_EQ(tall.error().message, "function reads has more than 4096 rows at state command 0");
  EXPECT_EQ(m.functions_walked(), walked + 1);
  for (const uint64_t id : {8, 9}) {
    const auto again = m.register_contract_circuits(id, token_code({reads}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, tall.error().message);
  }
  // Beside a good function: the good one is walked, the refused one not.
  const auto mixed = m.register_contract_circuits(10, token_code({zvk_fixture::trace_transfer(), reads}));
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(m.functions_walked(), walked + 2);
  // Other limits, other answers: what was refused is walked again.
  m.set_contract_circuit_limits(defaults);
  EXPECT_TRUE(m.register_contract_circuits(8, token_code({reads})).has_value());
  EXPECT_EQ(m.functions_walked(), walked + 3);

  // A code's functions take the registry's row bound together: the walk stops at the function
  // that passes it, and the code is refused again unwalked.
  std::vector<vynlang_core::ZVKFunctionCircuitDefinition> many;
  for (uint64_t n = 0; n < 10; ++n) {
    vynlang_core::VExecContext c;
    const auto r = c.get_other_user_contract_state_range_at(
        zvk_fixture::felt(16), make_inline_ref(ZVKOpType::GetUserId, 0), make_inline_ref(ZVKOpType::GetContractId, 0),
        zvk_fixture::felt(0), zvk_fixture::felt(2000 + n));
    ASSERT_TRUE(r) << r.error().message;
    const std::vector out{r->front()};
    many.push_back(vynlang_core::VYNCompileResult::compile_exec("reads", 9, c, out).value());
  }
  vyn_prover::ContractCircuitLimits few_rows = defaults;
  few_rows.max_total_rows = 60'000;  // two of these functions' chains (16384 + 8192 + 4096 rows each)
  m.set_contract_circuit_limits(few_rows);
  const uint64_t before_many = m.functions_walked();
  const auto refused = m.register_contract_circuits(11, token_code(many));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "cannot register contract 11: its function circuits have more than 60000 rows");
  EXPECT_EQ(m.functions_walked(), before_many + 3);
  EXPECT_EQ(m.register_contract_circuits(12, token_code(many)).error().message,
            "cannot register contract 12: its function circuits have more than 60000 rows");
  EXPECT_EQ(m.functions_walked(), before_many + 3);
  m.set_contract_circuit_limits(defaults);
}

// Every client may register its code under any id: a registration made first, or hundreds
// of them, lock no one out. Each client's look-ups through the proxy name its own code.
TEST(NativeBackend, NoClientLocksAnotherOutOfAContractId) {
  const auto& m = *manager();
  const uint64_t id = 40;
  const auto junk = token_code({zvk_fixture::trace_transfer()});
  const auto code = token_code({zvk_fixture::trace_mint()});
  auto squatter = native::ProveProxyRpcProvider::new_with_config(proxy().server->url()).value();
  auto owner = native::ProveProxyRpcProvider::new_with_config(proxy().server->url()).value();
  ASSERT_TRUE(squatter->register_contract_circuits(id, junk).has_value());
  ASSERT_TRUE(owner->register_contract_circuits(id, code).has_value());
  // The squatter registers again after the owner: the owner still reads its own code.
  ASSERT_TRUE(squatter->register_contract_circuits(id, junk).has_value());
  EXPECT_EQ(owner->get_method_id(id, "mint").value(), 0u);
  EXPECT_FALSE(owner->get_method_id(id, "transfer").has_value());
  EXPECT_EQ(squatter->get_method_id(id, "transfer").value(), 0u);
  const auto face = owner->get_contract_method_common_data(id, 0);
  ASSERT_TRUE(face.has_value()) << face.error().message;
  EXPECT_EQ(face->fingerprint, m.get_contract_method_common_data_of_code(id, native::contract_code_hash(code), 0)->fingerprint);
  EXPECT_NE(face->fingerprint, squatter->get_contract_method_common_data(id, 0)->fingerprint);

  // A full registry makes room: the least recently used registration gives way.
  const vyn_prover::ContractCircuitLimits defaults = m.contract_circuit_limits();
  vyn_prover::ContractCircuitLimits few = defaults;
  few.max_contracts = 3;
  m.set_contract_circuit_limits(few);
  EXPECT_LE(m.registered_contracts(), 3u);
  for (uint64_t junk_id = 100; junk_id < 110; ++junk_id) ASSERT_TRUE(squatter->register_contract_circuits(junk_id, junk));
  ASSERT_TRUE(owner->register_contract_circuits(id, code).has_value());
  EXPECT_EQ(owner->get_method_id(id, "mint").value(), 0u);
  EXPECT_EQ(m.registered_contracts(), 3u);
  m.set_contract_circuit_limits(defaults);
}

// The registry's row budget counts what a registration makes the manager keep: each
// function's circuit and both of its minifiers.
TEST(NativeBackend, TheRowBudgetCountsTheMinifiers) {
  const auto& m = *manager();
  auto code = token_code({zvk_fixture::trace_mint()});
  code.state_tree_height = zvk_fixture::TOKEN_HEIGHT + 4;
  ASSERT_TRUE(m.register_contract_circuits(50, code).has_value());
  ASSERT_TRUE(m.get_contract_method_common_data(50, 0).has_value());
  const auto built = m.kept_function_circuit(50, 0);
  ASSERT_TRUE(built);
  uint64_t rows = built->circuit_data->common_data.degree();
  for (const auto& step : built->minifier_chain->steps()) rows += step.circuit_data().common_data.degree();
  const vyn_prover::ContractCircuitLimits defaults = m.contract_circuit_limits();
  vyn_prover::ContractCircuitLimits tight = defaults;
  tight.max_total_rows = rows - 1;
  m.set_contract_circuit_limits(tight);
  auto other = code;
  other.state_tree_height += 1;
  const auto refused = m.register_contract_circuits(51, other);
  m.set_contract_circuit_limits(defaults);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "cannot register contract 51: its function circuits have " + std::to_string(rows) +
                                         " rows, at most " + std::to_string(rows - 1));
}
