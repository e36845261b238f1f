// Software-defined keys through the backends: the prove proxy builds, keeps and proves
// contract-function circuits for its clients, the remote backend registers them there,
// the wallet keeps the circuits it builds itself, and the wallet session signs with them.

#include <gtest/gtest.h>

#include "prove_proxy_stand_in.hpp"
#include "sdc_fixture.hpp"
#include "vyn_prover/local/native/remote.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "wallet_stand_in.hpp"

namespace {

using namespace sdc_fixture;
using stand_in::Proxy;
using vyn_prover::local::wallet::SignType;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;

std::shared_ptr<native::ProveProxyRpcProvider> connect(const Proxy& proxy) {
  auto remote = native::ProveProxyRpcProvider::new_with_config(proxy.server->url());
  EXPECT_TRUE(remote.has_value()) << (remote ? "" : remote.error().message);
  return remote ? *remote : nullptr;
}

Json sign_params(const VHashOut& fingerprint, const ZorvikContractFunctionCircuitInput& cfc) {
  return Json{{"fingerprint", fingerprint.to_string()},
              {"private_key", KEY.to_string()},
              {"input", Json(vyn_prover::sdc::to_json(VSoftwareDefinedSignatureWitnessInput{cfc}))},
              {"sig_hash", SIGHASH.to_string()}};
}

TEST(SdcProveProxy, RegistersThroughTheRemoteBackendAndProvesTheStoredCircuit) {
  Proxy proxy;
  auto remote = connect(proxy);
  ASSERT_TRUE(remote);
  const auto& local = function_circuit();
  auto fp = remote->register_software_defined_circuit(function_input(trace_check(), HEIGHT));
  ASSERT_TRUE(fp) << fp.error().message;
  EXPECT_EQ(*fp, local.fingerprint());
  EXPECT_EQ(remote->register_software_defined_circuit(function_input(trace_check(), HEIGHT)).value(), *fp);

  auto option = remote->register_software_defined_circuit(option_input(8));
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().message, "not implemented");

  auto cfc = call(trace_check(), {});
  ASSERT_TRUE(cfc) << cfc.error().message;
  const Json reply = proxy.call("vyn_prove_software_defined_sign", sign_params(*fp, *cfc));
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  auto proof = native::wire::read<varnak2::ProofWithPublicInputs>(reply["result"]);
  ASSERT_TRUE(proof) << proof.error();
  expect_verifies(local, *proof);
}

// A signing function like the fixture's, reading slot 2, whose first word it asserts is `k`.
ZVKFunctionCircuitDefinition check_slot_two_is(uint64_t k) {
  VExecContext ctx;
  auto v = ctx.get_state_hash_at(felt(2)).value();
  EXPECT_TRUE(ctx.assert_eq(v[0], felt(k), "slot 2 is not as asked"));
  const std::vector<SymFeltRef> outs{v[1]};
  return VYNCompileResult::compile_exec("check", 9, ctx, outs).value();
}

// What clients register stays within the memory bound: past it the least recently used
// circuit gives way, and a signature with it builds it again from its definition.
TEST(SdcProveProxy, ACircuitGivenWayIsBuiltAgainToSign) {
  vyn_prover::ContractCircuitLimits one;
  one.max_circuit_bytes = 200'000'000;  // one signing circuit with its chain (about 125 MB)
  Proxy proxy(4, native::DEFAULT_BLOCKING_QUEUE, one);
  auto remote = connect(proxy);
  ASSERT_TRUE(remote);
  auto fp = remote->register_software_defined_circuit(function_input(trace_check(), HEIGHT));
  ASSERT_TRUE(fp) << fp.error().message;
  for (const uint64_t k : {21, 22}) {
    auto other = remote->register_software_defined_circuit(function_input(check_slot_two_is(k), HEIGHT));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_NE(*other, *fp);
  }
  auto cfc = call(trace_check(), {});
  ASSERT_TRUE(cfc) << cfc.error().message;
  const Json reply = proxy.call("vyn_prove_software_defined_sign", sign_params(*fp, *cfc));
  ASSERT_TRUE(reply.contains("result")) << reply.dump().substr(0, 300);
  auto proof = native::wire::read<varnak2::ProofWithPublicInputs>(reply["result"]);
  ASSERT_TRUE(proof) << proof.error();
  expect_verifies(function_circuit(), *proof);
}

// A definition refused once is refused again with the same answer, without another walk.
TEST(SdcProveProxy, ARefusedDefinitionIsAnsweredAgainAtOnce) {
  vyn_prover::ContractCircuitLimits low;
  low.max_function_rows = 4096;
  Proxy proxy(1, native::DEFAULT_BLOCKING_QUEUE, low);
  VExecContext ctx;
  const auto read = ctx.get_other_user_contract_state_range_at(felt(16), make_inline_ref(ZVKOpType::GetUserId, 0),
                                                               make_inline_ref(ZVKOpType::GetContractId, 0), felt(0), felt(4096));
  ASSERT_TRUE(read) << read.error().message;
  const std::vector outputs{read->front()};
  const auto tall = VYNCompileResult::compile_exec("reads", 9, ctx, outputs).value();
  const Json params{{"input", Json(vyn_prover::sdc::to_json(function_input(tall, HEIGHT)))}};
  const Json first = proxy.call("vyn_register_software_defined_circuit", params);
  ASSERT_TRUE(first.contains("error")) << first.dump().substr(0, 300);
  EXPECT_EQ(first["error"]["message"], "register_software_defined_circuit: task schedule failed");
  EXPECT_NE(first["error"]["data"].get<std::string>().find("more than 4096 rows"), std::string::npos) << first.dump();
  // With the pool's one thread held (a stand-in proof of 1.5 s), a walk could not even start:
  // the answer comes anyway.
  std::thread held([&] {
    (void)proxy.call("vyn_prove_zk_sign",
                     Json::array({stand_in::hash_json(1), Json(VHashOut::from_elements(11'500, 0, 0, 0).to_string())}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(proxy.call("vyn_register_software_defined_circuit", params)["error"], first["error"]);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
  held.join();
}

TEST(SdcProveProxy, RefusalsNameTheFaultAndTheProxyKeepsServing) {
  Proxy proxy;
  const VHashOut unknown = VHashOut::from_elements(1, 2, 3, 4);
  auto cfc = call(trace_check(), {});
  ASSERT_TRUE(cfc) << cfc.error().message;
  Json r = proxy.call("vyn_prove_software_defined_sign", sign_params(unknown, *cfc));
  EXPECT_EQ(r["error"]["code"], 1);
  EXPECT_EQ(r["error"]["message"], "software defined circuit " + unknown.to_string() + " is not found");
  EXPECT_EQ(r["error"]["data"], "fingerprint: " + unknown.to_string());

  r = proxy.call("vyn_register_software_defined_circuit", Json{{"input", Json{{"contract_id", 1}}}});
  EXPECT_EQ(r["error"]["code"], -32602);
  EXPECT_NE(r["error"]["message"].get<std::string>().find("missing field `fn_def`"), std::string::npos) << r.dump();

  r = proxy.call("vyn_register_software_defined_circuit", Json{{"input", Json(vyn_prover::sdc::to_json(function_input(trace_check(), HEIGHT)))}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const VHashOut fp = native::wire::read<VHashOut>(r["result"]).value();

  // A witness of another function: no proof, the proving error; a malformed one: -32602
  // without the key's value.
  auto mint = call(trace_mint(), {F{100}}, TOKEN);
  ASSERT_TRUE(mint) << mint.error().message;
  r = proxy.call("vyn_prove_software_defined_sign", sign_params(fp, *mint));
  EXPECT_EQ(r["error"]["code"], 1);
  EXPECT_EQ(r["error"]["message"], "software defined signature proving error");
  Json bad = sign_params(fp, *cfc);
  bad["input"] = Json::object();
  r = proxy.call("vyn_prove_software_defined_sign", bad);
  EXPECT_EQ(r["error"]["code"], -32602);
  EXPECT_EQ(r.dump().find(KEY.to_string()), std::string::npos);

  r = proxy.call("vyn_prove_software_defined_sign", sign_params(fp, *cfc));
  EXPECT_TRUE(r.contains("result")) << r.dump();
}

TEST(SdcWallet, KeepsLocallyBuiltCircuitsOnceAndKeysByParameter) {
  vyn_prover::VYNMemoryWallet wallet(vyn_prover::VCircuitManager::from_backend(std::make_shared<stand_in::StandInBackend>()));
  auto a = wallet.register_software_defined_circuit(option_input(8));
  auto b = wallet.register_software_defined_circuit(option_input(8));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, option_circuit().fingerprint());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(wallet.software_defined_circuits().size(), 1u);

  const auto info = wallet.add_software_defined_private_key(KEY, *a);
  EXPECT_EQ(info, (vyn_core::ZKPublicKeyInfo{*a, vyn_prover::sdc::get_sdc_public_key_param(KEY)}));
  EXPECT_EQ(wallet.add_software_defined_private_key(KEY, *a), info);
  EXPECT_EQ(wallet.software_defined_private_keys().size(), 1u);
}

TEST(SdcWallet, RemoteRegistrationKeepsNothingHere) {
  Proxy proxy;
  auto remote = connect(proxy);
  ASSERT_TRUE(remote);
  vyn_prover::VYNMemoryWallet wallet(vyn_prover::VCircuitManager::from_backend(remote));
  auto fp = wallet.register_software_defined_circuit(function_input(trace_check(), HEIGHT));
  ASSERT_TRUE(fp) << fp.error().message;
  EXPECT_EQ(*fp, function_circuit().fingerprint());
  EXPECT_TRUE(wallet.software_defined_circuits().empty());
  auto option = wallet.register_software_defined_circuit(option_input(8));
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().message, "not implemented");
}

TEST(SdcWalletSession, KeysRegisterUnderTheirCircuitAndSigningNeedsIt) {
  wallet_stand_in::Network net;
  const VHashOut fp = net.session->wallet().register_software_defined_circuit(option_input(8)).value();
  auto key = net.session->register_user_with_type(KEY, SignType::SoftwareDefinedSign, fp);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, (vyn_core::ZKPublicKeyInfo{fp, vyn_prover::sdc::get_sdc_public_key_param(KEY)}.vfhash()));
  EXPECT_NE(*key, net.session->register_user_with_type(KEY, SignType::ZKSign, std::nullopt).value());
  EXPECT_EQ(net.coordinator.registrations, 2);

  ASSERT_TRUE(net.session->add_user_with_type(KEY, SignType::SoftwareDefinedSign, fp));
  EXPECT_EQ(net.session->sign_and_submit_with_sign_type(*key, SignType::SoftwareDefinedSign, std::nullopt, {}, {}).error().message,
            "software defined sign need fingerprint");
  const VHashOut other = VHashOut::from_elements(8, 8, 8, 8);
  EXPECT_EQ(net.session->sign_and_submit_with_sign_type(*key, SignType::SoftwareDefinedSign, other, {}, {}).error().message,
            "software defined circuit `" + other.to_string() + "` not found");
}

// Built for the height of the contract's state tree: a coordinator that cannot give the
// contract's code is the error, and no circuit is built for a guessed height.
TEST(SdcWalletSession, SimpleSignCircuitNeedsTheContractsCodeDefinition) {
  wallet_stand_in::Network net;  // serves no code definitions
  auto fp = net.session->register_simple_sign_circuit(3);
  ASSERT_FALSE(fp);
  EXPECT_TRUE(fp.error().message.starts_with("get_contract_code_definition rpc call failed")) << fp.error().message;
  EXPECT_NE(fp.error().message.find("Method not found"), std::string::npos) << fp.error().message;
  EXPECT_EQ(net.session->wallet().software_defined_circuits().size(), 0u);
}

// A software-defined function whose circuit outgrows the proxy's row bound is refused at
// the read that passes it, before the circuit is built; the proxy serves on.
TEST(SdcProveProxy, AFunctionPastTheRowBoundIsRefusedWhileItIsWalked) {
  Proxy proxy;
  vynlang_core::ZVKFunctionCircuitDefinition f;
  f.name = "wide";
  f.method_id = 1;
  // Reads of distinct ranges, each its own gadget.
  constexpr std::uint64_t READS = 40;
  for (std::uint64_t i = 0; i < READS; ++i) {
    f.definitions.push_back({vynlang_core::ZVKBuiltInDataType::Target, i, vynlang_core::ZVKOpType::Constant, {i * 4096}});
    f.state_commands.push_back({vynlang_core::ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange, {i}, 4096, 0, 0});
    f.state_command_resolution_indices.push_back(READS);
  }
  const Json r = proxy.call("vyn_register_software_defined_circuit",
                            Json{{"input", Json(vyn_prover::sdc::to_json(function_input(f, 32)))}});
  ASSERT_TRUE(r.contains("error")) << r.dump().substr(0, 300);
  // The eighth read passes 2^18 rows; the 32 after it are never walked.
  EXPECT_EQ(r["error"]["data"], "Thread pool task execution failed: function wide has more than 262144 rows at state command 7")
      << r.dump();
  EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1);
}

}  // namespace
