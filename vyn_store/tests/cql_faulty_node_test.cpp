// The CQL client against nodes that page without end, stop in the middle of a frame,
// stop answering, change a result's columns between pages or send what was never
// negotiated: every call ends with an error in bounded time and memory, and the session
// replaces a connection that can no longer serve.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/scripted_server.hpp"
#include "vyn_store/store/scylla/cql/session.hpp"

using namespace vyn_store::store::scylla::cql;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

using Handler = std::function<bool(vyn_test::ScriptedPeer&, const FrameHeader&, const Bytes&, int connection)>;

bool send_frame(vyn_test::ScriptedPeer& peer, int16_t stream, Opcode op, const Bytes& body, uint8_t flags = 0) {
  const Bytes f = encode_frame(RESPONSE_VERSION, stream, op, body, flags);
  return peer.send(std::string_view(reinterpret_cast<const char*>(f.data()), f.size()));
}

// A node that completes the handshake and PREPAREs, and hands EXECUTE and QUERY frames
// to `handler` (false: stop serving this connection).
vyn_test::ScriptedServer::Script cql_node(Handler handler, std::shared_ptr<std::atomic<int>> connections) {
  return [handler = std::move(handler), connections](vyn_test::ScriptedPeer& peer) {
    const int index = (*connections)++;
    for (;;) {
      std::string head, body;
      if (!peer.read_exact(HEADER_SIZE, head)) return;
      const FrameHeader h = decode_header(reinterpret_cast<const uint8_t*>(head.data()));
      if (!peer.read_exact(h.length, body)) return;
      const Bytes b(body.begin(), body.end());
      BodyWriter w;
      switch (static_cast<Opcode>(h.opcode)) {
        case Opcode::Options:
          w.short_(0);
          send_frame(peer, h.stream, Opcode::Supported, std::move(w).take());
          break;
        case Opcode::Startup: send_frame(peer, h.stream, Opcode::Ready, {}); break;
        case Opcode::Prepare:
          w.int_(static_cast<int32_t>(ResultKind::Prepared));
          w.short_bytes(Bytes{1, 2, 3});
          send_frame(peer, h.stream, Opcode::Result, std::move(w).take());
          break;
        default:
          if (!handler(peer, h, b, index)) {
            peer.hold();
            return;
          }
      }
    }
  };
}

// A RESULT of `n` rows of the given columns, each cell one byte, with a paging state
// when given.
Bytes rows_result(const std::vector<std::string>& columns, int n, std::optional<Bytes> paging_state = std::nullopt) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0001 | (paging_state ? 0x0002 : 0));
  w.int_(static_cast<int32_t>(columns.size()));
  if (paging_state) w.bytes(*paging_state);
  w.string("ks");
  w.string("t");
  for (const auto& c : columns) {
    w.string(c);
    w.short_(TYPE_BLOB);
  }
  w.int_(n);
  for (int r = 0; r < n; ++r)
    for (size_t c = 0; c < columns.size(); ++c) w.bytes(Bytes{static_cast<uint8_t>(r)});
  return std::move(w).take();
}

// The paging state the request carries, if any.
std::optional<Bytes> paging_state_of(const Bytes& execute_body) {
  BodyReader r(execute_body);
  if (!r.short_bytes()) return std::nullopt;
  auto p = decode_query_parameters(r);
  return p ? p->paging_state : std::nullopt;
}

struct CqlFaultyNodeTest : ::testing::Test {
  vyn_test::AsioRunner runner{2};
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<vyn_test::ScriptedServer> node;
  std::shared_ptr<Session> session;

  ~CqlFaultyNodeTest() override { stop(); }

  // Ends the session and the node, before the next case of a table starts its own.
  void stop() {
    if (session) session->close();
    session.reset();
    node.reset();
    connections->store(0);
  }

  void start(Handler handler, SessionOptions options = {}) {
    node = std::make_unique<vyn_test::ScriptedServer>(cql_node(std::move(handler), connections));
    options.host = "127.0.0.1";
    options.port = node->port();
    options.pool_size = 1;
    auto s = runner.run(Session::connect(runner.executor(), options));
    ASSERT_TRUE(s) << s.error().what();
    session = *s;
  }
  CqlResult<Rows> execute() {
    auto stmt = runner.run(session->prepare("SELECT key, value FROM t"));
    if (!stmt) return std::unexpected(stmt.error());
    return runner.run(session->execute(*stmt, {}));
  }
};

TEST_F(CqlFaultyNodeTest, PagingIsFollowedOnlyWhenAskedAndWithinBounds) {
  struct Case {
    int32_t page_size;
    uint32_t max_pages;
    uint64_t max_rows;
    uint64_t max_bytes;
    bool same_state;
    int rows_per_page;
    std::string error;
  };
  const Case cases[] = {
      {0, 1u << 16, 1u << 20, 1u << 30, true, 2, "the node paged a request that asked for no paging"},
      {3, 1u << 16, 1u << 20, 1u << 30, true, 2, "the node repeated a paging state"},
      {3, 10, 1u << 20, 1u << 30, false, 2, "result of more than 10 pages"},
      {3, 1u << 16, 5, 1u << 30, false, 2, "result of more than 5 rows"},
      {3, 1u << 16, 1u << 20, 1000, false, 2, "result larger than 1000 bytes"},
      {0, 1u << 16, 5, 1u << 30, false, 6, "result of more than 5 rows"},  // one page past the bound
  };
  for (const auto& k : cases) {
    SessionOptions o;
    o.page_size = k.page_size;
    o.max_pages = k.max_pages;
    o.max_rows = k.max_rows;
    o.max_result_bytes = k.max_bytes;
    auto counter = std::make_shared<uint32_t>(0);
    start(
        [k, counter](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int) {
          const uint32_t i = (*counter)++;
          const Bytes state = k.same_state ? Bytes{7} : Bytes{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
          const bool last = k.rows_per_page > 2;
          return send_frame(peer, h.stream, Opcode::Result,
                            rows_result({"key", "value"}, k.rows_per_page, last ? std::nullopt : std::optional(state)));
        },
        o);
    auto r = execute();
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().what(), k.error);
    stop();
  }
}

TEST_F(CqlFaultyNodeTest, AQueryHasTheBoundsOfAnExecute) {
  struct Case {
    uint64_t max_rows;
    uint64_t max_bytes;
    int rows;
    std::string error;
  };
  const Case cases[] = {
      {5, 1u << 30, 6, "result of more than 5 rows"},
      {1u << 20, 1000, 200, "result larger than 1000 bytes"},
  };
  for (const auto& k : cases) {
    SessionOptions o;
    o.max_rows = k.max_rows;
    o.max_result_bytes = k.max_bytes;
    start(
        [k](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int) {
          return send_frame(peer, h.stream, Opcode::Result, rows_result({"key", "value"}, k.rows));
        },
        o);
    auto r = runner.run(session->query("SELECT key, value FROM t"));
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().what(), k.error);
    stop();
  }
}

// The process's resident size and its peak, from the kernel; the peak restarts from now.
uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}
uint64_t restart_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}

// A RESULT of one row of `cells` empty cells: 4 bytes each on the wire, a 32-byte record
// each once decoded.
Bytes wide_row(int32_t cells, std::optional<Bytes> paging_state = std::nullopt) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0004 | (paging_state ? 0x0002 : 0));
  w.int_(cells);
  if (paging_state) w.bytes(*paging_state);
  w.int_(1);
  w.buffer().resize(w.size() + size_t(cells) * 4, 0);
  return std::move(w).take();
}

// Through execute() and query(), one page or over several: a result whose rows would
// take more than the session's memory bound is an error before they are decoded, and the
// client's resident peak (the node here runs in the same process) stays within the bound
// and the frames.
TEST_F(CqlFaultyNodeTest, WhatAResultTakesInMemoryIsBoundedOverItsPages) {
  const int32_t cells = 1 << 20;  // 4 MiB on the wire, 32 MiB decoded
  struct Case {
    int32_t page_size;
    int pages;  // the last without a paging state
    bool query;
    uint64_t bound;
  };
  for (const Case& k : {Case{0, 1, false, 4ull << 20}, Case{0, 1, true, 4ull << 20}, Case{3, 3, false, 40ull << 20}}) {
    SCOPED_TRACE(::testing::Message() << k.pages << " pages, query " << k.query);
    SessionOptions o;
    o.page_size = k.page_size;
    o.max_result_memory = k.bound;
    const Bytes last = wide_row(cells);
    auto served = std::make_shared<int>(0);
    start(
        [&, served](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int) {
          const int i = (*served)++;
          return send_frame(peer, h.stream, Opcode::Result,
                            i + 1 < k.pages ? wide_row(cells, Bytes{uint8_t(i + 1)}) : last);
        },
        o);
    const uint64_t before = restart_peak();
    std::string error;
    if (k.query) {
      auto r = runner.run(session->query("SELECT * FROM t"));
      if (!r) error = r.error().what();
    } else {
      auto r = execute();
      if (!r) error = r.error().what();
    }
    const uint64_t peak = status_bytes("VmHWM:");
    EXPECT_EQ(error, "result taking more than " + std::to_string(k.bound) + " bytes of memory");
    // Instrumented, every allocation carries redzones and a freed one waits in quarantine.
    const uint64_t slack = std::getenv("VYN_SANITIZED") != nullptr ? k.bound + (64ull << 20) : 24ull << 20;
    EXPECT_LT(peak > before ? peak - before : 0, k.bound + slack)
        << "resident peak growth " << ((peak - before) >> 20) << " MiB";
    stop();
  }
  // Within the bound: decoded whole.
  SessionOptions o;
  o.max_result_memory = 40ull << 20;
  start([&](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&,
            int) { return send_frame(peer, h.stream, Opcode::Result, wide_row(cells)); },
        o);
  auto r = execute();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].size(), size_t(cells));
}

// A node that answers every page in time, each with a new paging state, holds the call
// no longer than its own deadline; nor does a page still awaited when it passes.
TEST_F(CqlFaultyNodeTest, AnExecuteEndsAtItsCallDeadline) {
  using ms = std::chrono::milliseconds;
  struct Case {
    ms timeout;
    ms call_timeout;
    ms first_page, later_pages;  // how long the node takes to answer
    uint32_t max_pages;          // ends the call, late, without the deadline
    std::string error;
  };
  const Case cases[] = {
      {500ms, 1000ms, 50ms, 50ms, 100, "statement timed out after 1000 ms"},
      {100ms, 0ms, 20ms, 20ms, 100, "statement timed out after 400 ms"},  // four request time-outs
      {1500ms, 300ms, 0ms, 1000ms, 3, "statement timed out after 300 ms"},
  };
  for (const auto& k : cases) {
    SessionOptions o;
    o.timeout = k.timeout;
    o.call_timeout = k.call_timeout;
    o.page_size = 2;
    o.max_pages = k.max_pages;
    auto counter = std::make_shared<uint32_t>(0);
    start(
        [k, counter](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int) {
          const uint32_t i = (*counter)++;
          std::this_thread::sleep_for(i == 0 ? k.first_page : k.later_pages);
          const Bytes state{uint8_t(i), uint8_t(i >> 8)};
          return send_frame(peer, h.stream, Opcode::Result, rows_result({"key", "value"}, 2, state));
        },
        o);
    const auto began = std::chrono::steady_clock::now();
    auto r = execute();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().what(), k.error);
    EXPECT_LT(took, (k.call_timeout.count() ? k.call_timeout : 4 * k.timeout) + 500ms) << k.error;
    stop();
  }
}

TEST_F(CqlFaultyNodeTest, HonestPagesAreGatheredInOrder) {
  SessionOptions o;
  o.page_size = 2;
  start(
      [](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes& body, int) {
        const auto state = paging_state_of(body);
        const uint8_t page = state ? (*state)[0] : 0;
        return send_frame(peer, h.stream, Opcode::Result,
                          rows_result({"key", "value"}, 2, page < 4 ? std::optional(Bytes{uint8_t(page + 1)}) : std::nullopt));
      },
      o);
  auto r = execute();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->rows.size(), 10u);
  EXPECT_EQ(r->columns, (std::vector<std::string>{"key", "value"}));
}

TEST_F(CqlFaultyNodeTest, PagesWithOtherColumnsAreRefused) {
  for (const std::vector<std::string>& second : {std::vector<std::string>{"key"}, {"key", "other"}}) {
    SessionOptions o;
    o.page_size = 2;
    start(
        [second](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes& body, int) {
          if (!paging_state_of(body)) return send_frame(peer, h.stream, Opcode::Result, rows_result({"key", "value"}, 2, Bytes{1}));
          return send_frame(peer, h.stream, Opcode::Result, rows_result(second, 2));
        },
        o);
    auto r = execute();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "the node changed the result's columns between pages");
    stop();
  }
}

TEST_F(CqlFaultyNodeTest, ACompressedFrameIsAProtocolError) {
  start([](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int) {
    return send_frame(peer, h.stream, Opcode::Result, rows_result({"key"}, 1), FLAG_COMPRESSION);
  });
  auto r = execute();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "malformed CQL message: compressed frame, compression was not negotiated");
}

// Retries a call until it succeeds: the session opens a closed connection again in the
// background, and a request that finds none open fails at once.
template <class F>
auto until_served(F call) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto r = call();
  while (!r && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    r = call();
  }
  return r;
}

TEST_F(CqlFaultyNodeTest, ABodyThatNeverArrivesClosesTheConnectionAndANewOneServes) {
  SessionOptions o;
  o.timeout = 1s;
  start(
      [](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int connection) {
        if (connection == 0) {
          // A header announcing 256 MiB, a few bytes of it, then silence.
          uint8_t head[HEADER_SIZE];
          encode_header(head, {RESPONSE_VERSION, 0, h.stream, static_cast<uint8_t>(Opcode::Result), MAX_BODY});
          peer.send(std::string_view(reinterpret_cast<const char*>(head), HEADER_SIZE));
          peer.send("0123456789");
          return false;
        }
        return send_frame(peer, h.stream, Opcode::Result, rows_result({"key", "value"}, 1));
      },
      o);
  auto first = execute();
  ASSERT_FALSE(first);
  auto later = until_served([&] { return execute(); });
  ASSERT_TRUE(later) << later.error().what();
  EXPECT_EQ(later->rows.size(), 1u);
  EXPECT_GE(connections->load(), 2);
}

TEST_F(CqlFaultyNodeTest, RequestsTimingOutAgainAndAgainGetANewConnection) {
  SessionOptions o;
  o.timeout = 1s;
  start(
      [](vyn_test::ScriptedPeer& peer, const FrameHeader& h, const Bytes&, int connection) {
        if (connection == 0) return true;  // swallowed: never answered
        return send_frame(peer, h.stream, Opcode::Result, rows_result({"key", "value"}, 1));
      },
      o);
  auto stmt = runner.run(session->prepare("SELECT key, value FROM t"));
  ASSERT_TRUE(stmt);
  std::vector<std::future<CqlResult<Rows>>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(asio::co_spawn(runner.executor(), session->execute(*stmt, {}), asio::use_future));
  for (auto& c : calls) EXPECT_FALSE(c.get());
  auto later = until_served([&] { return runner.run(session->execute(*stmt, {})); });
  ASSERT_TRUE(later) << later.error().what();
  EXPECT_GE(connections->load(), 2);
}

// A node that answers nothing while more requests than the connection has spare stream
// ids wait: the connection closes at the first time-out, and says why.
TEST_F(CqlFaultyNodeTest, RunningOutOfStreamIdsIsNamedAsTheCause) {
  SessionOptions o;
  o.timeout = 3s;
  start([](vyn_test::ScriptedPeer&, const FrameHeader&, const Bytes&, int) { return true; }, o);
  constexpr int N = 32000;  // leaves fewer than 1024 of 32768 ids free
  std::mutex m;
  std::vector<std::string> errors;
  std::promise<void> all_done;
  for (int i = 0; i < N; ++i)
    asio::co_spawn(runner.executor(), session->query("SELECT key FROM t"),
                   [&](std::exception_ptr, CqlResult<ResultMessage> r) {
                     std::lock_guard lock(m);
                     errors.push_back(r ? "" : r.error().what());
                     if (errors.size() == N) all_done.set_value();
                   });
  all_done.get_future().wait();
  const auto ran_out = std::count_if(errors.begin(), errors.end(), [](const std::string& e) {
    return e.starts_with("connection closed: free stream ids ran out");
  });
  EXPECT_EQ(ran_out, N - 1) << errors.back();
}

}  // namespace
