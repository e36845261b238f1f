// The run loop's four tasks, the job time-out monitor, the scheduled-task manager and
// task execution, against a real redis-server.

#include <set>

#include "support/watcher_role_fixture.hpp"
#include "vyn_store/fault.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_test;
using namespace std::chrono;
using nlohmann::json;
namespace tq = vyn_store::queue::task_queue;

namespace {

class Loops : public WatcherFixture {};
class Timeouts : public WatcherFixture {
 protected:
  RedisServerOptions redis_options() override { return {.notify_keyspace_events = "AKE"}; }

  // The two keys a claim writes: the status record and a time-out key expiring soon.
  void claim(const vyn_core::VProvingJobDataID& key_id, const tq::VJobStatus& status, int expire_ms = 100) {
    const std::string hex = key_id.to_hex_string();
    auto bytes = status.to_bytes().value();
    raw_->command({"SET", "job-status::" + hex, std::string(bytes.begin(), bytes.end())});
    raw_->command({"SET", "job-timeout::" + hex, "", "PX", std::to_string(expire_ms)});
  }
  std::vector<ws::WatcherMessage> queued(const std::string& zset = "rsmq:watcher_rsmq",
                                         const std::string& hash_key = "rsmq:watcher_rsmq:Q") {
    return queued_on(*raw_, zset, hash_key);
  }
  static std::vector<ws::WatcherMessage> queued_on(RawRedis& raw, const std::string& zset = "rsmq:watcher_rsmq",
                                                   const std::string& hash_key = "rsmq:watcher_rsmq:Q") {
    std::vector<ws::WatcherMessage> out;
    for (auto& id : raw.strings({"ZRANGE", zset, "0", "-1"})) {
      auto body = raw.command({"HGET", hash_key, id}).str;
      auto m = ws::decode_watcher_message(std::vector<uint8_t>(body.begin(), body.end()));
      if (m) out.push_back(*m);
    }
    return out;
  }
};
class Tasks : public WatcherFixture {};

size_t index_of(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  return lines.size();
}

w::ScheduledTask task(std::string id, w::ExecutionTrigger at, json payload, w::TaskType type = {}) {
  return w::ScheduledTask{std::move(id), std::move(type), at, std::move(payload), 1700000000, 0};
}

}  // namespace

// ---- the time-out monitor -----------------------------------------------------------------------

TEST_F(Timeouts, NotificationSettings) {
  start(config());
  auto& tw = *service_->timeout_watcher();
  struct Case {
    std::string before;
    bool changed;
  };
  const std::vector<Case> cases = {{"", true}, {"AKE", true}, {"Ex", false}, {"KExg", false}, {"ex", true}};
  // The server was started with "AKE" ("A" covers "x" but is not the letter).
  EXPECT_EQ(raw_->strings({"CONFIG", "GET", "notify-keyspace-events"})[1], "AKE");
  for (const auto& c : cases) {
    raw_->command({"CONFIG", "SET", "notify-keyspace-events", c.before});
    // Redis reads the value back in its own spelling.
    const std::string current = raw_->strings({"CONFIG", "GET", "notify-keyspace-events"})[1];
    LogCapture log("vyn_node::watcher::watcher");
    ASSERT_TRUE(runner_.run(tw.enable_keyspace_notifications()));
    if (c.changed)
      EXPECT_TRUE(log.contains("debug|Enabled Redis keyspace notifications: " + current + "Ex")) << c.before;
    else
      EXPECT_TRUE(log.contains("debug|Redis keyspace notifications already enabled: " + current)) << c.before;
    const std::string after = raw_->strings({"CONFIG", "GET", "notify-keyspace-events"})[1];
    // Expiry events on: "E" with "x", or with "A", which Redis keeps for "AKEEx".
    EXPECT_TRUE(after.find('E') != std::string::npos && after.find_first_of("xA") != std::string::npos) << after;
  }
  EXPECT_TRUE(runner_.run(tw.check_redis_health()).value());
}

TEST_F(Timeouts, ExpiryBecomesOneEventAndTheStatusKeyGoes) {
  start(config());
  // Capturing before the monitor starts: its first record may come before the next line.
  LogCapture log("vyn_node::watcher::watcher");
  Background monitor(runner_, service_->monitor_timeouts());
  auto status = tq::VJobStatus::new_processing(job(9), "worker-9");
  status.start_time = 1234;
  // The event carries the record's id, whatever the key says.
  const auto key_id = job(10);
  // The subscription is in place once the monitor logged its start.
  ASSERT_TRUE(eventually([&] { return log.contains("Timeout watcher started for node node-a"); }));
  claim(key_id, status);
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  auto m = queued()[0];
  ASSERT_EQ(m.index(), 5u);
  auto& e = std::get<ws::JobTimeoutEvent>(m);
  EXPECT_EQ(e.job_id, job(9));
  EXPECT_EQ(e.worker_id, "worker-9");
  EXPECT_EQ(e.start_time, 1234u);
  // Built from the record, not the clock: a report pushed again is the same event.
  EXPECT_EQ(e.timeout_time, 1234u + tq::JOB_TIMEOUT_SECONDS * 1000);
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-status::" + key_id.to_hex_string()}) == 0; }));
  EXPECT_EQ(raw_->get("lock:timeout:job-timeout::" + key_id.to_hex_string()), service_->timeout_watcher()->watcher_id());

  // A completed record gives no event (it may be a later claim's, which completed the job)
  // and stays; neither does a missing or unreadable one.
  auto done = tq::VJobStatus::new_processing(job(11), "w");
  done.mark_completed();
  claim(job(11), done);
  claim(job(14), tq::VJobStatus::new_processing(job(14), "worker-14"), 150);
  const std::string missing = "job-timeout::" + job(12).to_hex_string();
  raw_->command({"SET", missing, "", "PX", "50"});
  raw_->command({"SET", "job-status::" + job(13).to_hex_string(), "xx"});
  raw_->command({"SET", "job-timeout::" + job(13).to_hex_string(), "", "PX", "50"});
  ASSERT_TRUE(eventually([&] { return queued().size() == 2; }));
  ASSERT_TRUE(eventually([&] {
    return log.contains("error|Failed to handle timeout for " + missing +
                        ": Job status not found for timed out job: " + missing);
  }));
  ASSERT_TRUE(eventually([&] { return log.contains("Failed to deserialize job status for job-timeout::"); }));
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + job(13).to_hex_string()}), 1);
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(queued()[1]).job_id, job(14));
  ASSERT_TRUE(eventually([&] { return log.contains("Nothing to report for job-status::" + job(11).to_hex_string()); }));
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + job(11).to_hex_string()}), 1);
  // Other expiries (the locks after 10 s, any key) are dropped.
  raw_->command({"SET", "other", "", "PX", "10"});
  EXPECT_TRUE(monitor.wait(milliseconds(50)) == std::nullopt);
}

// A lapsed claim taken over by another worker the moment its message shows again, before
// its time-out is handled: the event names the lapsed claim's worker and time, and the new
// claim's record and time-out stay as they are.
TEST_F(Timeouts, AClaimTakenOverIsReportedByItsOwnRecordOnly) {
  start(config());
  LogCapture log("vyn_node::watcher::watcher");
  Background monitor(runner_, service_->monitor_timeouts());
  ASSERT_TRUE(eventually([&] { return log.contains("Timeout watcher started for node node-a"); }));
  auto store = runner_.run(tq::VProvingTaskStoreImpl::create(redis_->url(), 2)).value();
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(runner_.run(store->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {job(20)}}})));
  auto k = runner_.run(store->claim_job_from_current_layer("k")).value().value();
  const auto k_status = runner_.run(store->get_job_status(k.job_id)).value().value();
  const std::string hex = k.job_id.to_hex_string();
  // K's time-out runs out just before its message shows again, and W claims at once; then
  // the same with W's time-out still running when X takes the job over.
  raw_->command({"SET", "job-timeout::" + hex, "", "PX", "1"});
  raw_->command({"ZADD", "rsmq:" + tq::layer_queue_name(layer), "XX", "0", k.msg_id});
  std::this_thread::sleep_for(milliseconds(5));
  auto w = runner_.run(store->claim_job_from_current_layer("w")).value().value();
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  const auto w_held = runner_.run(store->get_job_status(k.job_id)).value();
  ASSERT_TRUE(w_held) << "the record of W's claim, which holds the job, was removed";
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(queued()[0]).worker_id, "k");
  const auto w_status = *w_held;
  raw_->command({"PEXPIRE", "job-timeout::" + hex, "200"});
  raw_->command({"ZADD", "rsmq:" + tq::layer_queue_name(layer), "XX", "0", w.msg_id});
  auto x = runner_.run(store->claim_job_from_current_layer("x")).value().value();
  ASSERT_TRUE(eventually([&] { return queued().size() == 2; }));
  const std::vector<std::pair<std::optional<std::string>, uint64_t>> expected = {{"k", k_status.start_time},
                                                                                  {"w", w_status.start_time}};
  std::vector<std::pair<std::optional<std::string>, uint64_t>> reported;
  for (const auto& m : queued()) {
    const auto& e = std::get<ws::JobTimeoutEvent>(m);
    EXPECT_EQ(e.job_id, job(20));
    reported.emplace_back(e.worker_id, e.start_time);
  }
  EXPECT_EQ(reported, expected);
  // X's claim holds: its record, its time-out, and no back-off of its own.
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-lapsed::" + hex}) == 0; }));
  const auto now = runner_.run(store->get_job_status(k.job_id)).value().value();
  EXPECT_EQ(now.worker_id, "x");
  EXPECT_EQ(now.status, tq::Status::Processing);
  EXPECT_GT(raw_->integer({"PTTL", "job-timeout::" + hex}), 20000);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-backoff::x"}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-backoff::k"}) + raw_->integer({"EXISTS", "worker-backoff::w"}), 2);
  EXPECT_EQ(x.msg_id, k.msg_id);
}

TEST_F(Timeouts, TwoWatchersOneEventPerExpiry) {
  start(config(w::NodeType::Coordinator, "a"));
  auto second = build(config(w::NodeType::Coordinator, "b")).value();
  LogCapture log("vyn_node::watcher::watcher");
  {
    Background m1(runner_, service_->monitor_timeouts());
    Background m2(runner_, second->monitor_timeouts());
    ASSERT_TRUE(eventually([&] { return log.contains("node a,") && log.contains("node b,"); }));
    for (uint64_t i = 0; i < 5; ++i) claim(job(100 + i), tq::VJobStatus::new_processing(job(100 + i), "w"), 50);
    ASSERT_TRUE(eventually([&] { return queued().size() == 5; }));
    ASSERT_TRUE(eventually([&] {
      size_t skipped = 0;
      for (auto& l : log.lines()) skipped += l.find("already being processed by another instance") != std::string::npos;
      return skipped == 5;
    }));
    EXPECT_EQ(queued().size(), 5u);
  }
}

// A realm's watcher, its Redis URL naming database 3: a claim that lapses there is
// reported once, its record gone; one lapsing in database 0 is no business of it.
TEST_F(Timeouts, AWatcherOnAnotherDatabaseReportsTheLapsesOfItsOwn) {
  auto c = config(w::NodeType::Realm, "1");
  c.redis_url = redis_->url(3);
  start(c);
  Background monitor(runner_, service_->monitor_timeouts());
  RawRedis db3(redis_->admin_port());
  db3.command({"SELECT", "3"});
  ASSERT_TRUE(eventually([&] {
    return raw_->command({"PUBSUB", "NUMSUB", "__keyevent@3__:expired"}).elements.at(1).integer > 0;
  })) << "no subscription to database 3's expiries";
  const auto own = job(1), other = job(2);
  auto bytes = tq::VJobStatus::new_processing(own, "realm-worker").to_bytes().value();
  db3.command({"SET", "job-status::" + own.to_hex_string(), std::string(bytes.begin(), bytes.end())});
  db3.command({"SET", "job-timeout::" + own.to_hex_string(), "", "PX", "50"});
  claim(other, tq::VJobStatus::new_processing(other, "w"), 50);  // in database 0
  ASSERT_TRUE(eventually([&] { return db3.integer({"EXISTS", "job-status::" + own.to_hex_string()}) == 0; }));
  const auto events = queued_on(db3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(events[0]).job_id, own);
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(events[0]).worker_id, "realm-worker");
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-timeout::" + other.to_hex_string()}) == 0; }));
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + other.to_hex_string()}), 1);
}

// The report's push fails once: the claim's record stays and its time-out comes again, so
// the lapse is reported all the same, once.
TEST_F(Timeouts, ATimeOutWhosePushFailedIsReportedOnceLater) {
  start(config());
  Background monitor(runner_, service_->monitor_timeouts());
  ASSERT_TRUE(eventually([&] {
    return raw_->command({"PUBSUB", "NUMSUB", "__keyevent@0__:expired"}).elements.at(1).integer > 0;
  }));
  // The event queue's record is no hash: the push is refused until it is mended.
  raw_->command({"RENAME", "rsmq:watcher_rsmq:Q", "held"});
  raw_->command({"SET", "rsmq:watcher_rsmq:Q", "x"});
  const auto lapsing = job(30);
  claim(lapsing, tq::VJobStatus::new_processing(lapsing, "worker-30"), 20);
  const std::string again = "job-timeout::" + lapsing.to_hex_string() + std::string(tq::LAPSED_TIMEOUT_TAG);
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", again}) == 1; })) << "the time-out is not armed again";
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + lapsing.to_hex_string()}), 1) << "the unreported claim's record is gone";
  raw_->command({"DEL", "rsmq:watcher_rsmq:Q"});
  raw_->command({"RENAME", "held", "rsmq:watcher_rsmq:Q"});
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-status::" + lapsing.to_hex_string()}) == 0; }));
  const auto events = queued();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(events[0]).job_id, lapsing);
}

// Time-outs that expired while no watcher listened (before its start, as across a restart
// or a kill between the announcement and the report) are found at the subscription from
// the records they left: each reported once, its worker backed off. A claim whose time-out
// still runs, a completed one and a withdrawn one are not.
TEST_F(Timeouts, ExpiriesNoWatcherHeardAreReportedAtItsStart) {
  start(config());
  const auto a = job(40), b = job(41), running = job(42), done = job(43), withdrawn = job(44);
  claim(a, tq::VJobStatus::new_processing(a, "worker-40"), 1);
  claim(b, tq::VJobStatus::new_processing(b, "worker-41"), 1);
  claim(running, tq::VJobStatus::new_processing(running, "worker-42"), 600000);
  auto completed = tq::VJobStatus::new_processing(done, "worker-43");
  completed.mark_completed();
  claim(done, completed, 1);
  // A withdrawn publication's claim: its time-out taken away with its record.
  claim(withdrawn, tq::VJobStatus::new_processing(withdrawn, "worker-44"), 600000);
  raw_->command({"DEL", "job-status::" + withdrawn.to_hex_string(), "job-timeout::" + withdrawn.to_hex_string()});
  ASSERT_TRUE(eventually([&] {
    return raw_->integer({"EXISTS", "job-timeout::" + a.to_hex_string(), "job-timeout::" + b.to_hex_string(),
                          "job-timeout::" + done.to_hex_string()}) == 0;
  }));
  LogCapture log("vyn_node::watcher::watcher");
  Background monitor(runner_, service_->monitor_timeouts());
  ASSERT_TRUE(eventually([&] { return queued().size() >= 2; })) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(eventually([&] {
    return raw_->integer({"EXISTS", "job-status::" + a.to_hex_string(), "job-status::" + b.to_hex_string()}) == 0;
  }));
  std::set<std::string> workers;
  for (const auto& m : queued()) workers.insert(std::get<ws::JobTimeoutEvent>(m).worker_id.value_or(""));
  EXPECT_EQ(workers, (std::set<std::string>{"worker-40", "worker-41"}));
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-backoff::worker-40"}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-backoff::worker-41"}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + running.to_hex_string()}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "job-status::" + done.to_hex_string()}), 1);
}

// A claim left past its time-out while the monitor listens, its announcement lost (as
// Redis drops a subscriber's messages past its output buffer): the periodic look finds it.
TEST_F(Timeouts, AClaimPastItsTimeOutWithItsAnnouncementLostIsFoundByTheNextLook) {
  auto timings = fast_timings();
  timings.timeout_sweep_period = milliseconds(100);
  start(config(), timings);
  Background monitor(runner_, service_->monitor_timeouts());
  ASSERT_TRUE(eventually([&] {
    return raw_->command({"PUBSUB", "NUMSUB", "__keyevent@0__:expired"}).elements.at(1).integer > 0;
  }));
  const auto lost = job(50);
  auto bytes = tq::VJobStatus::new_processing(lost, "worker-50").to_bytes().value();
  raw_->command({"SET", "job-status::" + lost.to_hex_string(), std::string(bytes.begin(), bytes.end())});
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(queued()[0]).worker_id, "worker-50");
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "job-status::" + lost.to_hex_string()}) == 0; }));
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-backoff::worker-50"}), 1);
  EXPECT_TRUE(monitor.wait(milliseconds(300)) == std::nullopt);
  EXPECT_EQ(queued().size(), 1u);
}

// Redis gone: the subscription ends, the monitor waits Redis out and subscribes again, and
// the next expiry is an event.
TEST_F(Timeouts, ASubscriptionThatEndsIsMadeAgain) {
  start(config());
  LogCapture log("vyn_node::watcher::watcher");
  Background monitor(runner_, service_->monitor_timeouts());
  ASSERT_TRUE(eventually([&] { return log.contains("Timeout watcher started"); }));
  redis_->kill_now();
  ASSERT_TRUE(eventually([&] { return log.contains("warning|PubSub stream ended unexpectedly"); }));
  // Tries against no Redis: still watching.
  EXPECT_TRUE(monitor.wait(seconds(2)) == std::nullopt);
  redis_->restart();
  raw_ = std::make_unique<RawRedis>(redis_->admin_port());
  ASSERT_TRUE(eventually([&] { return log.contains("Watching job time-outs works again"); }));
  claim(job(21), tq::VJobStatus::new_processing(job(21), "worker-21"));
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  EXPECT_EQ(std::get<ws::JobTimeoutEvent>(queued()[0]).job_id, job(21));
  EXPECT_TRUE(monitor.wait(milliseconds(50)) == std::nullopt);
}

// ---- the loops --------------------------------------------------------------------------------

TEST_F(Loops, CapacityOfOneHundred) {
  start(config());
  // Long enough that a hundred tasks are in flight even in an unoptimized instrumented build.
  sink_->answer({{"delay_ms", 2000}});
  for (uint64_t i = 0; i < 150; ++i) send(ws::JobTimeoutEvent{job(i), std::nullopt, 1, 2});
  LogCapture log("vyn_node::watcher::watcher_service");
  Background run(runner_, service_->run());
  uint32_t most = 0;
  ASSERT_TRUE(eventually([&] {
    most = std::max(most, service_->running_tasks());
    return sink_->count() >= 150 && service_->running_tasks() == 0;
  }));
  EXPECT_LE(most, 100u);
  EXPECT_GE(most, 50u);
  EXPECT_TRUE(log.contains("debug|At max capacity (100 tasks), waiting..."));
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
}

TEST_F(Loops, ReceiveErrorsPauseAndRecover) {
  start(config());
  raw_->command({"DEL", "rsmq:watcher_rsmq:Q"});
  raw_->command({"SET", "rsmq:watcher_rsmq:Q", "not a hash"});
  LogCapture log("vyn_node::watcher::watcher_service");
  Background run(runner_, service_->run());
  ASSERT_TRUE(eventually([&] { return log.contains("error|Failed to receive message: "); }));
  raw_->command({"DEL", "rsmq:watcher_rsmq:Q"});
  send(ws::JobTimeoutEvent{job(1), std::nullopt, 1, 2});
  EXPECT_TRUE(sink_->wait_for_count(1));
}

TEST_F(Loops, FetchFailuresBackOffAfterEveryThird) {
  start(config());
  store_->fail(true);
  LogCapture log("vyn_node::watcher::watcher_service");
  Background run(runner_, service_->run());
  ASSERT_TRUE(eventually([&] { return log.contains("(attempt 7)"); }));
  auto lines = log.lines();
  size_t at = 0;
  for (int i = 1; i <= 6; ++i) {
    at = index_of(lines, "error|Failed to fetch block height (attempt " + std::to_string(i) + "): store unavailable", at);
    ASSERT_LT(at, lines.size()) << i;
    const size_t pause = index_of(lines, "debug|Backing off for 30s due to failures", at);
    const size_t next = index_of(lines, "(attempt " + std::to_string(i + 1) + ")", at);
    if (i % 3 == 0) {
      EXPECT_LT(pause, next) << i;
    } else {
      EXPECT_GT(pause, next) << i;
    }
  }
  // One success resets the count.
  store_->fail(false);
  write_block_state(44);
  ASSERT_TRUE(eventually([&] { return service_->block_height()->get_height() == 44; }));
  store_->fail(true);
  ASSERT_TRUE(eventually([&] {
    auto l = log.lines();
    return index_of(l, "(attempt 1)", index_of(l, "(attempt 7)")) < l.size();
  }));
}

TEST_F(Loops, AHungStoreStallsNothingButItsFetch) {
  start(config());
  LogCapture log("vyn_node::watcher::watcher_service");
  store_->hold();
  Background run(runner_, service_->run());
  ASSERT_TRUE(eventually([&] { return log.contains("error|Timeout fetching block height (attempt 1)"); }));
  // Events still flow while the read hangs.
  send(ws::JobTimeoutEvent{job(1), std::nullopt, 1, 2});
  EXPECT_TRUE(sink_->wait_for_count(1));
  store_->release();
}

TEST_F(Loops, FirstTicksAtOnceAndTasksByHeight) {
  write_block_state(5);
  auto t = fast_timings();
  t.task_period = milliseconds(3'600'000);
  t.block_period = milliseconds(3'600'000);
  start(config(), t);
  EXPECT_EQ(service_->block_height()->get_height(), 5u);
  write_block_state(12);
  ASSERT_TRUE(runner_.run(service_->tasks()->schedule_task(
      task("sync", w::AfterBlocks{0}, {{"job_id", job(1)}}, w::TaskType::custom_task("sync_data")))));
  LogCapture log("vyn_node::watcher::watcher_service");
  Background run(runner_, service_->run());
  EXPECT_TRUE(eventually([&] { return service_->block_height()->get_height() == 12; }));
  EXPECT_TRUE(eventually([&] { return log.contains("info|Successfully executed task: sync"); }));
  EXPECT_TRUE(log.contains("info|Syncing data with datacenter"));
  EXPECT_FALSE(service_->tasks()->find("sync"));
}

TEST_F(Loops, AFailingTaskRunsAtHThenHPlus5ThenHPlus10) {
  start(config());
  service_->block_height()->set_height(10);
  ASSERT_TRUE(runner_.run(service_->tasks()->schedule_task(task("bad", w::AfterBlocks{10}, json::object()))));
  // The store is empty: fetches fail and the height stays where the test puts it.
  LogCapture log("vyn_node::watcher::watcher_service");
  LogCapture tasks_log("vyn_node::watcher::schedule_tasks");
  Background run(runner_, service_->run());
  auto executions = [&] {
    size_t n = 0;
    for (auto& l : log.lines()) n += l.find("Executing scheduled task: bad") != std::string::npos;
    return n;
  };
  for (uint64_t step = 1; step <= 2; ++step) {
    ASSERT_TRUE(eventually([&] {
      auto t = service_->tasks()->find("bad");
      return t && t->retry_count == step;
    }));
    EXPECT_EQ(std::get<w::AfterBlocks>(service_->tasks()->find("bad")->execute_at).target_height, 10 + 5 * step);
    EXPECT_TRUE(log.contains("error|Failed to execute task bad: Missing job_id in task payload"));
    std::this_thread::sleep_for(milliseconds(150));  // ticks pass; below its height it waits
    EXPECT_EQ(executions(), step);
    service_->block_height()->set_height(10 + 5 * step);
  }
  ASSERT_TRUE(eventually([&] { return !service_->tasks()->find("bad"); }));
  EXPECT_EQ(executions(), 3u);
  EXPECT_TRUE(tasks_log.contains("error|Task bad failed after 3 retries, removing"));
  // The task leaves the manager's map before its stored form is deleted.
  EXPECT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "watcher:scheduled:node-a:bad"}) == 0; }));
}

// Each store command of a due task's run and record failing once, refused and with its
// reply lost: the monitor goes on, and the task is run and its stored form removed.
TEST_F(Loops, AFailedTaskRecordIsTriedAgainAndTheMonitorGoesOn) {
  namespace fault = vyn_store::fault;
  start(config());
  LogCapture log("vyn_node::watcher::watcher_service");
  Background monitor(runner_, service_->monitor_scheduled_tasks());
  int row = 0;
  for (uint64_t k = 1; k <= 3; ++k) {
    for (const auto mode : {fault::Mode::Refuse, fault::Mode::LoseReply}) {
      const std::string id = "sync-" + std::to_string(++row);
      SCOPED_TRACE(id);
      ASSERT_TRUE(runner_.run(service_->tasks()->schedule_task(
          task(id, w::AfterBlocks{static_cast<uint64_t>(100 + row)}, {{"job_id", job(row)}},
               w::TaskType::custom_task("sync_data")))));
      fault::arm(k, mode);
      service_->block_height()->set_height(100 + row);
      ASSERT_TRUE(eventually([&] { return !service_->tasks()->find(id); }));
      ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", "watcher:scheduled:node-a:" + id}) == 0; }));
      fault::disarm();
      EXPECT_TRUE(log.contains("info|Successfully executed task: " + id));
      ASSERT_TRUE(monitor.wait(milliseconds(0)) == std::nullopt) << "the monitor ended";
    }
  }
}

// ---- the scheduled-task manager ---------------------------------------------------------------

TEST_F(Tasks, StoredFormsAndRestore) {
  const auto a = task("delete_proof_x", w::AfterBlocks{7}, {{"job_id", job(2)}}, w::TaskType{w::TaskType::Kind::DeleteProof, {}});
  EXPECT_EQ(w::to_stored_form(a).rfind(
                R"({"task_id":"delete_proof_x","task_type":"DeleteProof","execute_at":{"AfterBlocks":{"target_height":7}},"payload":{"job_id":{"circuit_type":)",
                0),
            0u)
      << w::to_stored_form(a);
  const auto h = task("health", w::AtTimestamp{99}, json::object(), w::TaskType::custom_task("health_check"));
  EXPECT_EQ(w::to_stored_form(h),
            R"({"task_id":"health","task_type":{"Custom":"health_check"},"execute_at":{"AtTimestamp":99},"payload":{},"created_at":1700000000,"retry_count":0})");
  EXPECT_EQ(w::from_stored_form(w::to_stored_form(a)).value(), a);
  EXPECT_EQ(w::from_stored_form(w::to_stored_form(h)).value(), h);
  EXPECT_EQ(w::debug_string(h.task_type), "Custom(\"health_check\")");
  EXPECT_EQ(w::debug_string(a.execute_at), "AfterBlocks { target_height: 7 }");
  // A plain type as a one-key object with null, keys in any order.
  auto alt = w::from_stored_form(
      R"({"retry_count":1,"created_at":2,"payload":null,"execute_at":{"AtTimestamp":3},"task_type":{"CleanupJob":null},"task_id":"t","x":1})");
  ASSERT_TRUE(alt) << alt.error().message;
  EXPECT_EQ(alt->task_type.kind, w::TaskType::Kind::CleanupJob);

  start(config());
  auto& m = *service_->tasks();
  ASSERT_TRUE(runner_.run(m.schedule_task(a)));
  const auto ttl = raw_->integer({"TTL", "watcher:scheduled:node-a:delete_proof_x"});
  EXPECT_GT(ttl, 604000);
  EXPECT_LE(ttl, 604800);
  raw_->command({"SET", "watcher:scheduled:node-a:other_key", w::to_stored_form(h)});  // id differs from key
  raw_->command({"SET", "watcher:scheduled:node-a:bad1", "{not json"});
  raw_->command({"SET", "watcher:scheduled:node-a:bad2",
                 R"({"task_id":"b","task_type":"DeleteProof","execute_at":{"AtTimestamp":1},"payload":{},"retry_count":0})"});
  raw_->command({"SET", "watcher:scheduled:node-a:bad3",
                 R"({"task_id":"c","task_type":"Explode","execute_at":{"AtTimestamp":1},"payload":{},"created_at":1,"retry_count":0})"});
  raw_->command({"SET", "watcher:scheduled:node-b:theirs", w::to_stored_form(h)});
  for (int i = 0; i < 2500; ++i)  // several SCAN rounds
    raw_->command({"SET", "unrelated:" + std::to_string(i), "x"});
  LogCapture log("vyn_node::watcher::schedule_tasks");
  auto again = build(config()).value();
  EXPECT_TRUE(log.contains("debug|Restored 2 scheduled tasks from Redis"));
  EXPECT_EQ(again->tasks()->size(), 2u);
  EXPECT_TRUE(again->tasks()->find("health"));
  EXPECT_EQ(again->tasks()->find("delete_proof_x").value(), a);

  LogCapture log2("vyn_node::watcher::schedule_tasks");
  raw_->command({"FLUSHALL"});
  auto empty = build(config()).value();
  EXPECT_TRUE(log2.contains("debug|Restored 0 scheduled tasks from Redis"));
}

TEST_F(Tasks, DueTasksOrderReplacementAndRetries) {
  start(config());
  auto& m = *service_->tasks();
  ASSERT_TRUE(runner_.run(m.schedule_task(task("delete_proof_1", w::AfterBlocks{0}, json::object()))));
  ASSERT_TRUE(runner_.run(m.schedule_task(task("cleanup_job_status_1", w::AtTimestamp{500}, json::object()))));
  ASSERT_TRUE(runner_.run(m.schedule_task(task("later", w::AfterBlocks{1}, json::object()))));
  auto due = m.get_ready_tasks(0, 500);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].task_id, "cleanup_job_status_1");
  EXPECT_EQ(due[1].task_id, "delete_proof_1");
  EXPECT_EQ(m.get_ready_tasks(0, 499).size(), 1u);

  auto retried = task("later", w::AfterBlocks{1}, json::object());
  retried.retry_count = 2;
  ASSERT_TRUE(runner_.run(m.schedule_task(retried)));
  ASSERT_TRUE(runner_.run(m.schedule_task(task("later", w::AfterBlocks{3}, json::object()))));
  EXPECT_EQ(m.find("later")->retry_count, 0u);  // the new task wins, retry count included
  EXPECT_EQ(m.size(), 3u);

  auto t = *m.find("cleanup_job_status_1");
  ASSERT_TRUE(runner_.run(m.retry_task(t)));
  EXPECT_EQ(std::get<w::AtTimestamp>(m.find("cleanup_job_status_1")->execute_at).seconds, 560u);
  ASSERT_TRUE(runner_.run(m.retry_task(*m.find("cleanup_job_status_1"))));
  EXPECT_EQ(std::get<w::AtTimestamp>(m.find("cleanup_job_status_1")->execute_at).seconds, 620u);
  auto stored = w::from_stored_form(*raw_->get("watcher:scheduled:node-a:cleanup_job_status_1")).value();
  EXPECT_EQ(stored.retry_count, 2u);
  ASSERT_TRUE(runner_.run(m.retry_task(*m.find("cleanup_job_status_1"))));
  EXPECT_FALSE(m.find("cleanup_job_status_1"));
  EXPECT_FALSE(raw_->get("watcher:scheduled:node-a:cleanup_job_status_1"));
  // Removing an absent task succeeds.
  EXPECT_TRUE(runner_.run(m.remove_task("nothing")));

  // A job's status clean-up replaces the pending one.
  ASSERT_TRUE(runner_.run(m.schedule_job_status_cleanup(job(4), 10, 128)));
  ASSERT_TRUE(runner_.run(m.schedule_job_status_cleanup(job(4), 20, 128)));
  auto c = m.find("cleanup_job_status_" + job(4).to_hex_string()).value();
  EXPECT_EQ(std::get<w::AfterBlocks>(c.execute_at).target_height, 148u);
  EXPECT_EQ(c.payload.dump().rfind(R"({"job_id":{"circuit_type":)", 0), 0u);
  EXPECT_EQ(c.payload["target_height"], 148);
}

TEST_F(Tasks, Execution) {
  start(config());
  service_->block_height()->set_height(33);
  const auto id = job(8);
  const json with_id = {{"job_id", id}};
  LogCapture log("vyn_node::watcher::watcher_service");
  auto exec = [&](const w::ScheduledTask& t) { return runner_.run(service_->execute_scheduled_task(t)); };
  using K = w::TaskType::Kind;

  EXPECT_TRUE(exec(task("p", w::AfterBlocks{0}, with_id, {K::DeleteProof, {}})));
  EXPECT_TRUE(log.contains("warning|Proof not found for job: " + id.to_display_string()));
  raw_->command({"SET", "witness:" + id.to_display_string(), "w"});
  EXPECT_TRUE(exec(task("w", w::AfterBlocks{0}, with_id, {K::DeleteWitness, {}})));
  EXPECT_TRUE(log.contains("info|Deleted witness for job: " + id.to_display_string()));
  EXPECT_TRUE(exec(task("j", w::AfterBlocks{0}, with_id, {K::CleanupJob, {}})));
  EXPECT_TRUE(log.contains("info|Cleaned up 0 keys for job: " + id.to_display_string()));

  raw_->command({"SET", "job-status::" + id.to_hex_string(), "s"});
  raw_->command({"SET", "job-timeout::" + id.to_hex_string(), "t"});
  EXPECT_TRUE(exec(task("s", w::AfterBlocks{0}, with_id, {K::CleanupJobStatus, {}})));
  EXPECT_TRUE(log.contains("info|Cleaned up job status for " + id.debug_string() + " (2 keys deleted)"));
  EXPECT_TRUE(exec(task("s", w::AfterBlocks{0}, with_id, {K::CleanupJobStatus, {}})));
  EXPECT_TRUE(log.contains("info|No job status found to clean up for " + id.debug_string()));

  auto no_id = exec(task("h", w::AfterBlocks{0}, json::object(), w::TaskType::custom_task("health_check")));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "Missing job_id in task payload");
  EXPECT_TRUE(exec(task("h", w::AfterBlocks{0}, with_id, w::TaskType::custom_task("health_check"))));
  EXPECT_TRUE(log.contains("info|Health check: Redis=true, BlockHeight=33"));
  EXPECT_TRUE(exec(task("x", w::AfterBlocks{0}, with_id, w::TaskType::custom_task("mystery"))));
  EXPECT_TRUE(log.contains("warning|Unknown custom task: mystery"));
  EXPECT_FALSE(exec(task("bad", w::AfterBlocks{0}, {{"job_id", "nope"}}, {K::DeleteProof, {}})));

  // Deletions: due at the tracked height plus the delay, one task per job and type.
  ASSERT_TRUE(runner_.run(service_->schedule_deletion(id, {K::DeleteProof, {}}, 0)));
  ASSERT_TRUE(runner_.run(service_->schedule_deletion(id, {K::DeleteProof, {}}, 4)));
  auto d = service_->tasks()->find("delete_proof_" + id.to_display_string()).value();
  EXPECT_EQ(std::get<w::AfterBlocks>(d.execute_at).target_height, 37u);
  EXPECT_TRUE(log.contains("info|Scheduled deletion at block height 37"));
  ASSERT_TRUE(runner_.run(service_->schedule_deletion(id, {K::CleanupJob, {}}, 1)));
  EXPECT_TRUE(service_->tasks()->find("delete__" + id.to_display_string()));
}
