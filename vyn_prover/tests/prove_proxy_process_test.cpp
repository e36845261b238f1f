// The prove proxy as a process: killed mid-proof its client sees a transport error and
// does not retry; restarted it describes the same circuits; a signal stops it with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <boost/process.hpp>

#include "batch_costs.hpp"
#include "prove_proxy_stand_in.hpp"
#include "vyn_prover/local/native/blocking_pool.hpp"
#include "vyn_prover/local/native/remote.hpp"

namespace bp = boost::process;

namespace {

struct Child {
  bp::ipstream out;
  bp::child process;
  uint16_t port = 0;

  template <class... Pool>
  explicit Child(Pool... pool) : process(VYN_PROVE_PROXY_SERVER, "127.0.0.1:0", std::string(pool)..., bp::std_out > out) {
    // Bounded by the child: it prints its port once or exits.
    for (std::string line; std::getline(out, line);)
      if (line.starts_with("listening ")) {
        port = static_cast<uint16_t>(std::stoul(line.substr(10)));
        break;
      }
  }
  ~Child() {
    if (process.running()) {
      ::kill(process.id(), SIGKILL);
      process.wait();
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The parsed reply to one body.
  Json post(const std::string& body) const {
    auto client = rpc::HttpClient::create(url());
    EXPECT_TRUE(client.has_value());
    auto reply = client->post(body);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message);
    return reply ? Json::parse(reply->body, nullptr, false) : Json();
  }
};

Json request(const std::string& method, Json params, int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", id}};
}


}  // namespace
TEST(ProveProxyProcess, KilledMidProofThenRestarted) {
  native::LocalCommonCircuitsData before;
  {
    Child proxy;
    ASSERT_NE(proxy.port, 0);
    auto remote = native::ProveProxyRpcProvider::new_with_config(proxy.url());
    ASSERT_TRUE(remote.has_value()) << remote.error().message;
    before = (*remote)->common_circuits_data();
    // The stand-in's ZK signature proof waits for a second caller: it is mid-proof.
    auto pending = std::async(std::launch::async, [&] { return (*remote)->prove_zk_sign({}, VHashOut::from_elements(45, 0, 0, 0)); });
    // The request has reached the proxy once its proof holds a blocking thread; give the
    // call a moment to get there, then kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(proxy.process.id(), SIGKILL);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message.starts_with("rpc call failed")) << r.error().message;
    proxy.process.wait();
  }
  Child restarted;
  ASSERT_NE(restarted.port, 0);
  auto remote = native::ProveProxyRpcProvider::new_with_config(restarted.url());
  ASSERT_TRUE(remote.has_value()) << remote.error().message;
  EXPECT_EQ((*remote)->common_circuits_data(), before);
  EXPECT_TRUE((*remote)->register_contract_circuits(7, {}).has_value());
}

// With its one thread held by a proof and its bound of one job reached, every further request
// is answered "busy" at once, whatever its method, and the proxy keeps serving.
TEST(ProveProxyProcess, PastItsBoundRequestsAreAnsweredBusyAtOnce) {
  Child proxy("1", "1");
  ASSERT_NE(proxy.port, 0);
  auto remote = native::ProveProxyRpcProvider::new_with_config(proxy.url());
  ASSERT_TRUE(remote.has_value()) << remote.error().message;
  // The stand-in's proof of this sighash waits for a second caller, who never gets in.
  auto held = std::async(std::launch::async, [&] { return (*remote)->prove_zk_sign({}, VHashOut::from_elements(45, 0, 0, 0)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto busy = (*remote)->call("vyn_get_method_id", {7, "transfer"});
  while (busy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the held proof is inside
    busy = (*remote)->call("vyn_get_method_id", {7, "transfer"});
  }
  ASSERT_FALSE(busy.has_value()) << "never busy";
  EXPECT_NE(busy.error().message.find(native::BUSY_MESSAGE), std::string::npos) << busy.error().message;
  const auto asked = std::chrono::steady_clock::now();
  const auto proof = (*remote)->prove_zk_sign({}, VHashOut::from_elements(1, 0, 0, 0));
  const auto data = (*remote)->call("vyn_get_circuits_data", vyn_rollup_utils::rpc::Json::array());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  ASSERT_FALSE(proof.has_value());
  EXPECT_NE(proof.error().message.find(native::BUSY_MESSAGE), std::string::npos) << proof.error().message;
  ASSERT_FALSE(data.has_value());
  EXPECT_NE(data.error().message.find(native::BUSY_MESSAGE), std::string::npos) << data.error().message;
  EXPECT_TRUE(proxy.process.running());
  // The held proof would wait out its 30 s: end it with the process.
  ::kill(proxy.process.id(), SIGKILL);
  EXPECT_FALSE(held.get().has_value());
}

TEST(ProveProxyProcess, SignalsStopItWithStatusZeroAndABadAddressExitsOne) {
  for (int sig : {SIGTERM, SIGINT}) {
    Child proxy;
    ASSERT_NE(proxy.port, 0);
    ::kill(proxy.process.id(), sig);
    proxy.process.wait();
    EXPECT_EQ(proxy.process.exit_code(), 0) << sig;
  }
  bp::child bad(VYN_PROVE_PROXY_SERVER, "not-an-address", bp::std_out > bp::null, bp::std_err > bp::null);
  bad.wait();
  EXPECT_EQ(bad.exit_code(), 1);
}

// Every method of the proxy's own table is weighed before a body runs: a batch of calls that
// each pass their own bounds cannot add up past the body's work budget, whatever the method
// (one added later included); only the look-ups that build nothing are light.
TEST(ProveProxyProcess, EveryCostlyMethodIsWeighedBeforeABodyRuns) {
  Child proxy;
  ASSERT_NE(proxy.port, 0);
  const rpc::MethodTable table = native::into_rpc(
      native::ProveProxyServerProvider::from_backend(std::make_shared<stand_in::StandInBackend>()),
      std::make_shared<native::BlockingPool>(1));
  ASSERT_EQ(table.names().size(), 18u);
  batch_costs::expect_every_batch_is_weighed(table, {"vyn_get_circuits_data", "vyn_get_method_id"},
                                             [&](const Json& body) { return proxy.post(body.dump()); });
  // One registration is weighed by its functions: one of thousands is refused unread.
  Json wide = Json::object({{"state_tree_height", 16}, {"functions", Json::array()}});
  for (int i = 0; i < 300; ++i) wide["functions"].push_back(Json::object());
  const Json registration = proxy.post(request("vyn_register_contract_circuits", Json::array({7, wide})).dump());
  EXPECT_EQ(registration["error"]["message"], "request too costly") << registration.dump().substr(0, 300);
  EXPECT_EQ(proxy.post(request("vyn_get_method_id", Json::array({7, "transfer"})).dump())["result"], 1);
}

// A batch starts no call once its deadline has passed: the calls left are answered "busy",
// and the proxy serves on.
TEST(ProveProxyProcess, ABatchStartsNoCallPastItsDeadline) {
  Child proxy("4", "64", "300");
  ASSERT_NE(proxy.port, 0);
  const Json slow = request("vyn_prove_zk_sign", Json::array({stand_in::hash_json(1), Json(VHashOut::from_elements(10'600, 0, 0, 0).to_string())}), 1);
  const Json quick = request("vyn_get_method_id", Json::array({7, "transfer"}), 2);
  const Json reply = proxy.post(Json::array({slow, quick, quick}).dump());
  ASSERT_TRUE(reply.is_array() && reply.size() == 3) << reply.dump().substr(0, 300);
  EXPECT_TRUE(reply[0].contains("result")) << reply[0].dump().substr(0, 300);
  for (const size_t i : {1, 2}) {
    EXPECT_EQ(reply[i]["error"]["code"], native::BUSY_ERROR_CODE) << reply[i].dump();
    EXPECT_EQ(reply[i]["error"]["data"], "the batch's deadline of 300 ms passed before this call");
  }
  EXPECT_EQ(proxy.post(quick.dump())["result"], 1);
}
