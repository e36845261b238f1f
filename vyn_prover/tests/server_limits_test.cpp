// The prove proxy's and the local prover's servers as a stranger sees them: what one
// request may make them hold. Each server is started with the settings its command uses,
// over a small method table of its own, and driven through plain sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../../vyn_core/tests/support/hostile_clients.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/local_prover.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace std::chrono_literals;
namespace rpc = vyn_rollup_utils::rpc;
namespace native = vyn_prover::local::native;
namespace wallet = vyn_prover::local::wallet;
namespace hostile = vyn_testing::hostile;
using rpc::Json;

const std::string API_KEY = std::string(60, 'b') + "0F19";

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

// A request without the key is refused on its header: the server neither waits for nor
// reads a body it will not act on, whatever its framing.
TEST(LocalProverLimits, KeyIsCheckedBeforeTheBody) {
  auto server = start(wallet::local_prover_server_config("127.0.0.1:0", API_KEY, 4));
  ASSERT_TRUE(server);
  struct Row {
    const char* name;
    std::string head;
  };
  const Row rows[] = {
      {"declared length, no body",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10485760\r\n\r\n"},
      {"chunked, a chunk line that never ends",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1;x="},
      {"a wrong key",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: " + std::string(64, 'c') +
           "\r\nContent-Type: application/json\r\nContent-Length: 10485760\r\n\r\n"},
  };
  const auto bound = vyn_testing::under_load(3s);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hostile::Socket s(server->port());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.write_all({row.head}, 5000ms));
    std::string in;
    const auto t0 = hostile::Clock::now();
    while (in.find("\r\n\r\n") == std::string::npos && hostile::Clock::now() - t0 < bound)
      if (s.read_some(in, 100ms) == hostile::Socket::Read::End) break;
    EXPECT_TRUE(in.starts_with("HTTP/1.1 401")) << "answered: " << in.substr(0, 120);
  }
  // The key's holder is served as before.
  const auto ok = hostile::post(server->port(), batch_of(1), {{"x-api-key", API_KEY}});
  EXPECT_EQ(ok.status, 200) << ok.failed;
}

}  // namespace
