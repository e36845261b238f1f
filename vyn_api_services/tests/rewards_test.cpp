// The reward task's runs on a real database.

#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "log_capture.hpp"
#include "postgres_fixture.hpp"
#include "support/fault_sweep.hpp"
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
  // Without a commit stored, a zero deadline pays a checkpoint once a later one has an event.
  void process(std::chrono::milliseconds deadline = std::chrono::milliseconds(0)) {
    auto r = run([this, deadline]() { return run_reward_pass(pool_, deadline); });
    ASSERT_TRUE(r) << r.error().message;
  }
  void sql(const std::string& s) { pg_.exec(db_, s); }
  std::string scalar(const std::string& s) { return pg_.scalar(db_, s); }
  // A completed worker event of `checkpoint` and circuit type `circuit`, its job the
  // checkpoint's `task`th, or one of its own (the next task no event of it has named yet).
  // `at`, `source` and `realm` are SQL.
  void worker(int64_t checkpoint, int circuit = 12, const char* status = "COMPLETED", const char* key = "'w'",
              std::optional<int> task = {}, const char* at = "now()", const char* source = "'REALM'",
              const char* realm = "NULL") {
    int& next = next_task_[checkpoint];
    const int t = task.value_or(next);
    next = std::max(next, t + 1);
    sql(fmt::format("INSERT INTO worker_events (public_key, status, source, realm_id, job_id, circuit_type, "
                    "checkpoint_id, \"timestamp\") VALUES ({}, '{}', {}, {}, '{}', {}, {}, {})",
                    key, status, source, realm, job(checkpoint, t, circuit), circuit, checkpoint, at));
  }
  static std::string job(int64_t checkpoint, int task, int circuit = 12) {
    return fmt::format(R"({{"topic":0,"goal_id":{},"circuit_type":{},"group_id":0,"sub_group_id":0,"task_index":{},)"
                       R"("data_type":0,"data_index":0}})",
                       checkpoint, circuit, task);
  }
  // The checkpoint's commit, naming its first `jobs` tasks (of circuit `circuit`) and the
  // aggregates it took.
  void commit(int64_t checkpoint, int jobs, int64_t aggregates, int circuit = 12, const char* realms = "[]") {
    sql(fmt::format("INSERT INTO checkpoint_commits (checkpoint_id, completed_jobs, aggregates, \"timestamp\", realms) "
                    "VALUES ({}, '{}', {}, now(), '{}')",
                    checkpoint, jobs_of(checkpoint, 0, jobs, circuit), aggregates, realms));
  }
  // A realm's commit of the checkpoint, naming its tasks `first` to `first + jobs - 1`.
  void realm_commit(int64_t checkpoint, int64_t realm, int first, int jobs) {
    sql(fmt::format("INSERT INTO realm_checkpoint_commits (checkpoint_id, realm_id, completed_jobs, \"timestamp\") "
                    "VALUES ({}, {}, '{}', now())",
                    checkpoint, realm, jobs_of(checkpoint, first, jobs)));
  }
  static std::string jobs_of(int64_t checkpoint, int first, int n, int circuit = 12) {
    std::string named = "[";
    for (int t = first; t < first + n; ++t) named += (t > first ? "," : "") + job(checkpoint, t, circuit);
    return named + "]";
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
  std::map<int64_t, int> next_task_;
};

}  // namespace

TEST(Rewards, WorkedExampleAndNewestCheckpointUnpaid) {
  LogCapture logs;
  RewardDb db;
  db.process();
  EXPECT_GE(logs.find("No unprocessed GUTA worker events found"), 0);
  // Four jobs of checkpoint 3 and seven of checkpoint 4, one completion each.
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
  EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) FROM worker_event_rewards WHERE checkpoint_id = 3"),
            "4,15000000000");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) || ',' || MIN(public_key) FROM worker_event_rewards "
                      "WHERE checkpoint_id = 4"),
            "7,14999999994,");  // 3 x 5e9 / 7 each, 6 units unpaid; no key: empty text
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "11");
  EXPECT_GE(logs.find("(worker: unknown, checkpoint: 4): 2142857142 vyn"), 0);
  EXPECT_EQ(db.scalar("SELECT reward_pool || ',' || reward_per_event || ',' || rewarded_events FROM reward_checkpoints "
                      "WHERE checkpoint_id = 4"),
            "15000000000,2142857142,7");
  // A second run pays nothing again.
  db.process();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "11");
}

// A block rebuilt after a restart publishes its jobs again: of one job's completions only
// the newest (at one instant, the higher id) is paid, and an older one is never paid,
// whether it was there at the payment or came after it.
TEST(Rewards, OnlyTheNewestCompletionOfAJobIsPaid) {
  LogCapture logs;
  RewardDb db;
  // Job 0 twice, by two workers; job 1 once; job 2 twice at one instant.
  db.worker(1, 12, "COMPLETED", "'old'", 0, "now() - INTERVAL '2 seconds'");
  db.worker(1, 12, "COMPLETED", "'new'", 0, "now() - INTERVAL '1 second'");
  db.worker(1, 12, "COMPLETED", "'other'", 1);
  db.worker(1, 12, "COMPLETED", "'tie'", 2, "'2026-01-01T00:00:00Z'");
  db.worker(1, 12, "COMPLETED", "'tie'", 2, "'2026-01-01T00:00:00Z'");
  // Job 0's id from the coordinator's side and from a realm's: each a job of its own.
  db.worker(1, 12, "COMPLETED", "'coordinator'", 0, "now() - INTERVAL '3 seconds'", "'COORDINATOR'");
  db.worker(1, 12, "COMPLETED", "'realm 2'", 0, "now() - INTERVAL '3 seconds'", "'REALM'", "2");
  db.worker(2);
  db.guta("1", 5);
  const std::string paid =
      "SELECT string_agg(public_key || ':' || reward_amount, ' ' ORDER BY public_key) FROM worker_event_rewards";
  const std::string expected =
      "coordinator:5000000000 new:5000000000 other:5000000000 realm 2:5000000000 tie:5000000000";
  const std::string newest_tie = "SELECT id FROM worker_events WHERE public_key = 'tie' ORDER BY id DESC LIMIT 1";
  db.process();
  EXPECT_EQ(db.scalar(paid), expected);
  EXPECT_EQ(db.scalar("SELECT string_agg(id::text, ',') FROM worker_event_rewards WHERE public_key = 'tie'"),
            db.scalar(newest_tie));
  EXPECT_EQ(db.scalar("SELECT reward_pool || ',' || reward_per_event || ',' || rewarded_events FROM reward_checkpoints"),
            "25000000000,5000000000,5");
  EXPECT_GE(logs.find("Processing rewards for 5 unprocessed GUTA worker events"), 0);
  // A later run pays nothing more; an older attempt of job 0 that comes after the payment
  // is neither paid nor a late event of the paid checkpoint.
  db.process();
  db.worker(1, 12, "COMPLETED", "'older'", 0, "now() - INTERVAL '10 seconds'");
  db.process();
  db.process();
  EXPECT_EQ(db.scalar(paid), expected);
  EXPECT_EQ(db.scalar("SELECT late_events FROM reward_checkpoints"), "0");
  EXPECT_EQ(logs.count("was paid before"), 0u);
}

TEST(Rewards, LateEventsOfAPaidCheckpointAreLoggedOnceAndNotPaid) {
  LogCapture logs;
  RewardDb db;
  for (int i = 0; i < 4; ++i) db.worker(3);
  db.worker(4);
  db.guta("3", 3);
  db.process();
  const std::string sum = "SELECT SUM(reward_amount) || ',' || COUNT(*) FROM worker_event_rewards WHERE checkpoint_id = 3";
  ASSERT_EQ(db.scalar(sum), "15000000000,4");
  // Two late completed events and one more GUTA user event: the checkpoint's pool is closed.
  db.worker(3);
  db.worker(3);
  db.guta("3");
  db.process();
  db.process();
  EXPECT_EQ(db.scalar(sum), "15000000000,4");
  EXPECT_EQ(logs.count("Checkpoint 3 was paid before 2 of its GUTA worker events arrived: they are not rewarded"), 1u);
  EXPECT_EQ(db.scalar("SELECT late_events FROM reward_checkpoints WHERE checkpoint_id = 3"), "2");
}

TEST(Rewards, AFailedInsertPaysNothingOfTheCheckpointAndTheRerunPaysItWhole) {
  LogCapture logs;
  RewardDb db;
  for (int i = 0; i < 4; ++i) db.worker(3);
  db.worker(4);
  db.guta("3", 3);
  // The third reward row of the checkpoint fails.
  db.sql("CREATE FUNCTION refuse_third() RETURNS trigger AS $$ BEGIN "
         "IF (SELECT COUNT(*) FROM worker_event_rewards) + 1 >= 3 THEN RAISE EXCEPTION 'refused'; END IF; "
         "RETURN NEW; END $$ LANGUAGE plpgsql; "
         "CREATE TRIGGER refuse_third BEFORE INSERT ON worker_event_rewards FOR EACH ROW EXECUTE FUNCTION refuse_third();");
  db.process();
  EXPECT_GE(logs.find("Failed to process rewards for checkpoint 3: refused"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM reward_checkpoints"), "0");
  db.sql("DROP TRIGGER refuse_third ON worker_event_rewards");
  db.process();
  EXPECT_EQ(db.scalar("SELECT SUM(reward_amount) || ',' || COUNT(DISTINCT reward_amount) FROM worker_event_rewards"),
            "15000000000,1");
}

// A stop of the service (the task's cancellation) while a checkpoint is being paid lets the
// payment finish: no checkpoint is left paid in part.
TEST(Rewards, CancellationWaitsForTheCheckpointBeingPaid) {
  RewardDb db;
  for (int i = 0; i < 4; ++i) db.worker(3);
  db.worker(4);
  db.guta("3", 3);
  // Every reward insert waits for an advisory lock that the test holds.
  db.sql("CREATE FUNCTION gate() RETURNS trigger AS $$ BEGIN PERFORM pg_advisory_lock_shared(7); "
         "PERFORM pg_advisory_unlock_shared(7); RETURN NEW; END $$ LANGUAGE plpgsql; "
         "CREATE TRIGGER gate BEFORE INSERT ON worker_event_rewards FOR EACH ROW EXECUTE FUNCTION gate();");
  PGconn* holder = PQconnectdb(db.url().c_str());
  PQclear(PQexec(holder, "SELECT pg_advisory_lock(7)"));

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  auto pool = asio::co_spawn(ioc, PgPool::open(ioc.get_executor(), db.url(), db::PoolSettings{}), asio::use_future)
                  .get()
                  .value();
  asio::cancellation_signal cancel;
  auto pass = asio::co_spawn(ioc, run_reward_pass(pool, {}), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (db.scalar("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") == "0" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Cancelled while it waits inside the payment, then the payment may go on.
  asio::post(ioc, asio::use_future([&] { cancel.emit(asio::cancellation_type::all); })).get();
  PQclear(PQexec(holder, "SELECT pg_advisory_unlock(7)"));
  PQfinish(holder);
  EXPECT_EQ(pass.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  work.reset();
  runner.join();
  EXPECT_EQ(db.scalar("SELECT SUM(reward_amount) || ',' || COUNT(*) FROM worker_event_rewards"), "15000000000,4");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM reward_checkpoints"), "1");
}

TEST(Rewards, ACheckpointRangeThatOverflowsIsAnError) {
  RewardDb db;
  db.worker(INT64_MIN);
  auto r = db.run([&]() { return run_reward_pass(db.pool()); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "max checkpoint -9223372036854775808 - 1 overflows");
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
  auto f1 = asio::co_spawn(ioc, run_reward_pass(pool1, {}), asio::use_future);
  auto f2 = asio::co_spawn(ioc, run_reward_pass(pool2, {}), asio::use_future);
  std::thread t([&] { ioc.run(); });
  ioc.run();
  t.join();
  EXPECT_TRUE(f1.get());
  EXPECT_TRUE(f2.get());
  EXPECT_EQ(a.scalar("SELECT COUNT(*) || ',' || COUNT(DISTINCT id) FROM worker_event_rewards"), "60,60");
}

// The run reads only the columns it uses: a stored job id it cannot read changes nothing.
TEST(Rewards, AnUnreadableJobIdDoesNotStopThePayment) {
  RewardDb db;
  db.worker(1);
  db.worker(2);
  db.guta("1");
  db.sql("UPDATE worker_events SET job_id = '\"text\"', metadata = '{\"big\": true}' WHERE checkpoint_id = 1");
  db.process();
  EXPECT_EQ(db.scalar("SELECT reward_amount FROM worker_event_rewards"), "5000000000");
}

// Every statement of a reward pass fails once, refused or applied with its reply lost; the
// task's next passes then pay every event of each closed checkpoint once, at one share,
// pay nothing of the newest, and log a paid checkpoint's late event once, unpaid.
TEST(Rewards, EveryStatementOfAPassFailingOncePaysEachEventOnce) {
  std::unique_ptr<RewardDb> db;
  vyn_test::SweepPath p;
  p.fresh = [&] {
    db = std::make_unique<RewardDb>();
    db->worker(1);
    db->sql("INSERT INTO reward_checkpoints (checkpoint_id, reward_pool, reward_per_event, rewarded_events) "
            "VALUES (1, 0, 0, 0)");
    for (int i = 0; i < 2; ++i) db->worker(2);
    db->guta("2", 2);
    for (int i = 0; i < 3; ++i) db->worker(3);
    db->guta("3");
    db->worker(4);
    db->guta("4");
  };
  p.path = [&] { (void)db->run([&]() { return run_reward_pass(db->pool(), {}); }); };
  p.run_on = [&] {
    db->process();
    db->process();
  };
  p.check = [&] {
    const std::string per = "SELECT COUNT(*) || ',' || COUNT(DISTINCT id) || ',' || COALESCE(SUM(reward_amount), 0) "
                            "FROM worker_event_rewards WHERE checkpoint_id = ";
    EXPECT_EQ(db->scalar(per + "1"), "0,0,0");
    EXPECT_EQ(db->scalar(per + "2"), "2,2,10000000000");
    EXPECT_EQ(db->scalar(per + "3"), "3,3,4999999998");
    EXPECT_EQ(db->scalar(per + "4"), "0,0,0");
    EXPECT_EQ(db->scalar("SELECT string_agg(checkpoint_id::text || ':' || rewarded_events || ':' || late_events, ' ' "
                         "ORDER BY checkpoint_id) FROM reward_checkpoints"),
              "1:0:1 2:2:0 3:3:0");
  };
  const uint64_t n = vyn_test::sweep_store_faults(p);
  std::cout << "statements of one reward pass: " << n << "\n";
}

// What a checkpoint's payment waits for: every job its commit names, and as many GUTA user
// events as the aggregates the next checkpoint's commit took; not a later event.
TEST(Rewards, ACommittedCheckpointIsPaidOnceEverythingItNamesIsIn) {
  struct Case {
    const char* name;
    std::function<void(RewardDb&)> fill;
    const char* paid;  // rewards of checkpoint 1 after one run: count, sum
  };
  const auto two_jobs = [](RewardDb& db) {
    db.worker(1, 12, "COMPLETED", "'a'", 0);
    db.worker(1, 12, "COMPLETED", "'b'", 1);
    db.commit(1, 2, 0);
  };
  // Both completions in; the coordinator's commit names the first `own` and `realms`.
  const auto two_jobs_named_by = [](RewardDb& db, const char* realms, int own) {
    db.worker(1, 12, "COMPLETED", "'a'", 0);
    db.worker(1, 12, "COMPLETED", "'b'", 1);
    db.commit(1, own, 0, 12, realms);
  };
  const std::vector<Case> cases = {
      {"complete, and the newest checkpoint with events",
       [&](RewardDb& db) {
         two_jobs(db);
         db.commit(2, 0, 1);
         db.guta("1");
       },
       "2,5000000000"},
      {"a named job missing, a later checkpoint's event in",
       [](RewardDb& db) {
         db.worker(1, 12, "COMPLETED", "'a'", 0);
         db.commit(1, 2, 0);
         db.commit(2, 0, 1);
         db.guta("1");
         db.worker(2);
       },
       "0,0"},
      {"an aggregate of the next commit missing",
       [&](RewardDb& db) {
         two_jobs(db);
         db.commit(2, 0, 2);
         db.guta("1");
         db.worker(2);
       },
       "0,0"},
      {"the next commit not stored",
       [&](RewardDb& db) {
         two_jobs(db);
         db.guta("1");
         db.worker(2);
       },
       "0,0"},
      {"no commit: a later event pays only after the deadline",
       [](RewardDb& db) {
         db.worker(1);
         db.guta("1");
         db.worker(2);
       },
       "0,0"},
      // The coordinator's commit names its own job (task 0) and realm 1, whose commit names
      // the realm's (task 1 on, its completions on the realm's own watcher).
      {"a named realm's commit missing, its job's completion not yet in",
       [&](RewardDb& db) {
         db.worker(1, 12, "COMPLETED", "'a'", 0);
         db.commit(1, 1, 0, 12, "[1]");
         db.commit(2, 0, 1);
         db.guta("1");
         db.worker(2);
       },
       "0,0"},
      {"a named realm's commit missing, its job's completion in",
       [&](RewardDb& db) {
         two_jobs_named_by(db, "[1]", 1);
         db.commit(2, 0, 1);
         db.guta("1");
       },
       "0,0"},
      {"the realm's commit names a job whose completion is not in",
       [&](RewardDb& db) {
         two_jobs_named_by(db, "[1]", 1);
         db.realm_commit(1, 1, 1, 2);
         db.commit(2, 0, 1);
         db.guta("1");
       },
       "0,0"},
      {"every named realm's commit and its jobs in",
       [&](RewardDb& db) {
         two_jobs_named_by(db, "[1, 2]", 1);
         db.realm_commit(1, 1, 1, 1);
         db.realm_commit(1, 2, 2, 0);
         db.commit(2, 0, 2);
         db.guta("1", 2);
       },
       "2,10000000000"},
      {"a realm's commit the coordinator's does not name holds nothing back",
       [&](RewardDb& db) {
         two_jobs_named_by(db, "[1]", 1);
         db.realm_commit(1, 1, 1, 1);
         db.realm_commit(1, 3, 5, 1);
         db.commit(2, 0, 1);
         db.guta("1");
       },
       "2,5000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewardDb db;
    c.fill(db);
    db.process(DEFAULT_REWARD_DEADLINE);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || COALESCE(SUM(reward_amount), 0) FROM worker_event_rewards "
                        "WHERE checkpoint_id = 1"),
              c.paid);
  }
}

// Checkpoint 1's pool is made of the two realms' aggregates that the commit of checkpoint
// 2 took: a run between them, after a job of checkpoint 2 posted its start, pays nothing
// of it; the run after the second pays it whole.
TEST(Rewards, APoolWaitsForEveryAggregateOfTheNextCommit) {
  RewardDb db;
  db.worker(1, 12, "COMPLETED", "'a'", 0);
  db.worker(1, 12, "COMPLETED", "'b'", 1);
  db.commit(1, 2, 0);
  db.worker(2, 12, "PROCESSING", "'c'", 0);
  db.guta("1");
  db.process(DEFAULT_REWARD_DEADLINE);
  db.commit(2, 0, 2);
  db.process(DEFAULT_REWARD_DEADLINE);
  db.guta("1");
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_EQ(db.scalar("SELECT 'pool paid: ' || reward_pool || ' (' || reward_pool / 5000000000 || ' events'' worth)' "
                      "FROM reward_checkpoints WHERE checkpoint_id = 1"),
            "pool paid: 10000000000 (2 events' worth)");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) FROM worker_event_rewards"), "2,10000000000");
}

// A deadline after the commit, what is stored is paid; what comes after is late and unpaid.
TEST(Rewards, AtTheDeadlineWhatIsStoredIsPaidAndTheRestIsLate) {
  LogCapture logs;
  RewardDb db;
  db.worker(1, 12, "COMPLETED", "'a'", 0);
  db.commit(1, 2, 0);
  db.commit(2, 0, 1);
  db.guta("1");
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "0");
  db.sql("UPDATE checkpoint_commits SET received_at = now() - INTERVAL '601 seconds' WHERE checkpoint_id = 1");
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_GE(logs.find("Checkpoint 1 paid at its deadline: 1 of its completed jobs missing, 1 of 1 aggregates"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) FROM worker_event_rewards"), "1,5000000000");
  db.worker(1, 12, "COMPLETED", "'b'", 1);
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_EQ(logs.count("Checkpoint 1 was paid before 1 of its GUTA worker events arrived: they are not rewarded"), 1u);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards"), "1");

  // Without a commit the deadline runs from the first event of a later checkpoint.
  db.worker(3);
  db.guta("3");
  db.worker(4);
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards WHERE checkpoint_id = 3"), "0");
  db.sql("UPDATE worker_events SET created_at = now() - INTERVAL '601 seconds' WHERE checkpoint_id = 4");
  db.process(DEFAULT_REWARD_DEADLINE);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM worker_event_rewards WHERE checkpoint_id = 3"), "1");
}
