// The rules every server of the project runs, each started in process with the limits its
// program sets and driven through plain sockets: a client refused a place is answered, and a
// full server's WebSocket sessions, taken by many addresses of one session each, silent or
// calling, leave its subscribers theirs and newcomers a place they keep.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/hostile_clients.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_api_services/service.hpp"
#include "vyn_node/common/serve.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/local_prover.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace std::chrono_literals;
namespace rpc = vyn_rollup_utils::rpc;
namespace hostile = vyn_testing::hostile;
using rpc::Json;

const std::string API_KEY = std::string(60, 'b') + "0F19";

rpc::MethodTable echo_table() {
  rpc::MethodTable t;
  (void)t.add_sync("echo", [](const Json& p) -> rpc::MethodResult { return p; });
  return t;
}

// A server as its program sets it up: its limits, its WebSocket route and what a subscriber
// sends on it first (none: it serves no WebSocket).
struct Served {
  std::string name;
  rpc::ServerConfig config;
  std::function<rpc::Routes()> routes;
  std::string ws_target;
  std::string subscribe;
};

std::vector<Served> every_server(const vyn_api_services::ApiService& api) {
  std::vector<Served> out;
  const std::string call = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "echo"}, {"params", Json::array({1})}}.dump();
  const auto ws_rpc = [] {
    rpc::Routes r;
    (void)r.add_websocket_rpc("/");
    return r;
  };
  for (const char* edge : {"coordinator edge", "realm edge"}) {
    rpc::ServerConfig cfg;
    vyn_node::set_edge_server_limits(cfg);
    out.push_back({edge, cfg, ws_rpc, "/", call});
  }
  {
    auto cfg = vyn_prover::local::native::prove_proxy_server_config("127.0.0.1:0");
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error());
    if (cfg) out.push_back({"prove proxy", *cfg, [] { return vyn_prover::local::native::prove_proxy_routes(); }, "/", call});
  }
  {
    auto cfg = vyn_prover::local::wallet::local_prover_server_config("127.0.0.1:0", API_KEY, 4);
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error());
    if (cfg) out.push_back({"local prover", *cfg, [] { return rpc::Routes{}; }, "", ""});
  }
  {
    const vyn_api_services::Config c;
    rpc::ServerConfig cfg;
    vyn_api_services::set_server_limits(cfg, c);
    out.push_back({"API service", cfg,
                   [&api] {
                     rpc::Routes r;
                     EXPECT_TRUE(vyn_api_services::handlers::create_routes(r, api));
                     return r;
                   },
                   "/ws/worker_event", R"({"filters":{"realm_id":"7"}})"});
  }
  for (auto& s : out) {
    s.config.host = "127.0.0.1";
    s.config.port = 0;
  }
  return out;
}

std::unique_ptr<rpc::BackgroundServer> start(const Served& s) {
  auto server = rpc::BackgroundServer::start(s.config, echo_table(), s.routes(), 4);
  EXPECT_TRUE(server) << s.name << ": " << (server ? "" : server.error().message);
  return server ? std::move(*server) : nullptr;
}

// One address at its share of connections, each holding its place by an answered request:
// one more from it is answered that it is refused, not closed unanswered.
void refused_is_answered(const Served& s) {
  SCOPED_TRACE(s.name);
  auto server = start(s);
  ASSERT_TRUE(server);
  const uint16_t port = server->port();
  const std::string body = "{}";
  // The local prover's key goes with every request: the others take no notice of it.
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-api-key: " + API_KEY +
                           "\r\nContent-Length: 2\r\n\r\n";
  const size_t share = s.config.max_connections_per_address;
  std::vector<hostile::Socket> held;
  for (size_t i = 0; i < share; ++i) {
    held.emplace_back(port, 0, "127.0.8.1");
    ASSERT_TRUE(hostile::round_trip(held.back(), head, body, vyn_testing::under_load(5s))) << "a holder's request " << i;
  }
  EXPECT_EQ(server->open_connections(), share);
  const hostile::Answer refused =
      hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {{"x-api-key", API_KEY}}, 10s, hostile::MiB, "127.0.8.1");
  EXPECT_EQ(refused.status, 503) << "a refused connection: " << refused.failed << " " << refused.head;
  // Another address is served meanwhile.
  const hostile::Answer other =
      hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {{"x-api-key", API_KEY}}, 10s, hostile::MiB, "127.0.8.2");
  EXPECT_NE(other.status, 0) << other.failed;
  EXPECT_NE(other.status, 503);
}

void many_addresses_of_one_session(const Served& s, hostile::Strangers kind) {
  SCOPED_TRACE(s.name);
  ASSERT_TRUE(s.config.ws_max_sessions);
  auto server = start(s);
  ASSERT_TRUE(server);
  hostile::many_addresses_of_one_session(server->port(), s.ws_target, s.subscribe, *s.config.ws_max_sessions,
                                         s.config.slot_yield_after, kind);
}

TEST(EveryServer, ARefusedClientIsAnswered) {
  boost::asio::io_context io;
  const auto api = vyn_api_services::ApiService::create({}, io.get_executor(), {});
  for (const Served& s : every_server(api)) refused_is_answered(s);
}

TEST(EveryServer, ManyAddressesOfOneSessionEachLeaveSubscribersAndNewcomersTheirs) {
  boost::asio::io_context io;
  const auto api = vyn_api_services::ApiService::create({}, io.get_executor(), {});
  for (const Served& s : every_server(api)) {
    if (s.ws_target.empty()) continue;
    for (const auto kind : {hostile::Strangers::Silent, hostile::Strangers::Calling, hostile::Strangers::Listening})
      many_addresses_of_one_session(s, kind);
  }
}

}  // namespace
