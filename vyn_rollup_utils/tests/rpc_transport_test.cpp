// What a connection can make the server hold, tried with plain sockets as the attackers and
// a plain client from another loopback address as the control: lines and sections that
// never end, bodies declared and never sent, bodies and messages all but finished, replies
// never read, clients that trickle. Each case holds the server's account to its ceiling,
// its resident growth to the ceiling plus a margin, and answers the control meanwhile.
#include <gtest/gtest.h>
#include <malloc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr size_t MiB = size_t(1) << 20;

MethodTable table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  EXPECT_TRUE(t.add_sync("bytes", [](const Json& p) -> MethodResult { return std::string(p.at(0).get<size_t>(), 'x'); }));
  // Accepts its caller as a worker's edge accepts a trusted key: the context taken as the call
  // starts, the vouch after the call's own waits.
  EXPECT_TRUE(t.add("vouch", [](const Json& p) -> asio::awaitable<MethodResult> {
    const auto call = take_call_context();
    asio::steady_timer wait(co_await asio::this_coro::executor, 1ms);
    co_await wait.async_wait(asio::use_awaitable);
    if (call) call->vouch();
    co_return Json(call != nullptr);
  }));
  return t;
}

// The ceiling of these servers: small, so that a handful of attackers pass it.
constexpr size_t CEILING = 48 * MiB;
// What a peak may pass the ceiling by: the allocator's slack (its arenas multiply with the
// threads a loaded machine keeps runnable: 113 to 122 MiB seen beside a parallel build), the
// test's own clients. An uncounted server passes it by far (170 MiB and more).
constexpr size_t MARGIN = 80 * MiB;

ServerConfig small_server() {
  ServerConfig cfg;
  cfg.memory_ceiling = CEILING;
  cfg.ws_max_sessions = 256;
  cfg.ws_max_sessions_per_address = 256;
  // Most attackers here come from one address: what they make the server hold is the point.
  cfg.max_connections_per_address = 1024;
  return cfg;
}

std::unique_ptr<BackgroundServer> start(ServerConfig cfg) {
  Routes routes;
  EXPECT_TRUE(routes.add_websocket_rpc("/ws"));
  auto s = BackgroundServer::start(std::move(cfg), table(), std::move(routes), 4);
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

// An instrumented build keeps freed blocks resident in its quarantine (256 MiB by default), so
// its resident size says nothing of what the server holds; the server's own account still does.
bool resident_is_measured() { return std::getenv("VYN_SANITIZED") == nullptr; }

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The peaks of the process's resident size and of the server's account while it runs.
class Peaks {
 public:
  explicit Peaks(const BackgroundServer& server) : server_(server), base_(resident_bytes()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        rss_ = std::max(rss_.load(), resident_bytes());
        held_ = std::max(held_.load(), server_.held_bytes());
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~Peaks() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t growth() const { return rss_ > base_ ? rss_ - base_ : 0; }
  size_t held() const { return held_; }
  size_t base() const { return base_; }

 private:
  const BackgroundServer& server_;
  size_t base_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> rss_{0}, held_{0};
  std::thread thread_;
};

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// A plain socket from `source`, a loopback address.
class Raw {
 public:
  Raw(uint16_t port, const char* source = "127.0.0.1", int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Raw() { close(); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return ok_; }
  // Closes its sending side: the server sees the end of the stream and can still answer.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends `data` until the peer closes or `within` passes; the bytes taken.
  size_t send(std::string_view data, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    size_t sent = 0;
    while (sent < data.size()) {
      pollfd p{fd_, POLLOUT, 0};
      const auto left = left_until(deadline);
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      if (p.revents & (POLLERR | POLLHUP)) break;
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    return sent;
  }
  // True when the server has answered or closed (something waits to be read).
  bool answered_or_closed() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // What arrives until the peer closes, `at_most` bytes came, or `within` passes.
  std::string read_all(std::chrono::milliseconds within = 10s, size_t at_most = 1 << 20) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string out;
    std::array<char, 16384> buf;
    while (out.size() < at_most) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = left_until(deadline);
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf.data(), std::min(buf.size(), at_most - out.size()), 0);
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
  }
  // One HTTP answer with a Content-Length, within `within`.
  std::string read_answer(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string out;
    while (left_until(deadline) > 0ms) {
      const size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = out.find("Content-Length: ");
        const size_t length = at < end ? std::stoul(out.substr(at + 16, 20)) : 0;
        while (out.size() < end + 4 + length && left_until(deadline) > 0ms) {
          const std::string more = read_all(left_until(deadline), end + 4 + length - out.size());
          if (more.empty()) break;
          out += more;
        }
        return out;
      }
      const std::string more = read_all(left_until(deadline), 1);
      if (more.empty()) break;
      out += more + read_all(0ms, 1 << 16);
    }
    return out;
  }
  // Whether the server closed the connection within `within` (what it sent is dropped).
  bool closed_within(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::array<char, 16384> buf;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = left_until(deadline);
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::string header(std::string_view extra) {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + std::string(extra) + "\r\n";
}

std::string post(std::string_view body) {
  return header("Content-Length: " + std::to_string(body.size()) + "\r\n") + std::string(body);
}

std::string call_text(std::string_view method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump();
}

// A batch whose reply is about `bytes`, in elements of 1 MiB.
std::string large_reply_batch(size_t bytes) {
  Json batch = Json::array();
  for (size_t i = 0; i < bytes / MiB; ++i)
    batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "bytes"}, {"params", Json::array({MiB})}});
  return batch.dump();
}

// The control, from another address: answered within 5 s (stretched by the machine's
// load) and `queued` (the attackers' work the server may do first), with its result and not
// "busy". Its body carries about `padding` bytes.
void expect_control_answered(uint16_t port, size_t padding = 8,
                             std::chrono::milliseconds queued = std::chrono::milliseconds(0),
                             const char* source = "127.0.0.2") {
  const auto bound = vyn_testing::under_load(5s) + queued;
  const auto started = std::chrono::steady_clock::now();
  Raw control(port, source);
  ASSERT_TRUE(control.ok());
  Json param = Json::array();
  for (size_t left = padding; left > 0; left -= std::min<size_t>(left, 60'000))
    param.push_back(std::string(std::min<size_t>(left, 60'000), 'p'));
  Json params = Json::array();
  params.push_back(param);
  control.send(post(call_text("echo", params)), bound);
  const std::string answer = control.read_answer(bound);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
  const size_t body = answer.find("\r\n\r\n");
  const Json reply = body == std::string::npos ? Json() : Json::parse(answer.substr(body + 4), nullptr, false);
  EXPECT_TRUE(reply.is_object() && reply.contains("result") && reply["result"] == params)
      << answer.substr(0, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const std::string UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// A WebSocket handshake on a plain socket; what follows is framed by hand.
bool ws_handshake(Raw& raw) {
  const std::string up = UPGRADE + "\r\n";
  if (raw.send(up) != up.size()) return false;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find("\r\n\r\n") == std::string::npos && left_until(deadline) > 0ms) {
    const std::string more = raw.read_all(left_until(deadline), 1);
    if (more.empty()) break;
    got += more;
  }
  return got.starts_with("HTTP/1.1 101");
}

// A client text frame's header, masked with a zero key (the payload goes as it is).
std::string ws_frame_header(size_t payload) {
  std::string h;
  h.push_back(static_cast<char>(0x81));
  if (payload < 126) {
    h.push_back(static_cast<char>(0x80 | payload));
  } else if (payload < 65536) {
    h.push_back(static_cast<char>(0x80 | 126));
    h.push_back(static_cast<char>(payload >> 8));
    h.push_back(static_cast<char>(payload & 0xff));
  } else {
    h.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((payload >> (8 * i)) & 0xff));
  }
  h.append(4, '\0');
  return h;
}

}  // namespace

// A line or section that never ends is refused once it passes the header limit, however
// long the client goes on, and several at once cost the server next to nothing.
TEST(RpcTransport, ChunkLinesAndTrailersPastTheHeaderLimitAreRefused) {
  struct Case {
    const char* name;
    std::string prefix;  // after the header section
  };
  const Case cases[] = {
      {"a chunk-size line with endless extensions", "1;x="},
      {"a chunk-size line of digits", "1"},
      {"a trailer section that never ends", "1\r\na\r\n0\r\nX-Trailer: "},
  };
  const std::string filler(64 * 1024, '1');
  constexpr size_t SEND_AT_MOST = 64 * MiB;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start(small_server());
    Peaks peaks(*server);
    constexpr int ATTACKERS = 4;
    std::vector<std::thread> threads;
    std::array<size_t, ATTACKERS> sent{};
    std::array<std::string, ATTACKERS> answers;
    for (int i = 0; i < ATTACKERS; ++i)
      threads.emplace_back([&, i] {
        Raw raw(server->port());
        raw.send(header("Transfer-Encoding: chunked\r\n") + c.prefix);
        while (sent[i] < SEND_AT_MOST && !raw.answered_or_closed()) {
          const size_t n = raw.send(filler, 2s);
          sent[i] += n;
          if (n < filler.size()) break;
        }
        answers[i] = raw.read_all(5s, 4096);
      });
    for (auto& t : threads) t.join();
    expect_control_answered(server->port());
    peaks.finish();
    for (int i = 0; i < ATTACKERS; ++i) {
      EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 400")) << answers[i].substr(0, 200);
      EXPECT_NE(answers[i].find("-32600"), std::string::npos) << answers[i].substr(0, 400);
      // Refused early: what the kernel's buffers and the drain after the answer take.
      EXPECT_LT(sent[i], 16 * MiB);
    }
    if (resident_is_measured()) EXPECT_LT(peaks.growth(), 32 * MiB);
  }
}

// What each transport makes the server hold, with many attackers at once: bodies and
// messages declared and never sent, the same all but finished, replies never read. The
// server's account stays within its ceiling, its resident growth within the ceiling and a
// margin, a control client is answered meanwhile, and nothing is held once they go.
enum class Transport { Post, ChunkedPost, WebSocket };
enum class Attack { DeclaredNothingSent, AllButOneKiB, RepliesNeverRead };

struct Row {
  const char* name;
  Transport transport;
  Attack attack;
  int attackers;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RpcTransportHolds : public ::testing::TestWithParam<Row> {};

TEST_P(RpcTransportHolds, WithinTheCeilingWhileTheControlIsServed) {
  const Row row = GetParam();
  const ServerConfig cfg = small_server();
  auto server = start(cfg);
  const uint16_t port = server->port();
  Peaks peaks(*server);
  std::vector<std::unique_ptr<Raw>> attackers;
  const std::string filler(64 * 1024, ' ');
  const size_t declared = row.transport == Transport::WebSocket ? cfg.ws_message_limit : cfg.body_limit;
  const auto opening = [&] {
    if (row.transport == Transport::Post) return header("Content-Length: " + std::to_string(declared) + "\r\n");
    if (row.transport == Transport::ChunkedPost)
      return header("Transfer-Encoding: chunked\r\n") + fmt::format("{:x}\r\n", declared);
    return ws_frame_header(declared);
  };
  const std::string batch = large_reply_batch(8 * MiB);
  for (int i = 0; i < row.attackers; ++i) {
    // Replies never read: a receive buffer that takes next to nothing.
    auto raw = std::make_unique<Raw>(port, "127.0.0.1", row.attack == Attack::RepliesNeverRead ? 4096 : 0);
    ASSERT_TRUE(raw->ok());
    if (row.transport == Transport::WebSocket) {
      ASSERT_TRUE(ws_handshake(*raw));
    }
    switch (row.attack) {
      case Attack::DeclaredNothingSent:
        raw->send(opening());
        break;
      case Attack::AllButOneKiB:
        raw->send(opening());
        for (size_t sent = 0, want = declared - 1024; sent < want;) {
          const size_t n = raw->send(std::string_view(filler).substr(0, std::min(filler.size(), want - sent)), 2s);
          if (n == 0) break;
          sent += n;
        }
        break;
      case Attack::RepliesNeverRead:
        if (row.transport == Transport::Post)
          raw->send(post(batch));
        else if (row.transport == Transport::ChunkedPost)
          raw->send(header("Transfer-Encoding: chunked\r\n") + fmt::format("{:x}\r\n", batch.size()) + batch +
                    "\r\n0\r\n\r\n");
        else
          raw->send(ws_frame_header(batch.size()) + batch);
        break;
    }
    attackers.push_back(std::move(raw));
  }
  // The server takes what was sent; the control comes while the attackers hold it.
  std::this_thread::sleep_for(300ms);
  expect_control_answered(port);
  expect_control_answered(port, 256 * 1024);
  peaks.finish();
  // A reply is charged before the largest holders are reset, so each of the 4 server threads
  // may be over by one being built: its text (8 MiB and framing) and the 1 MiB result in hand.
  EXPECT_LE(peaks.held(), cfg.memory_ceiling + 4 * (8 + 2) * MiB);
  if (resident_is_measured())
    EXPECT_LT(peaks.growth(), cfg.memory_ceiling + MARGIN) << peaks.growth() / MiB << " MiB";
  attackers.clear();
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes still held";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RpcTransportHolds,
    ::testing::Values(Row{"PostDeclaredNothingSent", Transport::Post, Attack::DeclaredNothingSent, 24},
                      Row{"ChunkedPostDeclaredNothingSent", Transport::ChunkedPost, Attack::DeclaredNothingSent, 24},
                      Row{"WebSocketDeclaredNothingSent", Transport::WebSocket, Attack::DeclaredNothingSent, 24},
                      Row{"PostAllButOneKiB", Transport::Post, Attack::AllButOneKiB, 16},
                      Row{"ChunkedPostAllButOneKiB", Transport::ChunkedPost, Attack::AllButOneKiB, 16},
                      Row{"WebSocketAllButOneKiB", Transport::WebSocket, Attack::AllButOneKiB, 16},
                      Row{"PostRepliesNeverRead", Transport::Post, Attack::RepliesNeverRead, 16},
                      Row{"ChunkedPostRepliesNeverRead", Transport::ChunkedPost, Attack::RepliesNeverRead, 16},
                      Row{"WebSocketRepliesNeverRead", Transport::WebSocket, Attack::RepliesNeverRead, 16}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Declared lengths reserve nothing: connections that declare the largest body and send
// nothing, and an upgrade that carried a body, leave the body budget to everyone else.
TEST(RpcTransport, DeclaredLengthsLockNobodyOut) {
  ServerConfig cfg;
  cfg.max_connections = 100;
  auto server = start(cfg);
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 19; ++i) {
    held.push_back(std::make_unique<Raw>(server->port()));
    held.back()->send(header("Content-Length: " + std::to_string(cfg.body_limit) + "\r\n"));
  }
  held.push_back(std::make_unique<Raw>(server->port()));
  held.back()->send(header("Content-Length: 2097152\r\n"));
  Raw upgrade(server->port());
  const std::string carried(2 * MiB, ' ');
  upgrade.send(UPGRADE + "Content-Length: " + std::to_string(carried.size()) + "\r\n\r\n" + carried);
  EXPECT_TRUE(upgrade.read_all(5s, 12).starts_with("HTTP/1.1 101"));
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(server->held_bytes(), MiB);
  // A body of 9 MiB still fits the budget.
  expect_control_answered(server->port(), 9 * MiB);
}

// Clients that trickle their headers are cut after the header time-out, and a server whose
// slots one address fills still takes a client from another.
TEST(RpcTransport, TricklingHeadersTakeNeitherTimeNorEverySlot) {
  ServerConfig cfg;
  cfg.max_connections = 100;
  cfg.header_timeout = 1s;
  auto server = start(cfg);
  std::vector<std::unique_ptr<Raw>> tricklers;
  for (int i = 0; i < 100; ++i) {
    tricklers.push_back(std::make_unique<Raw>(server->port()));
    tricklers.back()->send("POST / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(wait_until([&] { return server->open_connections() >= 100; }, vyn_testing::under_load(5s)));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop)
      for (auto& t : tricklers) {
        t->send("X", 10ms);
        if (stop) break;
        std::this_thread::sleep_for(2ms);
      }
  });
  expect_control_answered(server->port());
  // The header time-out, not the 30 s read time-out, ends a trickler.
  EXPECT_TRUE(tricklers.front()->closed_within(vyn_testing::under_load(5s)));
  stop = true;
  trickle.join();
}

// A reply taken too slowly and a keep-alive connection left idle are closed by the server
// itself, and what the reply held is let go: a POST reply and a WebSocket one alike, read
// one byte a second, are given up at the least rate, not after a fixed time a message.
TEST(RpcTransport, SlowReadersAndIdleConnectionsAreCut) {
  ServerConfig cfg;
  cfg.rate_window = 500ms;
  cfg.min_reply_rate = 1 * MiB;
  cfg.idle_timeout = 500ms;
  auto server = start(cfg);
  struct Case {
    const char* name;
    bool websocket;
  };
  for (const Case c : {Case{"a POST reply", false}, Case{"a WebSocket reply", true}}) {
    SCOPED_TRACE(c.name);
    Raw slow(server->port(), "127.0.0.1", 4096);
    if (c.websocket) {
      ASSERT_TRUE(ws_handshake(slow));
      const std::string call = call_text("bytes", Json::array({16 * MiB}));
      slow.send(ws_frame_header(call.size()) + call);
    } else {
      slow.send(post(large_reply_batch(16 * MiB)));
    }
    ASSERT_TRUE(wait_until([&] { return server->held_bytes() > 8 * MiB; }, vyn_testing::under_load(5s)));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        slow.read_all(0ms, 1);
        for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(50ms);
      }
    });
    EXPECT_TRUE(wait_until([&] { return server->open_connections() == 0 && server->held_bytes() == 0; },
                           vyn_testing::under_load(5s)))
        << server->open_connections() << " connections open, " << server->held_bytes() << " bytes held";
    stop = true;
    reader.join();
  }

  // Read above the least rate, a WebSocket reply many windows long is taken whole.
  {
    Raw fair(server->port(), "127.0.0.1", 4096);
    ASSERT_TRUE(fair.ok() && ws_handshake(fair));
    const std::string call = call_text("bytes", Json::array({12 * MiB}));
    fair.send(ws_frame_header(call.size()) + call);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + vyn_testing::under_load(20s);
    while (got < 12 * MiB && std::chrono::steady_clock::now() < deadline) {
      const std::string more = fair.read_all(200ms, 256 * 1024);
      got += more.size();
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(got, 12 * MiB);
  }

  Raw idle(server->port());
  idle.send(post(call_text("echo", Json::array({1}))));
  EXPECT_TRUE(idle.closed_within(vyn_testing::under_load(5s)));
}

// A batch's results are charged to its connection as each call hands one back, on the
// server's own JSON-RPC path and on a route that dispatches its body itself (an edge
// whose method table depends on the caller's token): a later call of the batch sees the
// earlier result in the server's account, before the reply is sent.
TEST(RpcTransport, BatchResultsAreChargedAsTheyReturn) {
  auto server_seen = std::make_shared<std::atomic<BackgroundServer*>>(nullptr);
  auto tbl = std::make_shared<MethodTable>(table());
  EXPECT_TRUE(tbl->add_sync("held", [server_seen](const Json&) -> MethodResult {
    BackgroundServer* s = server_seen->load();
    return s ? s->held_bytes() : 0;
  }));
  Routes routes;
  EXPECT_TRUE(routes.add(
      boost::beast::http::verb::post, "/rpc",
      [tbl](const HttpRequest& req) -> asio::awaitable<RouteReply> {
        auto answer = co_await detail::dispatch_admitted(*tbl, req.body(), DispatchLimits{}, route_meter(req));
        co_return RouteReply{200, {{"Content-Type", "application/json"}}, answer.value_or("")};
      },
      RouteBody::JsonRpc));
  auto server = BackgroundServer::start(ServerConfig{}, *tbl, std::move(routes), 4);
  ASSERT_TRUE(server) << server.error().message;
  server_seen->store(server->get());
  const size_t result = 4 * MiB;
  const std::string batch = Json::array({Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "bytes"}, {"params", {result}}},
                                         Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "held"}, {"params", Json::array()}}})
                                .dump();
  for (const std::string target : {"/", "/rpc"}) {
    SCOPED_TRACE(target);
    Raw client((*server)->port());
    std::string request = post(batch);
    request.replace(request.find("POST / "), 7, "POST " + target + " ");
    client.send(request);
    const std::string answer = client.read_answer(vyn_testing::under_load(10s));
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
    const Json replies = Json::parse(answer.substr(body + 4), nullptr, false);
    ASSERT_TRUE(replies.is_array() && replies.size() == 2) << answer.substr(0, 300);
    EXPECT_GE(replies[1].at("result").get<size_t>(), result) << "the first call's result was not in the account";
  }
  EXPECT_TRUE(wait_until([&] { return (*server)->held_bytes() == 0; }, vyn_testing::under_load(5s)));
}

// A connection cut to bring the server under its ceiling while its batch waits on a call (a
// store's queue, say) lets go of the reply it has built at once, not when the call returns: a
// thousand batches held up behind each other's store reads kept an edge hundreds of MB past
// its ceiling, each cut one holding its reply so far until its next read came.
TEST(RpcTransport, ABatchCutWhileACallWaitsLetsGoOfItsReplyAtOnce) {
  auto open = std::make_shared<std::atomic<bool>>(false);
  auto waiting = std::make_shared<std::atomic<int>>(0);
  MethodTable tbl = table();
  EXPECT_TRUE(tbl.add("held_up", [open, waiting](const Json&) -> asio::awaitable<MethodResult> {
    ++*waiting;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!*open) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Json(1);
  }));
  ServerConfig cfg = small_server();
  cfg.rpc_limits.reply_limit = 64 * MiB;
  auto server = BackgroundServer::start(std::move(cfg), tbl, Routes{}, 4);
  ASSERT_TRUE(server) << server.error().message;
  const uint16_t port = (*server)->port();
  // Five results of 4 MiB, then the call that waits: a reply of 20 MiB in room of 32, two of
  // them past the ceiling of 48.
  Json batch = Json::array();
  for (int i = 0; i < 5; ++i)
    batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "bytes"}, {"params", Json::array({4 * MiB})}});
  batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "held_up"}, {"params", Json::array()}});
  const auto mapped = [] { return ::mallinfo2().hblkhd; };
  const size_t base = mapped();
  Raw first(port), second(port);
  first.send(post(batch.dump()));
  ASSERT_TRUE(wait_until([&] { return *waiting == 1; }, vyn_testing::under_load(10s)));
  second.send(post(batch.dump()));
  ASSERT_TRUE(wait_until([&] { return first.answered_or_closed() || second.answered_or_closed(); },
                         vyn_testing::under_load(10s)))
      << "neither batch was cut";
  Raw& cut = first.answered_or_closed() ? first : second;
  Raw& kept = &cut == &first ? second : first;
  EXPECT_TRUE(cut.closed_within(1s));
  if (resident_is_measured()) {
    // One reply's room left mapped, while the call still waits.
    EXPECT_TRUE(wait_until([&] { return mapped() < base + 48 * MiB; }, vyn_testing::under_load(5s)))
        << (mapped() - base) / MiB << " MiB mapped past the start while the cut batch's call waits";
  }
  EXPECT_FALSE(*open);
  *open = true;
  const std::string answer = kept.read_answer(vyn_testing::under_load(10s));
  const size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
  const Json replies = Json::parse(answer.substr(body + 4), nullptr, false);
  ASSERT_TRUE(replies.is_array() && replies.size() == 6) << answer.substr(0, 300);
  EXPECT_EQ(replies[5].at("result"), 1);
  first.close();
  second.close();
  EXPECT_TRUE(wait_until([&] { return (*server)->held_bytes() == 0; }, vyn_testing::under_load(5s)));
  expect_control_answered(port);
}

// A client that sends a costly batch and goes is worked for no further: its batch stops at
// its next call (a thousand such clients kept an edge busy, and holding what their batches
// made, for as long as answering nobody took). A client that sends its next request while
// the first is handled is still answered both.
TEST(RpcTransport, AClientThatGoesAwayIsWorkedForNoFurther) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  MethodTable tbl = table();
  EXPECT_TRUE(tbl.add("slow", [calls](const Json&) -> asio::awaitable<MethodResult> {
    ++*calls;
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return Json(1);
  }));
  auto server = BackgroundServer::start(ServerConfig{}, tbl, Routes{}, 4);
  ASSERT_TRUE(server) << server.error().message;
  const uint16_t port = (*server)->port();
  constexpr int CALLS = 40;
  Json batch = Json::array();
  for (int i = 0; i < CALLS; ++i)
    batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "slow"}, {"params", Json::array()}});
  {
    Raw gone(port);
    gone.send(post(batch.dump()));
    ASSERT_TRUE(wait_until([&] { return *calls > 0; }, vyn_testing::under_load(5s)));
  }
  // The calls stop rising well before the batch could have ended.
  int seen = -1;
  while (seen != *calls) {
    seen = *calls;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(seen, CALLS / 4) << "calls made for a client that had gone";
  EXPECT_TRUE(wait_until([&] { return (*server)->held_bytes() == 0; }, vyn_testing::under_load(5s)));

  // A next request while the first is handled is a client still there.
  Raw pipelining(port);
  pipelining.send(post(call_text("slow", Json::array())));
  std::this_thread::sleep_for(20ms);
  pipelining.send(post(call_text("echo", Json::array({7}))));
  std::string answers;
  const auto deadline = std::chrono::steady_clock::now() + vyn_testing::under_load(5s);
  while (answers.find("\"result\":[7]") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const std::string more = pipelining.read_all(100ms, 1 << 16);
    answers += more;
  }
  EXPECT_NE(answers.find("\"result\":1"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\"result\":[7]"), std::string::npos) << answers;
}

// Single requests, many at once, each for one large reply that its client never reads: each
// reply is charged as it is built, so that the server's account and resident size stay
// within the ceiling however many threads build replies at the same time.
TEST(RpcTransport, SingleRepliesAreChargedAsTheyAreBuilt) {
  const ServerConfig cfg = small_server();
  Routes routes;
  EXPECT_TRUE(routes.add_websocket_rpc("/ws"));
  constexpr unsigned THREADS = 4;
  auto started = BackgroundServer::start(cfg, table(), std::move(routes), THREADS);
  ASSERT_TRUE(started) << started.error().message;
  auto& server = *started;
  const uint16_t port = server->port();
  constexpr size_t REPLY = 8 * MiB;
  constexpr int CLIENTS = 32;
  const std::string request = post(call_text("bytes", Json::array({REPLY})));
  Peaks peaks(*server);
  std::vector<std::unique_ptr<Raw>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Raw>(port, "127.0.0.1", 4096));
    ASSERT_TRUE(clients.back()->ok());
  }
  std::vector<std::thread> senders;
  for (auto& c : clients) senders.emplace_back([&] { c->send(request); });
  for (auto& t : senders) t.join();
  std::this_thread::sleep_for(500ms);
  expect_control_answered(port);
  peaks.finish();
  // Each thread building a reply may hold its result and its text before it is reset.
  EXPECT_LE(peaks.held(), cfg.memory_ceiling + THREADS * 2 * REPLY) << peaks.held() / MiB << " MiB";
  if (resident_is_measured())
    EXPECT_LT(peaks.growth(), cfg.memory_ceiling + MARGIN) << peaks.growth() / MiB << " MiB";
  clients.clear();
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes still held";
}

namespace {

// Exactly `n` bytes, or fewer when the peer closes or `within` passes.
std::string read_exactly(Raw& raw, size_t n, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string out;
  while (out.size() < n && left_until(deadline) > 0ms) {
    const std::string more = raw.read_all(left_until(deadline), n - out.size());
    if (more.empty()) break;
    out += more;
  }
  return out;
}

// One unfragmented, unmasked server frame's payload; none when it did not come whole.
std::optional<std::string> read_ws_frame(Raw& raw, std::chrono::milliseconds within) {
  const std::string head = read_exactly(raw, 2, within);
  if (head.size() < 2) return std::nullopt;
  size_t length = static_cast<unsigned char>(head[1]) & 0x7f;
  if (length >= 126) {
    const std::string ext = read_exactly(raw, length == 126 ? 2 : 8, within);
    if (ext.size() < (length == 126 ? 2u : 8u)) return std::nullopt;
    length = 0;
    for (const char c : ext) length = (length << 8) | static_cast<unsigned char>(c);
  }
  std::string payload = read_exactly(raw, length, within);
  if (payload.size() < length) return std::nullopt;
  return payload;
}

}  // namespace

// One address's connections together hold at most its share: past it none of them is read
// further, while a client from another address is served as usual. A connection left
// waiting cannot see its client go (what it sent is unread before the close); it ends at
// its read time-out, and what it held with it.
TEST(RpcTransport, OneAddressIsHeldToItsShare) {
  ServerConfig cfg;
  cfg.max_bytes_per_address = 16 * MiB;
  cfg.read_timeout = 4s;
  auto server = start(cfg);
  const uint16_t port = server->port();
  Peaks peaks(*server);
  constexpr int ATTACKERS = 16;
  std::vector<std::unique_ptr<Raw>> attackers;
  for (int i = 0; i < ATTACKERS; ++i) {
    attackers.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(attackers.back()->ok());
  }
  // Each sends all but 1 KiB of the largest body, as fast as it is taken.
  std::vector<std::thread> senders;
  const std::string body(cfg.body_limit - 1024, ' ');
  for (auto& a : attackers)
    senders.emplace_back([&, raw = a.get()] {
      raw->send(header("Content-Length: " + std::to_string(cfg.body_limit) + "\r\n"));
      raw->send(body, 1s);
    });
  for (auto& t : senders) t.join();
  EXPECT_GE(server->held_bytes(), cfg.max_bytes_per_address);
  expect_control_answered(port, 256 * 1024);
  peaks.finish();
  // Each connection may finish the read it had started when the share was passed.
  const size_t slack = ATTACKERS * 2 * std::max(cfg.read_buffer_limit, cfg.header_limit + 4096);
  EXPECT_LE(peaks.held(), cfg.max_bytes_per_address + slack) << peaks.held() / MiB << " MiB";
  attackers.clear();
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes still held";
}

// A WebSocket session whose unread replies take it past its high watermark is read no
// further; once its client takes them, reading resumes and every request is answered.
TEST(RpcTransport, AConnectionPastItsWatermarkWaitsUntilItsRepliesDrain) {
  ServerConfig cfg;
  cfg.connection_high_watermark = 4 * MiB;
  cfg.ws_queue_bytes = 64 * MiB;
  cfg.ws_reply_bytes = 256 * MiB;
  cfg.ws_reply_budget = 256 * MiB;
  cfg.ws_rpc_in_flight = 1;
  // Unread until it has filled its watermark: a loaded machine may take longer than one
  // window of the least-rate rule, which is not what this case checks.
  cfg.rate_window = std::chrono::minutes(10);
  auto server = start(cfg);
  Raw client(server->port(), "127.0.0.1", 4096);
  ASSERT_TRUE(client.ok() && ws_handshake(client));
  constexpr int REQUESTS = 16;
  constexpr size_t REPLY = 2 * MiB;
  std::string requests;
  for (int i = 0; i < REQUESTS; ++i) {
    const std::string call =
        Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "bytes"}, {"params", Json::array({REPLY})}}.dump();
    requests += ws_frame_header(call.size()) + call;
  }
  ASSERT_EQ(client.send(requests), requests.size());
  Peaks peaks(*server);
  // Unread: the session holds its watermark, a reply being made and one being written, and
  // the requests left wait unread.
  ASSERT_TRUE(wait_until([&] { return server->held_bytes() >= cfg.connection_high_watermark; },
                         vyn_testing::under_load(5s)));
  std::this_thread::sleep_for(500ms);
  peaks.finish();
  EXPECT_LE(peaks.held(), cfg.connection_high_watermark + 3 * REPLY) << peaks.held() / MiB << " MiB";
  // Read: every reply comes, in order.
  for (int i = 0; i < REQUESTS; ++i) {
    SCOPED_TRACE(i);
    const auto frame = read_ws_frame(client, vyn_testing::under_load(10s));
    ASSERT_TRUE(frame);
    const Json reply = Json::parse(*frame, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("result")) << frame->substr(0, 200);
    EXPECT_EQ(reply["id"], i);
    EXPECT_EQ(reply["result"].get_ref<const std::string&>().size(), REPLY);
  }
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() < MiB; }, vyn_testing::under_load(5s)))
      << server->held_bytes() << " bytes still held";
}

// What the process holds for the server's calls beyond its connections (a store client's
// replies being read) counts toward its ceiling: with most of the ceiling held so, a batch
// of large results gets its connection reset at a result, as it would past the ceiling on
// its own; a small request is still served, and with nothing held outside the batch too.
TEST(RpcTransport, BytesHeldOutsideCountTowardTheCeiling) {
  auto outside = std::make_shared<std::atomic<size_t>>(0);
  ServerConfig cfg = small_server();
  cfg.held_outside = [outside] { return outside->load(); };
  auto server = start(cfg);
  const std::string batch = Json::array({Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "bytes"}, {"params", {8 * MiB}}},
                                         Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "bytes"}, {"params", {8 * MiB}}}})
                                .dump();
  const auto answered = [&](const std::string& body) {
    Raw client(server->port());
    client.send(post(body));
    const std::string answer = client.read_answer(vyn_testing::under_load(10s));
    return answer.starts_with("HTTP/1.1 200");
  };
  struct Case {
    size_t outside;
    bool batch_answered;
  };
  for (const Case c : {Case{CEILING - 4 * MiB, false}, Case{0, true}}) {
    SCOPED_TRACE(c.outside);
    outside->store(c.outside);
    EXPECT_EQ(answered(batch), c.batch_answered);
    EXPECT_TRUE(answered(call_text("echo", Json::array({1})))) << "a small request";
  }
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(5s)));
}

// A reply built in pieces (each result, then its text as it grew) frees all but its last
// piece before it is written; once many small values have left free room in the server's
// arenas, those large pieces come from that room, and were left resident there by replies
// never read, uncounted. They are handed back as the reply is done.
TEST(RpcTransport, APiecemealRepliesFreedPiecesAreHandedBack) {
  if (!resident_is_measured()) GTEST_SKIP() << "resident size is not measured under instrumentation";
  ServerConfig cfg;
  cfg.memory_ceiling = 1024 * MiB;  // nothing is shed: what is held stays
  // Each lane builds a reply before it is charged: with fewer lanes that part stays well
  // inside the margin, which the pieces kept after they were freed overrun.
  cfg.lanes = 4;
  // Its clients never read: the least-rate rule is not what this case checks, and on a
  // loaded machine a window can end before every reply is held.
  cfg.rate_window = std::chrono::minutes(10);
  auto server = start(cfg);
  const uint16_t port = server->port();
  // Room in every server thread's arena: trees of many small values, answered and freed.
  {
    Json many = Json::array();
    for (int i = 0; i < 200'000; ++i) many.push_back(Json{{"a", 1}});
    const std::string request = post(call_text("echo", Json::array({many})));
    std::vector<std::thread> fillers;
    for (int i = 0; i < 8; ++i)
      fillers.emplace_back([&] {
        Raw c(port);
        c.send(request);
        (void)c.read_answer(vyn_testing::under_load(30s));
      });
    for (auto& f : fillers) f.join();
  }
  ASSERT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(5s)));
  std::this_thread::sleep_for(200ms);
  constexpr int CLIENTS = 12;
  constexpr size_t PIECE = 3 * MiB;
  Json batch = Json::array();
  for (int i = 0; i < 3; ++i)
    batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "bytes"}, {"params", Json::array({PIECE})}});
  const std::string request = post(batch.dump());
  Peaks peaks(*server);
  std::vector<std::unique_ptr<Raw>> never_read;
  for (int i = 0; i < CLIENTS; ++i) {
    never_read.push_back(std::make_unique<Raw>(port, "127.0.0.1", 4096));
    never_read.back()->send(request);
  }
  ASSERT_TRUE(wait_until([&] { return server->held_bytes() >= CLIENTS * 3 * PIECE; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes held";
  peaks.finish();
  // Once every reply is held, what the process keeps resident beyond them is within the margin
  // while they wait unread; freed pieces left in the arenas were ~70 MiB past it. Measured then,
  // not at the peak: each lane may be building a reply it has not charged yet.
  const size_t rss = resident_bytes(), held = server->held_bytes();
  const size_t growth = rss > peaks.base() ? rss - peaks.base() : 0;
  EXPECT_LT(growth, held + 48 * MiB) << "resident growth " << growth / MiB << " MiB, held " << held / MiB
                                     << " MiB (peak growth " << peaks.growth() / MiB << " MiB)";
}

// While the server's threads are busy, a newcomer queued behind many connections is taken
// with them, not one a turn of the threads each: a control request behind 300 connections
// whose calls keep every thread busy in short steps is answered long before they are. (Taken
// one a turn, it waited for most of their work: 2.6 s of about 3.)
TEST(RpcTransport, ANewcomerQueuedBehindManyIsTakenWithThem) {
  MethodTable tbl = table();
  EXPECT_TRUE(tbl.add("busy", [](const Json& p) -> asio::awaitable<MethodResult> {
    const auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < p.at(0).get<int>(); ++i) {
      const auto until = std::chrono::steady_clock::now() + 500us;
      while (std::chrono::steady_clock::now() < until) {
      }
      co_await asio::post(ex, asio::use_awaitable);
    }
    co_return Json(1);
  }));
  ServerConfig cfg;
  cfg.max_connections = 2048;
  cfg.max_connections_per_address = 1024;
  auto server = BackgroundServer::start(cfg, tbl, Routes{}, 4);
  ASSERT_TRUE(server) << server.error().message;
  const uint16_t port = (*server)->port();
  const std::string busy = post(call_text("busy", Json::array({80})));
  std::vector<std::unique_ptr<Raw>> ahead;
  for (int i = 0; i < 300; ++i) {
    ahead.push_back(std::make_unique<Raw>(port));
    ahead.back()->send(busy);
  }
  Raw control(port, "127.0.0.2");
  const auto t0 = std::chrono::steady_clock::now();
  control.send(post(call_text("echo", Json::array({1}))));
  const std::string answer = control.read_answer(vyn_testing::under_load(30s));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  // Weighed against the work ahead of it, which a loaded machine stretches as much.
  for (auto& a : ahead) EXPECT_TRUE(a->read_answer(vyn_testing::under_load(60s)).starts_with("HTTP/1.1 200"));
  const auto all = std::chrono::steady_clock::now() - t0;
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(took, all / 4) << ms(took) << " ms to answer the control, " << ms(all) << " ms to answer everyone";
}

// A role starts its server on the strand it runs on: the server's connections are still
// served in parallel on the threads under it. Two calls from two connections each wait for
// the other to be running at the same time; on one strand neither ever sees the other.
TEST(RpcTransport, AServerStartedOnAStrandServesItsConnectionsInParallel) {
  struct Case {
    const char* name;
    std::function<asio::any_io_executor(asio::io_context&)> executor;
  };
  const Case cases[] = {
      {"a strand of the pool's type-erased executor",
       [](asio::io_context& io) { return asio::any_io_executor(asio::make_strand(asio::any_io_executor(io.get_executor()))); }},
      {"a strand of the io_context", [](asio::io_context& io) { return asio::any_io_executor(asio::make_strand(io)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inside = std::make_shared<std::atomic<int>>(0);
    MethodTable tbl;
    const auto wait = vyn_testing::under_load(3s);
    ASSERT_TRUE(tbl.add_sync("meet", [inside, wait](const Json&) -> MethodResult {
      ++*inside;
      const auto until = std::chrono::steady_clock::now() + wait;
      bool met = false;
      while (!(met = inside->load() >= 2) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      // The other may still be looking.
      if (met) std::this_thread::sleep_for(50ms);
      --*inside;
      return met;
    }));
    asio::io_context io(4);
    auto guard = asio::make_work_guard(io);
    auto server = Server::start(c.executor(io), ServerConfig{}, std::move(tbl));
    ASSERT_TRUE(server) << server.error().message;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
    const uint16_t port = (*server)->local_endpoint().port();
    std::array<std::string, 2> answers;
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
      clients.emplace_back([&, i] {
        Raw raw(port, i == 0 ? "127.0.0.1" : "127.0.0.2");
        raw.send(post(call_text("meet", Json::array())));
        answers[i] = raw.read_answer(vyn_testing::under_load(20s));
      });
    for (auto& t : clients) t.join();
    for (const auto& a : answers) EXPECT_NE(a.find("\"result\":true"), std::string::npos) << a.substr(0, 300);
    (*server)->stop();
    server->reset();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
}

// A parsed header holds far more than its bytes: an empty field is 4 bytes sent and some 80
// held, for as long as the request is under way. 300 connections, each a header of empty
// fields within the header limit and a body declared and never sent, stay within the
// ceiling: the fields are bounded in number and counted. (Uncounted, they held 1.3 MB a
// connection.)
TEST(RpcTransport, ParsedHeaderFieldsAreBoundedAndCounted) {
  const ServerConfig cfg = small_server();
  auto server = start(cfg);
  const uint16_t port = server->port();
  Peaks peaks(*server);
  std::string fields;
  while (fields.size() + 4 < cfg.header_limit - 512) fields += "a:\r\n";
  const std::string head = header(fields + "Content-Length: 1000\r\n");
  // One such header refused alone: the server may parse all of them before the control's, and
  // a load (or an instrumented build) stretches that work as much as the control.
  const auto t0 = std::chrono::steady_clock::now();
  {
    Raw one(port);
    one.send(head);
    EXPECT_TRUE(one.read_answer(vyn_testing::under_load(5s)).starts_with("HTTP/1.1 431"));
  }
  const auto alone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::vector<std::unique_ptr<Raw>> attackers;
  for (int i = 0; i < 300; ++i) {
    attackers.push_back(std::make_unique<Raw>(port));
    attackers.back()->send(head);
  }
  std::this_thread::sleep_for(300ms);
  expect_control_answered(port, 8, 300 * alone);
  peaks.finish();
  const std::string answer = attackers.front()->read_answer(vyn_testing::under_load(5s));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 200);
  // A header within the bound is in the account while its body is awaited.
  Raw within(port);
  within.send(header("a:\r\nb:\r\nc:\r\nContent-Length: 1000\r\n"));
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() >= 3 * 80; }, vyn_testing::under_load(5s)))
      << server->held_bytes() << " bytes held";
  if (resident_is_measured())
    EXPECT_LT(peaks.growth(), cfg.memory_ceiling + MARGIN) << peaks.growth() / MiB << " MiB";
}

// Connections refused at their address's bound are answered and drained before they close,
// many at once: each holds next to nothing meanwhile. (Each held a drain buffer of 64 KiB of
// its own, uncounted, for up to its drain's second.)
TEST(RpcTransport, RefusedConnectionsHoldNextToNothingWhileDrained) {
  ServerConfig cfg = small_server();
  cfg.max_connections_per_address = 4;
  cfg.over_limit_status = 503;
  auto server = start(cfg);
  const uint16_t port = server->port();
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Raw>(port));
  ASSERT_TRUE(wait_until([&] { return server->open_connections() == 4; }, vyn_testing::under_load(5s)))
      << server->open_connections() << " open";
  Peaks peaks(*server);
  // Each sends a little and keeps its end open: its drain lasts its whole second.
  std::vector<std::unique_ptr<Raw>> refused;
  for (int i = 0; i < 2000; ++i) {
    refused.push_back(std::make_unique<Raw>(port));
    refused.back()->send("GET / HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(300ms);
  expect_control_answered(port);
  peaks.finish();
  const std::string answer = refused.front()->read_answer(vyn_testing::under_load(5s));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer.substr(0, 200);
  if (resident_is_measured()) EXPECT_LT(peaks.growth(), 48 * MiB) << peaks.growth() / MiB << " MiB";
}

// A WebSocket request in flight holds what its reply has been built to, not the reply bound:
// one session's slow call leaves the server's reply budget to the others. (Each reserved
// twice the reply bound, 20 MiB of 32: every other session's request was "busy".)
TEST(RpcTransport, AWebSocketCallInFlightLeavesOthersTheReplyBudget) {
  MethodTable tbl = table();
  EXPECT_TRUE(tbl.add("slow", [](const Json&) -> asio::awaitable<MethodResult> {
    asio::steady_timer t(co_await asio::this_coro::executor, 3s);
    co_await t.async_wait(asio::use_awaitable);
    co_return Json(1);
  }));
  Routes routes;
  ASSERT_TRUE(routes.add_websocket_rpc("/ws"));
  auto server = BackgroundServer::start(ServerConfig{}, std::move(tbl), std::move(routes), 4);
  ASSERT_TRUE(server) << server.error().message;
  const uint16_t port = (*server)->port();
  const auto send = [](Raw& raw, const std::string& text) { return raw.send(ws_frame_header(text.size()) + text); };
  Raw a(port), b(port, "127.0.0.2");
  ASSERT_TRUE(ws_handshake(a));
  ASSERT_TRUE(ws_handshake(b));
  send(a, call_text("slow", Json::array()));
  std::this_thread::sleep_for(200ms);
  send(b, call_text("echo", Json::array({7})));
  const auto reply = read_ws_frame(b, vyn_testing::under_load(5s));
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\"result\":[7]"), std::string::npos) << *reply;
  const auto slow = read_ws_frame(a, vyn_testing::under_load(10s));
  ASSERT_TRUE(slow);
  EXPECT_NE(slow->find("\"result\":1"), std::string::npos) << *slow;
}

// A client that repeats what the server warns of is logged once a second, not once a time:
// 300 refused connections from one address make a line or two, the rest counted in the next.
TEST(RpcTransport, RepeatedWarningsOfOneClientAreHeldBack) {
  std::ostringstream lines;
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  spdlog::set_default_logger(logger);
  {
    ServerConfig cfg = small_server();
    cfg.max_connections_per_address = 1;
    auto server = start(cfg);
    const uint16_t port = server->port();
    Raw held(port);
    ASSERT_TRUE(wait_until([&] { return server->open_connections() == 1; }, vyn_testing::under_load(5s)));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
      Raw refused(port);
      refused.closed_within(vyn_testing::under_load(5s));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    spdlog::default_logger()->flush();
    const std::string text = lines.str();
    size_t logged = 0;
    for (size_t at = text.find("refused"); at != std::string::npos; at = text.find("refused", at + 1)) ++logged;
    EXPECT_LE(logged, static_cast<size_t>(seconds) + 2) << text.substr(0, 2000);
    EXPECT_GE(logged, 1u);
  }
  spdlog::set_default_logger(previous);
}

// WebSocket sessions are bounded per address as connections are: one address's upgrades past
// its share get 503 while another's are taken. (One address held all 64 sessions.)
TEST(RpcTransport, WebSocketSessionsAreBoundedPerAddress) {
  ServerConfig cfg = small_server();
  cfg.ws_max_sessions = 8;
  cfg.ws_max_sessions_per_address = 2;
  auto server = start(cfg);
  const uint16_t port = server->port();
  std::vector<std::unique_ptr<Raw>> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(std::make_unique<Raw>(port, "127.0.0.3"));
  EXPECT_TRUE(ws_handshake(*mine[0]));
  EXPECT_TRUE(ws_handshake(*mine[1]));
  EXPECT_FALSE(ws_handshake(*mine[2])) << "a third session of one address";
  Raw other(port, "127.0.0.2");
  EXPECT_TRUE(ws_handshake(other)) << "another address's session";
}

// When every slot is taken, one held by a slow or idle client goes to a newcomer from another
// address whatever it is doing: idle WebSocket sessions, and requests whose header or body
// trickle in (engaged, they were never given up: the control was refused).
TEST(RpcTransport, ASlowOrIdleConnectionGivesItsSlotToANewcomer) {
  constexpr size_t SLOTS = 8;
  for (const char* row : {"idle sessions", "trickled bodies", "trickled headers"}) {
    SCOPED_TRACE(row);
    const std::string kind = row;
    ServerConfig cfg = small_server();
    cfg.max_connections = SLOTS;
    cfg.max_connections_per_address = SLOTS;
    cfg.ws_max_sessions = SLOTS - 1;  // the control's upgrade finds the sessions full, not the connections
    cfg.ws_max_sessions_per_address = SLOTS;
    cfg.slot_yield_after = 300ms;
    auto server = start(cfg);
    const uint16_t port = server->port();
    std::vector<std::unique_ptr<Raw>> held;
    std::atomic<bool> stop{false};
    std::thread trickle;
    const size_t count = kind == "idle sessions" ? SLOTS - 1 : SLOTS;
    for (size_t i = 0; i < count; ++i) {
      held.push_back(std::make_unique<Raw>(port, "127.0.0.3"));
      if (kind == "idle sessions") ASSERT_TRUE(ws_handshake(*held.back()));
      else if (kind == "trickled bodies") held.back()->send(header("Content-Length: 100000\r\n") + "[");
      else held.back()->send("POST / HTTP/1.1\r\nHost: x\r\n");
    }
    if (kind != "idle sessions")
      trickle = std::thread([&] {
        while (!stop) {
          for (auto& h : held) h->send(kind == "trickled bodies" ? " " : "X-a: b\r\n", 100ms);
          std::this_thread::sleep_for(100ms);
        }
      });
    ASSERT_TRUE(wait_until([&] { return server->open_connections() == count; }, vyn_testing::under_load(5s)));
    std::this_thread::sleep_for(500ms);
    if (kind == "idle sessions") {
      Raw newcomer(port, "127.0.0.2");
      EXPECT_TRUE(ws_handshake(newcomer)) << "the sessions were full of idle ones";
      EXPECT_TRUE(wait_until([&] { return server->open_connections() == count; }, vyn_testing::under_load(5s)))
          << server->open_connections() << " open";
    } else {
      expect_control_answered(port);
    }
    stop = true;
    if (trickle.joinable()) trickle.join();
  }
}

// A client that sends its batch and closes its sending side (as `curl -T` or a shell's
// redirect does) is answered: the end of its stream is not its leaving.
TEST(RpcTransport, ABatchFromAClientThatHalfClosesIsAnswered) {
  auto server = start(small_server());
  // HTTP/1.0 has no interim answer to read past: its client was left unanswered.
  for (const std::string version : {"1.1", "1.0"}) {
    SCOPED_TRACE("HTTP/" + version);
    Raw client(server->port(), "127.0.0.2");
    Json batch = Json::array();
    for (int i = 0; i < 3; ++i) batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "echo"}, {"params", Json::array({i})}});
    std::string request = post(batch.dump());
    request.replace(request.find("HTTP/1.1"), 8, "HTTP/" + version);
    client.send(request);
    client.half_close();
    std::string answer = client.read_answer(vyn_testing::under_load(5s));
    // An interim answer may come first.
    while (answer.starts_with("HTTP/1.1 100")) answer = answer.substr(answer.find("\r\n\r\n") + 4) + client.read_answer(vyn_testing::under_load(5s));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200")) << answer.substr(0, 300);
    const Json reply = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(reply.is_array()) << answer.substr(0, 300);
    EXPECT_EQ(reply.size(), 3u) << reply.dump();
  }
}

namespace {

// A masked client frame with the given first byte (FIN and opcode), its key zero.
std::string ws_raw_frame(uint8_t first, std::string_view payload) {
  std::string f = ws_frame_header(payload.size());
  f[0] = static_cast<char>(first);
  return f + std::string(payload);
}

// Loopback addresses for rows of many clients: 127.<group>.<i / 250>.<i % 250 + 1>.
std::string address_in(int group, size_t i) { return fmt::format("127.{}.{}.{}", group, i / 250, i % 250 + 1); }

// A client that calls back to back on one connection, the next call always sent before the
// answer to the one before is read, reconnecting when it is cut, until `stop`.
void call_back_to_back(uint16_t port, const std::string& from, const std::string& call, const std::atomic<bool>& stop) {
  while (!stop) {
    Raw raw(port, from.c_str());
    if (!raw.ok() || raw.send(call + call, 1s) != 2 * call.size()) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    while (!stop) {
      if (!raw.read_answer(2s).starts_with("HTTP/1.1 200")) break;
      if (raw.send(call, 1s) != call.size()) break;
    }
  }
}

// An echo call whose body carries `padding` bytes.
std::string padded_call(size_t padding) {
  return post(call_text("echo", Json::array({std::string(padding, 'p')})));
}

}  // namespace

// Sessions from many addresses, each sending the frames of a message that never ends, hold
// no slot against a newcomer: a session yields by whole messages, not by frames. Quiet
// sessions (a feed's subscribers send nothing) are what the server serves and keep theirs.
// (Frames kept every attacker's session busy: the quiet ones were cut for newcomers, then
// every upgrade was refused.)
TEST(RpcTransport, FramesOfAMessageThatNeverEndsHoldNoSession) {
  constexpr size_t SESSIONS = 32, PER_ADDRESS = 4, QUIET = 4, NEWCOMERS = 8;
  ServerConfig cfg = small_server();
  cfg.ws_max_sessions = SESSIONS;
  cfg.ws_max_sessions_per_address = PER_ADDRESS;
  cfg.slot_yield_after = 300ms;
  auto server = start(cfg);
  const uint16_t port = server->port();
  std::vector<std::unique_ptr<Raw>> quiet, attackers, newcomers;
  for (size_t i = 0; i < QUIET; ++i) {
    quiet.push_back(std::make_unique<Raw>(port, address_in(1, i).c_str()));
    ASSERT_TRUE(ws_handshake(*quiet.back()));
  }
  for (size_t i = 0; i < SESSIONS - QUIET; ++i) {
    attackers.push_back(std::make_unique<Raw>(port, address_in(2, i / PER_ADDRESS).c_str()));
    ASSERT_TRUE(ws_handshake(*attackers.back()));
    attackers.back()->send(ws_raw_frame(0x01, "["));
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& a : attackers) a->send(ws_raw_frame(0x00, " "), 50ms);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Past the yield time the attackers have brought no message.
  std::this_thread::sleep_for(cfg.slot_yield_after + 200ms);
  size_t upgraded = 0;
  for (size_t i = 0; i < NEWCOMERS; ++i) {
    newcomers.push_back(std::make_unique<Raw>(port, address_in(3, i).c_str()));
    upgraded += ws_handshake(*newcomers.back());
  }
  EXPECT_EQ(upgraded, NEWCOMERS) << "upgrades of newcomers refused";
  size_t served = 0;
  for (size_t i = 0; i < QUIET; ++i) {
    const std::string call = call_text("echo", Json::array({static_cast<int>(i)}));
    quiet[i]->send(ws_raw_frame(0x81, call));
    const auto frame = read_ws_frame(*quiet[i], vyn_testing::under_load(5s));
    served += frame && frame->find("\"result\"") != std::string::npos;
  }
  EXPECT_EQ(served, QUIET) << "quiet sessions cut";
  stop = true;
  trickle.join();
}

// Addresses of one session each, more than a full server's sessions, silent or making a
// small call every third of the yield time (reconnecting when cut): the subscribers the
// server has answered keep their sessions, and newcomers, from addresses of their own and
// from a subscriber's, are taken and kept, whether they wait or call at once. (Small
// complete calls counted as quiet and a subscriber's listening as the least use: every
// subscriber was cut; a newcomer from a subscriber's address found no address holding more
// than its own and was refused. A newcomer's first call a moment after its opening counted
// as the most calls a second, and the next session to come took its place.)
TEST(RpcTransport, ManyAddressesOfOneSessionEachLeaveSubscribersAndNewcomersTheirs) {
  constexpr size_t SUBSCRIBERS = 2, THREADS = 8;
  constexpr auto YIELD = 600ms, EVERY = YIELD / 3;
  const std::string call = ws_raw_frame(0x81, call_text("echo", Json::array({1})));
  const auto answered = [&](Raw& raw) {
    if (raw.send(call, 2s) != call.size()) return false;
    const auto frame = read_ws_frame(raw, vyn_testing::under_load(5s));
    return frame && frame->find("\"result\"") != std::string::npos;
  };
  for (const size_t addresses : {size_t(16), size_t(64), size_t(256)}) {
    for (const bool chatty : {false, true}) {
      SCOPED_TRACE(fmt::format("{} addresses, {}", addresses, chatty ? "calling" : "silent"));
      ServerConfig cfg = small_server();
      cfg.ws_max_sessions = std::min<size_t>(addresses, 64);
      cfg.ws_max_sessions_per_address = 16;
      cfg.slot_yield_after = YIELD;
      auto server = start(cfg);
      const uint16_t port = server->port();
      // Subscribers, each answered once, then listening past the yield time.
      std::vector<std::unique_ptr<Raw>> subscribers;
      for (size_t i = 0; i < SUBSCRIBERS; ++i) {
        subscribers.push_back(std::make_unique<Raw>(port, fmt::format("127.0.0.{}", i + 2).c_str()));
        ASSERT_TRUE(ws_handshake(*subscribers.back()));
        ASSERT_TRUE(answered(*subscribers.back()));
      }
      std::this_thread::sleep_for(YIELD + 200ms);
      std::atomic<bool> stop{false};
      std::atomic<size_t> started{0};
      std::vector<std::thread> attackers;
      for (size_t t = 0; t < THREADS; ++t)
        attackers.emplace_back([&, t] {
          std::vector<std::unique_ptr<Raw>> mine;
          std::vector<std::string> from;
          for (size_t i = t; i < addresses; i += THREADS) from.push_back(address_in(2, i));
          mine.resize(from.size());
          bool first = true;
          while (!stop) {
            for (size_t i = 0; i < mine.size() && !stop; ++i) {
              auto& raw = mine[i];
              if (raw && chatty) {
                (void)raw->read_all(0ms, 1 << 16);
                if (raw->send(call, 100ms) != call.size()) raw.reset();
              }
              if (!raw && (first || chatty)) {
                raw = std::make_unique<Raw>(port, from[i].c_str());
                if (!ws_handshake(*raw)) raw.reset();
              }
            }
            if (first) ++started;
            first = false;
            std::this_thread::sleep_for(EVERY);
          }
        });
      ASSERT_TRUE(wait_until([&] { return started == THREADS; }, vyn_testing::under_load(60s)));
      std::this_thread::sleep_for(2 * EVERY);
      // Newcomers from addresses of their own, and, where a sixteenth of the sessions is
      // more than the subscriber's address then holds, from a subscriber's: one that calls at
      // once, one that makes three calls at once, one that waits. Each that calls is followed
      // by others, and by strangers from addresses of their own, while its calls are the
      // newest the server has had.
      struct Newcomer {
        std::unique_ptr<Raw> raw;
        size_t calls;
      };
      std::vector<Newcomer> newcomers;
      size_t upgraded = 0, heard = 0;
      const auto arrive = [&](const std::string& from, size_t calls) {
        newcomers.push_back({std::make_unique<Raw>(port, from.c_str()), calls});
        Raw& raw = *newcomers.back().raw;
        if (!ws_handshake(raw)) return;
        ++upgraded;
        size_t answers = 0;
        for (size_t c = 0; c < calls; ++c) raw.send(call, 2s);
        for (size_t c = 0; c < calls; ++c) {
          const auto frame = read_ws_frame(raw, vyn_testing::under_load(5s));
          answers += frame && frame->find("\"result\"") != std::string::npos;
        }
        heard += calls > 0 && answers == calls;
      };
      for (size_t i = 0; i < 3; ++i) arrive(address_in(3, i), i == 2 ? 0 : 2 * i + 1);
      if (*cfg.ws_max_sessions / 16 > 2)
        for (size_t i = 0; i < 3; ++i) arrive(fmt::format("127.0.0.{}", i % 2 + 2), i == 2 ? 0 : 2 * i + 1);
      const size_t speaking = newcomers.size() / 3 * 2;
      EXPECT_EQ(upgraded, newcomers.size()) << "newcomers' upgrades refused";
      EXPECT_EQ(heard, speaking) << "newcomers' calls unanswered";
      std::vector<std::unique_ptr<Raw>> late;
      for (size_t i = 0; i < 4; ++i) {
        late.push_back(std::make_unique<Raw>(port, address_in(4, i).c_str()));
        (void)ws_handshake(*late.back());
      }
      // The strangers go on meanwhile.
      std::this_thread::sleep_for(2s);
      size_t kept = 0;
      std::string cut;
      for (auto& s : subscribers) kept += answered(*s);
      for (size_t i = 0; i < newcomers.size(); ++i)
        if (!answered(*newcomers[i].raw)) cut += fmt::format(" {} ({} calls)", i, newcomers[i].calls);
      EXPECT_EQ(kept, SUBSCRIBERS) << "subscribers cut";
      EXPECT_EQ(cut, "") << "newcomers cut:" << cut;
      stop = true;
      for (auto& t : attackers) t.join();
    }
  }
}

// Sixteen addresses, each at its share of the slots with calls back to back that are never
// slow, leave a newcomer from another address a slot: one of theirs is given up wherever it
// is in its request. (Each always had a request under way and none was given up: every
// newcomer was refused.)
TEST(RpcTransport, CallsBackToBackFromSixteenAddressesLeaveNewcomersASlot) {
  constexpr size_t SLOTS = 64, ADDRESSES = 16, CONTROLS = 8;
  ServerConfig cfg = small_server();
  cfg.max_connections = SLOTS;
  cfg.max_connections_per_address = SLOTS / ADDRESSES;
  auto server = start(cfg);
  const uint16_t port = server->port();
  std::atomic<bool> stop{false};
  const std::string call = padded_call(4096);
  std::vector<std::thread> attackers;
  for (size_t i = 0; i < SLOTS; ++i)
    attackers.emplace_back([&, from = address_in(2, i % ADDRESSES)] { call_back_to_back(port, from, call, stop); });
  EXPECT_TRUE(wait_until([&] { return server->open_connections() == SLOTS; }, vyn_testing::under_load(10s)))
      << server->open_connections() << " open";
  for (size_t i = 0; i < CONTROLS; ++i) expect_control_answered(port, 8, 0ms, address_in(3, i).c_str());
  stop = true;
  for (auto& t : attackers) t.join();
}

// Four strangers' addresses call back to back until every slot is open and newcomers are
// answered; then how many of `known` (each answered `first` before) answer `again`.
size_t kept_against_strangers(const BackgroundServer& server, size_t slots, const std::string& first,
                              const std::string& again, size_t count) {
  constexpr size_t STRANGERS = 4, PER_STRANGER = 6;
  const uint16_t port = server.port();
  std::vector<std::unique_ptr<Raw>> known;
  for (size_t i = 0; i < count; ++i) {
    known.push_back(std::make_unique<Raw>(port, "127.0.0.9"));
    known.back()->send(first);
    EXPECT_TRUE(known.back()->read_answer(vyn_testing::under_load(5s)).starts_with("HTTP/1.1 200"));
  }
  std::atomic<bool> stop{false};
  const std::string call = padded_call(64);
  std::vector<std::thread> strangers;
  for (size_t i = 0; i < STRANGERS * PER_STRANGER; ++i)
    strangers.emplace_back([&, from = address_in(2, i % STRANGERS)] { call_back_to_back(port, from, call, stop); });
  EXPECT_TRUE(wait_until([&] { return server.open_connections() == slots; }, vyn_testing::under_load(10s)))
      << server.open_connections() << " open";
  for (size_t i = 0; i < 4; ++i) expect_control_answered(port, 8, 0ms, address_in(3, i).c_str());
  size_t kept = 0;
  for (auto& k : known) {
    k->send(again);
    kept += k->read_answer(vyn_testing::under_load(5s)).starts_with("HTTP/1.1 200");
  }
  stop = true;
  for (auto& t : strangers) t.join();
  return kept;
}

// A caller the server knows (a token it accepted on the connection) keeps its slot against
// strangers, though its address holds the most and its connections are the least used.
TEST(RpcTransport, KnownCallersKeepTheirSlots) {
  constexpr size_t SLOTS = 32, KNOWN = 8;
  ServerConfig cfg = small_server();
  cfg.max_connections = SLOTS;
  cfg.max_connections_per_address = KNOWN;
  cfg.authorize = bearer_auth([](std::string_view token) { return token == "k"; }, true);
  auto server = start(cfg);
  const std::string body = call_text("echo", Json::array({1}));
  const std::string known_call = header("Authorization: Bearer k\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") + body;
  EXPECT_EQ(kept_against_strangers(*server, SLOTS, known_call, known_call, KNOWN), KNOWN) << "known callers' connections cut";
}

// A caller a method vouched for (a worker's signed request from a key the edge trusts) keeps
// its slot against strangers as a token's caller does; one whose calls vouched for nothing is
// what the strangers take first (it holds the most and uses its slots least). Alone and as a
// batch's call.
TEST(RpcTransport, CallersAMethodVouchedForKeepTheirSlots) {
  constexpr size_t SLOTS = 32, KNOWN = 8;
  struct Case {
    const char* name;
    std::string body;
    bool kept;
  };
  const std::string vouch = call_text("vouch", Json::array());
  const std::vector<Case> cases{
      {"a call that vouches", vouch, true},
      {"a batch's call that vouches", "[" + call_text("echo", Json::array({1})) + "," + vouch + "]", true},
      {"a call that vouches for nothing", call_text("echo", Json::array({1})), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig cfg = small_server();
    cfg.max_connections = SLOTS;
    cfg.max_connections_per_address = KNOWN;
    auto server = start(cfg);
    const size_t kept = kept_against_strangers(*server, SLOTS, post(c.body), post(call_text("echo", Json::array({1}))), KNOWN);
    if (c.kept)
      EXPECT_EQ(kept, KNOWN) << "vouched-for callers' connections cut";
    else
      EXPECT_LT(kept, KNOWN) << "the strangers took no slot of the address holding the most";
  }
}

// The same over the WebSocket route: sessions whose call vouched keep them though their
// address holds the most; a newcomer takes another address's.
TEST(RpcTransport, SessionsAMethodVouchedForKeepThem) {
  constexpr size_t SESSIONS = 8, KNOWN = 6, NEWCOMERS = 2;
  for (const bool vouched : {true, false}) {
    SCOPED_TRACE(vouched ? "vouched" : "not vouched");
    ServerConfig cfg = small_server();
    cfg.ws_max_sessions = SESSIONS;
    cfg.ws_max_sessions_per_address = SESSIONS;
    auto server = start(cfg);
    const uint16_t port = server->port();
    const std::string first = ws_raw_frame(0x81, call_text(vouched ? "vouch" : "echo", Json::array()));
    const std::string again = ws_raw_frame(0x81, call_text("echo", Json::array({1})));
    std::vector<std::unique_ptr<Raw>> known, others, newcomers;
    for (size_t i = 0; i < KNOWN; ++i) {
      known.push_back(std::make_unique<Raw>(port, "127.0.0.9"));
      ASSERT_TRUE(ws_handshake(*known.back()));
      known.back()->send(first);
      ASSERT_TRUE(read_ws_frame(*known.back(), vyn_testing::under_load(5s)));
    }
    for (size_t i = 0; i < SESSIONS - KNOWN; ++i) {
      others.push_back(std::make_unique<Raw>(port, address_in(2, 0).c_str()));
      ASSERT_TRUE(ws_handshake(*others.back()));
    }
    for (size_t i = 0; i < NEWCOMERS; ++i) {
      newcomers.push_back(std::make_unique<Raw>(port, address_in(3, i).c_str()));
      EXPECT_TRUE(ws_handshake(*newcomers.back())) << "a newcomer's upgrade refused";
    }
    size_t kept = 0;
    for (auto& k : known) {
      k->send(again);
      const auto frame = read_ws_frame(*k, vyn_testing::under_load(2s));
      kept += frame && frame->find("\"result\"") != std::string::npos;
    }
    if (vouched)
      EXPECT_EQ(kept, KNOWN) << "vouched-for sessions cut";
    else
      EXPECT_EQ(kept, KNOWN - NEWCOMERS) << "the address holding the most kept its sessions";
  }
}

// A call outside a server's connection, and the second take of one call, have no context.
TEST(RpcTransport, ACallContextIsTheStartedCallsOnce) {
  MethodTable t;
  ASSERT_TRUE(t.add("takes", [](const Json&) -> asio::awaitable<MethodResult> {
    const auto first = take_call_context();
    const auto second = take_call_context();
    co_return Json::array({first != nullptr, second != nullptr});
  }));
  asio::io_context io;
  std::optional<std::string> reply;
  const std::string body = call_text("takes", Json::array());
  asio::co_spawn(io, dispatch(t, body),
                 [&](std::exception_ptr, std::optional<std::string> r) { reply = std::move(r); });
  io.run();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(*reply)["result"], Json::array({false, false})) << *reply;
}

// WebSocket sessions hold what their buffers reserve, in the account: Beast's stream and the
// session, and the buffer a message is read into from the moment it is reserved (a frame that
// declares its length reserves it before the bytes come). A thousand sessions from many
// addresses, quiet after a message or part-way through one, are counted at what the server
// grew by, and keep it within its ceiling and a margin.
TEST(RpcTransport, WebSocketSessionsHoldWhatTheirBuffersReserve) {
  constexpr size_t SESSIONS = 1000, PER_ADDRESS = 16;
  struct Case {
    const char* name;
    std::string sent;
  };
  const std::string message = call_text("echo", Json::array({std::string(16 * 1024, 'e')}));
  std::string under_way = ws_frame_header(64 * 1024);
  under_way += std::string(1024, ' ');
  const std::vector<Case> cases{
      {"quiet after a message", ws_raw_frame(0x81, message)},
      {"part-way through a message", under_way},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig cfg = small_server();
    cfg.max_connections = SESSIONS + 64;
    cfg.ws_max_sessions = SESSIONS;
    cfg.ws_max_sessions_per_address = PER_ADDRESS;
    cfg.max_connections_per_address = PER_ADDRESS;
    auto server = start(cfg);
    const uint16_t port = server->port();
    const size_t before = resident_bytes();
    const size_t held_before = server->held_bytes();
    std::vector<std::unique_ptr<Raw>> sessions;
    for (size_t i = 0; i < SESSIONS; ++i) {
      sessions.push_back(std::make_unique<Raw>(port, address_in(2, i / PER_ADDRESS).c_str()));
      ASSERT_TRUE(ws_handshake(*sessions.back())) << i;
      sessions.back()->send(c.sent);
    }
    // Each message answered (or part-way in), the sessions sit.
    for (auto& s : sessions)
      if (c.sent == cases[0].sent) ASSERT_TRUE(read_ws_frame(*s, vyn_testing::under_load(10s)));
    ASSERT_TRUE(wait_until([&] { return server->held_bytes() - held_before >= SESSIONS * 4096; }, vyn_testing::under_load(5s)))
        << server->held_bytes() - held_before << " held";
    std::this_thread::sleep_for(100ms);
    const size_t grown = resident_bytes() - std::min(before, resident_bytes());
    const size_t held = server->held_bytes() - held_before;
    fmt::print("{}: held {} KiB a session, grown {} KiB a session\n", c.name, held / SESSIONS / 1024.0, grown / SESSIONS / 1024.0);
    if (resident_is_measured()) {
      EXPECT_GE(held, grown * 3 / 4) << "held " << held / 1024 << " KiB, grown " << grown / 1024 << " KiB";
      EXPECT_LT(grown, cfg.memory_ceiling + MARGIN) << grown / MiB << " MiB";
    }
    sessions.clear();
    EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
        << server->held_bytes() << " bytes still held";
  }
}

size_t virtual_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A body declared large and sent in part reserves no more than it brought: 64 connections each
// declaring 8 MiB and sending 64 KiB map a few MiB, not the 512 MiB declared. (Beast reserved each declared length as its first bytes
// came, outside the account.)
TEST(RpcTransport, ADeclaredBodyReservesWhatItBrought) {
  // An instrumented allocator maps its own way: the address space says nothing of a body's.
  if (!resident_is_measured()) GTEST_SKIP() << "mapped size is not measured under instrumentation";
  constexpr size_t CONNECTIONS = 64, DECLARED = 8 * MiB, SENT = 64 * 1024;
  // Every thread on one arena: a lane's thread that meets a busy arena maps one of its own
  // (64 MiB of address space), which is no body's reservation.
  ::mallopt(M_ARENA_MAX, 1);
  ServerConfig cfg = small_server();
  // The bodies wait half sent: the least-rate rule is not what this case checks, and on a
  // loaded machine one window can end before every connection has sent its part.
  cfg.rate_window = std::chrono::minutes(10);
  auto server = start(cfg);
  const uint16_t port = server->port();
  for (size_t i = 0; i < 2 * cfg.lanes; ++i) expect_control_answered(port);
  const size_t before = virtual_bytes();
  const std::string opening = header("Content-Length: " + std::to_string(DECLARED) + "\r\n") + std::string(SENT, ' ');
  std::vector<std::unique_ptr<Raw>> held;
  for (size_t i = 0; i < CONNECTIONS; ++i) {
    held.push_back(std::make_unique<Raw>(port, address_in(2, i).c_str()));
    ASSERT_EQ(held.back()->send(opening), opening.size());
  }
  ASSERT_TRUE(wait_until([&] { return server->held_bytes() >= CONNECTIONS * SENT; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " held";
  const size_t mapped = virtual_bytes() - std::min(before, virtual_bytes());
  EXPECT_LT(mapped, CONNECTIONS * DECLARED / 4) << mapped / MiB << " MiB mapped for " << CONNECTIONS * SENT / MiB
                                                << " MiB sent, " << server->held_bytes() / MiB << " MiB held";
  // Each finished, it is answered as any body is.
  const std::string rest(DECLARED - SENT, ' ');
  ASSERT_EQ(held.front()->send(rest), rest.size());
  EXPECT_TRUE(held.front()->read_answer(vyn_testing::under_load(10s)).starts_with("HTTP/1.1 200"));
  held.clear();
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes still held";
}

// Idle keep-alive connections hold what their read buffers reserved, in the account, and
// hand back what their requests made: 4,096 of them, after one 64 KiB request each, keep
// the server within its ceiling and a margin. (Each kept a 64 KiB buffer outside the account:
// +256 MiB and more, nothing counted.)
TEST(RpcTransport, IdleConnectionsHoldWhatTheirBuffersReserve) {
  constexpr size_t CONNECTIONS = 4096, ADDRESSES = 16, THREADS = 8;
  ServerConfig cfg = small_server();
  cfg.max_connections = CONNECTIONS + 64;
  cfg.max_connections_per_address = CONNECTIONS / ADDRESSES;
  auto server = start(cfg);
  const uint16_t port = server->port();
  Peaks peaks(*server);
  const std::string call = padded_call(64 * 1024);
  std::vector<std::vector<std::unique_ptr<Raw>>> held(THREADS);
  std::atomic<size_t> answered{0};
  std::vector<std::thread> clients;
  for (size_t t = 0; t < THREADS; ++t)
    clients.emplace_back([&, t] {
      for (size_t i = t; i < CONNECTIONS; i += THREADS) {
        auto raw = std::make_unique<Raw>(port, address_in(2, i % ADDRESSES).c_str());
        raw->send(call);
        answered += raw->read_answer(vyn_testing::under_load(5s)).starts_with("HTTP/1.1 200");
        held[t].push_back(std::move(raw));
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered, CONNECTIONS);
  ASSERT_TRUE(wait_until([&] { return server->open_connections() == CONNECTIONS; }, vyn_testing::under_load(10s)));
  // What they reserve is counted while they idle.
  EXPECT_GE(server->held_bytes(), CONNECTIONS * 1024);
  expect_control_answered(port);
  peaks.finish();
  EXPECT_LE(peaks.held(), cfg.memory_ceiling);
  if (resident_is_measured())
    EXPECT_LT(peaks.growth(), cfg.memory_ceiling + MARGIN) << peaks.growth() / MiB << " MiB";
  held.clear();
  EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
      << server->held_bytes() << " bytes still held";
}

// Connections that declare a body, send part of it and leave hand back what they held as
// they end: round after round of 2,048 such, the server's resident size levels within its
// ceiling and a margin. (Each round left 20 to 40 MiB in the allocator until a large request
// came.)
TEST(RpcTransport, ConnectionsThatLeaveMidBodyLeaveNothingBehind) {
  constexpr size_t CONNECTIONS = 2048, ADDRESSES = 16, THREADS = 8, MAX_ROUNDS = 12;
  ServerConfig cfg = small_server();
  cfg.max_connections = CONNECTIONS + 64;
  cfg.max_connections_per_address = CONNECTIONS / ADDRESSES;
  auto server = start(cfg);
  const uint16_t port = server->port();
  const size_t base = resident_bytes();
  const std::string opening = header("Content-Length: " + std::to_string(MiB) + "\r\n") + std::string(64 * 1024, ' ');
  std::vector<size_t> growth;
  for (size_t round = 0; round < MAX_ROUNDS; ++round) {
    std::vector<std::thread> clients;
    for (size_t t = 0; t < THREADS; ++t)
      clients.emplace_back([&, t] {
        for (size_t i = t; i < CONNECTIONS; i += THREADS) {
          Raw raw(port, address_in(2, i % ADDRESSES).c_str());
          raw.send(opening);
        }
      });
    for (auto& c : clients) c.join();
    ASSERT_TRUE(wait_until([&] { return server->open_connections() == 0; }, vyn_testing::under_load(10s)))
        << server->open_connections() << " still open";
    const size_t now = resident_bytes();
    growth.push_back(now > base ? now - base : 0);
    // Levelled: the last three rounds grew it by less than a round's bodies' tenth.
    if (growth.size() >= 4 && growth.back() <= growth[growth.size() - 4] + CONNECTIONS * 64 * 1024 / 10) break;
  }
  std::string rounds;
  for (const size_t g : growth) rounds += fmt::format(" {}", g / MiB);
  if (resident_is_measured()) {
    EXPECT_LT(growth.back(), cfg.memory_ceiling + MARGIN) << "MiB after each round:" << rounds;
    EXPECT_LT(growth.size(), MAX_ROUNDS) << "still growing, MiB after each round:" << rounds;
  }
}

// Connections are spread over the lanes, and the lanes bound the handlers running at once:
// with more clients than lanes, each call waiting until as many as it can meet are inside,
// the most inside at once is the number of lanes, never more (what calls build before it is
// charged is held by that many at most). A stop then ends the connections of every lane,
// idle ones closed and the one in flight answered.
TEST(RpcTransport, TheLanesBoundTheHandlersAtOnceAndAStopEndsEveryLane) {
  for (const size_t lanes : {size_t(1), size_t(3)}) {
    SCOPED_TRACE(fmt::format("{} lanes", lanes));
    constexpr size_t CLIENTS = 6;
    struct Counts {
      std::atomic<size_t> inside{0}, most{0};
    };
    auto counts = std::make_shared<Counts>();
    MethodTable tbl;
    const auto wait = vyn_testing::under_load(300ms);
    ASSERT_TRUE(tbl.add_sync("meet", [counts, lanes, wait](const Json&) -> MethodResult {
      const size_t now = ++counts->inside;
      size_t seen = counts->most.load();
      while (now > seen && !counts->most.compare_exchange_weak(seen, now)) {
      }
      const auto until = std::chrono::steady_clock::now() + wait;
      while (counts->inside.load() < lanes && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      std::this_thread::sleep_for(20ms);
      --counts->inside;
      return true;
    }));
    ServerConfig cfg;
    cfg.lanes = lanes;
    // More threads than lanes: the lanes, not the threads, are the bound.
    auto started = BackgroundServer::start(cfg, std::move(tbl), 8);
    ASSERT_TRUE(started) << started.error().message;
    auto& server = *started;
    std::vector<std::unique_ptr<Raw>> raws;
    for (size_t i = 0; i < CLIENTS; ++i) {
      raws.push_back(std::make_unique<Raw>(server->port(), address_in(3, i).c_str()));
      ASSERT_TRUE(raws.back()->ok());
    }
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> clients;
      std::array<std::string, CLIENTS> answers;
      for (size_t i = 0; i < CLIENTS; ++i)
        clients.emplace_back([&, i] {
          raws[i]->send(post(call_text("meet", Json::array())));
          answers[i] = raws[i]->read_answer(vyn_testing::under_load(20s));
        });
      for (auto& t : clients) t.join();
      for (const auto& a : answers) EXPECT_NE(a.find("\"result\":true"), std::string::npos) << a.substr(0, 300);
    }
    EXPECT_EQ(counts->most.load(), lanes);
    // Idle connections on every lane, and one more whose call is in flight when the stop comes.
    counts->most = 0;
    Raw busy(server->port(), "127.0.0.1");
    ASSERT_TRUE(busy.ok());
    busy.send(post(call_text("meet", Json::array())));
    ASSERT_TRUE(wait_until([&] { return counts->inside.load() > 0; }, vyn_testing::under_load(10s)));
    server->stop();
    EXPECT_NE(busy.read_answer(vyn_testing::under_load(20s)).find("\"result\":true"), std::string::npos);
    for (auto& raw : raws) EXPECT_TRUE(raw->closed_within(vyn_testing::under_load(10s)));
  }
}


// A connection's time-outs follow what it waits for, on one timer: a keep-alive connection
// idle for several header times is still served (its wait is the idle time), and the next
// request's header, begun and never ended, is cut at the header time, well before the idle one.
TEST(RpcTransport, AKeepAliveConnectionWaitsItsIdleTimeThenHasItsHeaderTime) {
  ServerConfig cfg;
  cfg.header_timeout = 300ms;
  cfg.idle_timeout = vyn_testing::under_load(8s);
  cfg.rate_window = cfg.idle_timeout;
  auto server = start(cfg);
  Raw raw(server->port(), "127.0.0.1");
  ASSERT_TRUE(raw.ok());
  const std::string request = post(call_text("echo", Json::array({1})));
  for (int i = 0; i < 2; ++i) {
    raw.send(request);
    EXPECT_NE(raw.read_answer(vyn_testing::under_load(10s)).find("\"result\":[1]"), std::string::npos) << "request " << i;
    std::this_thread::sleep_for(cfg.header_timeout * 3);
  }
  const auto begun = std::chrono::steady_clock::now();
  raw.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(raw.closed_within(cfg.idle_timeout / 2));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, cfg.header_timeout);
}

// Lines that arrive slowly and never end, each nearly as long as the header limit allows: a
// header, a chunk-size line, a WebSocket frame's payload. What a connection's read buffer may
// grow to is in the server's account before the read that grows it, so the account covers
// every byte the lines brought (a header read to its end grew the buffer uncharged: 4 KiB of
// 64 charged a connection), the server sheds them past its ceiling, and its resident size stays
// within the ceiling and a margin while the control is served.
TEST(RpcTransport, SlowLinesAreInTheAccountWhileTheyArrive) {
  enum class Slow { Header, ChunkLine, Frame };
  struct Case {
    const char* name;
    Slow slow;
    size_t per_address;  // connections from each of 16 addresses
  };
  const Case cases[] = {
      {"slow headers", Slow::Header, 160},
      {"slow chunk-size lines", Slow::ChunkLine, 160},
      {"slow frames", Slow::Frame, 16},
  };
  constexpr size_t ADDRESSES = 16;
  constexpr size_t FIRST = 4;  // of each address, before the ceiling is near
  constexpr size_t LINE = 60'000;
  const std::string filler(LINE, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig cfg = small_server();
    // The lines are held by the account, not cut by the time-outs, while the test opens them all.
    cfg.header_timeout = cfg.rate_window = vyn_testing::under_load(60s);
    cfg.read_timeout = 2 * cfg.header_timeout;
    cfg.max_connections = ADDRESSES * c.per_address + 64;
    auto server = start(cfg);
    const uint16_t port = server->port();
    Peaks peaks(*server);
    const std::string opening = c.slow == Slow::Header      ? "POST / HTTP/1.1\r\nHost: x\r\nX-Slow: " + filler
                                : c.slow == Slow::ChunkLine ? header("Transfer-Encoding: chunked\r\n") + "1;x=" + filler
                                                            : ws_frame_header(MiB) + filler;
    std::vector<std::unique_ptr<Raw>> slow;
    const auto open = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i)
        for (size_t a = 0; a < ADDRESSES; ++a) {
          auto raw = std::make_unique<Raw>(port, address_in(5, a).c_str());
          if (!raw->ok()) continue;
          if (c.slow == Slow::Frame && !ws_handshake(*raw)) continue;
          raw->send(opening, 1s);
          slow.push_back(std::move(raw));
        }
    };
    open(0, FIRST);
    ASSERT_EQ(slow.size(), ADDRESSES * FIRST);
    const size_t brought = ADDRESSES * FIRST * LINE;
    EXPECT_TRUE(wait_until([&] { return server->held_bytes() >= brought; }, vyn_testing::under_load(10s)))
        << server->held_bytes() << " bytes in the account for " << brought << " brought";
    open(FIRST, c.per_address);
    expect_control_answered(port);
    peaks.finish();
    // Past the ceiling by what the connections shed still hold until their lanes close them.
    EXPECT_LE(peaks.held(), cfg.memory_ceiling + MARGIN) << peaks.held() / MiB << " MiB";
    if (resident_is_measured())
      EXPECT_LT(peaks.growth(), cfg.memory_ceiling + MARGIN) << peaks.growth() / MiB << " MiB";
    slow.clear();
    EXPECT_TRUE(wait_until([&] { return server->held_bytes() == 0; }, vyn_testing::under_load(10s)))
        << server->held_bytes() << " bytes still held";
  }
}

// Connections go to the lanes in turn, one each, whatever else the accept loop tried: lone
// connections arriving one at a time land on every lane alike. (An accept that found nothing
// took a turn too, so with an even count of lanes half of them never served one.) The server
// runs as a role's does: on a strand of a pool, its connections on its lanes.
TEST(RpcTransport, LoneConnectionsGoToEveryLaneInTurn) {
  for (const size_t lanes : {size_t(8), size_t(2)}) {
    SCOPED_TRACE(fmt::format("{} lanes", lanes));
    struct Seen {
      std::mutex mu;
      std::map<std::thread::id, size_t> calls;
    };
    auto seen = std::make_shared<Seen>();
    MethodTable tbl;
    ASSERT_TRUE(tbl.add_sync("where", [seen](const Json&) -> MethodResult {
      std::lock_guard lock(seen->mu);
      ++seen->calls[std::this_thread::get_id()];
      return true;
    }));
    ServerConfig cfg;
    cfg.lanes = lanes;
    asio::io_context io(4);
    auto guard = asio::make_work_guard(io);
    auto server = Server::start(asio::make_strand(io), cfg, std::move(tbl));
    ASSERT_TRUE(server) << server.error().message;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
    const uint16_t port = (*server)->local_endpoint().port();
    const size_t each = 4;
    for (size_t i = 0; i < each * lanes; ++i) {
      Raw raw(port, "127.0.0.1");
      ASSERT_TRUE(raw.ok());
      raw.send(post(call_text("where", Json::array())));
      EXPECT_NE(raw.read_answer(vyn_testing::under_load(10s)).find("\"result\":true"), std::string::npos);
      raw.close();
      // Alone: the next comes once this one is gone.
      ASSERT_TRUE(wait_until([&] { return (*server)->open_connections() == 0; }, vyn_testing::under_load(10s)));
    }
    {
      std::lock_guard lock(seen->mu);
      EXPECT_EQ(seen->calls.size(), lanes);
      for (const auto& [thread, calls] : seen->calls) EXPECT_EQ(calls, each);
    }
    (*server)->stop();
    server->reset();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
}
