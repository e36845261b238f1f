// The server and the client over loopback (port 0).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Runs a BackgroundServer on loopback and checks what clients get back, both through RpcClient and
// through HTTP text written by hand on plain sockets. Most tests launch their server with start(),
// which gives it a fresh test_table(); raw_exchange() and post_request() carry the requests whose
// exact bytes matter. The "slow" handler runs on the server's side and shares two atomics with the
// test thread: it sets g_slow_entered as it begins and waits for g_release. These outlive a single
// test, so a test that depends on one must reset it before making its call.
std::atomic<bool> g_release{false};
// Set by the "slow" handler and never cleared by it. A test that waits on it has to store false
// first, or a true left by an earlier test would end the wait before its own call had begun.
std::atomic<bool> g_slow_entered{false};

MethodTable test_table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  // The count is the length of the string itself. The reply body is longer, by the string's quotes
  // and the JSON-RPC envelope, which matters to tests that work close to a size limit.
  EXPECT_TRUE(t.add_sync("bytes", [](const Json& p) -> MethodResult {
    return std::string(p.at(0).get<size_t>(), 'x');
  }));
  // Waits (without blocking a thread) until the test lets it go.
  EXPECT_TRUE(t.add("slow", [](const Json&) -> asio::awaitable<MethodResult> {
    g_slow_entered = true;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Bounds the wait, so a test that fails before setting g_release doesn't leave this handler
    // polling for good. Past the deadline it answers "done" as well, so the answer alone doesn't
    // prove that it was released.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_release.load() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Json("done");
  }));
  return t;
}

std::unique_ptr<BackgroundServer> start(ServerConfig cfg = {}) {
  auto s = BackgroundServer::start(std::move(cfg), test_table());
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

// A raw HTTP exchange: writes `request`, reads until the peer closes or `until` shows up.
std::string raw_exchange(uint16_t port, const std::string& request, std::string_view until = "") {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(sock, asio::buffer(request));
  std::string out;
  std::array<char, 4096> buf;
  boost::system::error_code ec;
  // With an empty `until` the loop ends only when the peer closes or the read fails, and there is
  // no time limit here. Callers therefore send "Connection: close" or count on the server closing
  // by itself.
  for (;;) {
    size_t n = sock.read_some(asio::buffer(buf), ec);
    // Appended before the error is looked at, so what came ahead of a close or reset is still
    // returned. The search for `until` then runs over all of `out`, which finds a marker split
    // between two reads.
    out.append(buf.data(), n);
    if (ec) break;
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

// `extra` goes into the header section as it stands, so each header in it must end with its own
// \r\n. Content-Length is counted from the body: "{not json" gives 9.
std::string post_request(std::string_view body, std::string_view extra = "") {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

TEST(RpcServer, ClientRoundTripsKeepAliveAndErrors) {
  auto server = start();
  auto client = RpcClient::create(server->url(), node_client_config()).value();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(client.call("echo", Json::array({i, "a"})).value(), Json::array({i, "a"}));
  auto missing = client.call("nope", Json::array());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ClientErrorKind::Rpc);
  EXPECT_EQ(missing.error().rpc->code, error_code::METHOD_NOT_FOUND);

  // The awaitable form, several calls at once from one io_context.
  asio::io_context ioc;
  std::vector<std::future<ClientResult<Json>>> futs;
  for (int i = 0; i < 8; ++i)
    futs.push_back(asio::co_spawn(ioc, client.async_call("echo", Json::array({i})), asio::use_future));
  // Nothing spawned above runs until this call, which returns once all eight coroutines have
  // finished. Calling get() on a future first would block the only thread that could complete it.
  // The futures keep the order of the spawns, so futs[3] holds [3] whichever call ended first.
  ioc.run();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(futs[i].get().value(), Json::array({i}));

  // Two requests on one connection.
  const std::string two = post_request(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[1]})") +
                          post_request(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":[2]})", "Connection: close\r\n");
  // Both requests go out in one write, so the second is already sent when the first is answered.
  // Only the second asks for the close: on the first, it would end the connection before id 2 was
  // served.
  const std::string out = raw_exchange(server->port(), two);
  EXPECT_NE(out.find(R"("id":1)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("id":2)"), std::string::npos) << out;
}

TEST(RpcServer, BadRequestsGetTheirErrorAndTheServerServesOn) {
  auto server = start();
  auto client = RpcClient::create(server->url()).value();
  const auto port = server->port();

  EXPECT_NE(raw_exchange(port, post_request("{not json", "Connection: close\r\n")).find("-32700"), std::string::npos);
  EXPECT_NE(raw_exchange(port, post_request(R"({"id":1})", "Connection: close\r\n")).find("-32600"), std::string::npos);
  EXPECT_NE(raw_exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("405"), std::string::npos);
  // No "Connection: close" can be read from this, so the exchange ends only because the server
  // closes after its 400.
  EXPECT_NE(raw_exchange(port, "garbage\r\n\r\n").find("400"), std::string::npos);

  // A 20 MiB body: refused from its length, before it is read.
  const std::string big_header = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20971520\r\n\r\n";
  // Only the header is sent, with a length of 20 * 1024 * 1024 = 20971520. A server that waited
  // for the body would leave this read hanging.
  EXPECT_NE(raw_exchange(port, big_header).find("413"), std::string::npos);
  // The same through the client, whose own limit is raised to let it go out.
  ClientConfig big;
  // 32 << 20 is 33554432 bytes, room for the 20 MiB string and its envelope, so the refusal comes
  // from the server and not from this client.
  big.max_request_bytes = 32 << 20;
  auto big_client = RpcClient::create(server->url(), big).value();
  auto too_big = big_client.call("echo", Json::array({std::string(20 << 20, 'a')}));
  ASSERT_FALSE(too_big);
  // The 413 carries a JSON-RPC error in its body, so the kind is Rpc and the HTTP status is kept
  // beside it.
  EXPECT_EQ(too_big.error().kind, ClientErrorKind::Rpc);
  EXPECT_EQ(too_big.error().http_status, 413);
  ASSERT_TRUE(too_big.error().rpc);
  EXPECT_EQ(too_big.error().rpc->code, error_code::INVALID_REQUEST);
  EXPECT_EQ(too_big.error().rpc->message, "request body exceeds 10485760 bytes");
  // The client's own request limit.
  EXPECT_EQ(client.call("echo", Json::array({std::string(11 << 20, 'a')})).error().kind, ClientErrorKind::RequestTooLarge);

  // A connection dropped mid-body.
  {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(server->local_endpoint());
    // Declares 100 bytes and sends 3; the socket's destructor at the end of the block then closes
    // the connection. The echo that follows shows that the server still serves others.
    asio::write(sock, asio::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a")));
  }
  EXPECT_EQ(client.call("echo", Json::array({"still here"})).value(), Json::array({"still here"}));
}

TEST(RpcServer, ReplyLimitIsCheckedWhileReading) {
  auto server = start();
  auto node = RpcClient::create(server->url(), node_client_config()).value();
  // 9 << 20 is 9437184, under the 10485760 bytes named in the message below.
  EXPECT_TRUE(node.call("bytes", Json::array({9 << 20})));
  auto over = node.call("bytes", Json::array({NODE_REPLY_LIMIT}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ClientErrorKind::ReplyTooLarge);
  EXPECT_EQ(over.error().message, "response body exceeds 10485760 bytes");
  auto general = RpcClient::create(server->url()).value();
  // The size just refused passes with the default configuration, so the limit belongs to the
  // client's configuration and not to the server.
  EXPECT_TRUE(general.call("bytes", Json::array({NODE_REPLY_LIMIT})));
}

TEST(RpcServer, ReadTimeoutClosesAStalledConnection) {
  ServerConfig cfg;
  cfg.read_timeout = std::chrono::milliseconds(200);
  auto server = start(cfg);
  // Half a header, then nothing: the server closes the connection by itself.
  const std::string out = raw_exchange(server->port(), "POST / HTTP/1.1\r\nHost: x\r\n");
  // That raw_exchange returned at all is the main check, since it waits for the server's close.
  // This line only rules out a success and accepts an empty answer or an error.
  EXPECT_EQ(out.find("200 OK"), std::string::npos);
}

TEST(RpcServer, ClientTimeoutAndUnreachableServer) {
  g_release = false;
  auto server = start();
  ClientConfig cfg;
  cfg.timeout = std::chrono::milliseconds(200);
  auto client = RpcClient::create(server->url(), cfg).value();
  auto slow = client.call("slow", Json::array());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ClientErrorKind::Timeout);
  // Lets the handler that the client gave up on finish at its next 10 ms poll, where it would
  // otherwise go on until its 30 s deadline.
  g_release = true;

  uint16_t dead_port;
  {
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Port 0 makes the kernel pick a free port. The acceptor closes at the end of the block, so
    // the number is one where nothing listens any more and the connect fails.
    dead_port = a.local_endpoint().port();
  }
  auto dead = RpcClient::create("http://127.0.0.1:" + std::to_string(dead_port)).value();
  EXPECT_EQ(dead.call("echo", Json::array()).error().kind, ClientErrorKind::Transport);
}

TEST(RpcServer, CorsAndAuthorisationHook) {
  ServerConfig cfg;
  cfg.cors = CorsConfig{};
  // With allow_missing a request without a token passes, but a wrong token is still refused: no
  // header gives 200, "bad" gives 401 and "good" gives 200.
  cfg.authorize = bearer_auth([](std::string_view t) { return t == "good"; }, /*allow_missing=*/true);
  auto server = start(cfg);
  const auto port = server->port();

  const std::string pre = raw_exchange(port, "OPTIONS / HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(pre.find("204"), std::string::npos) << pre;
  EXPECT_NE(pre.find("Access-Control-Allow-Origin: *"), std::string::npos) << pre;
  EXPECT_NE(pre.find("Access-Control-Allow-Methods: POST, OPTIONS"), std::string::npos) << pre;
  EXPECT_EQ(pre.find("Access-Control-Max-Age"), std::string::npos) << pre;  // no preflight cache age

  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[1]})";
  const std::string none = raw_exchange(port, post_request(body, "Connection: close\r\n"));
  EXPECT_NE(none.find("200 OK"), std::string::npos);
  EXPECT_NE(none.find("Access-Control-Allow-Origin: *"), std::string::npos);
  const std::string bad = raw_exchange(port, post_request(body, "Authorization: Bearer bad\r\nConnection: close\r\n"));
  EXPECT_NE(bad.find("401"), std::string::npos) << bad;
  EXPECT_NE(bad.find("invalid bearer token"), std::string::npos) << bad;
  const std::string good = raw_exchange(port, post_request(body, "Authorization: Bearer good\r\nConnection: close\r\n"));
  EXPECT_NE(good.find("200 OK"), std::string::npos) << good;

  ClientConfig with_token;
  with_token.headers = {{"Authorization", "Bearer good"}};
  EXPECT_TRUE(RpcClient::create(server->url(), with_token).value().call("echo", Json::array()));
  with_token.headers = {{"Authorization", "Bearer nope"}};
  auto refused = RpcClient::create(server->url(), with_token).value().call("echo", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::Rpc);
  EXPECT_EQ(refused.error().http_status, 401);
}

TEST(RpcServer, ConnectionLimit) {
  // Closed unanswered by default; answered with the status a server sets.
  for (std::optional<unsigned> status : {std::optional<unsigned>(), std::optional<unsigned>(503)}) {
    ServerConfig cfg;
    cfg.max_connections = 1;
    cfg.over_limit_status = status;
    auto server = start(cfg);
    asio::io_context ioc;
    tcp::socket held(ioc);
    held.connect(server->local_endpoint());
    // A full exchange makes sure the server has taken this connection.
    asio::write(held, asio::buffer(post_request(R"({"jsonrpc":"2.0","id":1,"method":"echo"})")));
    std::array<char, 1024> buf;
    // connect() can succeed while the connection still waits in the kernel's queue, so only reply
    // bytes prove that the server accepted it. One read is enough, and without "Connection: close"
    // the connection keeps the single slot.
    held.read_some(asio::buffer(buf));
    EXPECT_EQ(server->open_connections(), 1u);

    auto client = RpcClient::create(server->url()).value();
    auto refused = client.call("echo", Json::array());
    ASSERT_FALSE(refused);
    if (status) {
      // The 503 is reported as a bare HTTP status, unlike the 401 and 413 answers, whose JSON-RPC
      // errors make them Rpc. A close without any answer is a Transport error.
      EXPECT_EQ(refused.error().kind, ClientErrorKind::HttpStatus);
      EXPECT_EQ(refused.error().http_status, 503);
    } else {
      EXPECT_EQ(refused.error().kind, ClientErrorKind::Transport);
    }
    held.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The server notices the close in its own time, and a call made before the count drops would
    // be refused again. The deadline turns a slot that is never freed into a failed expectation
    // instead of a hang.
    while (server->open_connections() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(client.call("echo", Json::array()));
  }
}

TEST(RpcServer, AnsweredForTheCurlProgram) {
  if (std::system("command -v curl > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
  auto server = start();
  const std::string cmd = "curl -s -X POST -H 'Content-Type: application/json' --data '"
                          R"({"jsonrpc":"2.0","id":3,"method":"echo","params":["hi"]})" "' " + server->url();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 256> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  // Compared as parsed values, so key order and spacing in the reply don't matter.
  EXPECT_EQ(Json::parse(out), Json::parse(R"({"jsonrpc":"2.0","id":3,"result":["hi"]})"));
}

TEST(RpcServer, StopWithRequestsInFlight) {
  g_release = false;
  g_slow_entered = false;
  auto server = start();
  auto client = RpcClient::create(server->url()).value();
  auto pending = std::async(std::launch::async, [&] { return client.call("slow", Json::array()); });
  // An accepted connection is not yet a request in flight: wait for the handler itself.
  while (!g_slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Started before stop(), because this thread may be held there until the handler ends. The 50 ms
  // give stop() time to begin while the request is still waiting.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_release = true;
  });
  server->stop();
  release.join();
  EXPECT_EQ(pending.get().value(), "done");  // the request in flight was finished
}

// Bodies being handled are held to the server's byte budget, their value trees counted:
// past it a request is answered busy before anything runs, and once the body that held it
// is answered the same request is served. A plain route says so with 503.
TEST(RpcServer, BodiesBeingHandledAreHeldToTheServersBudget) {
  g_release = false;
  g_slow_entered = false;
  ServerConfig cfg;
  cfg.body_budget = 2 << 20;
  // Raised above the longest padding used here, so that the budget and not the limit on string
  // length decides each case.
  cfg.admission.max_string_bytes = 4 << 20;
  Routes routes;
  ASSERT_TRUE(routes.add(boost::beast::http::verb::post, "/*",
                         [](const HttpRequest&) -> asio::awaitable<RouteReply> { co_return RouteReply{200, {}, "{}"}; },
                         RouteBody::JsonRpc));
  ASSERT_TRUE(routes.add(boost::beast::http::verb::post, "/plain",
                         [](const HttpRequest&) -> asio::awaitable<RouteReply> { co_return RouteReply{200, {}, "{}"}; }));
  auto server = BackgroundServer::start(cfg, test_table(), std::move(routes)).value();
  const auto call = [](const std::string& method, size_t padding) {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[")" + std::string(padding, 'p') + "\"]}";
  };
  const auto status_of = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n")); };
  const auto error_of = [](const std::string& answer) {
    // Skips the 4 bytes of the blank line. With exceptions off, a body that isn't JSON parses to a
    // discarded value, which is no object, so the result is null just as for an answer without an
    // error.
    const auto j = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"] : Json();
  };
  const uint16_t port = server->port();
  // A body and its tree of about 1.2 MB, held by a call that waits.
  auto held = std::async(std::launch::async, [&] {
    return raw_exchange(port, post_request(call("slow", 600'000), "Connection: close\r\n"));
  });
  while (!g_slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  struct Case {
    std::string name, request, status;
    // 0 means that no JSON-RPC error is expected; the status then tells a plain route's "busy"
    // string from a served request.
    int64_t code;
  };
  // The budget is 2097152 bytes and the held call takes about 1200000, leaving some 897000. A body
  // of 1000000 is past that by itself; one of 600000 fits, but not together with its tree, at
  // about 1200000. With nothing held, even the larger comes to about 2000000 and is served.
  const std::string at_header = call("echo", 1'000'000), after_admission = call("echo", 600'000);
  const Case cases[] = {
      // Nothing is taken on the length a header declares: the body is read, then weighed.
      {"a body past the budget", post_request(at_header, "Connection: close\r\n"), "HTTP/1.1 200 OK", -32000},
      {"a body whose tree passes it", post_request(after_admission, "Connection: close\r\n"), "HTTP/1.1 200 OK", -32000},
      {"the same on a JSON-RPC route", "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                       "Content-Length: " + std::to_string(after_admission.size()) + "\r\n\r\n" + after_admission,
       "HTTP/1.1 200 OK", -32000},
      {"a plain route", "POST /plain HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
                        "Content-Length: " + std::to_string(after_admission.size()) + "\r\n\r\n" + after_admission,
       "HTTP/1.1 503 Service Unavailable", 0},
      {"a small body, within it", post_request(call("echo", 10), "Connection: close\r\n"), "HTTP/1.1 200 OK", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_exchange(port, c.request);
    EXPECT_EQ(status_of(answer), c.status);
    const Json error = error_of(answer);
    if (c.code) {
      EXPECT_EQ(error["code"], c.code) << answer.substr(0, 300);
      EXPECT_EQ(error["message"], "busy") << answer.substr(0, 300);
    } else if (c.status.find("503") != std::string::npos) {
      EXPECT_EQ(error, "busy") << answer.substr(0, 300);
    } else {
      EXPECT_TRUE(error.is_null()) << answer.substr(0, 300);
    }
  }
  // Must stay after the loop, since the cases are refused only while the slow call holds its
  // share. Waiting for its whole answer below comes before the same bodies are tried again.
  g_release = true;
  EXPECT_NE(held.get().find("\"done\""), std::string::npos);
  // Nothing held now: the same bodies are served.
  for (const std::string& body : {at_header, after_admission}) {
    const std::string answer = raw_exchange(port, post_request(body, "Connection: close\r\n"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(error_of(answer).is_null()) << answer.substr(0, 300);
  }
}
