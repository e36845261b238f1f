// The watcher's post under the fault sweep: every Redis command of receiving, posting and
// settling one completion fails once, refused or with its reply lost; the watcher then
// goes on, and the event reaches the service once (by its own id), leaves nothing queued,
// nothing dead-lettered, its clean-up scheduled once, and holds no newer event back.

#include <set>

#include "support/fault_sweep.hpp"
#include "support/watcher_role_fixture.hpp"
#include "vyn_node/watcher/events.hpp"

using namespace vyn_test;
using namespace std::chrono;

namespace {

class WatcherSweep : public WatcherFixture {
 protected:
  // The queue's ids made due now, as their visibility running out would.
  void all_due() {
    for (const auto& id : raw_->strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"}))
      raw_->command({"ZADD", "rsmq:watcher_rsmq", "XX", "0", id});
  }
  // One turn of the run loop: receive with a visibility, then handle in place.
  bool take_one() {
    auto m = runner_.run(service_->queue()->receive_message_with_id(service_->queue_id(), milliseconds(60000)));
    if (!m || !*m) return false;
    runner_.run(service_->process_single_message(std::move(**m)));
    return true;
  }
  std::multiset<std::string> posted_ids(uint64_t checkpoint) {
    std::multiset<std::string> out;
    for (auto& b : sink_->bodies()) {
      if (b["worker_events"].is_null()) continue;
      const auto& e = b["worker_events"][0];
      if (e["checkpoint_id"].get<uint64_t>() == checkpoint) out.insert(e["event_id"].get<std::string>());
    }
    return out;
  }
};

}  // namespace

TEST_F(WatcherSweep, EveryStoreCommandOfAPostFailingOnceLosesNothingAndRepeatsNothing) {
  const ws::WatcherMessage event = ws::JobCompletedEvent{job(4), "worker-a", 1, 2, 1};
  const std::string own_id = w::watcher_event_id("node-a", ws::encode_watcher_message(event));
  SweepPath p;
  p.fresh = [&] {
    service_.reset();
    raw_->command({"FLUSHALL"});
    sink_->reset();
    start(config());
    send(event);
  };
  p.path = [&] { (void)take_one(); };
  p.run_on = [&] {
    for (int i = 0; i < 6 && raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) > 0; ++i) {
      all_due();
      (void)take_one();
    }
  };
  p.check = [&] {
    const auto ids = posted_ids(4);
    EXPECT_GE(ids.size(), 1u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>{own_id});
    EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
    EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:watcher_rsmq_dlq"}), 0);
    EXPECT_EQ(raw_->strings({"KEYS", "watcher:msg_attempts:*"}).size(), 0u);
    EXPECT_EQ(raw_->strings({"KEYS", "watcher:scheduled:node-a:*"}).size(), 1u);
    // A newer checkpoint's event is not held back by what the failure left.
    send(ws::JobCompletedEvent{job(5), "worker-b", 1, 2, 1});
    EXPECT_TRUE(take_one());
    EXPECT_EQ(posted_ids(5).size(), 1u);
    EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
  };
  const uint64_t n = sweep_store_faults(p);
  std::cout << "store commands of one post: " << n << "\n";
}
