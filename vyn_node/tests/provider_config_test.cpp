/*
 * Feeds JSON text to the provider configuration parser and checks the parsed values or the exact
 * error message, then runs the worker's coordinator client against an RPC server started inside
 * the test. The parser half needs no network, as the addresses in its JSON are only read. In the
 * client half, a counter shared between the test and the server's handler decides which calls are
 * refused, so the number of tries can be checked from outside.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_node/worker/provider_config.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_node;
namespace rpc = vyn_rollup_utils::rpc;

TEST(ProviderConfig, ReadsTheNetworkObject) {
  // The unknown key `extra` must be tolerated, and a null `prover_url` must read as absent.
  const std::string ok = R"({"genesis":{},"whitelist":{},"network":{"users_per_realm":1048576,
    "global_user_tree_height":24,"realm_user_tree_height":20,
    "realm_configs":[{"id":0,"rpc_url":["http://127.0.0.1:8546"]}],
    "coordinator_configs":[{"id":0,"rpc_url":["http://a:1","http://b:2"],"extra":1}],
    "prover_url":null,"native_currency":"VYN"}})";
  auto c = provider::Config::from_json_text(ok).value();
  EXPECT_EQ(c.network.users_per_realm, 1048576u);
  EXPECT_EQ(c.network.coordinator_configs[0].rpc_url.size(), 2u);
  EXPECT_FALSE(c.network.prover_url);
  EXPECT_EQ(c.network.native_currency, "VYN");
  // The chain id the worker signs for: the network's own when it names one.
  EXPECT_EQ(c.requests.chain_id, vyn_core::VYN_NETWORK_ID);
  std::string own = ok;
  // A replaced length of 0 makes this an insertion: the new key lands just before
  // `native_currency`, and its trailing comma keeps the JSON valid.
  own.replace(own.find(R"("native_currency")"), 0, R"("chain_id":77,)");
  EXPECT_EQ(provider::Config::from_json_text(own).value().requests.chain_id, 77u);

  struct Case {
    std::string text;
    std::string message;
  };
  // Height 300 is above 255, the largest u8. An empty coordinator list and a coordinator with an
  // empty `rpc_url` give the same message. The realm entry without `rpc_url` also has no
  // coordinators, so its row pins that the missing field is reported first.
  const std::vector<Case> bad = {
      {R"({})", "missing field `network`"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":300,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[],"native_currency":"x"}})",
       "invalid type for `global_user_tree_height`, expected u8"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":3,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[],"native_currency":"x"}})",
       "the network configuration names no coordinator address"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":3,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[{"id":1,"rpc_url":[]}],"native_currency":"x"}})",
       "the network configuration names no coordinator address"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":3,"realm_user_tree_height":1,"realm_configs":[{"id":1}],"coordinator_configs":[],"native_currency":"x"}})",
       "missing field `rpc_url`"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":3,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[{"id":1,"rpc_url":["http://a:1"]}],"native_currency":"x","chain_id":"77"}})",
       "invalid type for `network.chain_id`, expected an unsigned integer"},
  };
  for (const auto& b : bad) EXPECT_EQ(provider::Config::from_json_text(b.text).error().message, b.message) << b.text;
}

TEST(WorkerCoordinatorClient, RetriesThenReturnsTheId) {
  // Shared ownership, because the handler's copy moves into the server with the table while the
  // test still reads and resets the count.
  auto calls = std::make_shared<std::atomic<int>>(0);
  rpc::MethodTable t;
  ASSERT_TRUE(t.add_sync("vyn_get_user_id", [calls](const nlohmann::json& p) -> rpc::MethodResult {
    // Calls 1 and 2 are refused and the third gets 42, hence the count of 3 below.
    if (++*calls < 3) return std::unexpected(rpc::ErrorObject{1, "not yet", std::nullopt});
    if (p.at(0) != "abc") return std::unexpected(rpc::ErrorObject::invalid_params());
    return 42;
  }));
  auto server = std::move(*rpc::BackgroundServer::start({}, std::move(t)));
  auto client = worker::WorkerCoordinatorClient::create(server->url(), RetryConfig{1, 5, true}).value();
  boost::asio::io_context ioc;
  auto f = boost::asio::co_spawn(ioc, client.get_user_id("abc"), boost::asio::use_future);
  // Runs the coroutine on this thread, so it must come before `f.get()`, which would otherwise
  // wait forever.
  ioc.run();
  EXPECT_EQ(f.get().value(), 42u);
  EXPECT_EQ(calls->load(), 3);

  auto none = worker::WorkerCoordinatorClient::create(server->url(), RetryConfig{1, 2, false}).value();
  // The next 102 calls count from -99 to 2, all below 3, so each is refused.
  calls->store(-100);
  // A context whose `run()` has returned out of work stays stopped until restarted, so the second
  // call gets its own.
  boost::asio::io_context ioc2;
  auto g = boost::asio::co_spawn(ioc2, none.get_user_id("abc"), boost::asio::use_future);
  ioc2.run();
  auto err = g.get();
  ASSERT_FALSE(err);
  // Only the prefix is pinned; the text after it is free to change.
  EXPECT_EQ(err.error().message.rfind("User not whitelisted or coordinator unreachable: ", 0), 0u);
}
