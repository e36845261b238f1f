// The edge process while its Redis is killed and restarted on the same port and folder.

#include <gtest/gtest.h>

#include "support/realm_edge_fixture.hpp"

namespace {

using namespace vyn_edge_test;

TEST(RealmEdgeReliability, RedisKilledWhileServing) {
  PersistentRedis redis;
  // The sync poller's cycles are counted where they arrive: a failure each cycle is logged
  // once per outage, so the log does not show them.
  StandInCoordinator coordinator({{"vyn_get_latest_checkpoint", [](const Json&) -> rpc::MethodResult {
                                     return std::unexpected(rpc::ErrorObject{-32603, "not yet", std::nullopt});
                                   }}});
  EdgeProcess edge({.redis_url = redis.url(), .coordinator = coordinator.url()});
  vyn_core::VProvingJobDataID id;
  id.goal_id = 4;
  id.task_index = 9;
  const auto fixed = id.to_fixed_bytes();
  {
    vyn_test::RawRedis raw(redis.port());
    raw.command({"HSET", "checkpoint_proofs:4-rwq0", std::string(reinterpret_cast<const char*>(fixed.data()), fixed.size()),
                 std::string("\x05\x06\x07", 3)});
  }
  EXPECT_EQ(call(edge.url(), "vyn_get_bytes_by_id", Json::array({Json(id)}))["result"], Json::array({5, 6, 7}));

  redis.kill_now();
  // The state store is not Redis: its queries still answer.
  EXPECT_EQ(call(edge.url(), "vyn_get_user_tree_leaf_hash", Json::array({1, 2}))["result"], std::string(64, '0'));
  EXPECT_EQ(call(edge.url(), "vyn_check_user_id_in_realm", Json::array({3}))["result"], true);
  // A Redis call made while it is down waits for the pool, and is answered once it is back.
  auto pending = std::async(std::launch::async, [&] { return call(edge.url(), "vyn_get_bytes_by_id", Json::array({Json(id)})); });
  std::this_thread::sleep_for(500ms);
  redis.start();
  auto late = pending.get();
  EXPECT_TRUE(late.contains("result") || late["error"]["code"] == -32001) << late.dump();
  // Nothing lost, and everything served again.
  EXPECT_EQ(call(edge.url(), "vyn_get_bytes_by_id", Json::array({Json(id)}))["result"], Json::array({5, 6, 7}));
  EXPECT_EQ(call(edge.url(), "vyn_get_graphviz", Json::array({1}))["error"]["code"], -32603);
  // Both tasks went on: the sync poller still runs its cycles.
  const auto until = std::chrono::steady_clock::now() + 30s;
  const size_t before = coordinator.calls_of("vyn_get_latest_checkpoint").size();
  size_t after = before;
  while (after <= before + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    after = coordinator.calls_of("vyn_get_latest_checkpoint").size();
  }
  EXPECT_GT(after, before + 2);
  EXPECT_EQ(edge.signal_and_wait(SIGTERM), 0);
}

}  // namespace
