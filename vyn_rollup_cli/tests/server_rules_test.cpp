// The rules every server of the project runs, each started in process with the limits its
// program sets and driven through plain sockets: a client refused a place is answered, and a
// full server's WebSocket sessions, taken by many addresses of one session each, silent or
// calling, leave its subscribers theirs and newcomers a place they keep.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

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
using hostile::Clock;
using hostile::Socket;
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
    // Its feeds at the edges' number of sessions, so that the rows fill it as they do theirs.
    vyn_api_services::Config c;
    c.max_feed_subscribers = rpc::DEFAULT_WS_MAX_SESSIONS;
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

// A WebSocket client on a plain socket: masked frames out, the server's frames read whole.
class WsClient {
 public:
  bool open(uint16_t port, const std::string& target, const std::string& from) {
    s_ = Socket(port, 0, from.c_str());
    in_.clear();
    if (!s_.ok()) return false;
    const std::string req = "GET " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!s_.write_all({req}, 2000ms)) return false;
    const auto deadline = Clock::now() + vyn_testing::under_load(10s);
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
      if (Clock::now() >= deadline || s_.read_some(in_, 100ms) == Socket::Read::End) return false;
    const bool upgraded = in_.starts_with("HTTP/1.1 101");
    in_.erase(0, end + 4);
    return upgraded;
  }
  bool send(const std::string& text) { return s_.ok() && s_.write_all({hostile::NeverReads::frame(text)}, 200ms); }
  // What has come is dropped; false once the server has closed.
  bool drain() {
    for (;;) {
      in_.clear();
      const auto r = s_.read_some(in_, 0ms);
      if (r == Socket::Read::End) return false;
      if (r == Socket::Read::Nothing) return true;
    }
  }
  // A ping answered with a pong, whatever came before it: the session is served.
  bool answers_ping() {
    if (!s_.ok() || !s_.write_all({hostile::NeverReads::piece(0x89, "ping")}, 2000ms)) return false;
    const auto deadline = Clock::now() + vyn_testing::under_load(5s);
    for (;;) {
      while (in_.size() >= 2) {
        size_t length = static_cast<unsigned char>(in_[1]) & 0x7f, at = 2;
        if (length == 126) {
          if (in_.size() < 4) break;
          length = (static_cast<unsigned char>(in_[2]) << 8) | static_cast<unsigned char>(in_[3]);
          at = 4;
        } else if (length == 127) {
          if (in_.size() < 10) break;
          length = 0;
          for (size_t i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in_[i]);
          at = 10;
        }
        if (in_.size() < at + length) break;
        const int opcode = static_cast<unsigned char>(in_[0]) & 0x0f;
        in_.erase(0, at + length);
        if (opcode == 0x0a) return true;
        if (opcode == 0x08) return false;
      }
      if (Clock::now() >= deadline || s_.read_some(in_, 100ms) == Socket::Read::End) return false;
    }
  }
  bool ok() const { return s_.ok(); }

 private:
  Socket s_;
  std::string in_;
};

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
  std::vector<Socket> held;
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

std::string address_of(size_t i) { return fmt::format("127.2.{}.{}", i / 250, i % 250 + 1); }

// More addresses than the server's sessions, one session each, silent or sending the
// subscriber's message every third of the yield time (reconnecting when cut), beside two
// subscribers that were served and listen: the subscribers are kept, and newcomers, from
// addresses of their own and from a subscriber's, are taken and kept.
void many_addresses_of_one_session(const Served& s, bool chatty) {
  SCOPED_TRACE(s.name + (chatty ? ", calling" : ", silent"));
  ASSERT_TRUE(s.config.ws_max_sessions);
  auto server = start(s);
  ASSERT_TRUE(server);
  const uint16_t port = server->port();
  const size_t sessions = *s.config.ws_max_sessions, addresses = sessions + 16;
  const auto yield = s.config.slot_yield_after, every = yield / 3;
  std::vector<WsClient> subscribers(2);
  for (size_t i = 0; i < subscribers.size(); ++i) {
    ASSERT_TRUE(subscribers[i].open(port, s.ws_target, fmt::format("127.0.7.{}", i + 1)));
    ASSERT_TRUE(subscribers[i].send(s.subscribe));
    ASSERT_TRUE(subscribers[i].answers_ping());
  }
  std::this_thread::sleep_for(yield + 300ms);
  std::atomic<bool> stop{false};
  std::atomic<size_t> started{0};
  constexpr size_t THREADS = 8;
  std::vector<std::thread> attackers;
  for (size_t t = 0; t < THREADS; ++t)
    attackers.emplace_back([&, t] {
      std::vector<std::pair<std::string, std::unique_ptr<WsClient>>> mine;
      for (size_t i = t; i < addresses; i += THREADS) mine.emplace_back(address_of(i), nullptr);
      bool first = true;
      while (!stop) {
        for (auto& [from, ws] : mine) {
          if (stop) break;
          if (ws && chatty && (!ws->drain() || !ws->send(s.subscribe))) ws.reset();
          if (!ws && (first || chatty)) {
            ws = std::make_unique<WsClient>();
            if (!ws->open(port, s.ws_target, from)) ws.reset();
          }
        }
        if (first) ++started;
        first = false;
        std::this_thread::sleep_for(every);
      }
    });
  const auto deadline = Clock::now() + vyn_testing::under_load(60s);
  while (started < THREADS && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(started, THREADS);
  std::this_thread::sleep_for(2 * every);
  std::vector<WsClient> newcomers(4);
  size_t upgraded = 0;
  for (size_t i = 0; i < newcomers.size(); ++i)
    upgraded += newcomers[i].open(port, s.ws_target, i < 2 ? fmt::format("127.0.6.{}", i + 1) : "127.0.7.1");
  EXPECT_EQ(upgraded, newcomers.size()) << "newcomers' upgrades refused";
  // The strangers go on meanwhile.
  std::this_thread::sleep_for(2s);
  size_t kept = 0, newcomers_kept = 0;
  for (auto& sub : subscribers) kept += sub.answers_ping();
  for (auto& n : newcomers) newcomers_kept += n.answers_ping();
  EXPECT_EQ(kept, subscribers.size()) << "subscribers cut";
  EXPECT_EQ(newcomers_kept, newcomers.size()) << "newcomers cut";
  stop = true;
  for (auto& a : attackers) a.join();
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
    for (const bool chatty : {false, true}) many_addresses_of_one_session(s, chatty);
  }
}

}  // namespace
