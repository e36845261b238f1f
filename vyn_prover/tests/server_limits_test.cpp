// The prove proxy's server as a stranger sees it: what one request may make it hold. It is
// started with the settings its command uses, over a small method table of its own, and
// driven through plain sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../../vyn_core/tests/support/hostile_clients.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace std::chrono_literals;
namespace rpc = vyn_rollup_utils::rpc;
namespace native = vyn_prover::local::native;
namespace hostile = vyn_testing::hostile;
using rpc::Json;

// A method whose one result is a megabyte: a batch of it makes a reply as large as the
// batch is long.
rpc::MethodTable megabyte_table() {
  rpc::MethodTable t;
  (void)t.add_sync("vyn_get_circuits_data", [](const Json&) -> rpc::MethodResult { return Json(std::string(1 << 20, 'c')); });
  return t;
}

std::unique_ptr<rpc::BackgroundServer> start(const std::expected<rpc::ServerConfig, std::string>& config) {
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
  if (!config) return nullptr;
  auto s = rpc::BackgroundServer::start(*config, megabyte_table());
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return s ? std::move(*s) : nullptr;
}

std::string batch_of(size_t n) {
  Json batch = Json::array();
  for (size_t i = 0; i < n; ++i)
    batch.push_back(Json{{"jsonrpc", "2.0"}, {"method", "vyn_get_circuits_data"}, {"params", Json::array()}, {"id", i}});
  return batch.dump();
}

// A batch's whole reply is held to the proxy's response bound: past it the later elements
// are errors, so that a client that never reads holds ten megabytes, not sixty-four.
TEST(ProveProxyLimits, BatchReplyIsHeldToTheResponseBound) {
  auto server = start(native::prove_proxy_server_config("127.0.0.1:0"));
  ASSERT_TRUE(server);
  const auto a = hostile::post(server->port(), batch_of(20));
  ASSERT_EQ(a.status, 200) << a.failed;
  EXPECT_LE(a.body.size(), rpc::NODE_REPLY_LIMIT);
  const Json reply = Json::parse(a.body, nullptr, false);
  ASSERT_TRUE(reply.is_array()) << a.body.substr(0, 200);
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_TRUE(reply.front().contains("result"));
  ASSERT_TRUE(reply.back().contains("error")) << reply.back().dump().substr(0, 200);
  EXPECT_EQ(reply.back()["error"].value("message", ""), "response too large");
  // A batch within the bound is answered whole.
  const auto small = hostile::post(server->port(), batch_of(8));
  ASSERT_EQ(small.status, 200) << small.failed;
  const Json whole = Json::parse(small.body, nullptr, false);
  ASSERT_TRUE(whole.is_array());
  for (const auto& one : whole) EXPECT_TRUE(one.contains("result")) << one.dump().substr(0, 200);
}

}  // namespace
