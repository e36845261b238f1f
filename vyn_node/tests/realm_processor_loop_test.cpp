// The block slot loop: slot waits, the checks that end a pass, and one whole block built
// with a simulated worker, over LMDB and a real redis-server.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/realm_processor_world.hpp"
#include "support/watcher_queue.hpp"
#include "vyn_node/watcher/kept_events.hpp"

namespace {

using namespace realm_test;

// Answers the given readings in order (the last one repeats) and records each sleep.
class ScriptedClock final : public rp::Clock {
 public:
  explicit ScriptedClock(std::deque<uint64_t> readings) : readings_(std::move(readings)) {}
  uint64_t get_current_timestamp() const override {
    std::lock_guard l(mu_);
    const uint64_t t = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return t;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) const override {
    {
      std::lock_guard l(mu_);
      sleeps_.push_back(d.count());
    }
    co_return;
  }
  std::vector<int64_t> sleeps() const {
    std::lock_guard l(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::deque<uint64_t> readings_;
  mutable std::vector<int64_t> sleeps_;
};

class LoopTest : public ProcessorTest {
 protected:
  std::shared_ptr<ScriptedClock> script(std::deque<uint64_t> readings) {
    auto c = std::make_shared<ScriptedClock>(std::move(readings));
    processor_->clock = c;
    return c;
  }
  static constexpr uint64_t E = rp::SLOT_EPOCH_MS;
};

TEST_F(LoopTest, SlotWaitsAndSilentEvenSlots) {
  // (readings t1, t2, t3; expected sleep or -1 for none)
  struct Case {
    uint64_t t1, t2, t3;
    int64_t sleep;
  };
  const Case cases[] = {
      {E + 6000 * 10, E + 6000 * 10 + 5, E + 6000 * 12, 5995},  // on a boundary: a full slot less the gap
      {E + 6000 * 11 - 1, E + 6000 * 11 + 3, E + 6000 * 12, -1},  // straddling: no sleep
      {E + 6000 * 11 + 10, E + 6000 * 11 + 10, E + 6000 * 12, 5990},
  };
  for (const auto& c : cases) {
    auto clock = script({c.t1, c.t2, c.t3});
    // An even slot touches no store: the empty store would fail a read.
    ok(processor_->block_handle(processor_->context()));
    const auto sleeps = clock->sleeps();
    if (c.sleep < 0) {
      EXPECT_TRUE(sleeps.empty());
    } else {
      ASSERT_EQ(sleeps.size(), 1u);
      EXPECT_EQ(sleeps[0], c.sleep);
    }
  }
}

TEST_F(LoopTest, PassesThatBuildNothing) {
  sync_through(1);
  const uint64_t odd = E + 6000 * 13 + 1;
  // Unsynced.
  script({odd});
  processor_->synced = false;
  ok(processor_->block_handle(processor_->context()));
  // A block pending.
  processor_->synced = true;
  processor_->pending_checkpoint_id = 7;
  ok(processor_->block_handle(processor_->context()));
  processor_->pending_checkpoint_id = 0;
  // Nothing queued.
  ok(processor_->block_handle(processor_->context()));
  // The slot behind the coordinator's.
  processor_->remote_latest_slot = 1000;
  auto v = processor_->validate_slot();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "Not in current slot, slot: 13, remote latest slot: 1000");
  processor_->remote_latest_slot = 13;
  EXPECT_TRUE(processor_->validate_slot());
  processor_->remote_latest_slot = 0;
  EXPECT_TRUE(processor_->validate_slot());
  // None of these built anything.
  EXPECT_EQ(raw_->command({"EXISTS", queues_->history_head_key(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE)}).integer, 0);
  EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(2))->has_value());
}

TEST_F(LoopTest, ABlockIsBuiltProvenAndLeftPending) {
  // Checkpoint 1 registers users 0 and 1024 of this realm.
  sync_through(0);
  auto info = coordinator_.make(1, {coordinator_.new_registration(), coordinator_.new_registration(),
                                    coordinator_.new_registration()},
                                {});
  publish(info);
  ok(processor_->sync_checkpoint(processor_->context(), 1, 0));
  processor_->synced = true;
  script({E + 6000 * 13 + 1});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(runner_.io(), worker_sim(task_store_, queues_, stop), boost::asio::detached);
  auto ctx = processor_->context();
  ok(processor_->block_handle(ctx));
  stop->store(true);
  EXPECT_EQ(processor_->pending_checkpoint_id, 2u);
  EXPECT_FALSE(ctx.store->is_committed());
  EXPECT_TRUE(lmdb_->get_exact_if_exists(rp::snapshot_key(2))->has_value());
  // The history item names the block's completion.
  auto item = core_ok(queues_->wait_for_next_item_imm<vyn_core::ProvingJobDataId>(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE, 2));
  EXPECT_EQ(item.checkpoint_id, 2u);
  EXPECT_EQ(item.job_id, rp::completion_job_id(2, 0));
  auto result = realm_block_result(runner_, *queues_, 2);
  ASSERT_TRUE(result);
  model_.set(registered_leaf(info.compact.registered_users[0], 0));
  model_.set(registered_leaf(info.compact.registered_users[2], 2));
  EXPECT_EQ(result->top_line_proof.new_root, model_.root());
  EXPECT_EQ(result->proof_id.circuit_type, vyn_core::ProvingJobCircuitType::GUTAOnlyRegisterUsers);

  // The coordinator's checkpoint 2 carries the block: the sync loop's pass commits it.
  publish(coordinator_.make(2, {}, result->top_line_proof.new_root));
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_TRUE(processor_->synced);
  EXPECT_EQ(core_ok(queues_->pending_users().get_pending_users_count()), 0u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 2, 0, 4, 0)).value, model_.root());
}

// Jobs that each complete well within the wait but together outlast it: the block is
// still proven, each completed job starting the wait again, as the coordinator's does.
TEST_F(LoopTest, TheWaitLastsWhileTheBlocksJobsComplete) {
  sync_through(0);
  auto info = coordinator_.make(1, {coordinator_.new_registration(), coordinator_.new_registration(),
                                    coordinator_.new_registration()},
                                {});
  publish(info);
  ok(processor_->sync_checkpoint(processor_->context(), 1, 0));
  processor_->synced = true;
  script({E + 6000 * 13 + 1});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto pause = std::chrono::milliseconds(1000);
  boost::asio::co_spawn(runner_.io(), worker_sim(task_store_, queues_, stop, pause), boost::asio::detached);
  auto ctx = processor_->context();
  ctx.job_wait = pause * 3 / 2;
  const auto started = std::chrono::steady_clock::now();
  ok(processor_->block_handle(ctx));
  stop->store(true);
  // The block's jobs took longer than one wait in all.
  EXPECT_GT(std::chrono::steady_clock::now() - started, ctx.job_wait);
  EXPECT_EQ(processor_->pending_checkpoint_id, 2u);
  EXPECT_TRUE(realm_block_result(runner_, *queues_, 2));
}

namespace ws = vyn_node::watcher_service;

// A realm's jobs are proven and reported on its side: once the coordinator's checkpoint
// takes the block, the realm tells its watcher which jobs the checkpoint pays, or keeps
// the event for the edge's kept-event sender when the push fails.
TEST_F(LoopTest, ABlockItsCheckpointTookIsReportedToTheWatcherWithItsJobs) {
  // A watcher queue on another Redis whose record is no hash: every push is refused.
  auto other = vyn_test::RedisServer::start();
  processor_->watcher = run(ws::WatcherClient::create(other->url())).value();
  other->flush_all();
  vyn_test::RawRedis(other->admin_port(), other->password()).command({"SET", "rsmq:watcher_rsmq:Q", "x"});
  const auto live = run(ws::WatcherClient::create(redis_url())).value();
  // Builds block `cp` on the applied checkpoint before it, then applies the coordinator's
  // checkpoint `cp`, which takes the block and registers `registrations`.
  uint64_t slot = 13;
  const auto build_and_take = [&](uint64_t cp, std::vector<vyn_core::ZKPublicKeyInfo> registrations) {
    processor_->synced = true;
    script({E + 6000 * slot + 1});
    slot += 2;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    boost::asio::co_spawn(runner_.io(), worker_sim(task_store_, queues_, stop), boost::asio::detached);
    auto ctx = processor_->context();
    ok(processor_->block_handle(ctx));
    stop->store(true);
    EXPECT_EQ(processor_->pending_checkpoint_id, cp);
    auto result = realm_block_result(runner_, *queues_, cp);
    EXPECT_TRUE(result);
    publish(coordinator_.make(cp, std::move(registrations), result ? result->top_line_proof.new_root : VHashOut{}));
    ok(processor_->sync_handle(ctx));
    EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
    return result;
  };
  sync_through(0);
  publish(coordinator_.make(1, {coordinator_.new_registration(), coordinator_.new_registration(),
                                coordinator_.new_registration()},
                            model_.root()));
  ok(processor_->sync_checkpoint(processor_->context(), 1, 0));
  const auto first = build_and_take(
      2, {coordinator_.new_registration(), coordinator_.new_registration(), coordinator_.new_registration()});
  ASSERT_TRUE(first);
  EXPECT_TRUE(vyn_test::queued_commit_events(*raw_).empty());
  vyn_node::watcher::KeptEventSettings kept;
  kept.min_age = std::chrono::milliseconds(0);
  kept.commit_prefix = vyn_node::watcher::kept_realm_commit_event_prefix(queues_->biz_key(), 0);
  const auto pass = run(vyn_node::watcher::send_kept_events(queues_->pool(), live, kept));
  ASSERT_TRUE(pass) << pass.error().message;
  EXPECT_EQ(pass->sent, 1u) << "the realm's commit was lost with its push: nothing kept to send again";
  auto events = vyn_test::queued_commit_events(*raw_);
  ASSERT_EQ(events.size(), 1u) << "no commit of the realm's block reported";
  EXPECT_EQ(events[0].checkpoint_id, 2u);
  EXPECT_EQ(events[0].realm_id, std::optional<uint64_t>(0));
  EXPECT_TRUE(events[0].realms.empty());
  ASSERT_EQ(events[0].completed_jobs.size(), 1u);
  EXPECT_EQ(events[0].completed_jobs[0], first->proof_id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));

  // Pushed at once, nothing is left behind.
  processor_->watcher = live;
  const auto second = build_and_take(3, {});
  ASSERT_TRUE(second);
  events = vyn_test::queued_commit_events(*raw_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].checkpoint_id, 3u);
  EXPECT_EQ(events[1].realm_id, std::optional<uint64_t>(0));
  ASSERT_FALSE(events[1].completed_jobs.empty());
  for (const auto& j : events[1].completed_jobs) EXPECT_EQ(j.goal_id, 3u);
  EXPECT_EQ(run(vyn_node::watcher::send_kept_events(queues_->pool(), live, kept))->sent, 0u);
}

}  // namespace
