// The client's multi-handle runner: awaitable and blocking calls, cancellation, the
// reply cap, plain HTTP calls, each failure of a misbehaving server with the client
// usable after it, and calls whose context or client goes away while they are in flight.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Shared between the tests and the "slow" handler: a test sets it to false before starting a slow
// call and to true once it is done with it. It is atomic because the server reads it while the
// test's thread writes it.
std::atomic<bool> g_release{false};

MethodTable test_table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  // Stays unanswered until `g_release` is set, so a call to it can be caught in flight. It polls
  // on a timer every 10 ms, which suspends the coroutine and leaves the server's thread free for
  // other connections.
  EXPECT_TRUE(t.add("slow", [](const Json&) -> asio::awaitable<MethodResult> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A bound for a test that ends without setting the flag: the handler still finishes after 30
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_release.load() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Json("done");
  }));
  return t;
}

// A server that answers each connection with a script: read the request, then write
// `reply` (maybe nothing) and close, or hold the connection open until destroyed.
class ScriptedServer {
 public:
  // With Close, `serve` goes straight on to the shutdown after the reply. With Hold it waits
  // first, so whatever ends the call has to come from the client: its timeout or its reply cap.
  enum class Then { Close, Hold };
  ScriptedServer(std::string reply, Then then) : reply_(std::move(reply)), then_(then) {
    // Port 0 lets the system pick a free port, which is read back for `url`. Listening starts
    // here, before the thread does, so a client can connect as soon as the constructor returns.
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the thread calls `run`: an `io_context` with no work would return from `run`
    // at once.
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ScriptedServer() {
    // Stop, then join: once the thread is gone, nothing runs the coroutines still suspended in an
    // accept or a hold, and their frames are destroyed together with `ioc_`.
    ioc_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      // `as_tuple` delivers a failure as a value, so a failed accept ends the loop quietly instead
      // of throwing through the coroutine.
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // A coroutine per connection: one that is being held does not keep the next from being
      // accepted.
      asio::co_spawn(ioc_, serve(std::move(sock)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket sock) {
    asio::streambuf buf;
    auto [ec, n] = co_await asio::async_read_until(sock, buf, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Counts requests whose header has arrived in full; a connection that closes earlier has
    // already returned above.
    ++requests_;
    // With an empty reply nothing is written, so the client sees either a bare close or silence,
    // depending on `then_`.
    if (!reply_.empty()) co_await asio::async_write(sock, asio::buffer(reply_), asio::as_tuple(asio::use_awaitable));
    if (then_ == Then::Hold) {
      // Far longer than the 500 ms timeout of the test that uses Hold, so this timer does not end
      // a call before the client does.
      asio::steady_timer t(ioc_, std::chrono::seconds(120));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }

  std::string reply_;
  Then then_;
  // Declared before the acceptor that is built on it, and so destroyed after it.
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Answers the first request of each connection, keeping it alive, and closes the
// connection unanswered at its second: a kept-alive connection lost mid-call.
class DropsSecondRequest {
 public:
  DropsSecondRequest() {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~DropsSecondRequest() {
    ioc_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc_, serve(std::move(sock)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket sock) {
    asio::streambuf buf;
    // `n` numbers the requests of this one connection from 0: request 0 is answered, request 1
    // leaves the loop and the socket is closed without a reply. A request sent again on a new
    // connection would be its number 0 and would get "ok", which is how a resend shows itself.
    for (int n = 0;; ++n) {
      auto [ec, got] = co_await asio::async_read_until(sock, buf, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Counted before the drop, so the unanswered request is in the total as well.
      ++requests_;
      if (n == 1) break;
      // Bodies here are small; what is left of one is read with the next header.
      buf.consume(buf.size());
      // HTTP/1.1 keeps a connection open unless told otherwise, and the length tells the client
      // where the reply ends without a close. Both are needed for the client to keep the
      // connection for its next call.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Takes one request and holds it unanswered until `answer`: then it writes a JSON-RPC reply
// to id 1 and closes. It also sees the client close the connection while it holds.
class HeldServer {
 public:
  HeldServer() {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, serve(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~HeldServer() {
    ioc_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool wait_held(std::chrono::milliseconds within) { return wait(held_, within); }
  bool wait_closed_by_client(std::chrono::milliseconds within) { return wait(closed_by_client_, within); }
  // Answers the held request; true once the reply is written and the connection closed.
  bool answer(std::chrono::milliseconds within) {
    // Posted, because the flag, the timer and the socket pointer belong to the server's thread.
    // The flag is set before the cancels so that `serve`, once resumed, finds it set.
    asio::post(ioc_, [this] {
      answer_asked_ = true;
      // `serve` may be waiting in either of two places: on the timer if the client has already
      // closed, on the socket if it has not. Cancelling both covers each case.
      hold_.cancel();
      if (sock_) sock_->cancel();
    });
    return wait(answered_, within);
  }

 private:
  // The flag is tested under the lock before any waiting, so one set earlier is seen at once. On a
  // timeout the result is the flag's value at that moment.
  bool wait(const bool& flag, std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return flag; });
  }
  void set(bool& flag) {
    std::lock_guard lock(mu_);
    flag = true;
    cv_.notify_all();
  }
  asio::awaitable<void> serve() {
    auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Points at a socket living in this coroutine's frame. It is cleared on each path that returns
    // after this, so a late `answer` does not cancel a socket that is gone.
    sock_ = &sock;
    asio::streambuf buf;
    auto [rec, n] = co_await asio::async_read_until(sock, buf, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (rec) {
      sock_ = nullptr;
      co_return;
    }
    set(held_);
    // The rest of the request is read and dropped until the client closes, or until the
    // answer is asked for.
    std::array<char, 4096> more{};
    for (;;) {
      auto [mec, m] = co_await sock.async_read_some(asio::buffer(more), asio::as_tuple(asio::use_awaitable));
      // Three ways out of the read: data with no answer asked for keeps reading; an abort comes
      // from the cancel in `answer` and does not count as a close by the client; another error,
      // such as end of stream, is recorded as the client's close.
      if (!mec && !answer_asked_) continue;
      if (mec && mec != asio::error::operation_aborted) set(closed_by_client_);
      break;
    }
    // Reached with the flag unset when the client closed first. The coroutine then waits for
    // `answer`; the expiry is the largest time point, so it is the cancel that wakes it. With one
    // thread running `ioc_`, `answer` cannot slip in between this check and the wait.
    if (!answer_asked_) {
      hold_.expires_at(asio::steady_timer::time_point::max());
      co_await hold_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    const std::string body = R"({"jsonrpc":"2.0","id":1,"result":"late"})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    // The result is dropped on purpose: the client may have closed long ago, and `answer` must
    // still learn that the reply was attempted.
    co_await asio::async_write(sock, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    sock_ = nullptr;
    set(answered_);
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer hold_{ioc_};
  tcp::socket* sock_ = nullptr;  // on the server's thread
  bool answer_asked_ = false;    // on the server's thread
  uint16_t port_ = 0;
  // Guards the three flags below, which the server's thread sets and the test's thread waits for.
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, closed_by_client_ = false, answered_ = false;
  std::thread thread_;
};

// With `rpc` false the method table is empty, leaving a server of plain routes. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void.
std::unique_ptr<BackgroundServer> start_server(Routes routes = {}, bool rpc = true) {
  auto s = BackgroundServer::start({}, rpc ? test_table() : MethodTable{}, std::move(routes));
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

// Binds a port to learn a free number, then closes it: with nobody listening there, a connection
// is refused rather than left to time out.
std::string refused_url() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace

TEST(RpcClientRunner, ManyAwaitableCallsAtOnceAndBlockingCalls) {
  auto server = start_server();
  auto client = RpcClient::create(server->url(), node_client_config()).value();
  asio::io_context ioc;
  std::atomic<int> ok{0};
  for (int i = 0; i < 64; ++i)
    asio::co_spawn(
        ioc,
        [client, i, &ok]() -> asio::awaitable<void> {
          // Each call sends its own index, so a reply handed to the wrong caller would fail the
          // comparison and leave `ok` below 64.
          Json params = Json::array();
          params.push_back(i);
          // Copied before `params` is moved into the call.
          const Json expected = params;
          auto r = co_await client.async_call("echo", std::move(params));
          if (r && *r == expected) ++ok;
        },
        asio::detached);
  // Returns once all 64 coroutines have ended, since the context then has no work left; the count
  // can be read right after.
  ioc.run();
  EXPECT_EQ(ok, 64);

  std::vector<std::thread> threads;
  std::atomic<int> blocking_ok{0};
  // Eight threads share one client and make ten blocking calls each; each matching reply adds 1,
  // giving 80. The pair of thread and index tells the replies apart.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) blocking_ok += client.call("echo", Json::array({t, i})).value() == Json::array({t, i});
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(blocking_ok, 80);
}

TEST(RpcClientRunner, CancelledCallEndsItsTransfer) {
  g_release = false;
  auto server = start_server();
  auto client = RpcClient::create(server->url()).value();
  asio::io_context ioc;
  asio::cancellation_signal signal;
  auto fut = asio::co_spawn(ioc, client.async_call("slow", Json::array()),
                            asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  std::thread runner([&] { ioc.run(); });
  // Waits until the server has a connection open, so that the cancellation meets a call already
  // under way and not one still to be started.
  ASSERT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->open_connections() == 0)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }());
  // Emitted on the thread that runs the call: a cancellation signal is not synchronised against
  // the operation it cancels.
  asio::post(ioc, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto result = fut.get();
  runner.join();
  // Lets the handler still running in the server finish now instead of polling on to its deadline.
  g_release = true;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ClientErrorKind::Cancelled);
  // The same client makes another call: the cancelled transfer has not left it unusable.
  EXPECT_EQ(client.call("echo", Json::array({1})).value(), Json::array({1}));
}

TEST(RpcClientRunner, EachServerFailureItsErrorClientUsableAfter) {
  auto good = start_server();
  const std::string good_url = good->url();
  struct Case {
    const char* name;
    std::string reply;
    ScriptedServer::Then then;
    ClientErrorKind kind;
    const char* words;
  };
  // Sizes against the 4096-byte cap: the declared length of 5000000 has to be refused from the
  // header alone, as no body follows; the chunk is 0x1400 = 5120 bytes with no length announced,
  // so it must be caught while reading. The cut reply promises 100 bytes and sends 10 before the
  // close.
  const std::vector<Case> cases = {
      {"closed mid-call", "", ScriptedServer::Then::Close, ClientErrorKind::Transport, "lost before the reply"},
      {"cut reply", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"",
       ScriptedServer::Then::Close, ClientErrorKind::Transport, "cut short"},
      {"no answer", "", ScriptedServer::Then::Hold, ClientErrorKind::Timeout, "timed out"},
      {"length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n", ScriptedServer::Then::Hold,
       ClientErrorKind::ReplyTooLarge, "response body exceeds 4096 bytes"},
      {"chunked over the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1400\r\n" + std::string(0x1400, 'x') + "\r\n0\r\n\r\n",
       ScriptedServer::Then::Hold, ClientErrorKind::ReplyTooLarge, "response body exceeds 4096 bytes"},
      // The server says it closes: the second call must not race the close on a pooled connection.
      {"not JSON-RPC", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", ScriptedServer::Then::Close,
       ClientErrorKind::BadReply, "invalid JSON-RPC reply"},
  };
  ClientConfig cfg;
  // Short, because the "no answer" case waits it out twice, once for each kind of call. An
  // oversized reply on a held connection must fail on its size first, or its kind would be
  // Timeout.
  cfg.timeout = std::chrono::milliseconds(500);
  cfg.max_reply_bytes = 4096;
  for (const auto& c : cases) {
    ScriptedServer scripted(c.reply, c.then);
    auto client = RpcClient::create(scripted.url(), cfg).value();
    // The blocking and the awaitable call go through the same client in turn, so the second also
    // shows that the first failure left the client working.
    for (bool awaitable : {false, true}) {
      ClientResult<Json> r;
      if (awaitable) {
        asio::io_context ioc;
        auto fut = asio::co_spawn(ioc, client.async_call("echo", Json::array()), asio::use_future);
        ioc.run();
        r = fut.get();
      } else {
        r = client.call("echo", Json::array());
      }
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
      EXPECT_NE(r.error().message.find(c.words), std::string::npos) << c.name << ": " << r.error().message;
    }
    // After each failure a call to a healthy server must succeed; echoing the case's name ties the
    // reply to this round.
    auto after = RpcClient::create(good_url, cfg).value().call("echo", Json::array({c.name}));
    EXPECT_EQ(after.value(), Json::array({c.name}));
  }
  auto refused = RpcClient::create(refused_url(), cfg).value().call("echo", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::Transport);
  EXPECT_NE(refused.error().message.find("cannot connect"), std::string::npos) << refused.error().message;
}

TEST(RpcClientRunner, PlainHttpCalls) {
  Routes routes;
  // Sends back what the server received, the method and some headers as reply headers and the body
  // as the body, so the checks below see what the client really put on the wire.
  auto echo = [](const HttpRequest& req) -> asio::awaitable<RouteReply> {
    RouteReply r;
    r.headers.emplace_back("X-Method", std::string(http::to_string(req.method())));
    r.headers.emplace_back("X-Auth", std::string(req[http::field::authorization]));
    r.headers.emplace_back("X-Type", std::string(req[http::field::content_type]));
    r.headers.emplace_back("X-Amz-Date-Seen", req.find("x-amz-date") != req.end() ? "yes" : "no");
    r.body = req.body();
    co_return r;
  };
  // HEAD is not registered here; the HEAD call below relies on the GET route.
  for (auto verb : {http::verb::get, http::verb::put, http::verb::post, http::verb::delete_})
    ASSERT_TRUE(routes.add(verb, "/bucket/*", echo));
  ASSERT_TRUE(routes.add(http::verb::get, "/big", [](const HttpRequest&) -> asio::awaitable<RouteReply> {
    co_return RouteReply{200, {}, std::string(10'000, 'b')};
  }));
  auto server = start_server(std::move(routes), false);
  const std::string base = server->url();

  HttpCall put;
  put.method = "PUT";
  put.url = base + "/bucket/key";
  put.body = std::string(100'000, 'p');
  put.headers = {{"Content-Type", "application/octet-stream"}};
  auto r = http_request(put);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, put.body);
  // The route sent this header as "X-Method": lookup in a reply ignores case, as the differently
  // spelled names here show.
  EXPECT_EQ(r->header("x-method").value(), "PUT");
  EXPECT_EQ(r->header("X-TYPE").value(), "application/octet-stream");
  EXPECT_EQ(r->header("content-length").value(), "100000");

  HttpCall head;
  head.method = "HEAD";
  head.url = base + "/bucket/key";
  r = http_request(head);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->header("x-method").value(), "HEAD");  // answered by the GET route, without its body
  EXPECT_TRUE(r->body.empty());

  HttpCall missing;
  missing.url = base + "/nothing";
  r = http_request(missing);
  ASSERT_TRUE(r);  // a status is a reply, not a failure
  EXPECT_EQ(r->status, 404);

  HttpCall big;
  big.url = base + "/big";
  // The cap is inclusive: a body of 10000 bytes fails at 9999 and passes at 10000.
  big.max_reply_bytes = 9'999;
  r = http_request(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::ReplyTooLarge);
  big.max_reply_bytes = 10'000;
  EXPECT_EQ(http_request(big).value().body.size(), 10'000u);

  HttpCall signed_call;
  signed_call.method = "DELETE";
  signed_call.url = base + "/bucket/key";
  // Asks for AWS Signature Version 4, with region and service in the last two parts. The checks
  // cover the form of the header, the key id in it and the presence of the date header; they do
  // not verify the signature itself.
  signed_call.aws_sigv4 = "aws:amz:us-east-1:s3";
  signed_call.user_password = "AKIDEXAMPLE:secret";
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, async_http_request(signed_call), asio::use_future);
  ioc.run();
  r = fut.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->header("x-method").value(), "DELETE");
  EXPECT_TRUE(r->header("x-auth").value().starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")) << *r->header("x-auth");
  EXPECT_EQ(r->header("x-amz-date-seen").value(), "yes");

  HttpCall bad;
  // An unsupported scheme is reported as a bad URL, not as a failed connection.
  bad.url = "ftp://127.0.0.1/x";
  EXPECT_EQ(http_request(bad).error().kind, ClientErrorKind::InvalidUrl);
}

// libcurl would send a POST again on a new connection once its kept-alive one closed
// unanswered; the server may have acted on the first copy.
TEST(RpcClientRunner, PostLostOnKeptAliveConnectionIsNotSentAgain) {
  DropsSecondRequest server;
  ClientConfig cfg;
  // Long enough that the dropped connection, and not the timeout, ends the second call.
  cfg.timeout = std::chrono::milliseconds(30'000);
  auto client = HttpClient::create(server.url(), cfg).value();
  // Runs over both passes: 2 requests after the first, 4 after the second. One resend would make
  // it 3 in the first pass.
  int expected = 0;
  for (bool awaitable : {false, true}) {
    // Gives both kinds of call one shape; the awaitable one gets a context of its own, run until
    // the call is done.
    auto post = [&](std::string body) {
      if (!awaitable) return client.post(body);
      asio::io_context ioc;
      auto fut = asio::co_spawn(ioc, client.async_post(std::move(body)), asio::use_future);
      ioc.run();
      return fut.get();
    };
    auto first = post(R"({"n":1})");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, "ok");
    // Must travel on the connection the first post left open: on a new one the server would answer
    // it, and the check below would fail.
    auto second = post(R"({"n":2})");
    expected += 2;
    ASSERT_FALSE(second) << "awaitable " << awaitable << ": answered after a resend";
    EXPECT_EQ(second.error().kind, ClientErrorKind::Transport) << second.error().message;
    EXPECT_NE(second.error().message.find("lost before the reply"), std::string::npos) << second.error().message;
    EXPECT_EQ(server.requests(), expected) << "awaitable " << awaitable;
  }
}

namespace {

// Where and when a call's frame is destroyed.
struct FrameEnd {
  // Guards the fields below: the frame may be destroyed on another thread than the one that reads
  // them.
  std::mutex mu;
  bool destroyed = false;
  // Set by the test after the context's destructor has returned.
  bool context_gone = false;
  // A copy of `context_gone` taken as the frame dies: true means the frame outlived its context.
  bool after_context = false;
  std::thread::id on;
};

// Lives as a local in the coroutine, so its destructor runs when the frame goes, whether the
// coroutine finished or was destroyed while suspended.
struct FrameWitness {
  FrameEnd* f;
  ~FrameWitness() {
    std::lock_guard lock(f->mu);
    f->destroyed = true;
    f->after_context = f->context_gone;
    f->on = std::this_thread::get_id();
  }
};

// A call made on `ctx` (on a strand of it or not), held by the server until the context is
// destroyed, then answered.
void destroy_context_with_call_in_flight(bool on_strand) {
  HeldServer server;
  auto client = RpcClient::create(server.url()).value();
  FrameEnd frame;
  std::atomic<bool> resumed{false};
  auto ctx = std::make_unique<asio::io_context>();
  auto call = [&]() -> asio::awaitable<void> {
    FrameWitness w{&frame};
    // The backoff after a first failed try, as a retrying caller waits it.
    asio::steady_timer backoff(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
    co_await backoff.async_wait(asio::use_awaitable);
    auto r = co_await client.async_call("late", Json::array());
    // Reached only if the call completes and the coroutine is resumed, which must not happen here.
    resumed = true;
  };
  if (on_strand) asio::co_spawn(asio::make_strand(*ctx), call, asio::detached);
  else asio::co_spawn(*ctx, call, asio::detached);
  std::thread run([&] { ctx->run(); });
  const bool held = server.wait_held(vyn_testing::under_load(std::chrono::seconds(10)));
  // Stopped and joined before the context is destroyed, so no thread is running it then. The
  // result of the wait is asserted after the join, because returning past a joinable `std::thread`
  // would terminate the process.
  ctx->stop();
  run.join();
  ASSERT_TRUE(held);
  // The suspended frame is expected to be destroyed inside this call, on the test's own thread;
  // the checks on `frame` below rest on that.
  ctx.reset();
  {
    std::lock_guard lock(frame.mu);
    // Set after the reset: a frame destroyed from here on would record `after_context` as true.
    frame.context_gone = true;
    EXPECT_TRUE(frame.destroyed) << "the call's frame outlived its context";
  }
  EXPECT_TRUE(server.wait_closed_by_client(vyn_testing::under_load(std::chrono::seconds(10))))
      << "the transfer of a context that is gone still runs";
  ASSERT_TRUE(server.answer(vyn_testing::under_load(std::chrono::seconds(10))));
  // Two calls one after the other through the same runner: the second is taken up only
  // after the runner has read the answer above and done whatever it does with it.
  auto echo = start_server();
  auto other = RpcClient::create(echo->url()).value();
  for (int i = 0; i < 2; ++i) {
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, other.async_call("echo", Json::array({i})), asio::use_future);
    ioc.run();
    EXPECT_EQ(fut.get().value(), Json::array({i}));
  }
  EXPECT_FALSE(resumed);
  std::lock_guard lock(frame.mu);
  EXPECT_FALSE(frame.after_context) << "the call's frame was destroyed after its context, on "
                                    << (frame.on == std::this_thread::get_id() ? "the test's thread" : "another thread");
  // The thread that reset the context is the one that destroyed the frame, not a thread of the
  // client's runner.
  EXPECT_EQ(frame.on, std::this_thread::get_id());
}

}  // namespace

// A caller's context destroyed while its call is in flight (a retrying loop's runner torn
// down mid-call): the context takes the call's handler back as it goes, so the call's frame,
// with its pending backoff timer, is destroyed there, against the context's live services;
// the transfer ends, and a reply that comes after is handed to nothing.
TEST(RpcClientRunner, ContextDestroyedWithACallInFlightTakesItsHandlerBack) {
  // The call's handler is bound to a different executor in each round, a strand or the context's
  // own, and both must be given back.
  for (bool on_strand : {true, false}) {
    SCOPED_TRACE(on_strand ? "on a strand" : "on the context");
    destroy_context_with_call_in_flight(on_strand);
  }
}

// The client object may go while its call is in flight (the call's frame keeps only what
// it needs): the call still answers.
TEST(RpcClientRunner, ClientDestroyedWithACallInFlightStillAnswers) {
  HeldServer server;
  // Held by pointer so that the client can be destroyed at a chosen moment, while the future and
  // the context live on.
  auto client = std::make_unique<RpcClient>(RpcClient::create(server.url()).value());
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, client->async_call("late", Json::array()), asio::use_future);
  std::thread run([&] { ioc.run(); });
  const bool held = server.wait_held(vyn_testing::under_load(std::chrono::seconds(10)));
  // Done once the server holds the request, so the client goes while the call is truly in flight.
  client.reset();
  const bool answered = held && server.answer(vyn_testing::under_load(std::chrono::seconds(10)));
  // Without an answer the call might keep `run` going, and the join would wait for it; stopping
  // the context lets the test reach its asserts and report the failure.
  if (!answered) ioc.stop();
  run.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(answered);
  auto r = fut.get();
  ASSERT_TRUE(r) << r.error().message;
  // The string the held server puts in its reply: the result comes from the late answer itself.
  EXPECT_EQ(*r, Json("late"));
}
