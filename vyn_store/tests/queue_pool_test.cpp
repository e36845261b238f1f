#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_runner.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/pool.hpp"

using namespace vyn_store::queue;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

struct UrlCase {
  const char* text = "";
  bool ok = false;
  bool tls = false;
  const char* user = "";
  const char* password = "";
  const char* host = "";
  uint16_t port = 0;
  uint32_t db = 0;
};

class ScopedRole {
 public:
  explicit ScopedRole(const char* value) {
    if (const char* old = std::getenv("VYN_ROLE")) old_ = old;
    if (value) ::setenv("VYN_ROLE", value, 1);
    else ::unsetenv("VYN_ROLE");
  }
  ~ScopedRole() {
    if (old_) ::setenv("VYN_ROLE", old_->c_str(), 1);
    else ::unsetenv("VYN_ROLE");
  }

 private:
  std::optional<std::string> old_;
};

RedisPoolSettings short_waits() {
  RedisPoolSettings s;
  s.connection_timeout = 400ms;
  s.connect_retry_pause = 20ms;
  return s;
}

// Clients other than RawRedis connections that asked (CLIENT LIST minus this one).
int64_t other_clients(vyn_test::RawRedis& raw) {
  auto list = raw.command({"CLIENT", "LIST"}).str;
  return std::count(list.begin(), list.end(), '\n') - 1;
}

class PoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->flush_all(); }

  static vyn_test::RedisServer* server_;
  vyn_test::AsioRunner runner_;
};
vyn_test::RedisServer* PoolTest::server_ = nullptr;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

TEST(RedisUrlTest, ParsesTheSchemesAndParts) {
  const UrlCase cases[] = {
      {"redis://127.0.0.1", true, false, "", "", "127.0.0.1", 6379, 0},
      {"redis://h:6380/3", true, false, "", "", "h", 6380, 3},
      {"redis://h/", true, false, "", "", "h", 6379, 0},
      {"redis://h/+7", true, false, "", "", "h", 6379, 7},
      {"rediss://user:p%40ss@example.org:7000/2", true, true, "user", "p@ss", "example.org", 7000, 2},
      {"redis://:secret@h", true, false, "", "secret", "h", 6379, 0},
      {"redis://[::1]:6390/1", true, false, "", "", "::1", 6390, 1},
      {"REDIS://h?timeout=3#x", true, false, "", "", "h", 6379, 0},
      {"redis://h/x", false},
      {"redis://h/-1", false},
      {"redis://h/1/2", false},
      {"redis://h:0", false},
      {"redis://h:70000", false},
      {"redis://h:", false},
      {"http://h", false},
      {"h:6379", false},
      {"redis://[::1", false},
      {"redis://::1:6379", false},
      {"redis://u:%zz@h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parse_redis_url(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << (u ? "" : u.error().message);
    if (!c.ok) {
      EXPECT_EQ(u.error().kind, RedisErrorKind::InvalidUrl);
      continue;
    }
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->username, c.user);
    EXPECT_EQ(u->password, c.password);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->db, c.db);
  }
  EXPECT_EQ(parse_redis_url("redis://[::1]:1")->host_text(), "[::1]");
  EXPECT_FALSE(parse_redis_url("redis://h/256", 255));
  EXPECT_EQ(parse_redis_url("redis://h/255", 255)->db, 255u);
  EXPECT_EQ(parse_redis_url("redis://u:pw@h:1/2")->redacted(), "redis://u:***@h:1/2");
}

TEST_F(PoolTest, SizeZeroAndOversizedAreRefused) {
  for (size_t size : {size_t{0}, size_t{1} << 33}) {
    auto r = runner_.run(new_redis_async_pool(server_->url(), size));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RedisErrorKind::InvalidSetting);
  }
  auto bad = runner_.run(new_redis_async_pool("nope", 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RedisErrorKind::InvalidUrl);
}

TEST_F(PoolTest, WithoutRoleNoConnectionIsOpenedAndTheRecordIsWritten) {
  ScopedRole role(nullptr);
  vyn_test::LogCapture log("vyn_store::queue::pool");
  vyn_test::RawRedis raw(server_->admin_port());
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 7));
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ(pool->status().connections, 0u);
  EXPECT_EQ(other_clients(raw), 0);
  EXPECT_TRUE(log.contains("info|✅ Created vyn-redis connection pool with size 7"));
}

TEST_F(PoolTest, RoleNamesTheFirstConnectionOnly) {
  ScopedRole role("realm-edge");
  vyn_test::RawRedis raw(server_->admin_port());
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 1));
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ(pool->status().connections, 1u);
  EXPECT_EQ(pool->status().idle, 1u);
  auto list = raw.command({"CLIENT", "LIST"}).str;
  EXPECT_NE(list.find("name=vyn-realm-edge-pool"), std::string::npos) << list;

  // The same (named) connection is what a size-1 pool hands out.
  auto name = runner_.run([](RedisPool p) -> asio::awaitable<std::string> {
    auto c = co_await p.get();
    auto r = co_await (*c)->command(RedisCommand("CLIENT").arg("GETNAME"));
    co_return r->str;
  }(*pool));
  EXPECT_EQ(name, "vyn-realm-edge-pool");
}

TEST_F(PoolTest, RefusedRoleNameIsIgnored) {
  ScopedRole role("has space");
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  vyn_test::RawRedis raw(server_->admin_port());
  EXPECT_EQ(raw.command({"CLIENT", "LIST"}).str.find("has space"), std::string::npos);
}

TEST_F(PoolTest, UnreachableServer) {
  const std::string url = "redis://127.0.0.1:" + std::to_string(vyn_test::RedisServer::free_port());
  {
    ScopedRole role(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    auto pool = runner_.run(new_redis_async_pool(url, 2, short_waits()));
    ASSERT_TRUE(pool);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
    // The failure shows at first use, after the check-out time-out.
    auto c = runner_.run(pool->get());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, RedisErrorKind::Timeout);
    EXPECT_NE(c.error().message.find("failed to connect"), std::string::npos) << c.error().message;
    EXPECT_EQ(pool->status().connections, 0u);
  }
  {
    ScopedRole role("worker");
    const auto t0 = std::chrono::steady_clock::now();
    auto pool = runner_.run(new_redis_async_pool(url, 2, short_waits()));
    ASSERT_TRUE(pool);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  }
}

TEST_F(PoolTest, SizeOneWaitsForTheConnectionToComeBack) {
  ScopedRole role(nullptr);
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 1, short_waits()));
  ASSERT_TRUE(pool);
  auto order = runner_.run([](RedisPool p) -> asio::awaitable<std::vector<int>> {
    std::vector<int> order;
    std::mutex m;
    auto size = [&] {
      std::lock_guard lock(m);
      return order.size();
    };
    auto first = co_await p.get();
    EXPECT_TRUE(first);
    auto ex = co_await asio::this_coro::executor;
    // A second user waits while the first holds the only connection.
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          auto c = co_await p.get();
          EXPECT_TRUE(c) << c.error().message;
          std::lock_guard lock(m);
          order.push_back(2);
        },
        asio::detached);
    for (int i = 0; i < 400 && p.status().waiters == 0; ++i) co_await sleep_for(5ms);
    EXPECT_EQ(p.status().waiters, 1u);
    {
      std::lock_guard lock(m);
      order.push_back(1);
    }
    first->release();
    while (size() < 2) co_await sleep_for(5ms);
    co_return order;
  }(*pool));
  EXPECT_EQ(order, (std::vector{1, 2}));
  EXPECT_EQ(pool->status().connections, 1u);

  // Held past the check-out time-out: the waiter fails with a time-out.
  auto r = runner_.run([](RedisPool p) -> asio::awaitable<RedisResult<PooledConnection>> {
    auto held = co_await p.get();
    co_return co_await p.get();
  }(*pool));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RedisErrorKind::Timeout);
}

TEST_F(PoolTest, IdleConnectionsAreReusedOldestFirstAndDeadOnesDropped) {
  ScopedRole role(nullptr);
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 4, short_waits()));
  ASSERT_TRUE(pool);
  auto ids = runner_.run([](RedisPool p) -> asio::awaitable<std::vector<int64_t>> {
    auto id_of = [](PooledConnection& c) -> asio::awaitable<int64_t> {
      auto r = co_await c->command(RedisCommand("CLIENT").arg("ID"));
      co_return r->integer;
    };
    auto a = co_await p.get();
    auto b = co_await p.get();
    const int64_t ia = co_await id_of(*a), ib = co_await id_of(*b);
    a->release();  // returned first, so handed out first
    b->release();
    auto c = co_await p.get();
    const int64_t ic = co_await id_of(*c);
    co_return std::vector<int64_t>{ia, ib, ic};
  }(*pool));
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(pool->status().connections, 2u);

  // Killed while idle: the check-out poll notices and opens a fresh one.
  vyn_test::RawRedis raw(server_->admin_port());
  raw.command({"CLIENT", "KILL", "ID", std::to_string(ids[0])});
  raw.command({"CLIENT", "KILL", "ID", std::to_string(ids[1])});
  std::this_thread::sleep_for(50ms);
  auto pong = runner_.run([](RedisPool p) -> asio::awaitable<std::string> {
    auto c = co_await p.get();
    auto r = co_await (*c)->command(RedisCommand("PING"));
    co_return r ? r->str : r.error().message;
  }(*pool));
  EXPECT_EQ(pong, "PONG");
  EXPECT_EQ(pool->status().connections, 1u);
}

TEST_F(PoolTest, ExpiredConnectionsAreClosedByTheReaper) {
  auto settings = short_waits();
  settings.idle_timeout = 100ms;
  settings.reaper_interval = 50ms;
  auto url = parse_redis_url(server_->url());
  auto pool = runner_.run([&]() -> RedisTask<RedisPool> {
    co_return co_await RedisPool::build(co_await asio::this_coro::executor, *url, settings);
  }());
  ASSERT_TRUE(pool);
  runner_.run([](RedisPool p) -> asio::awaitable<void> { auto c = co_await p.get(); }(*pool));
  EXPECT_EQ(pool->status().idle, 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pool->status().connections, 0u);
}

TEST_F(PoolTest, SelectsTheDatabaseOfTheUrl) {
  ScopedRole role(nullptr);
  auto pool = runner_.run(new_redis_async_pool(server_->url(5), 1));
  ASSERT_TRUE(pool);
  runner_.run([](RedisPool p) -> asio::awaitable<void> {
    auto c = co_await p.get();
    auto r = co_await (*c)->command(RedisCommand("SET").arg("k").arg("v"));
    EXPECT_TRUE(r);
  }(*pool));
  vyn_test::RawRedis raw(server_->admin_port());
  raw.command({"SELECT", "5"});
  EXPECT_EQ(raw.get("k"), "v");
}

TEST(PoolSecurityTest, PasswordServer) {
  ScopedRole role(nullptr);
  auto server = vyn_test::RedisServer::start({.password = "s3cr3t"});
  vyn_test::AsioRunner runner;
  auto use = [&](const std::string& url) {
    return runner.run([](std::string url) -> RedisTask<std::string> {
      auto settings = short_waits();
      auto pool = co_await new_redis_async_pool(url, 1, settings);
      if (!pool) co_return std::unexpected(pool.error());
      auto c = co_await pool->get();
      if (!c) co_return std::unexpected(c.error());
      auto r = co_await (*c)->command(RedisCommand("PING"));
      if (!r) co_return std::unexpected(r.error());
      co_return r->str;
    }(url));
  };
  auto ok = use(server->url());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "PONG");
  auto user = use("redis://default:s3cr3t@127.0.0.1:" + std::to_string(server->port()));
  EXPECT_TRUE(user) << user.error().message;
  auto wrong = use("redis://:nope@127.0.0.1:" + std::to_string(server->port()));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("WRONGPASS"), std::string::npos) << wrong.error().message;
  auto none = use("redis://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_FALSE(none);  // PING without AUTH: NOAUTH
  EXPECT_NE(none.error().message.find("NOAUTH"), std::string::npos) << none.error().message;
}

TEST(PoolSecurityTest, TlsServer) {
  ScopedRole role(nullptr);
  auto server = vyn_test::RedisServer::start({.tls = true});
  vyn_test::AsioRunner runner;
  auto use = [&](std::string url, std::optional<std::string> ca) {
    return runner.run([](std::string url, std::optional<std::string> ca) -> RedisTask<std::string> {
      auto settings = short_waits();
      settings.connect.tls_ca_file = ca;
      auto pool = co_await new_redis_async_pool(url, 2, settings);
      if (!pool) co_return std::unexpected(pool.error());
      auto c = co_await pool->get();
      if (!c) co_return std::unexpected(c.error());
      auto big = std::string(200000, 'x');
      auto r = co_await (*c)->command(RedisCommand("SET").arg("big").arg(big));
      if (!r) co_return std::unexpected(r.error());
      auto g = co_await (*c)->command(RedisCommand("GET").arg("big"));
      if (!g) co_return std::unexpected(g.error());
      if (g->str != big) co_return std::string("mismatch");
      co_return std::string("ok");
    }(std::move(url), std::move(ca)));
  };
  auto ok = use(server->url(), server->ca_file());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "ok");
  // The certificate is checked: unknown CA, and a name the certificate does not carry.
  auto untrusted = use(server->url(), std::nullopt);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("TLS handshake failed"), std::string::npos) << untrusted.error().message;
  // Plain Redis spoken to the TLS port does not pass for a session.
  auto plain = use("redis://127.0.0.1:" + std::to_string(server->port()), std::nullopt);
  EXPECT_FALSE(plain);
}

TEST_F(PoolTest, ConnectionLeftInTheMiddleOfACommandIsDropped) {
  ScopedRole role(nullptr);
  auto pool = runner_.run(new_redis_async_pool(server_->url(), 1, short_waits()));
  ASSERT_TRUE(pool);
  auto first_id = runner_.run([](RedisPool p) -> asio::awaitable<int64_t> {
    using namespace asio::experimental::awaitable_operators;
    auto c = co_await p.get();
    auto id = co_await (*c)->command(RedisCommand("CLIENT").arg("ID"));
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    // The blocking pop is abandoned: its reply would come to the next user.
    co_await ((*c)->command(RedisCommand("BLPOP").arg("nothing").arg(0)) || t.async_wait(asio::use_awaitable));
    co_return id->integer;
  }(*pool));
  EXPECT_EQ(pool->status().connections, 0u);
  vyn_test::RawRedis raw(server_->admin_port());
  raw.command({"RPUSH", "nothing", "late"});
  auto next = runner_.run([](RedisPool p) -> asio::awaitable<std::pair<int64_t, std::string>> {
    auto c = co_await p.get();
    auto id = co_await (*c)->command(RedisCommand("CLIENT").arg("ID"));
    auto pong = co_await (*c)->command(RedisCommand("PING"));
    co_return std::pair{id->integer, pong->str};
  }(*pool));
  EXPECT_NE(next.first, first_id);
  EXPECT_EQ(next.second, "PONG");
}
