// WebSocket (JSON-RPC and raw endpoints) and plain HTTP routes on the server's one port,
// driven by Beast's client and by an independent Node.js client.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

MethodTable test_table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  return t;
}

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A blocking WebSocket client whose reads give up after 30 s rather than hang a test.
struct WsClient {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};

  beast::error_code connect(uint16_t port, const std::string& target, size_t rcvbuf = 0) {
    beast::error_code ec;
    ws.next_layer().open(tcp::v4(), ec);
    timeval tv{30, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (rcvbuf) {
      int n = static_cast<int>(rcvbuf);
      ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &n, sizeof n);
    }
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return ec;
    ws.read_message_max(256u << 20);
    ws.handshake("127.0.0.1", target, ec);
    return ec;
  }
  void send(const std::string& text) { ws.write(asio::buffer(text)); }
  // The next message, or the error that ended the connection.
  std::expected<std::string, beast::error_code> read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return std::unexpected(ec);
    return beast::buffers_to_string(buf.data());
  }
};

// Connections of a raw endpoint, as a broadcaster would keep them.
struct Registry {
  std::mutex mu;
  std::vector<WsConnectionPtr> open;
  std::atomic<size_t> closed{0};

  WsEndpoint endpoint(bool echo) {
    WsEndpoint e;
    e.on_open = [this](const WsConnectionPtr& c) {
      std::lock_guard lock(mu);
      open.push_back(c);
    };
    e.on_close = [this](const WsConnectionPtr& c) {
      std::lock_guard lock(mu);
      std::erase(open, c);
      ++closed;
    };
    if (echo)
      e.on_message = [](const WsConnectionPtr& c, std::string m) -> asio::awaitable<void> {
        c->send("echo:" + m);
        co_return;
      };
    return e;
  }
  size_t size() {
    std::lock_guard lock(mu);
    return open.size();
  }
  size_t broadcast(const std::string& text) {
    size_t sent = 0;
    for (auto& c : snapshot()) sent += c->send(text);
    return sent;
  }
  // One text for every connection, as a feed sends an event.
  size_t broadcast_shared(const std::shared_ptr<const std::string>& text) {
    size_t sent = 0;
    for (auto& c : snapshot()) sent += c->send(text);
    return sent;
  }
  std::vector<WsConnectionPtr> snapshot() {
    std::lock_guard lock(mu);
    return open;
  }
};

std::string raw_exchange(uint16_t port, const std::string& request) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(sock, asio::buffer(request));
  std::string out;
  std::array<char, 4096> buf;
  boost::system::error_code ec;
  for (;;) {
    size_t n = sock.read_some(asio::buffer(buf), ec);
    out.append(buf.data(), n);
    if (ec) break;
  }
  return out;
}

// Runs the Node.js client with a script of steps; the JSON lines it printed.
std::vector<Json> run_node_client(const std::string& url, const Json& steps) {
  const auto dir = std::filesystem::temp_directory_path() / ("vyn_ws_" + std::to_string(::getpid()) + "_" +
                                                             std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "steps.json";
  std::ofstream(script) << steps.dump();
  const std::string cmd = std::string("NODE_PATH='") + VYN_TEST_NODE_MODULES + "' timeout 90 node '" +
                          VYN_TEST_WS_CLIENT + "' '" + url + "' '" + script.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  std::vector<Json> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    auto line = out.substr(pos, end - pos);
    auto j = Json::parse(line, nullptr, false);
    lines.push_back(j.is_discarded() ? Json{{"raw", line}} : j);
    pos = end + 1;
  }
  return lines;
}

bool node_available() {
  return std::system("command -v node > /dev/null 2>&1") == 0 &&
         std::filesystem::exists(std::filesystem::path(VYN_TEST_NODE_MODULES) / "ws");
}

}  // namespace

TEST(RpcWebSocket, JsonRpcFromAnIndependentClient) {
  if (!node_available()) GTEST_SKIP() << "node or the ws package missing";
  ServerConfig cfg;
  cfg.ws_message_limit = 1 << 20;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  auto server = BackgroundServer::start(cfg, test_table(), std::move(routes)).value();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/";

  Json steps = Json::array({
      {{"send", R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["a"]})"}}, {{"expect", 1}},
      {{"send", R"([{"jsonrpc":"2.0","id":2,"method":"echo","params":[2]},{"jsonrpc":"2.0","id":3,"method":"nope"}])"}},
      {{"expect", 1}},
      {{"send", "{not json"}}, {{"expect", 1}},
      {{"send", R"({"jsonrpc":"2.0","method":"echo","params":[]})"}},  // a notification: no answer
      {{"send", R"({"jsonrpc":"2.0","id":4,"method":"echo","params":{"k":"v"}})"}}, {{"expect", 1}},
      {{"send_bytes", (1 << 20) + 1}}, {{"expect", 1}},  // the server closes; "expect" waits for the close
  });
  auto lines = run_node_client(url, steps);
  ASSERT_GE(lines.size(), 5u) << Json(lines).dump();
  EXPECT_EQ(Json::parse(lines[0].value("message", "")), Json::parse(R"({"jsonrpc":"2.0","id":1,"result":["a"]})"));
  auto batch = Json::parse(lines[1].value("message", "[]"));
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["result"], Json::array({2}));
  EXPECT_EQ(batch[1]["error"]["code"], error_code::METHOD_NOT_FOUND);
  auto bad = Json::parse(lines[2].value("message", "{}"));
  EXPECT_EQ(bad["error"]["code"], error_code::PARSE_ERROR);
  EXPECT_TRUE(bad["id"].is_null());
  EXPECT_EQ(Json::parse(lines[3].value("message", "{}"))["result"], Json({{"k", "v"}}));
  EXPECT_EQ(lines.back().value("close", 0), ws_close::TOO_BIG) << Json(lines).dump();

  // HTTP JSON-RPC on the same port, unaffected.
  auto client = RpcClient::create(server->url()).value();
  EXPECT_EQ(client.call("echo", Json::array({"http"})).value(), Json::array({"http"}));
}

TEST(RpcWebSocket, RawEndpointsAndJsonRpcWithBeastsClient) {
  Registry feed;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/rpc"));
  ASSERT_TRUE(routes.add_websocket("/ws/feed", feed.endpoint(true)));
  EXPECT_FALSE(routes.add_websocket("/ws/feed", WsEndpoint{}));  // one handler per path
  auto server = BackgroundServer::start({}, test_table(), std::move(routes)).value();

  WsClient rpc;
  ASSERT_FALSE(rpc.connect(server->port(), "/rpc"));
  rpc.send(R"({"jsonrpc":"2.0","id":7,"method":"echo","params":[1]})");
  EXPECT_EQ(Json::parse(rpc.read().value()), Json::parse(R"({"jsonrpc":"2.0","id":7,"result":[1]})"));

  WsClient a, b;
  ASSERT_FALSE(a.connect(server->port(), "/ws/feed?topic=x"));
  ASSERT_FALSE(b.connect(server->port(), "/ws/feed"));
  ASSERT_TRUE(wait_for([&] { return feed.size() == 2; }));
  a.send("hi");
  EXPECT_EQ(a.read().value(), "echo:hi");
  EXPECT_EQ(feed.broadcast("news"), 2u);
  EXPECT_EQ(a.read().value(), "news");
  EXPECT_EQ(b.read().value(), "news");
  {
    std::lock_guard lock(feed.mu);
    std::set<std::string> targets;
    for (auto& c : feed.open) targets.insert(c->target());
    EXPECT_EQ(targets, (std::set<std::string>{"/ws/feed", "/ws/feed?topic=x"}));
  }

  // An unknown WebSocket path is no upgrade; a closed connection leaves the registry.
  WsClient none;
  EXPECT_TRUE(none.connect(server->port(), "/ws/other"));
  a.ws.close(websocket::close_code::normal);
  ASSERT_TRUE(wait_for([&] { return feed.size() == 1; }));

  // The server's own close: queued messages first, then the close frame.
  {
    std::lock_guard lock(feed.mu);
    feed.open[0]->send("last");
    feed.open[0]->close(4000, "bye");
    EXPECT_FALSE(feed.open[0]->send("after close"));
  }
  EXPECT_EQ(b.read().value(), "last");
  auto end = b.read();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), websocket::error::closed);
  EXPECT_EQ(b.ws.reason().code, 4000);
}

TEST(RpcWebSocket, AClientThatNeverReadsIsDroppedOthersAreNot) {
  Registry feed;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket("/ws/worker_event", feed.endpoint(false)));
  ServerConfig cfg;
  cfg.ws_queue_limit = 8;
  auto server = BackgroundServer::start(cfg, MethodTable{}, std::move(routes)).value();

  WsClient slow, fast;
  ASSERT_FALSE(slow.connect(server->port(), "/ws/worker_event", 4096));
  ASSERT_FALSE(fast.connect(server->port(), "/ws/worker_event"));
  ASSERT_TRUE(wait_for([&] { return feed.size() == 2; }));

  // Once the slow client's socket buffers are full its queue fills and it is dropped;
  // the other reads every message.
  const std::string message(256 * 1024, 'm');
  size_t sent = 0;
  while (feed.closed == 0 && sent < 4000) {
    feed.broadcast(message);
    ++sent;
    auto got = fast.read();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), message.size());
  }
  ASSERT_TRUE(wait_for([&] { return feed.closed == 1; })) << "slow client never dropped";
  EXPECT_EQ(feed.size(), 1u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(feed.broadcast("after"), 1u);
    EXPECT_EQ(fast.read().value(), "after");
  }
  // The slow client finds its connection cut once it reads past what was delivered.
  bool ended = false;
  for (size_t i = 0; i < 10'000 && !ended; ++i) ended = !slow.read();
  EXPECT_TRUE(ended);
}

TEST(RpcWebSocket, ConnectionLimitAuthorisationAndStop) {
  Registry feed;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket("/ws", feed.endpoint(true)));
  ServerConfig cfg;
  cfg.max_connections = 3;
  cfg.over_limit_status = 503;
  cfg.authorize = [](const HttpRequest& req) -> std::optional<Rejection> {
    if (request_query(req) == "deny") return Rejection{401, std::nullopt};
    return std::nullopt;
  };
  auto server = BackgroundServer::start(cfg, MethodTable{}, std::move(routes)).value();

  WsClient denied;
  EXPECT_TRUE(denied.connect(server->port(), "/ws?deny"));
  denied.ws.next_layer().close();
  ASSERT_TRUE(wait_for([&] { return server->open_connections() == 0; }));

  std::array<WsClient, 3> held;
  for (auto& c : held) ASSERT_FALSE(c.connect(server->port(), "/ws"));
  ASSERT_TRUE(wait_for([&] { return feed.size() == 3; }));
  WsClient extra;
  EXPECT_TRUE(extra.connect(server->port(), "/ws"));  // one over the limit: 503
  extra.ws.next_layer().close();
  held[0].ws.close(websocket::close_code::normal);
  ASSERT_TRUE(wait_for([&] { return server->open_connections() == 2; }));
  WsClient again;
  ASSERT_FALSE(again.connect(server->port(), "/ws"));
  again.send("x");
  EXPECT_EQ(again.read().value(), "echo:x");

  // Stop: every WebSocket peer gets 1001.
  std::thread stopper([&] { server->stop(); });
  for (WsClient* c : {&held[1], &held[2], &again}) {
    auto r = c->read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), websocket::error::closed);
    EXPECT_EQ(c->ws.reason().code, ws_close::GOING_AWAY);
  }
  stopper.join();
}

TEST(RpcHttpRoutes, RoutesHeadNotFoundAndMethodNotAllowed) {
  Routes routes;
  ASSERT_TRUE(routes.add(http::verb::get, "/health", [](const HttpRequest&) -> asio::awaitable<RouteReply> {
    co_return RouteReply{200, {{"Content-Type", "text/plain"}}, "ok"};
  }));
  ASSERT_TRUE(routes.add(http::verb::post, "/jobs/*", [](const HttpRequest& req) -> asio::awaitable<RouteReply> {
    co_return RouteReply{201, {}, std::string(request_path(req)) + ":" + req.body()};
  }));
  EXPECT_FALSE(routes.add(http::verb::get, "/health", {}));
  EXPECT_FALSE(routes.add(http::verb::get, "health", {}));
  ServerConfig cfg;
  cfg.body_limit = 2 * 1024 * 1024;
  cfg.cors = CorsConfig{"*", "content-type", "GET, POST, OPTIONS"};
  auto server = BackgroundServer::start(cfg, MethodTable{}, std::move(routes)).value();
  const uint16_t port = server->port();

  auto get = raw_exchange(port, "GET /health?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(get.starts_with("HTTP/1.1 200")) << get;
  EXPECT_TRUE(get.ends_with("\r\n\r\nok")) << get;
  EXPECT_NE(get.find("Access-Control-Allow-Origin: *"), std::string::npos);

  auto head = raw_exchange(port, "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  auto post = raw_exchange(port, "POST /jobs/7 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 201")) << post;
  EXPECT_TRUE(post.ends_with("/jobs/7:abc")) << post;

  auto not_allowed = raw_exchange(port, "DELETE /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(not_allowed.starts_with("HTTP/1.1 405")) << not_allowed;
  EXPECT_NE(not_allowed.find("Allow: GET, HEAD, OPTIONS\r\n"), std::string::npos) << not_allowed;
  EXPECT_NE(not_allowed.find("Content-Length: 0\r\n"), std::string::npos) << not_allowed;

  for (const char* target : {"/nothing", "/jobs", "/"}) {
    auto missing = raw_exchange(port, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 404")) << target << ": " << missing;
    EXPECT_NE(missing.find("Content-Length: 0\r\n"), std::string::npos) << missing;
  }

  // The server's own body limit holds for routes too.
  auto big = raw_exchange(port, "POST /jobs/1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n");
  EXPECT_TRUE(big.starts_with("HTTP/1.1 413")) << big;

  // A server with routes and methods answers JSON-RPC where no route matches.
  Routes both;
  ASSERT_TRUE(both.add(http::verb::get, "/health", [](const HttpRequest&) -> asio::awaitable<RouteReply> {
    co_return RouteReply{200, {}, "ok"};
  }));
  auto mixed = BackgroundServer::start({}, test_table(), std::move(both)).value();
  auto client = RpcClient::create(mixed->url()).value();
  EXPECT_EQ(client.call("echo", Json::array({1})).value(), Json::array({1}));
}

namespace {

// An HTTP/1.1 request with a body, closed after its answer.
std::string post_to(const std::string& target, std::string_view body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The status and the body of a raw answer.
std::pair<int, std::string> status_and_body(const std::string& answer) {
  const int status = answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
  const size_t head_end = answer.find("\r\n\r\n");
  return {status, head_end == std::string::npos ? std::string() : answer.substr(head_end + 4)};
}

}  // namespace

// Every body a server takes is admitted before anything runs on it: JSON-RPC over POST and
// WebSocket, plain routes, JSON-RPC routes and raw endpoints alike. The bodies go to every
// method and every route of the server's own tables.
TEST(RpcAdmissionOnTheServer, EveryBodyIsAdmittedBeforeAMethodARouteOrAnEndpointRuns) {
  std::atomic<int> ran{0};
  MethodTable table;
  for (const char* name : {"echo", "ids", "store"})
    ASSERT_TRUE(table.add_sync(name, [&ran](const Json& p) -> MethodResult {
      ++ran;
      return p;
    }));
  const std::vector<std::string> methods = table.names();
  auto dispatching = std::make_shared<MethodTable>();
  ASSERT_TRUE(dispatching->add_sync("echo", [&ran](const Json& p) -> MethodResult {
    ++ran;
    return p;
  }));
  Routes routes;
  const auto counted = [&ran](const HttpRequest&) -> asio::awaitable<RouteReply> {
    ++ran;
    co_return RouteReply{200, {}, "{}"};
  };
  ASSERT_TRUE(routes.add(http::verb::post, "/events", counted));
  ASSERT_TRUE(routes.add(http::verb::post, "/jobs/*", counted));
  ASSERT_TRUE(routes.add(http::verb::post, "/rpc/*", [&ran, dispatching](const HttpRequest& req) -> asio::awaitable<RouteReply> {
    ++ran;
    auto reply = co_await dispatch(*dispatching, req.body());
    co_return RouteReply{200, {}, reply.value_or("")};
  }, RouteBody::JsonRpc));
  ASSERT_TRUE(routes.add(http::verb::post, "/upload", counted, RouteBody::Opaque));
  ASSERT_TRUE(routes.add_websocket_rpc("/ws"));
  Registry feed;
  WsEndpoint counting = feed.endpoint(false);
  counting.on_message = [&ran](const WsConnectionPtr& c, std::string m) -> asio::awaitable<void> {
    if (m != "{}") ++ran;  // the control message
    c->send("taken");
    co_return;
  };
  ASSERT_TRUE(routes.add_websocket("/feed", counting));
  const Routes listed = routes;

  ServerConfig cfg;
  cfg.admission = JsonBounds{8, 8, 16, 64};
  cfg.rpc_limits.batch_limit = 4;
  auto server = BackgroundServer::start(cfg, std::move(table), std::move(routes)).value();
  const uint16_t port = server->port();

  // Each row: a value for the params (or a whole batch), the JSON-RPC message, the
  // plain route's sentence.
  struct Row {
    std::string name;
    std::function<std::string(const std::string& method)> body;
    std::string rpc_message, sentence;
  };
  const auto request = [](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  };
  std::string names = "{\"k0\":0";
  for (int i = 1; i < 9; ++i) names.append(",\"k").append(std::to_string(i)).append("\":0");
  names += "}";
  const Row rows[] = {
      {"a byte-order mark before a long batch",
       [&](const std::string& m) {
         std::string b = "\xEF\xBB\xBF[";
         for (int i = 0; i < 20; ++i) b += (i ? "," : "") + request(m, "[0]");
         return b + "]";
       },
       "batch too large", "an array holds at most 16 elements"},
      {"many member names", [&](const std::string& m) { return request(m, names); }, "too many members",
       "an object holds at most 8 members"},
      {"deep nesting", [&](const std::string& m) { return request(m, std::string(9, '[') + std::string(9, ']')); },
       "nesting too deep", "JSON nested deeper than 8 levels"},
      {"a long string", [&](const std::string& m) { return request(m, "[\"" + std::string(65, 's') + "\"]"); },
       "string too long", "a string holds at most 64 bytes"},
  };
  const auto expect_rpc_refusal = [](const std::string& text, const Row& row) {
    const auto reply = parse_json(text);
    ASSERT_TRUE(reply && reply->is_object()) << text;
    EXPECT_EQ((*reply)["error"]["code"], error_code::INVALID_REQUEST) << text;
    EXPECT_EQ((*reply)["error"]["message"], row.rpc_message) << text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& m : methods) {
      SCOPED_TRACE("method " + m);
      auto [status, body] = status_and_body(raw_exchange(port, post_to("/", row.body(m))));
      EXPECT_EQ(status, 200);
      expect_rpc_refusal(body, row);
      WsClient ws;
      ASSERT_FALSE(ws.connect(port, "/ws"));
      ws.send(row.body(m));
      expect_rpc_refusal(ws.read().value(), row);
    }
    for (const auto& route : listed.http_routes()) {
      std::string target = route.pattern;
      if (target.ends_with("/*")) target.replace(target.size() - 1, 1, "7");
      SCOPED_TRACE("route " + target);
      const int before = ran;
      auto [status, body] = status_and_body(raw_exchange(port, post_to(target, row.body("echo"))));
      switch (route.body) {
        case RouteBody::Json:
          EXPECT_EQ(status, 400);
          EXPECT_EQ(body, Json({{"error", row.sentence}}).dump());
          break;
        case RouteBody::JsonRpc:
          EXPECT_EQ(status, 200);
          expect_rpc_refusal(body, row);
          break;
        case RouteBody::Opaque:  // opted out: the route reads its body itself
          EXPECT_EQ(status, 200);
          ran = before;
          break;
      }
    }
    for (const auto& route : listed.ws_routes()) {
      if (!route.endpoint) continue;  // JSON-RPC, above
      SCOPED_TRACE("endpoint " + route.pattern);
      WsClient ws;
      ASSERT_FALSE(ws.connect(port, route.pattern));
      ws.send(row.body("echo"));
      ws.send("{}");  // dropped or not, messages arrive in order: this one is answered first
      EXPECT_EQ(ws.read().value(), "taken");
    }
    EXPECT_EQ(ran.load(), 0) << "a refused body reached a method, a route or an endpoint";
  }
  // Within the bounds everything is served.
  auto client = RpcClient::create(server->url()).value();
  for (const std::string& m : methods) EXPECT_EQ(client.call(m, Json::array({1})).value(), Json::array({1}));
  EXPECT_EQ(status_and_body(raw_exchange(port, post_to("/events", R"({"a":[1,2]})"))).first, 200);
  // Text that is not JSON goes on to a plain route, which answers it as it answers any bad body.
  EXPECT_EQ(status_and_body(raw_exchange(port, post_to("/events", "not json"))).first, 200);
  EXPECT_EQ(ran.load(), static_cast<int>(methods.size()) + 2);
}

// The WebSocket JSON-RPC route answers as JSON-RPC over POST does, under the same limits.
TEST(RpcAdmissionOnTheServer, TheWebSocketRouteTakesThePostRoutesLimits) {
  MethodTable t;
  ASSERT_TRUE(t.add_sync("bytes", [](const Json& p) -> MethodResult { return std::string(p.at(0).get<size_t>(), 'x'); }));
  ASSERT_TRUE(t.add_sync("ids", [](const Json& p) -> MethodResult { return p.size(); }));
  ASSERT_TRUE(t.set_cost("ids", [](const Json& p) { return p.size(); }));
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  ServerConfig cfg;
  cfg.rpc_limits.reply_limit = 4096;
  cfg.rpc_limits.batch_limit = 3;
  cfg.rpc_limits.work_limit = 10;
  auto server = BackgroundServer::start(cfg, std::move(t), std::move(routes)).value();
  const auto call = [](int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
  };
  const std::string bodies[] = {
      call(1, "bytes", "[5000]"),
      call(2, "bytes", "[100]"),
      "[" + call(3, "bytes", "[1]") + "," + call(4, "bytes", "[1]") + "," + call(5, "bytes", "[1]") + "," +
          call(6, "bytes", "[1]") + "]",
      call(7, "ids", "[1,2,3,4,5,6,7,8,9,10,11]"),
  };
  WsClient ws;
  ASSERT_FALSE(ws.connect(server->port(), "/"));
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    ws.send(body);
    const std::string over_ws = ws.read().value();
    const std::string over_post = status_and_body(raw_exchange(server->port(), post_to("/", body))).second;
    EXPECT_EQ(over_ws, over_post);
    EXPECT_LE(over_ws.size(), 4096u);
  }
  ws.send(bodies[0]);
  EXPECT_EQ(Json::parse(ws.read().value())["error"]["message"], "response too large");
  ws.send(bodies[2]);
  EXPECT_EQ(Json::parse(ws.read().value())["error"]["message"], "batch too large");
}

namespace {

// "hold": a call that waits until `release` (30 s at most), counting the calls in flight
// and the most there were at once.
bool add_hold(MethodTable& t, std::atomic<int>& active, std::atomic<int>& most, std::atomic<bool>& release) {
  return static_cast<bool>(
      t.add("hold", [active = &active, most = &most, release = &release](const Json&) -> asio::awaitable<MethodResult> {
        const int now = ++*active;
        for (int m = *most; now > m && !most->compare_exchange_weak(m, now);) {
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!*release && std::chrono::steady_clock::now() < deadline) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);
        }
        --*active;
        co_return Json("done");
      }));
}

}  // namespace

// A connection's requests are answered a few at a time, and a client that does not read
// its replies is not read either: the server holds a bounded queue for it, and answers
// every request once the client reads.
TEST(RpcAdmissionOnTheServer, AWebSocketClientIsAnsweredAFewAtATimeAndMadeToWait) {
  std::atomic<int> active{0}, most{0}, calls{0};
  std::atomic<bool> release{false};
  MethodTable t;
  ASSERT_TRUE(add_hold(t, active, most, release));
  ASSERT_TRUE(t.add_sync("bytes", [&](const Json& p) -> MethodResult {
    ++calls;
    return std::string(p.at(0).get<size_t>(), 'x');
  }));
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  ServerConfig cfg;
  cfg.ws_queue_bytes = 256 * 1024;
  // The replies' byte budgets out of the way of the count of requests in flight.
  cfg.ws_reply_bytes = cfg.ws_reply_budget = size_t{1} << 40;
  auto server = BackgroundServer::start(cfg, std::move(t), std::move(routes), 4).value();
  const auto call = [](int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
  };

  WsClient held;
  ASSERT_FALSE(held.connect(server->port(), "/"));
  for (int i = 0; i < 100; ++i) held.send(call(i, "hold", "[]"));
  ASSERT_TRUE(wait_for([&] { return active == static_cast<int>(DEFAULT_WS_RPC_IN_FLIGHT); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(most.load(), static_cast<int>(DEFAULT_WS_RPC_IN_FLIGHT));
  release = true;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Json::parse(held.read().value())["result"], "done");

  // 256 KiB replies to a client that reads none: the server stops reading its requests.
  constexpr int REQUESTS = 400;
  WsClient idle;
  ASSERT_FALSE(idle.connect(server->port(), "/", 4096));
  for (int i = 0; i < REQUESTS; ++i) idle.send(call(i, "bytes", "[262144]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(calls.load(), REQUESTS / 4) << "the server answered requests its client does not read";
  // Another client is served meanwhile.
  WsClient other;
  ASSERT_FALSE(other.connect(server->port(), "/"));
  other.send(call(1, "bytes", "[3]"));
  EXPECT_EQ(Json::parse(other.read().value())["result"], "xxx");
  // Once it reads, it gets every answer, in order.
  for (int i = 0; i < REQUESTS; ++i) {
    auto reply = idle.read();
    ASSERT_TRUE(reply) << i << ": " << reply.error().message();
    ASSERT_EQ(Json::parse(*reply)["id"], i);
  }
  EXPECT_EQ(calls.load(), REQUESTS + 1);
}

// Without a setting of its own, a raw endpoint's queue is bounded in bytes too.
TEST(RpcAdmissionOnTheServer, ARawEndpointsQueueIsBoundedInBytesByDefault) {
  Registry feed;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket("/feed", feed.endpoint(false)));
  auto server = BackgroundServer::start({}, MethodTable{}, std::move(routes)).value();
  WsClient slow;
  ASSERT_FALSE(slow.connect(server->port(), "/feed", 4096));
  ASSERT_TRUE(wait_for([&] { return feed.size() == 1; }));
  const std::string message(1 << 20, 'm');
  size_t sent = 0;
  while (feed.closed == 0 && sent < 256) sent += feed.broadcast(message);
  ASSERT_TRUE(wait_for([&] { return feed.closed == 1; })) << "never dropped";
  // The queue's bound in bytes plus what the sockets' buffers took.
  EXPECT_LT(sent, DEFAULT_WS_QUEUE_BYTES / message.size() + 24);
}

// A text sent to many sessions is held once: the server's account takes it once while any
// session queues it, each session counts all of it against its own queue, and nothing stays
// charged once they are gone.
TEST(RpcAdmissionOnTheServer, ATextSentToManySessionsIsHeldOnce) {
  Registry feed;
  Routes routes;
  ASSERT_TRUE(routes.add_websocket("/feed", feed.endpoint(false)));
  constexpr size_t SESSIONS = 32;
  // Every session from this one address.
  ServerConfig cfg;
  cfg.ws_max_sessions_per_address = SESSIONS;
  auto server = BackgroundServer::start(cfg, MethodTable{}, std::move(routes)).value();
  std::vector<std::unique_ptr<WsClient>> slow;
  for (size_t i = 0; i < SESSIONS; ++i) {
    slow.push_back(std::make_unique<WsClient>());
    ASSERT_FALSE(slow.back()->connect(server->port(), "/feed", 4096));
  }
  ASSERT_TRUE(wait_for([&] { return feed.size() == SESSIONS; }));
  const size_t text_bytes = size_t(4) << 20;
  size_t rounds = 0;
  // Until every session refuses more: its queue was full, and it is closing.
  for (size_t taken = SESSIONS; taken > 0 && rounds < 64;) {
    const auto text = std::make_shared<const std::string>(text_bytes, char('a' + rounds % 26));
    taken = feed.broadcast_shared(text);
    ++rounds;
    // The texts a session may hold (one being written, two queued), each once, whatever
    // the number of sessions that hold it.
    EXPECT_LE(server->held_bytes(), std::min<size_t>(rounds, 3) * text_bytes + (size_t(1) << 20)) << "round " << rounds;
  }
  // Each session's queue counts every text it holds: the same bound as for its own texts.
  ASSERT_TRUE(wait_for([&] { return feed.closed == SESSIONS; })) << feed.closed << " of " << SESSIONS << " dropped";
  EXPECT_LT(rounds, DEFAULT_WS_QUEUE_BYTES / text_bytes + 24);
  EXPECT_TRUE(wait_for([&] { return server->held_bytes() == 0; })) << server->held_bytes() << " bytes still held";
}

// A plain route's reply is bounded in bytes as a JSON-RPC reply is.
TEST(RpcAdmissionOnTheServer, ARoutesReplyIsBounded) {
  Routes routes;
  ASSERT_TRUE(routes.add(http::verb::get, "/big/*", [](const HttpRequest& req) -> asio::awaitable<RouteReply> {
    co_return RouteReply{200, {}, std::string(std::stoul(std::string(request_path(req).substr(5))), 'b')};
  }));
  ServerConfig cfg;
  cfg.route_reply_limit = 1000;
  auto server = BackgroundServer::start(cfg, MethodTable{}, std::move(routes)).value();
  const auto get = [&](int n) {
    return status_and_body(raw_exchange(server->port(), "GET /big/" + std::to_string(n) +
                                                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  };
  EXPECT_EQ(get(1000), std::make_pair(200, std::string(1000, 'b')));
  EXPECT_EQ(get(1001), std::make_pair(500, std::string(R"({"error":"response too large"})")));
}

// WebSocket replies are charged while they are made: a request in flight holds twice the
// reply bound, so a connection answers as many at once as its own budget holds, and one
// past the server's budget is answered busy at once; all are answered once they finish.
TEST(RpcAdmissionOnTheServer, WebSocketRepliesAreHeldToTheConnectionsAndTheServersBudgets) {
  std::atomic<int> active{0}, most{0};
  std::atomic<bool> release{false};
  MethodTable t;
  ASSERT_TRUE(add_hold(t, active, most, release));
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  ServerConfig cfg;
  cfg.rpc_limits.reply_limit = 1 << 20;  // 2 MiB a request in flight
  cfg.ws_reply_bytes = 4 << 20;          // two of them a connection
  cfg.ws_reply_budget = 9 << 20;         // four a server, and the small replies queued
  auto server = BackgroundServer::start(cfg, std::move(t), std::move(routes), 4).value();
  const auto call = [](int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"hold","params":[]})"; };

  WsClient a, b, c;
  for (WsClient* ws : {&a, &b}) {
    ASSERT_FALSE(ws->connect(server->port(), "/"));
    for (int i = 0; i < 10; ++i) ws->send(call(i));
  }
  ASSERT_TRUE(wait_for([&] { return active == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(most.load(), 4) << "each connection answers two at once";
  // The server's budget weighs the replies as far as they are built, not at their bound: what
  // the others' calls in flight may come to does not make a third connection's request busy.
  ASSERT_FALSE(c.connect(server->port(), "/"));
  c.send(call(7));
  EXPECT_TRUE(wait_for([&] { return active == 5; }));
  release = true;
  for (WsClient* ws : {&a, &b})
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Json::parse(ws->read().value())["result"], "done");
  EXPECT_EQ(Json::parse(c.read().value())["result"], "done");
}

// Past the server's reply budget, another connection than the one holding it is still
// answered. (Weighed at their bound, the replies others held made it "busy".)
TEST(RpcAdmissionOnTheServer, PastTheReplyBudgetAnotherConnectionIsStillAnswered) {
  MethodTable t = test_table();
  ASSERT_TRUE(t.add_sync("bytes", [](const Json& p) -> MethodResult { return std::string(p.at(0).get<size_t>(), 'x'); }));
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  ServerConfig cfg;
  cfg.rpc_limits.reply_limit = 2 << 20;
  cfg.ws_reply_bytes = 64 << 20;
  cfg.ws_queue_bytes = 64 << 20;
  cfg.ws_queue_limit = 1000;
  cfg.ws_reply_budget = 8 << 20;
  // The hog reads nothing, so the least-rate rule cuts it one window after its first reply's
  // write began; on a loaded machine that came before its replies filled the budget.
  cfg.rate_window = std::chrono::minutes(10);
  auto server = BackgroundServer::start(cfg, std::move(t), std::move(routes), 4).value();
  // A client that reads nothing: its replies of 1 MiB queue up past the server's budget.
  WsClient hog;
  ASSERT_FALSE(hog.connect(server->port(), "/", 4096));
  const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"bytes","params":[1048576]})";
  for (int i = 0; i < 24; ++i) hog.send(big);
  ASSERT_TRUE(wait_for([&] { return server->held_bytes() >= cfg.ws_reply_budget; })) << server->held_bytes();
  WsClient other;
  ASSERT_FALSE(other.connect(server->port(), "/"));
  other.send(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":[2]})");
  EXPECT_EQ(Json::parse(other.read().value())["result"], Json::array({2}));
}

// A server that names no bound of its own still bounds its WebSocket sessions: one past
// the default is refused its upgrade with 503, and served once a session closes.
TEST(RpcAdmissionOnTheServer, WebSocketSessionsAreBoundedByDefault) {
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/"));
  // The server's bound, not an address's share: every session comes from this one.
  ServerConfig cfg;
  cfg.ws_max_sessions_per_address = DEFAULT_WS_MAX_SESSIONS;
  auto server = BackgroundServer::start(cfg, test_table(), std::move(routes)).value();
  std::vector<std::unique_ptr<WsClient>> open;
  for (size_t i = 0; i < DEFAULT_WS_MAX_SESSIONS; ++i) {
    open.push_back(std::make_unique<WsClient>());
    ASSERT_FALSE(open.back()->connect(server->port(), "/")) << i;
  }
  WsClient extra;
  const auto refused = extra.connect(server->port(), "/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused, websocket::error::upgrade_declined);
  open.front()->ws.close(websocket::close_code::normal);
  std::unique_ptr<WsClient> again;
  ASSERT_TRUE(wait_for([&] {
    again = std::make_unique<WsClient>();
    return !again->connect(server->port(), "/");
  }));
  again->send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[1]})");
  EXPECT_EQ(Json::parse(again->read().value())["result"], Json::array({1}));
}
