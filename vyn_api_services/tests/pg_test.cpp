/*
 * Runs the connection pool against real PostgreSQL servers: typed parameters and columns, the
 * bound on connections, recovery after the server is killed, and password handling. Each test
 * drives its own io_context on the test's thread, mostly through a helper that spawns one
 * coroutine and runs the context until it has no work left. The pool lives on that context, so it
 * makes progress only while the context is being run. Tests that kill the server or need a
 * password start one of their own; the others share a server and create a database each.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "postgres_fixture.hpp"
#include "vyn_api_services/db/pg.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::db;
namespace asio = boost::asio;

namespace {

// Blocks until the coroutine is done, which is why callers may pass lambdas that capture locals by
// reference. get() hands back the result or rethrows what the coroutine threw.
template <class F>
auto run_on(asio::io_context& ioc, F f) {
  auto fut = asio::co_spawn(ioc, std::move(f), asio::use_future);
  // An io_context that ran out of work stays stopped, and run() would return at once on the second
  // call without this.
  ioc.restart();
  ioc.run();
  return fut.get();
}

}  // namespace

TEST(Pg, TypedRowsAndDeclaredParameters) {
  auto& pg = pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  asio::io_context ioc;
  auto pool = run_on(ioc, [&]() { return PgPool::open(ioc.get_executor(), pg.url(db), PoolSettings{}); });
  ASSERT_TRUE(pool) << pool.error().message;
  auto r = run_on(ioc, [&]() -> asio::awaitable<DbResult<PgResult>> {
    // The order here is that of $1 to $6. The text holds a quote and a DROP TABLE: it must come
    // back unchanged, and the count on user_info at the end shows that the table still exists.
    std::vector<Param> params{p_i64(-5), p_text(std::string_view("x'; DROP TABLE user_info; --")),
         p_time(*models::parse_rfc3339("2024-02-29T23:59:59.1234567+01:00")), p_json(models::Json::parse(R"({"b":1,"a":2})")),
         p_uuid(*models::Uuid::parse("123e4567-e89b-12d3-a456-426614174000")), p_i16_array({14, 12, 7})};
    auto r = co_await pool->query(
        "SELECT $1::BIGINT AS a, $2::VARCHAR AS b, $3::TIMESTAMPTZ AS t, $4::JSONB AS j, $5::UUID AS u, "
        "$6::SMALLINT[] AS arr, NULL::BIGINT AS n, current_setting('TimeZone') AS tz",
        std::move(params));
    co_return r;
  });
  ASSERT_TRUE(r) << r.error().message;
  auto row = r->row(0);
  EXPECT_EQ(row.i64("a"), -5);
  EXPECT_EQ(row.text("b"), "x'; DROP TABLE user_info; --");
  EXPECT_EQ(models::format_rfc3339(*row.time("t")), "2024-02-29T22:59:59.123457Z");  // rounded to microseconds
  EXPECT_EQ((*row.opt_json("j"))->dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(row.uuid("u")->to_string(), "123e4567-e89b-12d3-a456-426614174000");
  // Reading a null through opt_i64 succeeds with an empty value, while plain i64 reports an error
  // for it.
  EXPECT_FALSE(row.opt_i64("n")->has_value());
  EXPECT_FALSE(row.i64("n"));
  EXPECT_EQ(row.text("tz"), "UTC");
  EXPECT_FALSE(row.i64("b"));          // text is not an integer column
  EXPECT_FALSE(row.i64("missing"));
  EXPECT_EQ(pg.scalar(db, "SELECT COUNT(*) FROM user_info"), "0");

  auto bad = run_on(ioc, [&]() -> asio::awaitable<DbResult<PgResult>> {
    co_return co_await pool->query("SELECT * FROM no_such_table");
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "relation \"no_such_table\" does not exist\nLINE 1: SELECT * FROM no_such_table\n                      ^");
  // 42P01 is PostgreSQL's code for an undefined table.
  EXPECT_EQ(bad.error().sqlstate, "42P01");
}

TEST(Pg, PoolBoundsConnectionsAndTimesOut) {
  auto& pg = pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  asio::io_context ioc;
  PoolSettings s;
  s.max_connections = 2;
  // Each sleep holds its connection for 1.5 s, five times this deadline, so the third query cannot
  // get one in time.
  s.acquire_timeout = std::chrono::milliseconds(300);
  auto pool = run_on(ioc, [&]() { return PgPool::open(ioc.get_executor(), pg.url(db), s); });
  ASSERT_TRUE(pool);
  // Three sleeps on two connections: the third waits past its deadline.
  std::vector<std::future<DbResult<PgResult>>> futs;
  // All three are spawned before the context runs, so they compete for the two connections. Which
  // one loses is left open; only the totals are checked.
  for (int i = 0; i < 3; ++i)
    futs.push_back(asio::co_spawn(ioc, pool->query("SELECT pg_sleep(1.5)"), asio::use_future));
  ioc.restart();
  ioc.run();
  int ok = 0, timeouts = 0;
  for (auto& f : futs) {
    auto r = f.get();
    if (r) ++ok;
    else if (r.error().kind == DbErrorKind::PoolTimeout) ++timeouts;
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(timeouts, 1);
  EXPECT_LE(pool->open_connections(), 2u);
}

TEST(Pg, ServerKilledAndRestartedOnTheSamePort) {
  // A server of its own, since killing the shared one would break the other tests.
  pgtest::PostgresServer pg;
  const auto db = pg.create_database();
  asio::io_context ioc;
  auto pool = run_on(ioc, [&]() { return PgPool::open(ioc.get_executor(), pg.url(db), PoolSettings{}); });
  ASSERT_TRUE(pool);
  auto one = [&]() { return run_on(ioc, [&]() { return pool->query("SELECT 1 AS x"); }); };
  ASSERT_TRUE(one());
  pg.kill9();
  EXPECT_FALSE(one());
  pg.start();
  auto again = one();
  // The pool is not reopened after the restart; it has to replace its dead connections by itself.
  if (!again) again = one();  // a connection that died idle is found out on its first use
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->row(0).i64("x"), 1);
}

TEST(Pg, PasswordAuthenticationAndMaskedUrl) {
  pgtest::PostgresServer pg({.password = "s3cret", .schema = false});
  asio::io_context ioc;
  auto good = run_on(ioc, [&]() { return PgPool::open(ioc.get_executor(), pg.url("postgres"), PoolSettings{}); });
  ASSERT_TRUE(good) << good.error().message;
  auto url = pg.url("postgres");
  // The replaced length, 6, is that of the right password, so the rest of the URL stays as it was.
  url.replace(url.find("s3cret"), 6, "wrong");
  auto bad = run_on(ioc, [&]() { return PgPool::open(ioc.get_executor(), url, PoolSettings{}); });
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("password authentication failed"), std::string::npos);
  EXPECT_EQ(mask_url_password(pg.url("postgres")).find("s3cret"), std::string::npos);
  // The user name stays readable, a URL without a password is left alone, and the key=value form
  // is masked as well.
  EXPECT_EQ(mask_url_password("postgres://u:p@h:5/db"), "postgres://u:***@h:5/db");
  EXPECT_EQ(mask_url_password("postgres://h/db"), "postgres://h/db");
  EXPECT_EQ(mask_url_password("host=h password=abc user=u"), "host=h password=*** user=u");
}
