// The prove proxy's wire behaviour over a stand-in backend that proves nothing: parameter
// forms, the error replies, the common data, and proofs running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace native = vyn_prover::local::native;
namespace rpc = vyn_rollup_utils::rpc;
using native::BackendResult;
using native::ProofWithPublicInputs;
using rpc::Json;
using vyn_core::VHashOut;

namespace {

VHashOut h(uint64_t x) { return VHashOut::from_elements(x, x + 1, x + 2, x + 3); }

native::VCommonCircuitData face(uint64_t x) {
  return native::VCommonCircuitData{h(x), vyn_core::AltVerifierOnlyCircuitData{{h(x + 10), h(x + 20)}, h(x + 30)}};
}

native::LocalCommonCircuitsData stand_in_data() {
  native::LocalCommonCircuitsData d;
  d.ups_start = face(100);
  d.ups_cfc_standard_tx = face(200);
  d.ups_cfc_deferred_tx = face(300);
  d.ups_end_cap = face(400);
  d.zk_circuit = face(500);
  d.secp_circuit = face(600);
  d.ups_circuit_whitelist_root = h(700);
  d.single_leaf_circuit = face(1100);
  d.two_leaf_circuit = face(1200);
  d.two_agg_circuit = face(1300);
  d.left_leaf_right_agg_circuit = face(1400);
  d.left_agg_right_leaf_circuit = face(1500);
  d.leaf_circuit_config_id = 1;
  d.leaf_verifier_data_cap_height = 4;
  d.agg_verifier_data_cap_height = 4;
  d.circuit_inclusion_proofs.circuit_whitelist_tree_root = h(1600);
  return d;
}

ProofWithPublicInputs stand_in_proof(uint64_t tag) {
  ProofWithPublicInputs p;
  p.public_inputs = {field::GoldilocksField{tag}, field::GoldilocksField{tag + 1}};
  return p;
}

// Proves nothing; `prove_zk_sign` waits until two calls are inside at once.
class StandInBackend final : public native::ProveProxyRpcTrait {
 public:
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable int inside = 0;
  mutable int most_inside = 0;

  BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput&) const override {
    return stand_in_proof(1);
  }
  BackendResult<void> register_contract_circuits(uint64_t, const vyn_data::vdata::ContractCodeDefinition&) const override {
    return {};
  }
  BackendResult<uint64_t> get_method_id(uint64_t contract_id, const std::string& name) const override {
    if (contract_id == 7 && name == "transfer") return 1;
    return native::backend_error("contract " + std::to_string(contract_id) + " method " + name + " is not found");
  }
  BackendResult<native::VCommonCircuitData> get_contract_method_common_data(uint64_t contract_id,
                                                                            uint32_t method_id) const override {
    if (contract_id == 7 && method_id < 2) return face(9000 + method_id);
    return native::backend_error("contract " + std::to_string(contract_id) + " method " + std::to_string(method_id) +
                                 " is not found");
  }
  BackendResult<ProofWithPublicInputs> prove_contract_call(uint64_t, uint32_t,
                                                           const vyn_exec::vm::ZorvikContractFunctionCircuitInput&) const override {
    return stand_in_proof(5);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput&) const override {
    return stand_in_proof(6);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput&) const override {
    return native::backend_error("constraint does not hold");
  }
  BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut&, const VHashOut& sig_hash) const override {
    std::unique_lock lock(mu);
    ++inside;
    most_inside = std::max(most_inside, inside);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return most_inside >= 2; });
    --inside;
    return stand_in_proof(sig_hash.hash.elements[0].to_canonical_u64());
  }
  BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature&) const override {
    return stand_in_proof(9);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const native::SessionCircuitInfoStore&,
                                                         const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput&,
                                                         const native::AggProofRecord&) const override {
    return stand_in_proof(11);
  }
  const native::LocalCommonCircuitsData& common_circuits_data() const override { return data_; }
  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut&, const native::DeltaProof&, const ProofWithPublicInputs&,
                                                 const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(33);
  }
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut&, const native::DeltaProof&, const ProofWithPublicInputs&,
                                              const varnak2::VerifierOnlyCircuitData&, const native::DeltaProof&,
                                              const ProofWithPublicInputs&,
                                              const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(34);
  }
  varnak2::ProveResult prove_two_agg_circuit(const native::MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const varnak2::VerifierOnlyCircuitData&,
                                             const native::MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&,
                                             const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(35);
  }
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const native::MerkleProof&,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader&,
                                                         const ProofWithPublicInputs&, const varnak2::VerifierOnlyCircuitData&,
                                                         const native::DeltaProof&, const ProofWithPublicInputs&,
                                                         const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(36);
  }

 private:
  native::LocalCommonCircuitsData data_ = stand_in_data();
};

struct Proxy {
  std::shared_ptr<StandInBackend> backend = std::make_shared<StandInBackend>();
  std::unique_ptr<rpc::BackgroundServer> server;

  Proxy() {
    auto config = native::prove_proxy_server_config("127.0.0.1:0");
    EXPECT_TRUE(config.has_value());
    auto pool = std::make_shared<native::BlockingPool>(4);
    auto s = rpc::BackgroundServer::start(*config, native::into_rpc(native::ProveProxyServerProvider::from_backend(backend), pool));
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
  }
  ~Proxy() { server->stop(); }

  // The reply object of one request body.
  Json post(const std::string& body) const {
    auto client = rpc::HttpClient::create(server->url());
    EXPECT_TRUE(client.has_value());
    auto reply = client->post(body);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message);
    if (!reply) return Json();
    return Json::parse(reply->body);
  }
  Json call(const std::string& method, const Json& params) const {
    return post(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}}.dump());
  }
};

Json hash_json(uint64_t x) { return Json(h(x).to_string()); }

}  // namespace

TEST(ProveProxyProtocol, CircuitsDataIsOneStringWithTheNineteenKeysInOrder) {
  Proxy proxy;
  const Json a = proxy.call("vyn_get_circuits_data", Json::array());
  const Json b = proxy.call("vyn_get_circuits_data", Json::object({{"ignored", 1}}));
  ASSERT_TRUE(a["result"].is_string()) << a.dump();
  EXPECT_EQ(a["result"], b["result"]);
  const auto ordered = nlohmann::ordered_json::parse(a["result"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  const std::vector<std::string> expected{
      "ups_start", "ups_cfc_standard_tx", "ups_cfc_deferred_tx", "ups_end_cap", "zk_circuit", "secp_circuit",
      "ups_circuit_whitelist_root", "ups_start_whitelist_proof", "ups_cfc_standard_tx_whitelist_proof",
      "ups_cfc_deferred_tx_whitelist_proof", "single_leaf_circuit", "two_leaf_circuit", "two_agg_circuit",
      "left_leaf_right_agg_circuit", "left_agg_right_leaf_circuit", "leaf_circuit_config_id",
      "leaf_verifier_data_cap_height", "agg_verifier_data_cap_height", "circuit_inclusion_proofs"};
  EXPECT_EQ(keys, expected);
  auto back = native::common_circuits_data_from_text(a["result"].get<std::string>());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, stand_in_data());
}

TEST(ProveProxyProtocol, CommonDataReaderRefusesMissingAndRepeatedKeys) {
  auto j = nlohmann::ordered_json::parse(native::common_circuits_data_text(stand_in_data()));
  j["an_extra_key"] = 1;
  EXPECT_TRUE(native::common_circuits_data_from_text(j.dump()).has_value());
  j.erase("agg_verifier_data_cap_height");
  auto missing = native::common_circuits_data_from_text(j.dump());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `agg_verifier_data_cap_height`"), std::string::npos) << missing.error();
  std::string text = native::common_circuits_data_text(stand_in_data());
  text.insert(1, "\"leaf_circuit_config_id\":2,");
  auto repeated = native::common_circuits_data_from_text(text);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("leaf_circuit_config_id"), std::string::npos) << repeated.error();
}

TEST(ProveProxyProtocol, ParametersByPositionByNameAndByCamelCase) {
  Proxy proxy;
  const Json positional = proxy.call("vyn_get_contract_method_common_data", Json::array({7, 1}));
  const Json snake = proxy.call("vyn_get_contract_method_common_data", Json{{"contract_id", 7}, {"method_id", 1}});
  const Json camel = proxy.call("vyn_get_contract_method_common_data", Json{{"contractId", 7}, {"methodId", 1}, {"x", 0}});
  ASSERT_TRUE(positional.contains("result")) << positional.dump();
  EXPECT_EQ(positional["result"], snake["result"]);
  EXPECT_EQ(positional["result"], camel["result"]);
  EXPECT_EQ(positional["result"]["fingerprint"], hash_json(9001));

  EXPECT_EQ(proxy.call("vyn_get_method_id", Json{{"contractId", 7}, {"methodName", "transfer"}})["result"], 1);
  const Json unknown = proxy.call("vyn_get_method_id", Json::array({7, "burn"}));
  EXPECT_EQ(unknown["error"]["code"], 1);
  EXPECT_EQ(unknown["error"]["message"], "get_method_id error");
  EXPECT_EQ(unknown["error"]["data"], "contract 7 method burn not registed");

  const Json past_end = proxy.call("vyn_get_contract_method_common_data", Json::array({7, 2}));
  EXPECT_EQ(past_end["error"]["code"], 1);
  EXPECT_EQ(past_end["error"]["message"], "contract 7 method 2 is not found");
  EXPECT_EQ(past_end["error"]["data"], "method_id: 2");
}

TEST(ProveProxyProtocol, BadRequestsGetTheirErrorAndTheNextOneSucceeds) {
  Proxy proxy;
  struct Case {
    std::string name;
    std::string body;
    int64_t code;
  };
  const std::vector<Case> cases{
      {"malformed JSON", "{\"jsonrpc\":\"2.0\",", -32700},
      {"unknown method", R"({"jsonrpc":"2.0","method":"vyn_nothing","params":[],"id":1})", -32601},
      {"repeated key", R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":{"contract_id":7,"contract_id":8,"method_name":"transfer"},"id":1})", -32700},
      {"missing parameter", R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":[7],"id":1})", -32602},
      {"bare record as params", R"({"jsonrpc":"2.0","method":"vyn_prove_secp_sign","params":{"public_key":"00","signature":"00","message":"00"},"id":1})", -32602},
      {"field word not canonical", R"({"jsonrpc":"2.0","method":"vyn_prove_single_leaf_circuit","params":[["ff"],{},{},{}],"id":1})", -32602},
  };
  for (const auto& c : cases) {
    const Json reply = proxy.post(c.body);
    ASSERT_TRUE(reply.contains("error")) << c.name << ": " << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name << ": " << reply.dump();
    // The server keeps serving.
    EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1) << c.name;
  }
}

TEST(ProveProxyProtocol, EndCapRootsThatNameNoCircuitOrAnUnknownOne) {
  Proxy proxy;
  namespace wire = native::wire;
  auto end_cap = [&](int type, const VHashOut& fingerprint) {
    return proxy.call("vyn_prove_ups_end_cap",
                      Json{{"endCapFromProofTreeInput", wire::write(vyn_data::ups::UPSEndCapFromProofTreeGadgetInput{})},
                           {"circuitType", type},
                           {"fingerprint", fingerprint.to_string()},
                           {"aggHeader", wire::write(vyn_crypto::common::VRecursionAggStandardHeader{})},
                           {"proof", wire::write(stand_in_proof(3))}});
  };
  for (auto [type, name] : {std::pair{0, "None"}, std::pair{6, "Root"}}) {
    const Json r = end_cap(type, stand_in_data().two_agg_circuit.fingerprint);
    EXPECT_EQ(r["error"]["code"], 1) << r.dump();
    EXPECT_EQ(r["error"]["message"], "ups_end_cap: task schedule failed");
    EXPECT_EQ(r["error"]["data"], std::string("Thread pool task execution failed: tried to get an inclusion proof for "
                                              "circuit type '") + name + "'");
  }
  EXPECT_EQ(end_cap(7, h(1))["error"]["code"], -32602);
  const Json unknown = end_cap(3, h(77));
  EXPECT_EQ(unknown["error"]["message"], "ups_end_cap proving error");
  EXPECT_NE(unknown["error"]["data"].get<std::string>().find("get_circuit_info_by_fingerprint error"), std::string::npos);
  const Json known = end_cap(3, stand_in_data().two_agg_circuit.fingerprint);
  ASSERT_TRUE(known.contains("result")) << known.dump();
  EXPECT_EQ(native::wire::read<ProofWithPublicInputs>(known["result"]).value(), stand_in_proof(11));
}

TEST(ProveProxyProtocol, ErrorRepliesOfTheProvingHandlers) {
  Proxy proxy;
  // A private key that does not decode is named, never echoed.
  const std::string secret = "zz1122334455667788";
  const Json key = proxy.call("vyn_prove_zk_sign", Json{{"private_key", secret}, {"sig_hash", hash_json(1)}});
  EXPECT_EQ(key["error"]["code"], -32602);
  EXPECT_EQ(key.dump().find(secret), std::string::npos) << key.dump();
  EXPECT_NE(key.dump().find("private_key"), std::string::npos);

  const Json deferred = proxy.call("vyn_prove_ups_cfc_deferred_tx", Json::array({Json::object()}));
  // An empty object is not a deferred-step input.
  EXPECT_EQ(deferred["error"]["code"], -32602);
}

TEST(ProveProxyProtocol, OversizedBodyIsRefusedAndServingGoesOn) {
  Proxy proxy;
  auto client = rpc::HttpClient::create(proxy.server->url());
  ASSERT_TRUE(client.has_value());
  std::string big(rpc::DEFAULT_BODY_LIMIT + 1, ' ');
  auto too_big = client->post(big);
  if (too_big) {
    EXPECT_EQ(too_big->status, 413);
  } else {
    // The client may see the connection close while it is still sending.
    EXPECT_NE(too_big.error().kind, rpc::ClientErrorKind::InvalidUrl);
  }
  EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1);
}

TEST(ProveProxyProtocol, TwoProofsSentTogetherOverlap) {
  Proxy proxy;
  Json a, b;
  std::thread ta([&] { a = proxy.call("vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(40)})); });
  std::thread tb([&] { b = proxy.call("vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(50)})); });
  ta.join();
  tb.join();
  EXPECT_EQ(proxy.backend->most_inside, 2);
  auto pa = native::wire::read<ProofWithPublicInputs>(a["result"]);
  ASSERT_TRUE(pa.has_value()) << a.dump();
  EXPECT_EQ(pa->public_inputs.at(0).to_canonical_u64(), 40u);
}

TEST(ProveProxyProtocol, ListenAddresses) {
  EXPECT_EQ(native::parse_listen_addr("0.0.0.0:9999").value(), (std::pair<std::string, uint16_t>{"0.0.0.0", 9999}));
  EXPECT_EQ(native::parse_listen_addr("[::1]:80").value(), (std::pair<std::string, uint16_t>{"::1", 80}));
  for (const char* bad : {"", "localhost:80", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:80x", "::1:80"})
    EXPECT_FALSE(native::parse_listen_addr(bad).has_value()) << bad;
}
