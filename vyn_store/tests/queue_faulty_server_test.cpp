// The Redis client against servers that stall, lie or flood: every exchange ends by its
// deadline, a reply costs no more than its bytes (and the limits) allow, and a
// connection that read anything out of step is never handed out again.
#include <gtest/gtest.h>

#include <fstream>

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/scripted_server.hpp"
#include "vyn_store/queue/pool.hpp"

using namespace vyn_store::queue;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

// Answers every command with `reply`, then (when `then_hold`) stays silent.
vyn_test::ScriptedServer::Script answer_with(std::string reply, bool then_hold = true) {
  return [reply = std::move(reply), then_hold](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    if (!peer.read_command(args)) return;
    peer.send(reply);
    if (then_hold) peer.hold();
  };
}

struct FaultyServerTest : ::testing::Test {
  vyn_test::AsioRunner runner{2};
  // A role would make the pool name a connection first, an exchange the scripts do not expect.
  void SetUp() override { ::unsetenv("VYN_ROLE"); }

  std::shared_ptr<RedisConnection> open(const vyn_test::ScriptedServer& server, RedisConnectionLimits limits = {}) {
    auto url = parse_redis_url(server.redis_url());
    auto c = runner.run(RedisConnection::open(runner.executor(), *url, nullptr, Clock::now() + 30s, limits));
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }
  RedisResult<RedisReply> ping(RedisConnection& c, Clock::duration within = 30s) {
    return runner.run(c.command(RedisCommand("PING"), Clock::now() + within));
  }
};

TEST_F(FaultyServerTest, ASilentServerOrOneStoppedMidReplyTimesOutAndBreaksTheConnection) {
  for (const std::string partial : {"", "$10\r\nabc", "*2\r\n:1\r\n", "+PON"}) {
    vyn_test::ScriptedServer server(answer_with(partial));
    auto c = open(server);
    auto r = ping(*c, 200ms);
    ASSERT_FALSE(r) << partial;
    EXPECT_EQ(r.error().kind, RedisErrorKind::Timeout) << partial;
    EXPECT_EQ(r.error().message, "Redis command timed out");
    EXPECT_TRUE(c->is_broken());
    EXPECT_FALSE(c->is_usable());
  }
}

TEST_F(FaultyServerTest, PipelinesAndTransactionsHaveTheirDeadlineToo) {
  vyn_test::ScriptedServer server(answer_with("+OK\r\n"));
  auto c = open(server);
  std::vector<RedisCommand> cmds;
  cmds.emplace_back("PING");
  cmds.emplace_back("PING");
  auto p = runner.run(c->pipeline(cmds, Clock::now() + 200ms));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, RedisErrorKind::Timeout);

  vyn_test::ScriptedServer server2(answer_with("+OK\r\n"));
  auto c2 = open(server2);
  auto t = runner.run(c2->transaction(cmds, Clock::now() + 200ms));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, RedisErrorKind::Timeout);
}

TEST_F(FaultyServerTest, AServerThatStopsReadingTimesOutTheWrite) {
  vyn_test::ScriptedServer server([](vyn_test::ScriptedPeer& peer) {
    while (!peer.stopping()) std::this_thread::sleep_for(10ms);  // never reads: the socket buffers fill
  });
  auto c = open(server);
  const std::string value(32u << 20, 'v');
  auto r = runner.run(c->command(RedisCommand("SET").arg("k").arg(value), Clock::now() + 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RedisErrorKind::Timeout);
  EXPECT_TRUE(c->is_broken());
}

// Each exchange's deadline is its own: a short one that was met leaves nothing behind to
// cut a later exchange short, nor anything that keeps the event loop busy.
TEST_F(FaultyServerTest, AnExchangesDeadlineEndsWithIt) {
  vyn_test::ScriptedServer server([](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    for (int n = 0; peer.read_command(args); ++n) {
      if (n == 1) std::this_thread::sleep_for(600ms);  // the second answer is late for the first deadline
      peer.send("+PONG\r\n");
    }
  });
  auto c = open(server);
  ASSERT_TRUE(ping(*c, 300ms));
  auto late = ping(*c, 30s);
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->str, "PONG");
  EXPECT_FALSE(c->is_broken());

  asio::io_context io;
  std::shared_ptr<RedisConnection> own;
  std::optional<RedisResult<RedisReply>> reply;
  auto url = parse_redis_url(server.redis_url());
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto opened = co_await RedisConnection::open(io.get_executor(), *url, nullptr, Clock::now() + 30s);
    if (!opened) co_return;
    own = *opened;
    auto r = co_await own->command(RedisCommand("PING"), Clock::now() + std::chrono::hours(1));
    reply = std::move(r);
  }, asio::detached);
  io.run_for(30s);
  EXPECT_TRUE(io.stopped()) << "an exchange left work pending after its reply";
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->str, "PONG");
  own.reset();
}

TEST_F(FaultyServerTest, ThePoolsCommandTimeoutDropsTheStalledConnection) {
  std::atomic<int> sessions{0};
  vyn_test::ScriptedServer server([&](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    if (sessions++ == 0) {
      if (peer.read_command(args)) peer.hold();  // the first connection stalls
      return;
    }
    while (peer.read_command(args)) peer.send("+PONG\r\n");
  });
  RedisPoolSettings settings;
  settings.limits.command_timeout = 1s;  // short, yet never reached by the honest answers
  auto pool = runner.run(new_redis_async_pool(server.redis_url(), 1, settings));
  ASSERT_TRUE(pool);
  auto first = runner.run([](RedisPool p) -> RedisTask<RedisReply> {
    auto c = co_await p.get();
    if (!c) co_return std::unexpected(c.error());
    co_return co_await (*c)->command(RedisCommand("PING"));
  }(*pool));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, RedisErrorKind::Timeout);
  EXPECT_EQ(pool->status().connections, 0u);
  auto second = runner.run([](RedisPool p) -> RedisTask<RedisReply> {
    auto c = co_await p.get();
    if (!c) co_return std::unexpected(c.error());
    co_return co_await (*c)->command(RedisCommand("PING"));
  }(*pool));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->str, "PONG");
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(FaultyServerTest, MalformedOrOversizedRepliesAreProtocolErrors) {
  struct Case {
    std::string reply;
    std::string error;  // what the message holds
  };
  const std::string long_line = "+" + std::string(100 * 1024, 'a');  // and never its CRLF
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 9; ++i) s += "*1\r\n";
    return s + ":1\r\n";
  }();
  const Case cases[] = {
      {"$1099511627776\r\n", "bulk string of 1099511627776 bytes is above the limit of 536870912"},
      {"*2147483647\r\n", "aggregate of 2147483647 elements is above the limit of 16777216"},
      {"*16777217\r\n", "aggregate of 16777217 elements is above the limit"},
      {long_line, "reply line longer than 64 KiB"},
      {"-" + std::string(70 * 1024, 'e') + "\r\n", "reply line longer than 64 KiB"},
      {"$1\r\naXY", "bulk string not terminated by CRLF"},
      {"$3\r\nabc\n\n", "bulk string not terminated by CRLF"},
      {"$-2\r\n", "invalid bulk string length"},
      {"$x\r\n", "invalid bulk string length"},
      {"*-5\r\n", "invalid aggregate length"},
      {":12a\r\n", "invalid integer reply"},
      {":99999999999999999999\r\n", "invalid integer reply"},
      {"\r\n", "empty reply line"},
      {"!3\r\nabc\r\n", "unknown reply type byte 0x21"},
      {deep, "aggregates nested deeper than 8 levels"},
  };
  for (const auto& k : cases) {
    vyn_test::ScriptedServer server(answer_with(k.reply));
    auto c = open(server);
    auto r = ping(*c);
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().kind, RedisErrorKind::Protocol) << k.error;
    EXPECT_NE(r.error().message.find(k.error), std::string::npos) << r.error().message;
    EXPECT_TRUE(c->is_broken());
  }
}

TEST_F(FaultyServerTest, ALowerBulkLimitIsASetting) {
  vyn_test::ScriptedServer server(answer_with("$2000\r\n"));
  auto c = open(server, RedisConnectionLimits{.max_bulk_length = 1000});
  auto r = ping(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Redis protocol error: bulk string of 2000 bytes is above the limit of 1000");
}

// Every part within its own bound, the whole past the reply's: refused at the header that
// crosses it, before its data comes (the scripts stop there and wait).
TEST_F(FaultyServerTest, AReplysTotalBytesAndElementsAreBoundedAcrossNesting) {
  const std::string bulk = "$100\r\n" + std::string(100, 'b') + "\r\n";
  const std::string status = "+" + std::string(100, 's') + "\r\n";
  const RedisConnectionLimits bytes{.max_bulk_length = 100, .max_reply_bytes = 250};
  const RedisConnectionLimits elements{.max_reply_elements = 10};
  struct Case {
    std::string reply;
    RedisConnectionLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"*3\r\n" + bulk + bulk + "$100\r\n", bytes, "reply of more than 250 bytes"},
      {"*2\r\n*2\r\n" + bulk + bulk + "*2\r\n$100\r\n", bytes, "reply of more than 250 bytes"},
      {"*3\r\n" + status + status + status, bytes, "reply of more than 250 bytes"},
      {"*11\r\n", elements, "reply of more than 10 elements"},
      {"*2\r\n*5\r\n$-1\r\n$-1\r\n$-1\r\n$-1\r\n$-1\r\n*4\r\n", elements, "reply of more than 10 elements"},
      {"*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*4\r\n", elements, "reply of more than 10 elements"},
  };
  for (const auto& k : cases) {
    vyn_test::ScriptedServer server(answer_with(k.reply));
    auto c = open(server, k.limits);
    auto r = ping(*c);
    ASSERT_FALSE(r) << k.reply;
    EXPECT_EQ(r.error().kind, RedisErrorKind::Protocol) << k.reply;
    EXPECT_EQ(r.error().message, "Redis protocol error: " + k.error);
    EXPECT_TRUE(c->is_broken());
    EXPECT_FALSE(c->is_usable());
  }
}

// What a reply takes once read, each element a node and each long string its heap, is
// bounded over all levels: refused at the header that crosses the bound, before what it
// announces is allocated. The default lets no reply of empty elements take more than
// 1 GiB, however many its element bound allows.
TEST_F(FaultyServerTest, AReplysMemoryIsBoundedAtTheHeaderThatCrossesIt) {
  const RedisConnectionLimits memory{.max_reply_memory = 1000};
  const std::string bulk = "$100\r\n" + std::string(100, 'b') + "\r\n";  // a 72-byte node and a 112-byte block
  struct Case {
    std::string reply;
    RedisConnectionLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"*2\r\n*16000000\r\n", {}, "reply taking more than 1073741824 bytes of memory"},
      {"*14\r\n", memory, "reply taking more than 1000 bytes of memory"},
      {"*1\r\n*1\r\n*12\r\n", memory, "reply taking more than 1000 bytes of memory"},
      {"*8\r\n" + bulk + bulk + bulk + "$100\r\n", memory, "reply taking more than 1000 bytes of memory"},
      {"*8\r\n+" + std::string(100, 's') + "\r\n-" + std::string(100, 'e') + "\r\n" + bulk + "+" +
           std::string(100, 's') + "\r\n",
       memory, "reply taking more than 1000 bytes of memory"},
  };
  for (const auto& k : cases) {
    vyn_test::ScriptedServer server(answer_with(k.reply));
    auto c = open(server, k.limits);
    auto r = ping(*c);
    ASSERT_FALSE(r) << k.reply.substr(0, 40);
    EXPECT_EQ(r.error().kind, RedisErrorKind::Protocol);
    EXPECT_EQ(r.error().message, "Redis protocol error: " + k.error);
    EXPECT_TRUE(c->is_broken());
  }
  // Within the bound: 13 empty elements, or 5 with short strings (no heap), read whole.
  for (const std::string reply : {"*13\r\n" + [] {
                                    std::string e;
                                    for (int i = 0; i < 13; ++i) e += "$0\r\n\r\n";
                                    return e;
                                  }(),
                                  std::string("*5\r\n+ok\r\n:1\r\n$3\r\nabc\r\n$-1\r\n*0\r\n")}) {
    vyn_test::ScriptedServer server(answer_with(reply));
    auto c = open(server, memory);
    auto r = ping(*c);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LE(reply_memory(*r), 1000u);
    EXPECT_FALSE(c->is_broken());
  }
}

TEST_F(FaultyServerTest, EachReplyHasTheWholeBoundToItself) {
  // 200 bytes and 9 elements each: within the bounds, however many replies went before.
  const std::string reply = "*9\r\n$100\r\n" + std::string(100, 'a') + "\r\n$100\r\n" + std::string(100, 'b') + "\r\n" +
                            ":1\r\n:2\r\n:3\r\n:4\r\n:5\r\n:6\r\n$-1\r\n";
  vyn_test::ScriptedServer server([&](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    while (peer.read_command(args)) peer.send(reply);
  });
  auto c = open(server, RedisConnectionLimits{.max_reply_bytes = 200, .max_reply_elements = 9});
  std::vector<RedisCommand> cmds;
  for (int i = 0; i < 3; ++i) cmds.push_back(std::move(RedisCommand("ECHO").arg("x")));
  for (int round = 0; round < 2; ++round) {
    auto r = runner.run(c->pipeline(cmds, Clock::now() + 30s));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 3u);
    for (const auto& e : *r) EXPECT_EQ(e.elements.size(), 9u);
  }
  EXPECT_FALSE(c->is_broken());
}

TEST_F(FaultyServerTest, AFloodOfOneLongLineEndsAtTheLineBound) {
  // Megabytes of one unterminated line: refused once 64 KiB are in, not buffered whole.
  vyn_test::ScriptedServer server([](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    if (!peer.read_command(args)) return;
    const std::string chunk(64 * 1024, 'x');
    peer.send("+");
    for (int i = 0; i < 256 && peer.send(chunk); ++i) {
    }
  });
  auto c = open(server);
  auto r = ping(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Redis protocol error: reply line longer than 64 KiB");
}

TEST_F(FaultyServerTest, RepliesSplitAtEveryByteReadWhole) {
  const std::string reply = "*4\r\n$5\r\nhe\r\no\r\n*2\r\n:-7\r\n$-1\r\n+OK\r\n*0\r\n";
  vyn_test::ScriptedServer server([&](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    while (peer.read_command(args))
      for (char ch : reply) {
        peer.send(std::string_view(&ch, 1));
        std::this_thread::sleep_for(100us);
      }
  });
  auto c = open(server);
  for (int round = 0; round < 2; ++round) {
    auto r = ping(*c);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->type, RedisReply::Type::Array);
    ASSERT_EQ(r->elements.size(), 4u);
    EXPECT_EQ(r->elements[0].str, "he\r\no");
    ASSERT_EQ(r->elements[1].elements.size(), 2u);
    EXPECT_EQ(r->elements[1].elements[0].integer, -7);
    EXPECT_TRUE(r->elements[1].elements[1].is_nil());
    EXPECT_EQ(r->elements[2].type, RedisReply::Type::Status);
    EXPECT_EQ(r->elements[3].type, RedisReply::Type::Array);
    EXPECT_TRUE(r->elements[3].elements.empty());
    EXPECT_FALSE(c->is_broken());
  }
}

TEST_F(FaultyServerTest, AReplyNobodyAskedForNeverReachesTheNextUser) {
  std::atomic<int> sessions{0};
  vyn_test::ScriptedServer server([&](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    const bool first = sessions++ == 0;
    while (peer.read_command(args)) {
      if (args[0] == "GET") peer.send(first ? "$5\r\nmine!\r\n$6\r\nstale!\r\n" : "$5\r\nmine!\r\n");
      else peer.send("+" + args[0] + "\r\n");
    }
  });
  auto pool = runner.run(new_redis_async_pool(server.redis_url(), 1));
  ASSERT_TRUE(pool);
  auto run_get = [&] {
    return runner.run([](RedisPool p) -> RedisTask<RedisReply> {
      auto c = co_await p.get();
      if (!c) co_return std::unexpected(c.error());
      co_return co_await (*c)->command(RedisCommand("GET").arg("k"));
    }(*pool));
  };
  auto a = run_get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->str, "mine!");
  EXPECT_EQ(pool->status().connections, 0u);  // closed, not back in the pool
  auto b = run_get();
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->str, "mine!");
  EXPECT_EQ(server.accepted(), 2);
}

// A server of this process counts what its store reads hold toward its ceiling: the bytes
// of a reply being read are in the gauge as they arrive, its elements' strings as they are
// made; the strings leave it once the reply is handed out, the grown buffer once the
// connection reads again or is gone.
TEST_F(FaultyServerTest, AReplyBeingReadIsHeldInTheProcessGauge) {
  constexpr size_t PART = 2 << 20;
  const std::string first = "*2\r\n$" + std::to_string(PART) + "\r\n" + std::string(PART, 'a') + "\r\n$" +
                            std::to_string(PART) + "\r\n" + std::string(PART / 2, 'b');
  const std::string rest = std::string(PART / 2, 'b') + "\r\n";
  std::atomic<bool> go{false};
  vyn_test::ScriptedServer server([&](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    if (!peer.read_command(args)) return;
    peer.send(first);
    while (!go && !peer.stopping()) std::this_thread::sleep_for(1ms);
    peer.send(rest);
    while (peer.read_command(args)) peer.send("+PONG\r\n");
  });
  auto c = open(server);
  const uint64_t base = reply_bytes_held();
  std::optional<RedisResult<RedisReply>> got;
  std::thread reader([&] { got = ping(*c); });
  const auto until = Clock::now() + 20s;
  while (reply_bytes_held() < base + PART + PART / 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  // The first string made, the second's half in the buffer.
  EXPECT_GE(reply_bytes_held(), base + PART + PART / 2);
  go = true;
  reader.join();
  ASSERT_TRUE(got && *got) << (got ? got->error().message : "no reply");
  ASSERT_EQ((*got)->elements.size(), 2u);
  EXPECT_EQ((*got)->elements[1].str, std::string(PART, 'b'));
  // What stays is the buffer the reply grew, until the connection reads again.
  EXPECT_GE(reply_bytes_held() + (64 << 10), base + 2 * PART) << "the grown buffer left the gauge while it is kept";
  ASSERT_TRUE(ping(*c)) << "a next exchange";
  EXPECT_LE(reply_bytes_held(), base) << "held once the connection read again";
  ASSERT_GE(base, 64u << 10);
  c.reset();
  EXPECT_LE(reply_bytes_held(), base - (64 << 10)) << "held once the connection was gone";
}

// The honest path through the same reader, against a real server: big values, long
// arrays and replies larger than one read.
TEST(RealRedisReplies, LargeAndNestedRepliesRoundTrip) {
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{2};
  auto pool = runner.run(new_redis_async_pool(server->url(), 2));
  ASSERT_TRUE(pool);
  auto ok = runner.run([](RedisPool p) -> asio::awaitable<bool> {
    auto c = co_await p.get();
    if (!c) co_return false;
    std::string big(3 << 20, 'v');
    for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
    auto set = co_await (*c)->command(RedisCommand("SET").arg("big").arg(big));
    if (!set) co_return false;
    std::vector<RedisCommand> pushes;
    for (int i = 0; i < 5000; ++i) pushes.push_back(std::move(RedisCommand("RPUSH").arg("list").arg(std::to_string(i))));
    auto pushed = co_await (*c)->pipeline(pushes);
    if (!pushed || pushed->size() != 5000) co_return false;
    auto got = co_await (*c)->command(RedisCommand("GET").arg("big"));
    auto range = co_await (*c)->command(RedisCommand("LRANGE").arg("list").arg(0).arg(-1));
    if (!got || !range) co_return false;
    bool same = got->str == big && range->elements.size() == 5000 && range->elements[4999].str == "4999";
    co_return same && !(*c)->is_broken();
  }(*pool));
  EXPECT_TRUE(ok);
}

// The client's resident size, from the kernel.
uint64_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A real server's reply of 2 Mi elements (8 MiB on the wire, some 150 MiB once read)
// against a 64 MiB memory bound: an error, and the client holds nothing of it. The pool
// then serves a reply within the bound.
TEST(RealRedisReplies, AReplyPastItsMemoryBoundIsRefusedBeforeItIsHeld) {
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{2};
  RedisPoolSettings settings;
  settings.max_size = 2;
  settings.limits.max_reply_memory = 64ull << 20;
  auto pool = runner.run(new_redis_async_pool(server->url(), 2, settings));
  ASSERT_TRUE(pool) << pool.error().message;
  const std::string script = "local t = {} for i = 1, tonumber(ARGV[1]) do t[i] = 1 end return t";
  auto eval = [&](uint64_t n, uint64_t& grown) {
    return runner.run([](RedisPool p, std::string script, uint64_t n, uint64_t& grown) -> RedisTask<size_t> {
      auto c = co_await p.get();
      if (!c) co_return std::unexpected(c.error());
      const uint64_t before = resident_bytes();
      auto r = co_await (*c)->command(RedisCommand("EVAL").arg(script).arg(0).arg(n));
      // Measured while the reply, if any, is held.
      const uint64_t after = resident_bytes();
      grown = after > before ? after - before : 0;
      if (!r) co_return std::unexpected(r.error());
      co_return r->elements.size();
    }(*pool, script, n, grown));
  };
  uint64_t grown = 0;
  auto refused = eval(2u << 20, grown);
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_EQ(refused.error().message, "Redis protocol error: reply taking more than 67108864 bytes of memory");
  }
  EXPECT_LT(grown, 24ull << 20) << "resident growth " << (grown >> 20) << " MiB";
  auto within = eval(100'000, grown);
  ASSERT_TRUE(within) << within.error().message;
  EXPECT_EQ(*within, 100'000u);
}

}  // namespace
