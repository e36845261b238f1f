// The watcher as a process (the launcher runs the role from its options), with
// redis-server, an LMDB store and the telemetry sink; events come through the edges'
// client and the real task store. Killed and restarted mid-burst, nothing is lost.

#include <set>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "postgres_fixture.hpp"
#include "support/machine_load.hpp"
#include "vyn_api_services/service.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/watcher_role_support.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

using namespace vyn_test;
using namespace std::chrono;
namespace ws = vyn_node::watcher_service;
namespace tq = vyn_store::queue::task_queue;
using vyn_store::store::VYNStore;

namespace {

vyn_core::VProvingJobDataID job(uint64_t goal) {
  vyn_core::VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  return id;
}

class WatcherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_ = RedisServer::start();
    raw_ = std::make_unique<RawRedis>(redis_->admin_port());
    sink_ = std::make_unique<TelemetrySink>(dir_.path());
    db_ = (dir_.path() / "db").string();
    write_block_state(7);
  }

  void write_block_state(uint64_t checkpoint, const std::string& path = "") {
    auto store = VYNStore::open(vyn_store::store::Backend{vyn_store::store::LmdbxConfig{path.empty() ? db_ : path, 1}});
    ASSERT_TRUE(store) << store.error().message;
    vyn_core::VYNL2BlockState s;
    s.checkpoint_id = checkpoint;
    auto r = runner_.run(vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::set_l2_block_state_imm(*store, s));
    ASSERT_TRUE(r) << r.error().message;
  }

  std::unique_ptr<Child> launch(const std::string& redis_url, std::vector<std::string> extra = {},
                                const std::string& node_type = "coordinator") {
    std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,  "--api-endpoint",       sink_->url(),
                                     "--redis-url",         redis_url,              "--database",
                                     "lmdbx",               "--lmdbx-path",         db_,
                                     "--lmdbx-mmap-size-gb", "1",                   "--block-sync-interval",
                                     "1",                   "--test-task-period-ms", "100",
                                     "--test-block-period-ms", "100"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto log = dir_.path() / ("watcher-" + std::to_string(++launches_) + ".log");
    return std::make_unique<Child>(args,
                                   std::map<std::string, std::string>{{"WATCHER_NODE_ID", "watch-1"},
                                                                      {"WATCHER_NODE_TYPE", node_type},
                                                                      {"SPDLOG_LEVEL", "debug"}},
                                   log);
  }
  static bool started(Child& c) {
    return eventually([&] { return c.log_text().find("Timeout watcher started for node") != std::string::npos; });
  }

  ws::WatcherClient client() {
    auto c = runner_.run(ws::WatcherClient::create(redis_->url()));
    if (!c) throw std::runtime_error(c.error().debug());
    return std::move(*c);
  }

  // The goal ids of the worker records the sink received.
  std::multiset<uint64_t> goals() {
    std::multiset<uint64_t> out;
    for (auto& b : sink_->bodies())
      if (!b["worker_events"].is_null()) out.insert(b["worker_events"][0]["checkpoint_id"].get<uint64_t>());
    return out;
  }

  TempDir dir_;
  std::unique_ptr<RedisServer> redis_;
  std::unique_ptr<RawRedis> raw_;
  std::unique_ptr<TelemetrySink> sink_;
  std::string db_;
  AsioRunner runner_{2};
  int launches_ = 0;
};

}  // namespace

TEST_F(WatcherProcess, StopSignalsExitZeroErrorsExitOne) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto w = launch(redis_->url());
    ASSERT_TRUE(started(*w)) << w->log_text();
    const std::string log = w->log_text();
    EXPECT_NE(log.find("Starting watcher service"), std::string::npos);
    EXPECT_NE(log.find("Configuration: WatcherConfig {"), std::string::npos);
    EXPECT_NE(log.find("Block height initialized to 7 from database"), std::string::npos) << log;
    w->kill(sig);
    EXPECT_EQ(w->wait_exit(seconds(30)), 0) << w->log_text();
  }
  auto bad = launch(redis_->url(), {}, "worker");
  EXPECT_EQ(bad->wait_exit(seconds(30)), 1);
  EXPECT_NE(bad->log_text().find("Error: Invalid node type: worker"), std::string::npos) << bad->log_text();
  EXPECT_EQ(bad->log_text().find("Configuration: "), std::string::npos);
  auto usage = launch(redis_->url(), {}, "Realm");
  EXPECT_EQ(usage->wait_exit(seconds(30)), 2);
}

TEST_F(WatcherProcess, KilledMidBurstLosesNothing) {
  // The burst is queued before the watcher starts, and each post is held for half the
  // visibility: the watcher takes at most its capacity (100) of them a round, so the kill,
  // once 30 have arrived, lands at least two rounds before the last one goes out, however
  // slowly a loaded machine sends the burst or schedules this test.
  sink_->answer({{"delay_ms", 500}});
  auto c = client();
  constexpr uint64_t N = 300;
  for (uint64_t i = 0; i < N; ++i) {
    const ws::WatcherMessage m = ws::JobStartedEvent{job(i), "worker", i, vyn_core::TaskId::new_random()};
    ASSERT_TRUE(runner_.run(c.send_event(m)));
  }
  auto w = launch(redis_->url(), {"--test-visibility-ms", "1000"});
  ASSERT_TRUE(started(*w)) << w->log_text();
  ASSERT_TRUE(sink_->wait_for_count(30));
  w->kill(SIGKILL);
  ASSERT_TRUE(w->wait_exit(seconds(30)));
  const size_t before = sink_->count();
  EXPECT_LT(before, N);
  auto again = launch(redis_->url(), {"--test-visibility-ms", "1000"});
  ASSERT_TRUE(eventually(
      [&] {
        const auto g = goals();
        return std::set<uint64_t>(g.begin(), g.end()).size() == N;
      },
      seconds(60)));
  EXPECT_TRUE(eventually([&] { return raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; }));
  again->kill(SIGTERM);
  EXPECT_EQ(again->wait_exit(seconds(30)), 0);
}

TEST_F(WatcherProcess, ARefusalForGoodGivesOneDeadLetterEntryPerEvent) {
  sink_->answer({{"status", 400}, {"body", ""}});
  // A handling that outlasts the visibility is received again beside itself, a fourth
  // post; a second leaves room for a loaded machine.
  auto w = launch(redis_->url(), {"--test-visibility-ms", "1000"});
  ASSERT_TRUE(started(*w));
  auto c = client();
  const ws::WatcherMessage m = ws::JobTimeoutEvent{job(1), std::nullopt, 1, 2};
  ASSERT_TRUE(runner_.run(c.send_event(m)));
  ASSERT_TRUE(eventually([&] { return raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}) == 1; }));
  EXPECT_EQ(sink_->count(), 3u);
  // No spinning on a message that is gone: nothing more over half a visibility past the
  // time it would show again.
  std::this_thread::sleep_for(vyn_testing::under_load(milliseconds(1500)));
  EXPECT_EQ(sink_->count(), 3u);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
  w->kill(SIGTERM);
  EXPECT_EQ(w->wait_exit(seconds(30)), 0);
}

TEST_F(WatcherProcess, TheDeadLetterQueueKeepsItsBoundAndReportsItsLength) {
  sink_->answer({{"status", 400}, {"body", ""}});
  auto w = launch(redis_->url(), {"--test-visibility-ms", "1000", "--dead-letter-limit", "3",
                                  "--test-dead-letter-log-ms", "200"});
  ASSERT_TRUE(started(*w)) << w->log_text();
  auto c = client();
  constexpr uint64_t N = 5;
  for (uint64_t i = 0; i < N; ++i) {
    const ws::WatcherMessage m = ws::JobTimeoutEvent{job(i), std::nullopt, i, i + 1};
    ASSERT_TRUE(runner_.run(c.send_event(m)));
  }
  // Every event fails its three handlings; the dead-letter queue keeps the three newest.
  ASSERT_TRUE(eventually([&] { return sink_->count() == 3 * N && raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; },
                         seconds(30)));
  // The watcher's log may lag behind its moves.
  const auto dropped = [&] {
    uint64_t n = 0;
    const std::string log = w->log_text();
    for (size_t at = log.find("dropped the "); at != std::string::npos; at = log.find("dropped the ", at + 1))
      n += std::stoull(log.substr(at + 12));
    return n;
  };
  EXPECT_TRUE(eventually([&] { return dropped() == N - 3; }, seconds(30))) << w->log_text();
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 3);
  // Only the kept entries' bodies remain beside the queue's seven attributes.
  EXPECT_EQ(raw_->integer({"HLEN", "rsmq:watcher_rsmq_dlq:Q"}), 7 + 3);
  EXPECT_TRUE(eventually([&] { return w->log_text().find("Dead letter queue holds 3 entries") != std::string::npos; }));

  // Emptied, it is quiet again.
  raw_->command({"DEL", "rsmq:watcher_rsmq_dlq"});
  // Five report periods for a report that read the length before the DEL to be written,
  // then three with none.
  const milliseconds report_period(200);  // --test-dead-letter-log-ms
  std::this_thread::sleep_for(vyn_testing::under_load(5 * report_period));
  const size_t reports = w->log_text().size();
  std::this_thread::sleep_for(vyn_testing::under_load(3 * report_period));
  EXPECT_EQ(w->log_text().substr(reports).find("Dead letter queue holds"), std::string::npos);
  w->kill(SIGTERM);
  EXPECT_EQ(w->wait_exit(seconds(30)), 0);
}

// The dead-letter queue is bounded in bytes as well as in entries: past its bytes the
// oldest go, the kept bodies stay within the bound, and the newest is kept.
TEST_F(WatcherProcess, TheDeadLetterQueueKeepsItsByteBound) {
  sink_->answer({{"status", 400}, {"body", ""}});
  constexpr uint64_t N = 6;
  // Each entry is an event of a few hundred bytes: the bound holds two or three of them.
  const uint64_t bound = 1000;
  auto w = launch(redis_->url(), {"--test-visibility-ms", "1000", "--dead-letter-bytes", std::to_string(bound),
                                  "--test-dead-letter-log-ms", "200"});
  ASSERT_TRUE(started(*w)) << w->log_text();
  auto c = client();
  for (uint64_t i = 0; i < N; ++i) {
    const ws::WatcherMessage m = ws::JobTimeoutEvent{job(i), std::nullopt, i, i + 1};
    ASSERT_TRUE(runner_.run(c.send_event(m)));
  }
  ASSERT_TRUE(eventually([&] { return sink_->count() == 3 * N && raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; },
                         seconds(30)));
  const auto dropped = [&] {
    uint64_t n = 0;
    const std::string log = w->log_text();
    for (size_t at = log.find("dropped the "); at != std::string::npos; at = log.find("dropped the ", at + 1))
      n += std::stoull(log.substr(at + 12));
    return n;
  };
  // Every move has trimmed once the kept and the dropped make up all the events.
  ASSERT_TRUE(eventually([&] { return dropped() + raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}) == N; }, seconds(30)))
      << w->log_text();
  const auto kept = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq_dlq", "0", "-1"});
  ASSERT_GE(kept.size(), 1u);
  EXPECT_LT(kept.size(), N);
  uint64_t bytes = 0;
  for (const auto& id : kept) bytes += static_cast<uint64_t>(raw_->integer({"HSTRLEN", "rsmq:watcher_rsmq_dlq:Q", id}));
  EXPECT_LE(bytes, bound);
  EXPECT_EQ(static_cast<uint64_t>(std::stoull(raw_->command({"GET", "rsmq:watcher_rsmq_dlq:bytes"}).str)), bytes);
  w->kill(SIGTERM);
  EXPECT_EQ(w->wait_exit(seconds(30)), 0);
}

TEST_F(WatcherProcess, ClaimedJobTimesOutAndCompletedJobIsCleanedUp) {
  auto w = launch(redis_->url());
  ASSERT_TRUE(started(*w)) << w->log_text();
  // A real claim in the task store; its time-out key then set to expire in a second.
  auto store = runner_.run(tq::VProvingTaskStoreImpl::create(redis_->url(), 2)).value();
  const auto claimed_id = job(70);
  std::vector<vyn_core::VProvingTaskLayer> layers = {{vyn_core::Uuid::new_v4(), {}, {claimed_id}}};
  ASSERT_TRUE(runner_.run(store->save_task_topology_with_layers(std::move(layers))));
  auto claimed = runner_.run(store->claim_job_from_current_layer("worker-7")).value();
  ASSERT_TRUE(claimed);
  const std::string timeout_key = tq::VProvingTaskStoreImpl::job_timeout_key(claimed_id);
  raw_->command({"EXPIRE", timeout_key, "1"});
  ASSERT_TRUE(eventually([&] {
    for (auto& b : sink_->bodies())
      if (!b["worker_events"].is_null() && b["worker_events"][0]["status"] == "FAILED") return true;
    return false;
  }));
  auto failed = sink_->bodies().back()["worker_events"][0];
  EXPECT_EQ(failed["public_key"], "worker-7");
  EXPECT_EQ(failed["checkpoint_id"], 70);

  // A completion at height 7: its keys go once block states up to 135 are written.
  const auto done_id = job(71);
  const std::string hex = done_id.to_hex_string();
  raw_->command({"SET", "job-status::" + hex, "s"});
  raw_->command({"SET", "job-timeout::" + hex, "t"});
  auto c = client();
  const ws::WatcherMessage completed = ws::JobCompletedEvent{done_id, "worker-7", 1, 2, 1};
  ASSERT_TRUE(runner_.run(c.send_event(completed)));
  const std::string task_key = "watcher:scheduled:watch-1:cleanup_job_status_" + hex;
  ASSERT_TRUE(eventually([&] { return raw_->get(task_key).has_value(); }));
  // The record follows the task's write.
  EXPECT_TRUE(eventually([&] { return w->log_text().find("at block height 135 (current: 7)") != std::string::npos; }));
  write_block_state(134);
  // Several syncs and task passes (each every 100 ms, the launch's test periods).
  std::this_thread::sleep_for(vyn_testing::under_load(milliseconds(5 * 100)));
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + hex}), 1);

  // Restarted, the watcher picks the task up again.
  w->kill(SIGTERM);
  ASSERT_EQ(w->wait_exit(seconds(30)), 0);
  auto again = launch(redis_->url());
  ASSERT_TRUE(started(*again));
  EXPECT_NE(again->log_text().find("Restored 1 scheduled tasks from Redis"), std::string::npos);
  write_block_state(135);
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-status::" + hex, "job-timeout::" + hex}) == 0; }));
  EXPECT_TRUE(eventually([&] { return !raw_->get(task_key).has_value(); }));
  again->kill(SIGTERM);
  EXPECT_EQ(again->wait_exit(seconds(30)), 0);
}

// Redis killed: the watcher waits it out (its time-out monitor subscribing again) rather
// than ending; a new watcher over a copy of the data restores the scheduled tasks.
TEST_F(WatcherProcess, RedisKilledIsWaitedOutThenRestoresOnACopy) {
  auto w = launch(redis_->url());
  ASSERT_TRUE(started(*w));
  auto c = client();
  const ws::WatcherMessage done = ws::JobCompletedEvent{job(9), std::nullopt, 1, 2, 1};
  ASSERT_TRUE(runner_.run(c.send_event(done)));
  const std::string task_key = "watcher:scheduled:watch-1:cleanup_job_status_" + job(9).to_hex_string();
  ASSERT_TRUE(eventually([&] { return raw_->get(task_key).has_value(); }));

  // A second Redis that kept the data: the first's keys copied over.
  auto copy = RedisServer::start();
  {
    RawRedis to(copy->admin_port());
    for (auto& key : raw_->strings({"KEYS", "*"})) {
      auto dump = raw_->command({"DUMP", key});
      auto ttl = raw_->integer({"PTTL", key});
      to.command({"RESTORE", key, std::to_string(ttl > 0 ? ttl : 0), dump.str});
    }
  }
  ::kill(redis_->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return w->log_text().find("Watching job time-outs failed") != std::string::npos; }))
      << w->log_text();
  EXPECT_EQ(w->wait_exit(seconds(10)), std::nullopt) << w->log_text();
  EXPECT_NE(w->log_text().find("PubSub stream ended unexpectedly"), std::string::npos);
  w->kill(SIGTERM);
  EXPECT_EQ(w->wait_exit(seconds(30)), 0) << w->log_text();

  auto again = launch(copy->url());
  ASSERT_TRUE(started(*again)) << again->log_text();
  EXPECT_NE(again->log_text().find("Restored 1 scheduled tasks from Redis"), std::string::npos);
  again->kill(SIGTERM);
  EXPECT_EQ(again->wait_exit(seconds(30)), 0);
}

namespace {

constexpr const char* TELEMETRY_TOKEN = "outage-token";

// The API service program over a database of its own, stopped and started again on its port.
class ApiServiceProgram {
 public:
  explicit ApiServiceProgram(const std::filesystem::path& dir)
      : pg_(vyn_api_services::pgtest::PostgresServer::shared()), db_(pg_.create_database()),
        port_(vyn_api_services::pgtest::free_loopback_port()), dir_(dir) {}
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {VYN_ROLLUP_CLI, "api-services", "--host", "127.0.0.1", "--port",
                                     std::to_string(port_), "--database-url", pg_.url(db_)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto t0 = Clock::now();
    child_ = std::make_unique<Child>(args, std::map<std::string, std::string>{{"TELEMETRY_TOKEN", TELEMETRY_TOKEN}},
                                     dir_ / ("api-" + std::to_string(++starts_) + ".log"));
    const bool serving = eventually([&] {
      vyn_rollup_utils::rpc::HttpCall call;
      call.method = "GET";
      call.url = url() + "/stats";
      call.timeout = milliseconds(2000);
      auto r = vyn_rollup_utils::rpc::http_request(call);
      return r && r->status == 200;
    });
    started_in_ = std::max(started_in_, std::chrono::duration_cast<milliseconds>(Clock::now() - t0));
    ASSERT_TRUE(serving) << child_->log_text();
  }
  // The longest start of the service this run: a program's start over its database, which a
  // load or an instrumented build stretches as much as the waits that follow it.
  milliseconds started_in() const { return started_in_; }
  void stop() {
    child_->kill(SIGTERM);
    ASSERT_EQ(child_->wait_exit(seconds(30)), 0) << child_->log_text();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint64_t count(const std::string& sql) const { return std::stoull("0" + pg_.scalar(db_, sql)); }
  // One run of the reward task, as the service's own timer starts it; with a zero deadline
  // a checkpoint is paid with what is stored once a later one has an event.
  void pay(milliseconds deadline = vyn_api_services::DEFAULT_REWARD_DEADLINE) const {
    namespace asio = boost::asio;
    asio::io_context ioc;
    auto run = [&ioc](auto op) {
      auto f = asio::co_spawn(ioc, std::move(op), asio::use_future);
      ioc.restart();
      ioc.run();
      return f.get();
    };
    auto pool = run(vyn_api_services::db::PgPool::open(ioc.get_executor(), pg_.url(db_), {}));
    ASSERT_TRUE(pool) << pool.error().message;
    auto r = run(vyn_api_services::run_reward_pass(*pool, deadline));
    ASSERT_TRUE(r) << r.error().message;
  }

 private:
  vyn_api_services::pgtest::PostgresServer& pg_;
  std::string db_;
  uint16_t port_;
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
  int starts_ = 0;
  milliseconds started_in_{0};
};

// A wait over the watcher's back-off: `waits` of its longest wait between two sends of a
// message (its setting), stretched by the machine's load, and the service's start as this
// run measured it many times over for the sends and stores themselves.
milliseconds over_backoff(milliseconds backoff_max, int waits, const ApiServiceProgram& api, milliseconds reference = {}) {
  const milliseconds work = std::max(api.started_in(), reference);
  return vyn_testing::under_load(backoff_max * waits) + 20 * work;
}

}  // namespace

// The API service down for more than three receives of every event (a minute and more at
// the default 30 s), then up on a fresh database without its newest-checkpoint setting,
// which refuses events past checkpoint 1 until the checkpoints before them are known:
// every completed job reaches the database once, none is given up.
TEST_F(WatcherProcess, AnApiServiceOutageLosesNoEvent) {
  ApiServiceProgram api(dir_.path());
  std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,   "--api-endpoint",        api.url(),
                                   "--redis-url",          redis_->url(),           "--database",
                                   "lmdbx",                "--lmdbx-path",          db_,
                                   "--lmdbx-mmap-size-gb", "1",                     "--block-sync-interval",
                                   "1",                    "--telemetry-token",     TELEMETRY_TOKEN,
                                   "--test-visibility-ms", "200",                   "--test-backoff-max-ms",
                                   "400"};
  const milliseconds backoff_max(400);
  const auto t0 = Clock::now();
  Child w(args, {{"WATCHER_NODE_ID", "watch-1"}, {"WATCHER_NODE_TYPE", "coordinator"}, {"SPDLOG_LEVEL", "debug"}},
          dir_.path() / "watcher.log");
  ASSERT_TRUE(started(w)) << w.log_text();
  const auto watcher_start = duration_cast<milliseconds>(Clock::now() - t0);
  auto c = client();
  // Two jobs of each of the checkpoints 1 to 4, and two of checkpoint 20.
  uint64_t sent = 0;
  for (uint64_t goal : {1, 2, 3, 4, 20})
    for (uint32_t task = 0; task < 2; ++task) {
      auto id = job(goal);
      id.task_index = task;
      const ws::WatcherMessage m = ws::JobCompletedEvent{id, "worker-" + std::to_string(task), 1, 2, 1};
      ASSERT_TRUE(runner_.run(c.send_event(m)));
      ++sent;
    }
  // The outage outlasts more than three receives of every message still queued.
  const auto ids = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"});
  ASSERT_EQ(ids.size(), sent);
  const auto received_often = [&] {
    for (const auto& id : ids) {
      if (raw_->integer({"HEXISTS", "rsmq:watcher_rsmq:Q", id}) == 0) continue;
      const auto rc = raw_->command({"HGET", "rsmq:watcher_rsmq:Q", id + ":rc"});
      if (rc.is_nil() || std::stoull(rc.str) < 5) return false;
    }
    return true;
  };
  ASSERT_TRUE(eventually(received_often, over_backoff(backoff_max, 6, api, watcher_start))) << w.log_text();
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 0);

  ASSERT_NO_FATAL_FAILURE(api.start());
  const std::string stored = "SELECT count(*) FROM worker_events";
  ASSERT_TRUE(eventually([&] { return api.count(stored) == sent - 2; }, over_backoff(backoff_max, 3, api, watcher_start)))
      << api.count(stored);
  // Checkpoint 20 waits for its predecessors, or for the setting that names them known:
  // its two events, offered to the service twice more once the others were stored, are
  // still not stored (a message is received again only after its send failed).
  ASSERT_TRUE(eventually([&] { return raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 2; },
                         over_backoff(backoff_max, 1, api, watcher_start)));
  const auto receives = [&](const std::string& id) {
    const auto rc = raw_->command({"HGET", "rsmq:watcher_rsmq:Q", id + ":rc"});
    return rc.is_nil() ? 0ull : std::stoull(rc.str);
  };
  std::map<std::string, unsigned long long> offered;
  for (const auto& id : raw_->strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"})) offered[id] = receives(id);
  ASSERT_TRUE(eventually([&] {
    for (const auto& [id, n] : offered)
      if (receives(id) < n + 2) return false;
    return true;
  }, over_backoff(backoff_max, 2, api, watcher_start))) << w.log_text();
  EXPECT_EQ(api.count(stored), sent - 2);
  api.stop();
  ASSERT_NO_FATAL_FAILURE(api.start({"--newest-known-checkpoint", "19"}));
  ASSERT_TRUE(eventually([&] { return api.count(stored) == sent; }, over_backoff(backoff_max, 3, api, watcher_start)))
      << api.count(stored);

  EXPECT_EQ(api.count("SELECT count(DISTINCT event_id) FROM worker_events"), sent);
  EXPECT_EQ(api.count("SELECT count(DISTINCT (job_id::text)) FROM worker_events"), sent);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 0);
  EXPECT_TRUE(eventually([&] { return raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; }));
  w.kill(SIGTERM);
  EXPECT_EQ(w.wait_exit(seconds(30)), 0);
  api.stop();
}

namespace {

ws::WatcherMessage completed(uint64_t goal, const std::string& worker) {
  auto id = job(goal);
  id.task_index = static_cast<uint32_t>(std::hash<std::string>{}(worker) & 0xffff);
  return ws::JobCompletedEvent{id, worker, 1, 2, 1};
}

ws::WatcherMessage aggregate(uint64_t checkpoint) {
  ws::UserGutaSubmissionEvent e;
  e.realm_id = 1;
  e.metadata.checkpoint_id = checkpoint;
  e.metadata.circuit_type = 8;
  e.metadata.node_id = "watch-1";
  e.metadata.node_type = "coordinator";
  e.timestamp = std::chrono::time_point_cast<ws::UtcTime::duration>(std::chrono::system_clock::now());
  return e;
}

}  // namespace

// The same event pushed twice, as a push whose reply was lost is tried again: two queue
// messages, one stored event, one reward.
TEST_F(WatcherProcess, AnEventPushedTwiceIsStoredAndPaidOnce) {
  ApiServiceProgram api(dir_.path());
  ASSERT_NO_FATAL_FAILURE(api.start());
  std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,   "--api-endpoint",    api.url(),
                                   "--redis-url",          redis_->url(),       "--database",
                                   "lmdbx",                "--lmdbx-path",      db_,
                                   "--lmdbx-mmap-size-gb", "1",                 "--block-sync-interval",
                                   "1",                    "--telemetry-token", TELEMETRY_TOKEN};
  Child w(args, {{"WATCHER_NODE_ID", "watch-1"}, {"WATCHER_NODE_TYPE", "coordinator"}, {"SPDLOG_LEVEL", "debug"}},
          dir_.path() / "watcher.log");
  ASSERT_TRUE(started(w)) << w.log_text();
  auto c = client();
  const auto pool = aggregate(1);
  const auto done = completed(1, "worker-a");
  for (const auto* m : {&pool, &done, &done, &pool}) ASSERT_TRUE(runner_.run(c.send_event(*m)));
  ASSERT_TRUE(eventually([&] { return raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; }, seconds(30)))
      << w.log_text();
  ASSERT_TRUE(runner_.run(c.send_event(completed(2, "worker-b"))));
  ASSERT_TRUE(eventually([&] { return api.count("SELECT count(*) FROM worker_events WHERE checkpoint_id = 2") == 1; },
                         seconds(30)))
      << w.log_text();
  EXPECT_EQ(api.count("SELECT count(*) FROM worker_events WHERE checkpoint_id = 1"), 1u);
  EXPECT_EQ(api.count("SELECT count(*) FROM user_events WHERE tx_type = 'GUTA'"), 1u);
  api.pay(milliseconds(0));
  EXPECT_EQ(api.count("SELECT count(*) FROM worker_event_rewards WHERE checkpoint_id = 1"), 1u);
  w.kill(SIGTERM);
  EXPECT_EQ(w.wait_exit(seconds(30)), 0);
  api.stop();
}

namespace {

// A coordinator's commit (with `realm`, that realm's own of its block), naming the jobs the
// workers completed and the realms whose aggregates it took.
ws::WatcherMessage commit(uint64_t checkpoint, std::vector<std::string> workers, uint64_t aggregates,
                          std::vector<uint64_t> realms = {}, std::optional<uint64_t> realm = std::nullopt) {
  ws::CheckpointCommittedEvent e;
  e.checkpoint_id = checkpoint;
  for (const auto& w : workers) e.completed_jobs.push_back(std::get<ws::JobCompletedEvent>(completed(checkpoint, w)).job_id);
  e.aggregates = aggregates;
  e.timestamp = std::chrono::time_point_cast<ws::UtcTime::duration>(std::chrono::system_clock::now());
  e.realms = std::move(realms);
  e.realm_id = realm;
  return e;
}

// An outage that holds one completion of checkpoint 1 back longer than the events sent
// after it (with `restart`, a watcher that ends meanwhile, the next one taking the queue;
// with `two_watchers`, the held completion a realm's, on the realm edge's own watcher,
// and the rest the coordinator's): once the service is back, checkpoint 1 is paid only
// with all its events, since its commit names them.
class WatcherOutage : public WatcherProcess {
 protected:
  std::unique_ptr<Child> watcher(const std::string& api_url, const std::string& redis_url,
                                 const std::string& node_type = "coordinator", const std::string& node_id = "watch-1",
                                 const std::string& db = "") {
    std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,   "--api-endpoint",        api_url,
                                     "--redis-url",          redis_url,               "--database",
                                     "lmdbx",                "--lmdbx-path",          db.empty() ? db_ : db,
                                     "--lmdbx-mmap-size-gb", "1",                     "--block-sync-interval",
                                     "1",                    "--telemetry-token",     TELEMETRY_TOKEN,
                                     "--test-visibility-ms", "200",                   "--test-backoff-max-ms",
                                     std::to_string(BACKOFF_MAX.count())};
    const auto log = dir_.path() / ("watcher-" + std::to_string(++launches_) + ".log");
    const auto t0 = Clock::now();
    auto w = std::make_unique<Child>(
        args,
        std::map<std::string, std::string>{
            {"WATCHER_NODE_ID", node_id}, {"WATCHER_NODE_TYPE", node_type}, {"SPDLOG_LEVEL", "debug"}},
        log);
    if (!started(*w)) ADD_FAILURE() << w->log_text();
    watcher_start_ = std::max(watcher_start_, duration_cast<milliseconds>(Clock::now() - t0));
    return w;
  }
  // The watchers' longest wait between two sends of a message.
  static constexpr milliseconds BACKOFF_MAX{6000};
  // A wait of `waits` back-offs, weighed by this run's starts of the watcher and the service.
  milliseconds backoffs(int waits, const ApiServiceProgram& api) const {
    return over_backoff(BACKOFF_MAX, waits, api, watcher_start_);
  }
  milliseconds watcher_start_{0};

  void outage_then_pay(bool restart, bool two_watchers = false, bool commit_kept = false) {
    ApiServiceProgram api(dir_.path());
    auto w = watcher(api.url(), redis_->url());
    auto c = client();
    // The realm edge's watcher, on a Redis and a store of its own.
    std::unique_ptr<RedisServer> realm_redis;
    std::unique_ptr<RawRedis> realm_raw;
    std::unique_ptr<Child> realm_watcher;
    ws::WatcherClient realm_client;
    if (two_watchers) {
      realm_redis = RedisServer::start();
      realm_raw = std::make_unique<RawRedis>(realm_redis->admin_port());
      const std::string realm_db = db_ + "-realm";
      write_block_state(7, realm_db);
      realm_watcher = watcher(api.url(), realm_redis->url(), "realm", "1", realm_db);
      realm_client = runner_.run(ws::WatcherClient::create(realm_redis->url())).value();
    }
    RawRedis& held_raw = two_watchers ? *realm_raw : *raw_;
    const ws::WatcherClient& held_client = two_watchers ? realm_client : c;
    const auto receives = [&](RawRedis& raw, const std::string& id) {
      const auto rc = raw.command({"HGET", "rsmq:watcher_rsmq:Q", id + ":rc"});
      return rc.is_nil() ? 0ull : std::stoull(rc.str);
    };
    // The first completion of checkpoint 1 fails until its wait reaches the bound.
    ASSERT_TRUE(runner_.run(held_client.send_event(completed(1, "worker-a"))));
    const auto first = held_raw.strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(eventually([&] { return receives(held_raw, first[0]) >= 6; }, backoffs(6, api))) << w->log_text();
    if (restart) {
      w->kill(SIGTERM);
      ASSERT_EQ(w->wait_exit(seconds(30)), 0) << w->log_text();
      w = watcher(api.url(), redis_->url());
    }
    // The rest of the outage's events fail once or twice, then wait a short time. The
    // commit of checkpoint 2 took the one aggregate naming checkpoint 1.
    for (const auto& m : {completed(1, "worker-b"), aggregate(1), commit(1, {"worker-a", "worker-b"}, 0),
                          completed(2, "worker-c"), aggregate(2), commit(2, {"worker-c"}, 1)}) {
      // With `commit_kept`, the push of checkpoint 1's commit failed: the coordinator kept
      // it, and the edge's kept-event sender pushes it.
      if (commit_kept && std::holds_alternative<ws::CheckpointCommittedEvent>(m) &&
          std::get<ws::CheckpointCommittedEvent>(m).checkpoint_id == 1) {
        const auto bytes = ws::encode_watcher_message(m);
        raw_->command({"SET", vyn_node::watcher::kept_commit_event_key("cq", 1), std::string(bytes.begin(), bytes.end()),
                       "EX", "86400"});
        continue;
      }
      ASSERT_TRUE(runner_.run(c.send_event(m)));
    }
    if (commit_kept) {
      auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(redis_->url(), 2)).value();
      vyn_node::watcher::KeptEventSettings kept;
      kept.min_age = milliseconds(0);
      kept.commit_prefix = vyn_node::watcher::kept_commit_event_prefix("cq");
      const auto pass = runner_.run(vyn_node::watcher::send_kept_events(pool, c, kept));
      ASSERT_TRUE(pass) << pass.error().message;
      EXPECT_EQ(pass->sent, 1u);
      EXPECT_EQ(raw_->integer({"EXISTS", vyn_node::watcher::kept_commit_event_key("cq", 1)}), 0);
    }
    const auto all = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"});
    ASSERT_EQ(all.size(), two_watchers ? 6u : 7u);
    ASSERT_TRUE(eventually([&] {
      for (const auto& id : all)
        if (receives(*raw_, id) == 0) return false;
      return true;
    }, backoffs(1, api))) << w->log_text();

    // The service back; the reward pass runs meanwhile, more often than its own timer.
    ASSERT_NO_FATAL_FAILURE(api.start({"--newest-known-checkpoint", "5"}));
    const std::string stored = "SELECT count(*) FROM worker_events";
    ASSERT_TRUE(eventually(
        [&] {
          api.pay();
          return api.count(stored) == 3;
        },
        backoffs(3, api)))
        << api.count(stored) << (realm_watcher ? realm_watcher->log_text() : std::string());
    // The commit of checkpoint 3 fills checkpoint 2's pool.
    for (const auto& m : {completed(3, "worker-d"), commit(3, {"worker-d"}, 1)}) ASSERT_TRUE(runner_.run(c.send_event(m)));
    ASSERT_TRUE(eventually(
        [&] { return api.count(stored) == 4 && api.count("SELECT count(*) FROM checkpoint_commits") == 3; },
        backoffs(3, api)))
        << api.count(stored);
    api.pay();
    const std::string paid = "SELECT count(*) FROM worker_event_rewards WHERE checkpoint_id = ";
    EXPECT_EQ(api.count(paid + "1"), 2u);
    EXPECT_EQ(api.count(paid + "2"), 1u);
    EXPECT_EQ(api.count("SELECT count(*) FROM reward_checkpoints WHERE late_events > 0"), 0u);
    if (realm_watcher) {
      realm_watcher->kill(SIGTERM);
      EXPECT_EQ(realm_watcher->wait_exit(seconds(30)), 0);
    }
    w->kill(SIGTERM);
    EXPECT_EQ(w->wait_exit(seconds(30)), 0);
    api.stop();
  }
};

}  // namespace

TEST_F(WatcherOutage, AnApiServiceOutageLeavesNoEventOfItUnpaid) { outage_then_pay(false); }

TEST_F(WatcherOutage, AWatcherRestartedDuringTheOutageKeepsTheOrderOfWhatItFound) { outage_then_pay(true); }

TEST_F(WatcherOutage, AnOutageOverTwoWatchersPaysEveryEventOfACheckpointOnce) { outage_then_pay(false, true); }

// The commit whose push failed comes through the kept-event sender: the checkpoint is paid
// complete (no late events, well before its deadline), once.
TEST_F(WatcherOutage, ACommitEventWhosePushFailedStillComesAndItsCheckpointIsPaidOnce) {
  outage_then_pay(false, false, true);
}

// As a live network reports it: the coordinator's commit of checkpoint 1 names its own job
// and realm 1, whose aggregate it took; realm 1's job of the checkpoint is proven on the
// realm's side, and the realm's own watcher brings the realm's commit (naming that job)
// and, held back past reward runs, the job's completion. Checkpoint 1 waits for it and is
// paid whole, once; nothing names the realm's job in the coordinator's commit.
TEST_F(WatcherOutage, ARealmsCompletionHeldPastARewardRunIsPaidWithItsCheckpointOnce) {
  ApiServiceProgram api(dir_.path());
  ASSERT_NO_FATAL_FAILURE(api.start({"--newest-known-checkpoint", "5"}));
  auto w = watcher(api.url(), redis_->url());
  auto c = client();
  auto realm_redis = RedisServer::start();
  const std::string realm_db = db_ + "-realm";
  write_block_state(7, realm_db);
  auto realm_watcher = watcher(api.url(), realm_redis->url(), "realm", "1", realm_db);
  const auto realm_client = runner_.run(ws::WatcherClient::create(realm_redis->url())).value();
  const std::string stored = "SELECT count(*) FROM worker_events";
  const std::string paid = "SELECT count(*) FROM worker_event_rewards WHERE checkpoint_id = ";
  for (const auto& m : {completed(1, "worker-b"), aggregate(1), commit(1, {"worker-b"}, 1, {1}),
                        completed(2, "worker-c"), commit(2, {"worker-c"}, 1)})
    ASSERT_TRUE(runner_.run(c.send_event(m)));
  ASSERT_TRUE(runner_.run(realm_client.send_event(commit(1, {"worker-a"}, 0, {}, 1))));
  const auto commits_in = [&] {
    return api.count("SELECT count(*) FROM checkpoint_commits") +
           api.count("SELECT count(*) FROM realm_checkpoint_commits");
  };
  ASSERT_TRUE(eventually([&] { return api.count(stored) == 2 && commits_in() == 3; }, backoffs(3, api)))
      << w->log_text() << realm_watcher->log_text();
  // Reward runs while the realm's completion is held back pay nothing of checkpoint 1.
  for (int run = 0; run < 3; ++run) api.pay();
  EXPECT_EQ(api.count(paid + "1"), 0u) << "checkpoint 1 paid before its realm's completion arrived";
  ASSERT_TRUE(runner_.run(realm_client.send_event(completed(1, "worker-a"))));
  ASSERT_TRUE(eventually([&] { return api.count(stored) == 3; }, backoffs(3, api))) << realm_watcher->log_text();
  api.pay();
  api.pay();
  EXPECT_EQ(api.count(paid + "1"), 2u);
  EXPECT_EQ(api.count("SELECT count(DISTINCT id) FROM worker_event_rewards WHERE checkpoint_id = 1"), 2u);
  EXPECT_EQ(api.count("SELECT count(*) FROM reward_checkpoints WHERE late_events > 0"), 0u);
  EXPECT_EQ(api.count("SELECT reward_pool FROM reward_checkpoints WHERE checkpoint_id = 1"), 5000000000u);
  realm_watcher->kill(SIGTERM);
  EXPECT_EQ(realm_watcher->wait_exit(seconds(30)), 0);
  w->kill(SIGTERM);
  EXPECT_EQ(w->wait_exit(seconds(30)), 0);
  api.stop();
}
