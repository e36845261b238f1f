// Every server of the node program started as its program under a descriptor limit of 1,024
// and held by a stranger's idle connections up to and past it (support/descriptor_limits.hpp).

#include <gtest/gtest.h>

#include "edge_roles.hpp"
#include "postgres_fixture.hpp"
#include "run_cli.hpp"
#include "support/descriptor_limits.hpp"
#include "support/hostile_clients.hpp"
#include "support/redis_server_fixture.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;
namespace hostile = vyn_testing::hostile;
using namespace vyn_testing::descriptor_limits;

namespace {

class DescriptorLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!room_for_the_stranger()) GTEST_SKIP() << "the test's own descriptor limit is too low";
  }
};

std::function<hostile::Answer(const char*)> rpc_control(uint16_t port, std::string body) {
  return [port, body = std::move(body)](const char* source) {
    return hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {}, 10s, hostile::MiB, source);
  };
}

std::string held_call(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(DescriptorLimits, CoordinatorEdge) {
  TempDir dir;
  auto redis = vyn_test::RedisServer::start();
  write_genesis_store(dir.path());
  uint16_t port = 0;
  const std::string ready = "Coordinator Edge RPC server now running on";
  auto edge = start_edge("coordinator-edge", redis->url(0), dir.path(), {}, {}, ready, port, under_the_limit());
  ASSERT_TRUE(edge);
  const std::string call = request(2, "vyn_get_latest_checkpoint", vyn_rollup_utils::rpc::Json::array());
  holds_at_its_limit({"coordinator edge", edge.get(), port, edge->line_after(ready).value_or(""), held_call(call),
                      rpc_control(port, call)});
}

TEST_F(DescriptorLimits, RealmEdge) {
  TempDir dir;
  auto redis = vyn_test::RedisServer::start();
  uint16_t port = 0;
  const std::string ready = "Realm Edge node started on";
  auto edge = start_edge("realm-edge", redis->url(0), dir.path(), {"--coordinator-addr", "http://127.0.0.1:1"}, {}, ready,
                         port, under_the_limit());
  ASSERT_TRUE(edge);
  const std::string call = request(2, "vyn_get_user_tree_merkle_proof", vyn_rollup_utils::rpc::Json::array({0, 0}));
  holds_at_its_limit({"realm edge", edge.get(), port, edge->line_after(ready).value_or(""), held_call(call),
                      rpc_control(port, call)});
}

TEST_F(DescriptorLimits, ApiService) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  Child api({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db)}, dir.path(),
            {{"TELEMETRY_TOKEN", "t-token"}}, under_the_limit());
  const std::string ready = "Server starting on";
  ASSERT_TRUE(api.wait_for(ready, 120s)) << api.out << api.err;
  const auto stats = [port](const char* source) { return hostile::http(port, "GET", "/stats", {}, {}, 10s, hostile::MiB, source); };
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = stats(nullptr).status;
    if (status != 200) api.drain(100ms);
  }
  ASSERT_EQ(status, 200) << api.out << api.err;
  // A path no route serves: answered, and the connection kept, without the database.
  holds_at_its_limit({"API service", &api, port, api.line_after(ready).value_or(""),
                      "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", stats});
}

}  // namespace
