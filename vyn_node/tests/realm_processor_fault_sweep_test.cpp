// The realm processor's sync and commit pass with each of its store commands failing once
// (Redis and the state store): a block its checkpoint took is finished, never rolled back,
// its end caps consumed once and its proofs kept, and the realm root matches the
// coordinator's.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "support/fault_sweep.hpp"
#include "support/realm_processor_world.hpp"

namespace {

using namespace realm_test;

class RealmSweepWorld : public ProcessorTest {
 protected:
  // The rows of one sweep, or of the piece of it a case runs.
  virtual uint64_t sweep(const vyn_test::SweepPath& p) { return vyn_test::sweep_store_faults(p); }
  // A new store and queues with checkpoints 0 to 2 applied.
  void synced_world() {
    server_->flush_all();
    coordinator_.reset();
    model_ = RealmModel{};
    processor_.reset();
    lmdb_.reset();
    dir_ = std::make_unique<TempDir>();
    make_processor();
    sync_through(2);
  }
  // Users in the processor's store from checkpoint `c` on, as an earlier block left them.
  void seed_lmdb_users(uint64_t c, std::initializer_list<uint64_t> users) {
    auto j = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(lmdb_));
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    for (uint64_t u : users) leaves.push_back(user_leaf(u));
    core_ok(RW::injest_user_leaves_imm(*j, c, 4, leaves));
    ASSERT_TRUE(j->flush_simple());
    for (const auto& l : leaves) model_.set(l);
  }
  void fresh_world() {
    synced_world();
    seed_lmdb_users(2, {3, 5});
    for (uint64_t u : {3u, 5u}) {
      auto c = make_end_cap(*model_.find(u), 2, coordinator_.checkpoint_proof(2, 2), 0, u);
      queue_end_cap(c);
      model_.set(c.data.input.new_user_leaf);
    }
    ctx_ = processor_->context();
    auto plan = ok(ctx_.handle_guta_from_users_ensure_no_topline({}, 3));
    ASSERT_FALSE(plan.job_layers.empty());
    ASSERT_TRUE(lmdb_->set(rp::snapshot_key(3), ctx_.store->snapshot()));
    processor_->pending_checkpoint_id = 3;
    proofs_ = raw_->integer({"HLEN", queues_->proof_hash_key(3)});
    publish(coordinator_.make(3, {}, model_.root()));
    published_ = 3;
  }
  // Checkpoints 0 to 2 applied and nothing pending; checkpoint 3 registers three users,
  // 0 and 2 of this realm, 1 of realm 1.
  void registrations_world() {
    synced_world();
    drain_backups();
    publish(coordinator_.make(3, {coordinator_.new_registration(), coordinator_.new_registration(),
                                  coordinator_.new_registration()},
                              model_.root()));
    published_ = 3;
    ctx_ = processor_->context();
  }
  // Checkpoint 4 comes; the processor runs on until it has applied it, with no block left
  // pending, as its loop does.
  void run_on_to_four(int passes) {
    if (published_ < 4) publish(coordinator_.make(4, {}, model_.root()));
    published_ = 4;
    for (int pass = 0; pass < passes && (local_latest() < 4 || processor_->pending_checkpoint_id != 0); ++pass)
      (void)run(processor_->sync_handle(ctx_));
  }
  // Nothing is uploaded here: each applied checkpoint's change sets stay kept for the
  // backup task.
  void expect_kept(std::initializer_list<std::pair<uint64_t, int>> sets) {
    for (const auto& [c, part] : sets)
      EXPECT_TRUE(lmdb_->get_exact_if_exists(rp::backup_outbox_key(c, part))->has_value())
          << "kept change set " << part << " of checkpoint " << c;
  }
  // The process is killed: nothing of the processor's memory is left, nor the requests its
  // backup task had not uploaded. A new one starts on the same store and queues; the
  // requests of checkpoint `c` it sends are returned.
  std::vector<rp::RealmBackupRequest> killed_and_started(uint64_t c) {
    make_processor();
    processor_->shutdown->store(true);
    ok(processor_->start());
    processor_->shutdown->store(false);
    ctx_ = processor_->context();
    return of_checkpoint(drain_backups(), c);
  }
  static std::vector<rp::RealmBackupRequest> of_checkpoint(std::vector<rp::RealmBackupRequest> sent, uint64_t c) {
    std::erase_if(sent, [c](const rp::RealmBackupRequest& r) { return r.checkpoint_id != c; });
    return sent;
  }
  static size_t changes(const std::vector<rp::RealmBackupRequest>& sets) {
    size_t n = 0;
    for (const auto& r : sets) n += r.pair_to_set.size() + r.removed_keys.size();
    return n;
  }
  // The store holds every change of `sets`.
  void expect_stored(const std::vector<rp::RealmBackupRequest>& sets) {
    size_t wrong = 0;
    std::string first;
    const auto note = [&](const kvv::Bytes& key) {
      // A key names its table in its first two bytes (a kept copy's is text).
      if (wrong++ == 0) first = key.size() >= 2 ? "of table " + std::to_string(key[0] << 8 | key[1]) : "of no table";
    };
    for (const auto& r : sets) {
      for (const auto& p : r.pair_to_set)
        if (lmdb_->get_exact_if_exists(p.key).value_or(std::nullopt) != p.value) note(p.key);
      for (const auto& k : r.removed_keys)
        if (lmdb_->get_exact_if_exists(k).value_or(std::nullopt).has_value()) note(k);
    }
    EXPECT_EQ(wrong, 0u) << "changes of checkpoint " << sets.front().checkpoint_id << " not stored, the first " << first;
  }
  // One sync pass from `fresh`, each of its commands (with `ahead`, only its last ones: from
  // `ahead` before the size of checkpoint 3's change sets, which its flushes write, to its
  // end) failing once in turn, refused or with the reply lost, and the process killed
  // before any retry: after the next start the store holds checkpoint 3's `sets` change
  // sets whole, each handed to backup once, and checkpoint 4 is applied with no block
  // pending.
  void sweep_cut_then_killed(const std::function<void()>& fresh, size_t sets, std::optional<uint64_t> ahead,
                             const std::function<void()>& check) {
    std::vector<rp::RealmBackupRequest> whole;  // as the clean run flushed them
    std::vector<rp::RealmBackupRequest> sent;   // after the kill
    vyn_test::SweepPath p;
    p.fresh = fresh;
    p.path = [&] { (void)run(processor_->sync_handle(ctx_)); };
    p.run_on = [&] {
      if (whole.empty()) whole = of_checkpoint(drain_backups(), 3);
      sent = killed_and_started(3);
      run_on_to_four(6);
      for (auto& r : of_checkpoint(drain_backups(), 3)) sent.push_back(std::move(r));
    };
    p.check = [&] {
      EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
      EXPECT_EQ(local_latest(), 4u);
      check();
      ASSERT_EQ(whole.size(), sets);
      expect_stored(whole);
      EXPECT_EQ(sent.size(), sets);
      EXPECT_TRUE(sent == whole) << "the change sets handed to backup after the kill are not the checkpoint's";
    };
    if (ahead)
      p.first = [&](uint64_t n) { return n > changes(whole) + *ahead ? n - changes(whole) - *ahead : 1; };
    const uint64_t n = sweep(p);
    RecordProperty("store_commands", static_cast<int>(n));
  }
  rp::NodeRealmContext ctx_;
  int64_t proofs_ = 0;
  uint64_t published_ = 0;
};

// Each row builds a world of its own (a store, queues, three checkpoints) and runs a pass
// over it: the sync sweeps run in pieces, each a case of its own, side by side.
constexpr int SYNC_SWEEP_PARTS = 4;

class RealmSweepTest : public RealmSweepWorld, public ::testing::WithParamInterface<int> {
 protected:
  uint64_t sweep(const vyn_test::SweepPath& p) override {
    return vyn_test::sweep_store_faults(p, static_cast<uint64_t>(GetParam()), SYNC_SWEEP_PARTS);
  }
};

TEST_P(RealmSweepTest, ASyncPassThatTookTheBlockWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_world(); };
  p.path = [&] { (void)run(processor_->sync_handle(ctx_)); };
  p.run_on = [&] {
    run_on_to_four(6);
  };
  p.check = [&] {
    EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
    EXPECT_EQ(local_latest(), 4u);
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
    EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(3))->has_value());
    EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), proofs_);
    for (uint64_t c : {3u, 4u})
      EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, c, 0, 4, 0)).value, model_.root()) << c;
    expect_kept({{3, 0}, {3, 1}, {4, 0}});
  };
  const uint64_t n = sweep(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// A sync pass with no block pending, of a checkpoint that registers users of this realm
// and of another: each store command failing once, the realm goes on to the next
// checkpoint with its users queued once and each checkpoint's change set kept, never
// applying an earlier checkpoint again.
TEST_P(RealmSweepTest, ASyncPassOfRegistrationsWithNothingPendingWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { registrations_world(); };
  p.path = [&] { (void)run(processor_->sync_handle(ctx_)); };
  p.run_on = [&] {
    run_on_to_four(4);
  };
  p.check = [&] {
    EXPECT_EQ(local_latest(), 4u);
    auto peeked = core_ok(queues_->pending_users().peek_with_position<rp::MerkleProof>(0, 6));
    ASSERT_EQ(peeked.first.size(), 2u);
    EXPECT_EQ(peeked.first[0].index, 0u);
    EXPECT_EQ(peeked.first[1].index, 2u);
    for (const auto& b : drain_backups()) EXPECT_GE(b.checkpoint_id, 3u);
    expect_kept({{3, 0}, {4, 0}});
  };
  const uint64_t n = sweep(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// The same pass with its last writes (the checkpoint's flush among them) cut in turn and
// the process killed before any retry.
TEST_P(RealmSweepTest, ASyncFlushCutAtEachWriteThenKilledIsWholeAfterTheNextStart) {
  // The flush's writes are the pass's last but one.
  sweep_cut_then_killed([&] { registrations_world(); }, 1, 6, [&] {
    auto peeked = core_ok(queues_->pending_users().peek_with_position<rp::MerkleProof>(0, 6));
    EXPECT_EQ(peeked.first.size(), 2u);
  });
}

// The pass that applies checkpoint 3 and commits the pending block it took, each of its
// commands cut in turn (both flushes and the commit's steps among them) and the process
// killed before any retry.
TEST_P(RealmSweepTest, ASyncPassThatTookTheBlockCutAtEachWriteThenKilledIsWholeAfterTheNextStart) {
  sweep_cut_then_killed([&] { fresh_world(); }, 2, std::nullopt, [&] {
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
    EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(3))->has_value());
    EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), proofs_);
    for (uint64_t c : {3u, 4u})
      EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, c, 0, 4, 0)).value, model_.root()) << c;
  });
}

// A clock standing in an odd slot: every block pass builds at once.
class OddSlotClock final : public rp::Clock {
 public:
  uint64_t get_current_timestamp() const override { return rp::SLOT_EPOCH_MS + 6000 * 13 + 1; }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) const override {
    co_await rp::LocalClock().sleep_for(std::min(d, std::chrono::milliseconds(20)));
  }
};

INSTANTIATE_TEST_SUITE_P(Parts, RealmSweepTest, ::testing::Range(0, SYNC_SWEEP_PARTS));

// The block build: a pass plans the queued registrations' and end caps' jobs, waits for
// them, keeps the snapshot and pushes the block's history item; then the coordinator's
// checkpoint 2 takes the block and the sync pass commits it.
class RealmBlockSweepTest : public RealmSweepWorld, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    RealmSweepWorld::SetUp();
    // The worker stands for another process: its commands are not the path's.
    worker_runner_.run([]() -> boost::asio::awaitable<void> {
      vyn_store::fault::exempt_this_thread();
      co_return;
    }());
    auto pool = worker_runner_.run(vyn_store::queue::new_redis_async_pool(redis_url(), 4));
    ASSERT_TRUE(pool) << pool.error().message;
    worker_queues_ = std::make_shared<ProofStoreRedisAsync>("rwq0", *pool);
    auto ts = worker_runner_.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_url(), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    worker_tasks_ = *ts;
  }
  void TearDown() override {
    stop_worker();
    worker_tasks_.reset();
    worker_queues_.reset();
    RealmSweepWorld::TearDown();
  }
  void stop_worker() {
    if (!worker_stop_) return;
    worker_stop_->store(true);
    worker_runner_.run([]() -> boost::asio::awaitable<void> {
      co_await rp::LocalClock().sleep_for(std::chrono::milliseconds(60));
    }());
    worker_stop_.reset();
  }
  void fresh_block_world() {
    stop_worker();
    server_->flush_all();
    coordinator_.reset();
    model_ = RealmModel{};
    processor_.reset();
    lmdb_.reset();
    dir_ = std::make_unique<TempDir>();
    make_processor();
    processor_->clock = std::make_shared<OddSlotClock>();
    sync_through(0);
    info_ = coordinator_.make(1, {coordinator_.new_registration(), coordinator_.new_registration(),
                                  coordinator_.new_registration()},
                              {});
    publish(info_);
    ok(processor_->sync_checkpoint(processor_->context(), 1, 0));
    processor_->synced = true;
    model_.set(registered_leaf(info_.compact.registered_users[0], 0));
    model_.set(registered_leaf(info_.compact.registered_users[2], 2));
    // Users 3 and 5, in the tree since checkpoint 1, each send an end cap proven there.
    seed_lmdb_users(1, {3, 5});
    for (uint64_t u : {3u, 5u}) {
      auto c = make_end_cap(*model_.find(u), 1, coordinator_.checkpoint_proof(1, 1), 0, u);
      queue_end_cap(c);
      model_.set(c.data.input.new_user_leaf);
    }
    // A row whose block can never complete gives up after one claim period, as the
    // coordinator's sweep does.
    processor_->job_wait = std::chrono::seconds(30);
    ctx_ = processor_->context();
    published_ = 1;
    worker_stop_ = std::make_shared<std::atomic<bool>>(false);
    boost::asio::co_spawn(worker_runner_.io(), worker_sim(worker_tasks_, worker_queues_, worker_stop_),
                          boost::asio::detached);
  }

  vyn_test::AsioRunner worker_runner_{1};
  std::shared_ptr<ProofStoreRedisAsync> worker_queues_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> worker_tasks_;
  std::shared_ptr<std::atomic<bool>> worker_stop_;
  vyn_core::CheckpointSyncInfo info_;
};

// A row takes the workers' and the waits' time: the sweep runs in pieces, side by side.
constexpr int BLOCK_SWEEP_PARTS = 5;

TEST_P(RealmBlockSweepTest, ABlockBuildWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_block_world(); };
  p.path = [&] { (void)run(processor_->block_handle(ctx_)); };
  p.run_on = [&] {
    // The block loop's next passes until the block is pending (a failed pass rolls back
    // what it built, as the loop does).
    for (int pass = 0; pass < 4 && processor_->pending_checkpoint_id == 0; ++pass) {
      if (!run(processor_->block_handle(ctx_)) && processor_->pending_checkpoint_id == 0) ctx_.store->rollback();
    }
    stop_worker();
    ASSERT_EQ(processor_->pending_checkpoint_id, 2u);
    // The coordinator's checkpoint 2 takes the block's root.
    auto result = realm_block_result(runner_, *queues_, 2);
    ASSERT_TRUE(result);
    if (published_ < 2) publish(coordinator_.make(2, {}, result->top_line_proof.new_root));
    published_ = 2;
    for (int pass = 0; pass < 6 && (local_latest() < 2 || processor_->pending_checkpoint_id != 0); ++pass)
      (void)run(processor_->sync_handle(ctx_));
  };
  p.check = [&] {
    EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
    EXPECT_EQ(local_latest(), 2u);
    EXPECT_EQ(core_ok(queues_->pending_users().get_pending_users_count()), 0u);
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
    EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(2))->has_value());
    // Both registrations and both end caps once, in the block the coordinator took: the
    // roots agree.
    EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 2, 0, 4, 0)).value, model_.root());
    auto result = realm_block_result(runner_, *queues_, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->top_line_proof.new_root, model_.root());
    expect_kept({{2, 0}, {2, 1}});
  };
  const uint64_t n = vyn_test::sweep_store_faults(p, static_cast<uint64_t>(GetParam()), BLOCK_SWEEP_PARTS);
  RecordProperty("store_commands", static_cast<int>(n));
}

INSTANTIATE_TEST_SUITE_P(Commands, RealmBlockSweepTest, ::testing::Range(0, BLOCK_SWEEP_PARTS));

// The role itself, both loops, block after block: each store command of their passes
// between blocks (the checkpoint wait, the slot's reads and queue checks) fails once; the
// processor keeps running, builds the next block of queued registrations and commits it
// with the coordinator's checkpoint that takes it.
class RealmLoopSweepTest : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    processor_->job_wait = std::chrono::seconds(30);
    sync_through(1);
    published_ = 1;
    root_ = model_.root();
    // The coordinator, the worker and the test's reads are other processes' commands.
    other_.run([]() -> boost::asio::awaitable<void> {
      vyn_store::fault::exempt_this_thread();
      co_return;
    }());
    auto pool = other_.run(vyn_store::queue::new_redis_async_pool(redis_url(), 4));
    ASSERT_TRUE(pool) << pool.error().message;
    other_queues_ = std::make_shared<ProofStoreRedisAsync>("rwq0", *pool);
    auto ts = other_.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_url(), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    other_tasks_ = *ts;
    boost::asio::co_spawn(other_.io(), worker_sim(other_tasks_, other_queues_, worker_stop_), boost::asio::detached);
    coordinator_thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        coordinate();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void TearDown() override {
    vyn_store::fault::disarm();
    if (role_.valid()) {
      processor_->shutdown->store(true);
      if (role_.wait_for(std::chrono::seconds(60)) == std::future_status::ready) (void)role_.get();
    }
    coordinator_thread_ = {};
    worker_stop_->store(true);
    other_.run([]() -> boost::asio::awaitable<void> {
      co_await rp::LocalClock().sleep_for(std::chrono::milliseconds(60));
    }());
    ProcessorTest::TearDown();
  }
  // The coordinator's part: a checkpoint that takes the realm's finished block, or, once
  // the realm has applied the last one, the registrations asked for.
  void coordinate() {
    std::lock_guard l(mu_);
    const uint64_t next = published_ + 1;
    if (auto result = realm_block_result(other_, *other_queues_, next)) {
      root_ = result->top_line_proof.new_root;
      publish_on_other(coordinator_.make(next, {}, root_));
      blocks_.push_back(next);
    } else if (wanted_ > 0 && applied() >= published_) {
      publish_on_other(coordinator_.make(
          next, {coordinator_.new_registration(), coordinator_.new_registration(), coordinator_.new_registration()}, root_));
      --wanted_;
    } else {
      return;
    }
    published_ = next;
  }
  void publish_on_other(const vyn_core::CheckpointSyncInfo& info) {
    EXPECT_TRUE(other_.run(other_queues_->chq_push_imm(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, info)));
  }
  uint64_t applied() {
    auto c = other_.run(processor_->get_local_latest_checkpoint_id());
    return c ? *c : 0;
  }
  // The blocks the coordinator took that the realm has committed.
  uint64_t committed_blocks() {
    const uint64_t local = applied();
    std::lock_guard l(mu_);
    return static_cast<uint64_t>(std::count_if(blocks_.begin(), blocks_.end(), [&](uint64_t b) { return b <= local; }));
  }
  void ask() {
    std::lock_guard l(mu_);
    ++wanted_;
  }
  bool running() { return role_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
  std::string end() {
    auto r = role_.get();
    return r ? std::string("ended without error") : "ended: " + r.error().debug();
  }

  vyn_test::AsioRunner other_{1};
  std::shared_ptr<ProofStoreRedisAsync> other_queues_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> other_tasks_;
  std::shared_ptr<std::atomic<bool>> worker_stop_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  uint64_t published_ = 0;
  uint64_t wanted_ = 0;
  VHashOut root_;
  std::vector<uint64_t> blocks_;
  std::jthread coordinator_thread_;
  std::future<vyn_node::NodeResult<void>> role_;
};

TEST_F(RealmLoopSweepTest, EachCommandBetweenBlocksFailingOnceLeavesTheRoleRunningAndTheNextBlockComes) {
  role_ = boost::asio::co_spawn(role_strand_, processor_->start(), boost::asio::use_future);
  // Slots pass every 30 ms: asked while armed, the commands swept are spread over the
  // passes of both loops and the block's own.
  vyn_test::sweep_running_role({.progress = [this] { return committed_blocks(); },
                                .ask = [this] { ask(); },
                                .running = [this] { return running(); },
                                .end = [this] { return end(); },
                                .ask_while_armed = true,
                                .spread = true},
                               std::chrono::milliseconds(300), 24);
}

}  // namespace
