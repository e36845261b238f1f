// The reward task's runs on a real database.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "log_capture.hpp"
#include "postgres_fixture.hpp"
#include "vyn_api_services/service.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;
namespace asio = boost::asio;

namespace {

class RewardDb {
 public:
  template <class F>
  auto run(F f) {
    auto fut = asio::co_spawn(ioc_, std::move(f), asio::use_future);
    ioc_.restart();
    ioc_.run();
    return fut.get();
  }
  RewardDb() : pg_(PostgresServer::shared()), db_(pg_.create_database()) {
    pool_ = run([&]() { return PgPool::open(ioc_.get_executor(), pg_.url(db_), db::PoolSettings{}); }).value();
  }
  void process() {
    auto r = run([this]() { return run_reward_pass(pool_); });
    ASSERT_TRUE(r) << r.error().message;
  }
  void sql(const std::string& s) { pg_.exec(db_, s); }
  std::string scalar(const std::string& s) { return pg_.scalar(db_, s); }
  // A completed worker event of `checkpoint` and circuit type `circuit`.
  void worker(int64_t checkpoint, int circuit = 12, const char* status = "COMPLETED", const char* key = "'w'") {
    sql(fmt::format("INSERT INTO worker_events (public_key, status, source, job_id, circuit_type, checkpoint_id, "
                    "\"timestamp\") VALUES ({}, '{}', 'REALM', '[0,{},{},0,0,0,0,0]', {}, {}, now())",
                    key, status, checkpoint, circuit, circuit, checkpoint));
  }
  void guta(const std::string& checkpoint_json, int n = 1) {
    for (int i = 0; i < n; ++i)
      sql("INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES "
          "('realm_1', 'realm_1', 'GUTA', '{\"checkpoint_id\": " + checkpoint_json + "}', now())");
  }
  PgPool& pool() { return pool_; }
  std::string url() const { return pg_.url(db_); }

 private:
  PostgresServer& pg_;
  std::string db_;
  asio::io_context ioc_;
  PgPool pool_;
};

}  // namespace

TEST(Rewards, WorkedExampleAndNewestCheckpointUnpaid) {
  LogCapture logs;
  RewardDb db;
  db.process();
  EXPECT_GE(logs.find("No unprocessed GUTA worker events found"), 0);
  for (int i = 0; i < 4; ++i) db.worker(3);
  for (int i = 0; i < 7; ++i) db.worker(4, 55, "COMPLETED", "NULL");
  db.worker(5, 2);           // not a GUTA type, but makes checkpoint 4 payable
  db.worker(3, 12, "FAILED");
  db.worker(-1);
  db.guta("3", 3);
  db.guta("\"4\"", 2);
  db.guta("4");
  db.guta("\"04\"");
  db.process();
  EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT reward_amount::text, ',') FROM worker_event_rewards WHERE checkpoint_id = 3"),
            "3750000000");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) || ',' || MIN(public_key) FROM worker_event_rewards "
                      "WHERE checkpoint_id = 4"),
            "7,14999999994,");  // 3 x 5e9 / 7 each, 6 units unpaid; no key: empty text
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "11");
  EXPECT_GE(logs.find("(worker: unknown, checkpoint: 4): 2142857142 vyn"), 0);
  // A second run pays nothing again; a later event of a paid checkpoint gets the whole pool.
  db.process();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "11");
  db.worker(3);
  db.process();
  EXPECT_EQ(db.scalar("SELECT MAX(reward_amount) FROM worker_event_rewards WHERE checkpoint_id = 3"), "15000000000");
}

TEST(Rewards, CheckpointWithoutGutaEventsStaysCandidate) {
  LogCapture logs;
  RewardDb db;
  db.worker(1);
  db.worker(2);
  db.process();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "0");
  EXPECT_GE(logs.find("No GUTA user events found for checkpoint 1, no rewards to distribute"), 0);
  db.guta("1");
  db.process();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "1");
}

TEST(Rewards, TwoTasksOnOneDatabasePayOnce) {
  RewardDb a;
  for (int cp = 1; cp <= 20; ++cp) {
    for (int i = 0; i < 3; ++i) a.worker(cp);
    a.guta(std::to_string(cp));
  }
  a.worker(21);
  // Two services' reward tasks: two pools on one database, run at once.
  asio::io_context ioc;
  auto open = [&]() { return PgPool::open(ioc.get_executor(), a.url(), db::PoolSettings{}); };
  auto p1 = asio::co_spawn(ioc, open(), asio::use_future);
  auto p2 = asio::co_spawn(ioc, open(), asio::use_future);
  ioc.run();
  auto pool1 = p1.get().value(), pool2 = p2.get().value();
  ioc.restart();
  auto f1 = asio::co_spawn(ioc, run_reward_pass(pool1), asio::use_future);
  auto f2 = asio::co_spawn(ioc, run_reward_pass(pool2), asio::use_future);
  std::thread t([&] { ioc.run(); });
  ioc.run();
  t.join();
  EXPECT_TRUE(f1.get());
  EXPECT_TRUE(f2.get());
  EXPECT_EQ(a.scalar("SELECT COUNT(*) || ',' || COUNT(DISTINCT id) FROM worker_event_rewards"), "60,60");
}

TEST(Rewards, BadJobIdEndsTheRun) {
  RewardDb db;
  db.worker(1);
  db.worker(2);
  db.sql("UPDATE worker_events SET job_id = '\"text\"' WHERE checkpoint_id = 1");
  auto r = db.run([&]() { return run_reward_pass(db.pool()); });
  EXPECT_FALSE(r);
}
