// The remote proving backend against a prove proxy over loopback: every operation gives
// what the proxy's backend gave, errors arrive as the "rpc call failed" text, and the
// circuit description answers without the server.
#include <gtest/gtest.h>

#include <thread>

#include "prove_proxy_stand_in.hpp"
#include "vyn_prover/local/native/remote.hpp"

using namespace stand_in;

namespace {

// A failed creation is recorded with EXPECT and handed back as a null pointer, since ASSERT cannot
// be used in a function that returns a value. Callers therefore check the pointer with ASSERT_TRUE
// before they use it.
std::shared_ptr<native::ProveProxyRpcProvider> connect(const Proxy& proxy,
                                                       std::chrono::milliseconds timeout = native::REMOTE_PROVE_TIMEOUT) {
  auto remote = native::ProveProxyRpcProvider::new_with_config(proxy.server->url(), timeout);
  EXPECT_TRUE(remote.has_value()) << (remote ? "" : remote.error().message);
  return remote ? *remote : nullptr;
}

}  // namespace

TEST(ProveProxyRemote, EveryOperationGivesTheProxysAnswer) {
  Proxy proxy;
  auto remote = connect(proxy);
  ASSERT_TRUE(remote);
  // Comparing the whole description makes a field lost or swapped on its way through the proxy
  // show up here.
  EXPECT_EQ(remote->common_circuits_data(), stand_in_data());

  EXPECT_EQ(remote->prove_ups_start({}).value(), stand_in_proof(1));
  EXPECT_TRUE(remote->register_contract_circuits(7, {}).has_value());
  EXPECT_EQ(remote->get_method_id(7, "transfer").value(), 1u);
  // Method 0 of contract 7 is face(9000 + 0); method 1 would be face(9001).
  EXPECT_EQ(remote->get_contract_method_common_data(7, 0).value(), face(9000));
  EXPECT_EQ(remote->prove_contract_call(7, 0, {}).value(), stand_in_proof(5));
  EXPECT_EQ(remote->prove_ups_cfc_standard_tx({}).value(), stand_in_proof(6));
  EXPECT_EQ(remote->prove_secp_sign({}).value(), stand_in_proof(9));
  native::AggProofRecord root{stand_in_proof(2), stand_in_data().two_agg_circuit.fingerprint, {},
                              native::VStandardBinaryTreeCircuitType::TwoAgg};
  EXPECT_EQ(remote->prove_ups_end_cap({}, {}, root).value(), stand_in_proof(11));
  const auto vd = face(1).verifier_config.to_verifier_data();
  EXPECT_EQ(remote->prove_single_leaf_circuit(h(1), {}, stand_in_proof(0), vd).value(), stand_in_proof(33));
  EXPECT_EQ(remote->prove_two_leaf_circuit(h(1), {}, stand_in_proof(0), vd, {}, stand_in_proof(0), vd).value(),
            stand_in_proof(34));
  EXPECT_EQ(remote->prove_two_agg_circuit({}, {}, stand_in_proof(0), vd, {}, {}, stand_in_proof(0), vd).value(),
            stand_in_proof(35));
  EXPECT_EQ(remote->prove_left_agg_right_leaf_circuit({}, {}, stand_in_proof(0), vd, {}, stand_in_proof(0), vd).value(),
            stand_in_proof(36));
}

TEST(ProveProxyRemote, ServerErrorsBecomeTheRpcCallFailedText) {
  Proxy proxy;
  auto remote = connect(proxy);
  ASSERT_TRUE(remote);
  auto unknown = remote->get_method_id(7, "burn");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message,
            "prove proxy rpc call failed `RpcError { code: ServerError(1), message: \"get_method_id error\", data: "
            "Some(\"contract 7 method burn not registed\") }`");
  auto proving = remote->prove_ups_cfc_deferred_tx({});
  ASSERT_FALSE(proving.has_value());
  // This pins the text up to the message and leaves the data part open, unlike the full comparison
  // above.
  EXPECT_TRUE(proving.error().message.starts_with("prove proxy rpc call failed `RpcError { code: ServerError(1), message: "
                                                  "\"prove_ups_cfc_deferred_tx proving error\""))
      << proving.error().message;
  auto none = remote->prove_ups_end_cap({}, {}, native::AggProofRecord{});
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message.find("ups_end_cap: task schedule failed"), std::string::npos);
  // The backend stays usable.
  EXPECT_EQ(remote->get_method_id(7, "transfer").value(), 1u);
}

TEST(ProveProxyRemote, TheDescriptionAnswersWithTheServerStopped) {
  // Held by pointer so that the test can destroy the proxy, and with it the server, while the
  // client lives on.
  auto proxy = std::make_unique<Proxy>();
  auto remote = connect(*proxy);
  ASSERT_TRUE(remote);
  // From here nothing answers on the port, so the values below must come from what the client
  // obtained when it was created.
  proxy.reset();
  using T = native::VStandardBinaryTreeCircuitType;
  EXPECT_EQ(remote->secp_circuit_fingerprint(), face(600).fingerprint);
  EXPECT_EQ(remote->zk_circuit_verifier_config(), face(500).verifier_config.to_verifier_data());
  EXPECT_EQ(remote->ups_start_circuit_verifier_config(), face(100).verifier_config.to_verifier_data());
  // The two mixed aggregation circuits are checked side by side because they are easy to swap:
  // LeftLeafRightAgg must give 1400 and LeftAggRightLeaf 1500.
  EXPECT_EQ(remote->get_verifier_data_by_type(T::LeftLeafRightAgg), face(1400).verifier_config.to_verifier_data());
  EXPECT_EQ(remote->get_verifier_data_by_type(T::LeftAggRightLeaf), face(1500).verifier_config.to_verifier_data());
  // None and Root have no circuit of their own, so the try form reports them by name as an error.
  EXPECT_EQ(remote->try_get_verifier_data_by_type(T::None).error().message,
            "tried to get verifier data for a circuit with type None");
  EXPECT_EQ(remote->try_get_verifier_data_by_type(T::Root).error().message,
            "tried to get verifier data for a circuit with type Root");
  // A proving call now fails with the transport's error, and is not retried.
  auto gone = remote->prove_ups_start({});
  ASSERT_FALSE(gone.has_value());
  // The prefix marks errors that the server answered with; a connection that fails has no such
  // answer and keeps its own wording.
  EXPECT_FALSE(gone.error().message.starts_with("prove proxy rpc call failed"));

  native::SessionCircuitInfoStore store;
  remote->register_info(store);
  EXPECT_EQ(store.infos().size(), 9u);
  for (auto type : {vyn_data::ups::LocalCircuitType::UPSStart, vyn_data::ups::LocalCircuitType::UPSCFCDeferred,
                    vyn_data::ups::LocalCircuitType::PTAggLeftLeafRightAgg})
    EXPECT_TRUE(store.get_whitelist_merkle_proof({type, 0}).has_value());
  // The end cap circuit is part of the description but gets no whitelist proof, unlike the
  // circuits in the loop above.
  EXPECT_FALSE(store.get_whitelist_merkle_proof({vyn_data::ups::LocalCircuitType::UPSEndCap, 0}).has_value());
  // Registering the same description twice changes nothing.
  remote->register_info(store);
  EXPECT_EQ(store.infos().size(), 9u);
}

TEST(ProveProxyRemote, CreationFailsOnAResultThatIsNoText) {
  rpc::MethodTable table;
  // The method answers with a JSON object where the client expects text, so decoding fails while
  // the client is being created and not at its first use.
  ASSERT_TRUE(table.add_sync("vyn_get_circuits_data", [](const Json&) -> rpc::MethodResult { return Json::object(); }));
  auto server = rpc::BackgroundServer::start({}, std::move(table));
  ASSERT_TRUE(server.has_value());
  auto remote = native::ProveProxyRpcProvider::new_with_config((*server)->url());
  ASSERT_FALSE(remote.has_value());
  EXPECT_NE(remote.error().message.find("error decoding response body"), std::string::npos);
  (*server)->stop();
}

TEST(ProveProxyRemote, AProofThatTakesTooLongIsATimeOut) {
  Proxy proxy;
  auto remote = connect(proxy, std::chrono::milliseconds(300));
  ASSERT_TRUE(remote);
  // The stand-in's ZK signature waits for a second caller that never comes.
  auto late = remote->prove_zk_sign(h(1), h(41));
  ASSERT_FALSE(late.has_value());
  EXPECT_FALSE(late.error().message.starts_with("prove proxy rpc call failed"));
  // Let the waiting job go so that the proxy can stop.
  std::thread partner([&] { (void)proxy.backend->prove_zk_sign(h(1), h(42)); });
  // The partner calls the backend directly and raises most_inside to 2, which ends the wait of
  // both calls. As that count is not lowered again, the first call sees 2 even if the partner has
  // already left.
  partner.join();
}
