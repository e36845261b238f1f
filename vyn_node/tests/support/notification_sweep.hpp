#pragma once
// What a notification job's sweep reads and does in Redis: the goals' notices, and the
// lapse of a layer's claims.

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_sweep.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_test {

// The goals' notices pushed to `key`, in order.
inline std::vector<vyn_core::VProvingJobDataID> goal_notices(RawRedis& raw, const std::string& key) {
  std::vector<vyn_core::VProvingJobDataID> out;
  for (const auto& e : raw.command({"LRANGE", key, "0", "-1"}).elements)
    if (auto id = vyn_core::VProvingJobDataID::try_from_byte_vec(kvv::Bytes(e.str.begin(), e.str.end()))) out.push_back(*id);
  return out;
}

// The layer's claims lapse, as their 30 seconds would.
inline void lapse_layer_claims(RawRedis& raw, const vyn_core::Uuid& layer) {
  const std::string zset = "rsmq:" + vyn_store::queue::task_queue::layer_queue_name(vyn_core::TaskId{layer});
  for (const auto& m : raw.command({"ZRANGE", zset, "0", "-1"}).elements) raw.command({"ZADD", zset, "XX", "0", m.str});
}

// The worker's next claim after one whose answer was lost at `lost_at`, given up at half the
// claim period: what `claim` (handed the give-up flag) answered, and how long after the loss.
template <class Claim>
auto claim_again_within_half_a_period(Claim&& claim, std::chrono::steady_clock::time_point lost_at) {
  std::atomic<bool> give_up{false};
  std::jthread patience([&](std::stop_token stop) {
    const auto until = lost_at + vyn_store::queue::task_queue::CLAIM_VISIBILITY / 2;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    give_up = true;
  });
  auto back = claim(&give_up);
  const auto waited = std::chrono::steady_clock::now() - lost_at;
  patience.request_stop();
  return std::pair{std::move(back), waited};
}

// The sweep of a notification job `notify` claimed by a worker: `claim` asks once, `notices`
// reads the goals' notices, `lapse` lets the claims lapse, `layer_left` tells whether the
// job's layer is still there. The worker asks again (once after its claim has lapsed), and
// every row must leave the notice. `notify` is read when the rows are checked.
struct NotificationSweep {
  std::function<void()> claim;
  std::function<std::vector<vyn_core::VProvingJobDataID>()> notices;
  std::function<void()> lapse;
  std::function<bool()> layer_left;
  // Whether the path's claim was answered "retry" and so named by the worker's next claim,
  // as the worker program names a claim whose answer it never read: then its job comes
  // back at that claim, without the lapse.
  std::function<bool()> path_claim_named{};
};

inline void set_notification_sweep(SweepPath& p, const NotificationSweep& n, const vyn_core::VProvingJobDataID& notify) {
  auto lapsed = std::make_shared<bool>(false);
  p.path = [n, lapsed] {
    *lapsed = false;
    n.claim();
  };
  p.run_on = [n, lapsed] {
    for (int ask = 0; ask < 6 && n.notices().empty(); ++ask) {
      if (ask == 3) {
        *lapsed = true;
        n.lapse();
      }
      n.claim();
    }
  };
  p.check = [n, lapsed, &notify] {
    const auto sent = n.notices();
    ASSERT_FALSE(sent.empty()) << "no notice of the goal";
    for (const auto& id : sent) EXPECT_EQ(id, notify);
    // The job is done: its layer is gone.
    EXPECT_FALSE(n.layer_left());
    if (n.path_claim_named && n.path_claim_named())
      EXPECT_FALSE(*lapsed) << "the job of a claim named by the next one came back only after its claim lapsed";
  };
}

}  // namespace vyn_test
