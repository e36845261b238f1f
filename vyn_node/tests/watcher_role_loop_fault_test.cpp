// The watcher role as it runs, all its loops together: each store command of its idle
// passes and of one unit of work fails once, refused and with its reply lost. A unit is a
// claim that lapses (the time-out monitor reports it), a completion (forwarded, its clean-up
// scheduled) and the clean-up run once the height passes it (the scheduled-task monitor).
// The role keeps running, and the unit the fault struck and the next one are done whole.

#include <atomic>
#include <set>
#include <thread>

#include "support/fault_sweep.hpp"
#include "support/watcher_role_fixture.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_test;
using namespace std::chrono;
namespace tq = vyn_store::queue::task_queue;

namespace {

class WatcherLoopSweep : public WatcherFixture {
 protected:
  RedisServerOptions redis_options() override { return {.notify_keyspace_events = "AKE"}; }
  void SetUp() override {
    WatcherFixture::SetUp();
    // The edges' sends and the chain's height stand for other processes.
    other_.run([]() -> boost::asio::awaitable<void> {
      vyn_store::fault::exempt_this_thread();
      co_return;
    }());
    auto t = fast_timings();
    t.visibility = milliseconds(1000);
    t.idle_wait = milliseconds(20);
    start(config(), t);
    heights_ = std::jthread([this](std::stop_token stop) {
      for (uint64_t h = 1; !stop.stop_requested(); h += 200) {
        write_block_state(h);
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
    run_.emplace(runner_, service_->run());
  }
  void TearDown() override {
    vyn_store::fault::disarm();
    run_.reset();
    heights_ = {};
    WatcherFixture::TearDown();
  }

  void ask() {
    const uint64_t i = ++asked_;
    const ws::WatcherMessage done = ws::JobCompletedEvent{job(2000 + i), "done-" + std::to_string(i), 1, 2, 1};
    auto sent = other_.run(service_->queue()->send_message(service_->queue_id(), ws::encode_watcher_message(done)));
    ASSERT_TRUE(sent) << sent.error().message;
    const auto lapsing = job(4000 + i);
    auto bytes = tq::VJobStatus::new_processing(lapsing, "lapsed-" + std::to_string(i)).to_bytes().value();
    raw_->command({"SET", "job-status::" + lapsing.to_hex_string(), std::string(bytes.begin(), bytes.end())});
    raw_->command({"SET", "job-timeout::" + lapsing.to_hex_string(), "", "PX", "50"});
  }
  // The units done whole: both events posted and the completion's clean-up run and removed.
  // A unit once whole stays counted: a completion whose post lost its reply is handled
  // again, which schedules its clean-up once more, so the key can come back after it ran.
  uint64_t done() {
    std::set<std::string> keys;
    for (auto& b : sink_->bodies())
      if (b.contains("worker_events") && b["worker_events"].is_array())
        for (auto& e : b["worker_events"])
          if (e.contains("public_key") && e["public_key"].is_string()) keys.insert(e["public_key"].get<std::string>());
    for (uint64_t i = 1; i <= asked_; ++i) {
      if (whole_.contains(i)) continue;
      const std::string cleanup = "watcher:scheduled:node-a:cleanup_job_status_" + job(2000 + i).to_hex_string();
      if (keys.contains("done-" + std::to_string(i)) && keys.contains("lapsed-" + std::to_string(i)) &&
          raw_->integer({"EXISTS", cleanup}) == 0)
        whole_.insert(i);
    }
    return whole_.size();
  }
  bool running() {
    if (!ended_) ended_ = run_->wait(milliseconds(0));
    return !ended_;
  }
  std::string end() {
    if (running()) return "still running";
    return *ended_ ? std::string("ended without error") : "ended: " + (*ended_).error().message;
  }

  AsioRunner other_{1};
  std::jthread heights_;
  std::optional<Background> run_;
  std::optional<vyn_node::NodeResult<void>> ended_;
  uint64_t asked_ = 0;
  std::set<uint64_t> whole_;
};

}  // namespace

TEST_F(WatcherLoopSweep, EachCommandOfItsLoopsFailingOnceLeavesTheRoleRunningAndTheNextUnitDone) {
  sweep_running_role({.progress = [this] { return done(); },
                      .ask = [this] { ask(); },
                      .running = [this] { return running(); },
                      .end = [this] { return end(); },
                      .ask_while_armed = true,
                      .every_unit = true},
                     milliseconds(0), 40);
}
