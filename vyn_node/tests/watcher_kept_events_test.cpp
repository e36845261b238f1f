// The edges' sender of kept events over a real redis-server: what a request stored but
// could not report is sent by the server itself once Redis answers again, once.

#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace std::chrono_literals;
namespace ws = vyn_node::watcher_service;
namespace wt = vyn_node::watcher;
namespace q = vyn_store::queue;
namespace tq = vyn_store::queue::task_queue;

namespace {

q::RedisPoolSettings short_waits() {
  q::RedisPoolSettings s;
  s.connection_timeout = 400ms;
  s.connect_retry_pause = 20ms;
  return s;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

class KeptEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = vyn_test::RedisServer::start(vyn_test::RedisServerOptions{.persistent = true});
    raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
    auto s = runner_.run(tq::VProvingTaskStoreImpl::create(server_->url(), 4, short_waits()));
    ASSERT_TRUE(s) << s.error().message;
    store_ = *s;
    auto c = runner_.run(ws::WatcherClient::create(server_->url()));
    ASSERT_TRUE(c) << c.error().debug();
    watcher_ = std::make_shared<const ws::WatcherClient>(std::move(*c));
  }

  // One job stored under its claim by `worker`, its proof paying `credited`: its report
  // mark set, no event sent.
  tq::VJob stored_job(uint64_t goal, const std::string& worker,
                      std::optional<std::string_view> credited = std::nullopt) {
    vyn_core::VProvingJobDataID id;
    id.goal_id = goal;
    id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
    const auto layer = vyn_core::TaskId::new_random();
    EXPECT_TRUE(runner_.run(store_->save_task_topology_with_layers({tq::VProvingTaskLayer{layer.uuid, {}, {id}}})));
    auto claimed = runner_.run(store_->claim_job_from_current_layer(worker));
    EXPECT_TRUE(claimed && *claimed);
    tq::ClaimedWrites w;
    w.fields.push_back({"proofs", id.to_hex_string(), kvv::Bytes{1, 2, 3}});
    auto written = runner_.run(store_->write_if_claimant(**claimed, worker, w, credited));
    EXPECT_TRUE(written && written->report_pending);
    return **claimed;
  }

  std::vector<ws::WatcherMessage> queued_events() {
    std::vector<ws::WatcherMessage> out;
    for (const auto& id : raw_->strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"})) {
      const auto body = raw_->command({"HGET", "rsmq:watcher_rsmq:Q", id}).str;
      auto m = ws::decode_watcher_message(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      EXPECT_TRUE(m);
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }

  wt::KeptEventPass pass(const wt::KeptEventSettings& s) {
    auto r = runner_.run(wt::send_kept_events(store_->redis_pool(), *watcher_, s));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : wt::KeptEventPass{};
  }

  std::unique_ptr<vyn_test::RedisServer> server_;
  std::unique_ptr<vyn_test::RawRedis> raw_;
  vyn_test::AsioRunner runner_{2};
  std::shared_ptr<tq::VProvingTaskStoreImpl> store_;
  std::shared_ptr<const ws::WatcherClient> watcher_;
};

}  // namespace

// Redis goes away just after the proof's store and stays away past the caller's pushes:
// the server's own sender delivers the completion once Redis is back, and only once.
TEST_F(KeptEvents, ACompletionLeftByARedisOutageIsSentOnceItEnds) {
  const tq::VJob job = stored_job(5, "w1");
  const std::string mark = tq::VProvingTaskStoreImpl::job_report_key(job.job_id);
  ASSERT_EQ(raw_->integer({"EXISTS", mark}), 1);
  server_->kill_now();

  wt::KeptEventSettings s;
  s.interval = 100ms;
  s.min_age = 0ms;
  wt::spawn_kept_event_sender(runner_.executor(), store_->redis_pool(), watcher_, s);
  std::this_thread::sleep_for(500ms);  // passes that find Redis away
  server_->restart();
  raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
  ASSERT_TRUE(eventually([&] { return raw_->integer({"EXISTS", mark}) == 0; }));
  // Several more passes: nothing more is sent.
  std::this_thread::sleep_for(500ms);
  const auto events = queued_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* e = std::get_if<ws::JobCompletedEvent>(&events[0]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->job_id, job.job_id);
  EXPECT_EQ(e->worker_id, std::optional<std::string>("w1"));
  auto status = runner_.run(store_->get_job_status(job.job_id));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(e->end_time, (*status)->end_time);
}

// What a pass sends, leaves and drops.
TEST_F(KeptEvents, APassSendsWhatItsCallersLeftAndNothingElse) {
  wt::KeptEventSettings s;
  s.min_age = 30s;
  s.page = 2;  // several pages
  s.guta_prefix = wt::kept_guta_event_prefix("wq1");
  // Completions: three old marks, one fresh (its caller still retries). The second's proof
  // was not its sender's own: its event pays the identity the proof binds.
  std::vector<tq::VJob> jobs;
  for (uint64_t g = 1; g <= 4; ++g)
    jobs.push_back(stored_job(g, "w" + std::to_string(g), g == 2 ? std::optional<std::string_view>("leaf") : std::nullopt));
  for (size_t i = 0; i < 3; ++i)
    raw_->command({"EXPIRE", tq::VProvingTaskStoreImpl::job_report_key(jobs[i].job_id), "3000"});
  // A mark whose job record is gone has nothing to report from.
  vyn_core::VProvingJobDataID orphan;
  orphan.goal_id = 99;
  raw_->command({"SET", tq::VProvingTaskStoreImpl::job_report_key(orphan), "1", "EX", "3000"});
  // Kept aggregate events: an old one of this queue, a fresh one, one of another queue.
  auto guta = [](uint64_t realm) {
    ws::UserGutaSubmissionEvent e;
    e.realm_id = realm;
    e.metadata.checkpoint_id = 3;
    const auto b = ws::encode_watcher_message(ws::WatcherMessage(e));
    return std::string(b.begin(), b.end());
  };
  raw_->command({"SET", "guta-report::wq1-3-1", guta(1), "EX", "80000"});
  raw_->command({"SET", "guta-report::wq1-3-2", guta(2), "EX", "86400"});
  raw_->command({"SET", "guta-report::wq2-3-1", guta(1), "EX", "80000"});

  const auto first = pass(s);
  EXPECT_EQ(first.sent, 4u);
  EXPECT_EQ(first.dropped, 1u);
  const auto events = queued_events();
  std::multiset<uint64_t> realms;
  std::multimap<uint64_t, std::string> paid;
  for (const auto& m : events) {
    if (const auto* c = std::get_if<ws::JobCompletedEvent>(&m)) paid.emplace(c->job_id.goal_id, c->worker_id.value_or(""));
    if (const auto* g = std::get_if<ws::UserGutaSubmissionEvent>(&m)) realms.insert(g->realm_id);
  }
  EXPECT_EQ(paid, (std::multimap<uint64_t, std::string>{{1, "w1"}, {2, "leaf"}, {3, "w3"}}));
  EXPECT_EQ(realms, (std::multiset<uint64_t>{1}));
  EXPECT_EQ(raw_->integer({"EXISTS", tq::VProvingTaskStoreImpl::job_report_key(jobs[3].job_id)}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "guta-report::wq1-3-2", "guta-report::wq2-3-1"}), 2);
  EXPECT_EQ(raw_->integer({"EXISTS", "guta-report::wq1-3-1"}), 0);

  const auto second = pass(s);
  EXPECT_EQ(second.sent, 0u);
  EXPECT_EQ(queued_events().size(), events.size());
}
