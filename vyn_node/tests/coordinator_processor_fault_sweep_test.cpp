// The coordinator processor's block (build, commit, queue positions, backup hand-over) with
// each of its store commands failing once, Redis and the state store alike: the block is
// committed once, every queued registration, deployment and realm aggregate lands in it
// exactly once, a committed block keeps its job graph, and its change set reaches the
// backup task.

#include <gtest/gtest.h>

#include "support/coordinator_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "support/watcher_queue.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/watcher/kept_events.hpp"

namespace coordinator_test {
namespace {

namespace ws = vyn_node::watcher_service;

constexpr uint64_t T0 = processor::SLOT_EPOCH_MS + 6000 * 1000;
constexpr uint32_t REALM = 2;
const VHashOut REALM_ROOT = h(77, 1);

class CoordinatorSweepTest : public CoordinatorTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    // The worker stands for another process: its commands are not the path's.
    other_.open(server_->url());
  }
  void TearDown() override {
    worker_.reset();
    node_.reset();
    other_.close();
    CoordinatorTest::TearDown();
  }
  void fresh_world() {
    worker_.reset();
    node_.reset();
    ctx_.reset();
    journal_.reset();
    server_->flush_all();
    const auto dir = dir_.path() / ("row" + std::to_string(row_++));
    std::filesystem::create_directories(dir);
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir));
    ASSERT_TRUE(store) << store.error().message;
    journal_ = vyn_store::store::JournalStore::create(std::move(*store));
    ASSERT_TRUE(run(processor::initialize_store(*journal_, std::nullopt)));
    ASSERT_TRUE(journal_->flush_simple());
    ctx_.emplace(journal_, *queue_, tasks_, nullptr, processor::CoordinatorConfig::get_standard());
    ctx_->job_wait = std::chrono::seconds(30);
    ctx_->now_ms = [] { return T0; };
    for (uint64_t i = 0; i < 2; ++i) ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(10 + i), h(20 + i)}));
    vyn_data::vdata::ContractCodeDefinition code;
    code.state_tree_height = 8;
    ok(queue().cdq_push_imm(
        state::DeployQueueItem{{h(3), code, {h(4)}, h(5)}, {ctx_->config.deploy_contract_channel_id, 1, 0}}));
    // Realm 2's aggregate of checkpoint 1, built on checkpoint 0.
    const auto& cfg = ctx_->config;
    vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem it;
    it.realm_id = REALM;
    it.guta_channel_id = cfg.guta_channel_id;
    it.checkpoint_id = 1;
    const VHashOut old = ok(R::get_user_top_tree_cap_root(*journal_, 0, cfg.user_top_tree_height, REALM));
    it.top_line_proof = {old, old, REALM_ROOT, REALM_ROOT, REALM, {}};
    it.checkpoint_tree_root = ok(R::get_checkpoint_tree_root(*journal_, 0));
    it.proof_id = {vyn_core::VJobTopic::GenerateStandardProof, 1, T::GUTAVerifyToCap, REALM, 0, 0,
                   vyn_core::ProvingJobDataType::OutputProof, 0};
    ok(queue().cdq_push_imm(it));
    backed_up_.clear();
    make_node();
    worker_ = std::make_unique<StandInWorker>(other_.runner, other_.tasks, *other_.queue);
  }
  // A new process over the same stores, its backup channel empty.
  void make_node() {
    sender_ = std::make_shared<processor::CoordinatorBackupChannel>();
    node_ = std::make_unique<processor::CoordinatorProcessNode>(journal_, *ctx_, queue());
    node_->now_ms = [] { return T0; };
    node_->backup_sender = sender_;
    if (with_watcher_) node_->watcher = run(ws::WatcherClient::create(server_->url())).value();
  }
  void drain_backups() {
    while (auto r = sender_->try_receive()) {
      backed_up_.push_back(r->checkpoint_id);
      requests_.push_back(std::move(*r));
    }
  }
  // The process is killed: a new one starts on the same stores, with nothing of the old
  // one's memory (its node, journal, task store, backup channel and what that held), as the
  // role starts.
  void killed_and_started() {
    node_.reset();
    ctx_.reset();
    const auto base = journal_->store();
    journal_ = vyn_store::store::JournalStore::create(base);
    auto ts = run(VProvingTaskStoreImpl::create(server_->url(), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    tasks_ = *ts;
    ctx_.emplace(journal_, *queue_, tasks_, nullptr, processor::CoordinatorConfig::get_standard());
    ctx_->job_wait = std::chrono::seconds(30);
    ctx_->now_ms = [] { return T0; };
    requests_.clear();
    make_node();
    EXPECT_TRUE(run(node_->finish_cut_commit()));
    EXPECT_TRUE(run(node_->resume()));
  }
  // The edge's kept-event sender, its wait for the caller's own retries over.
  void kept_events_sent() {
    vyn_node::watcher::KeptEventSettings settings;
    settings.min_age = std::chrono::milliseconds(0);
    settings.commit_prefix = vyn_node::watcher::kept_commit_event_prefix(queue().biz_key());
    const auto live = run(ws::WatcherClient::create(server_->url())).value();
    EXPECT_TRUE(run(vyn_node::watcher::send_kept_events(queue().pool(), live, settings)));
  }
  // The store holds every change of `r`; the first missing one named by its table.
  void expect_stored(const processor::CoordinatorBackupRequest& r) {
    size_t wrong = 0;
    std::string first;
    const auto note = [&](const kvv::Bytes& key) {
      if (wrong++ == 0) first = key.size() >= 2 ? "of table " + std::to_string(key[0] << 8 | key[1]) : "of no table";
    };
    const auto& store = *journal_->store();
    for (const auto& p : r.pair_to_set)
      if (store.get_exact_if_exists(p.key).value_or(std::nullopt) != p.value) note(p.key);
    for (const auto& k : r.removed_keys)
      if (store.get_exact_if_exists(k).value_or(std::nullopt).has_value()) note(k);
    EXPECT_EQ(wrong, 0u) << "of " << r.pair_to_set.size() + r.removed_keys.size() << " changes of checkpoint "
                         << r.checkpoint_id << " not stored, the first " << first;
  }
  // Checkpoint 1 holds the block once: its registrations, deployment and aggregate, its
  // queues drained, its job graph kept.
  void expect_block_once() {
    EXPECT_EQ(latest(), 1u);
    EXPECT_EQ(queued_registrations(), 0u);
    EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_->store())).next_user_id, 2u);
    const auto sync = run(R::get_checkpoint_sync_info_compact(*journal_->store(), 1));
    EXPECT_TRUE(sync) << "checkpoint 1's sync record: " << sync.error().message;
    if (sync) EXPECT_EQ(sync->registered_users.size(), 2u);
    EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_->store())).next_contract_id, 1u);
    EXPECT_TRUE(ok(queue().cdq_peek_imm<state::DeployQueueItem>(ctx_->config.deploy_contract_channel_id)).empty());
    EXPECT_EQ(ok(R::get_user_top_tree_cap_root(*journal_->store(), 1, ctx_->config.user_top_tree_height, REALM)), REALM_ROOT);
    EXPECT_TRUE(ok(queue().cdq_peek_imm<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem>(ctx_->config.guta_channel_id))
                    .empty());
    EXPECT_TRUE(run(tasks_->load_job_dependency_graph(1)).has_value()) << "the committed block's job graph is gone";
  }
  uint64_t latest() { return ok(R::get_latest_l2_block_state(*journal_->store())).checkpoint_id; }
  size_t queued_registrations() {
    return ok(queue().cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(ctx_->config.register_user_channel_id)).size();
  }

  void sweep_commit_down(bool killed);

  OtherProcessStores other_;
  std::unique_ptr<StandInWorker> worker_;
  processor::CoordinatorBackupSender sender_;
  std::unique_ptr<processor::CoordinatorProcessNode> node_;
  std::vector<uint64_t> backed_up_;
  std::vector<processor::CoordinatorBackupRequest> requests_;  // since the last start
  bool with_watcher_ = false;
  int row_ = 0;
};

// The block issues some 600 commands: the sweep runs in pieces, side by side.
constexpr int SWEEP_PARTS = 8;

TEST_P(CoordinatorSweepTest, ABlockWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_world(); };
  p.path = [&] { (void)run(node_->build_block(1)); };
  p.run_on = [&] {
    drain_backups();
    // The loop tries the next checkpoint again until it is stored; then a restart.
    for (int attempt = 0; attempt < 3 && latest() < 1; ++attempt) (void)run(node_->build_block(latest() + 1));
    drain_backups();
    killed_and_started();
    drain_backups();
  };
  p.check = [&] {
    expect_block_once();
    // Every table the commit writes: its kept change set is stored whole.
    auto kept = journal_->store()->get_exact_if_exists(vyn_node::backup::kept_set_key(processor::BACKUP_OUTBOX_PREFIX, 1, 0));
    ASSERT_TRUE(kept && *kept) << "checkpoint 1's kept change set is gone";
    auto changes = vyn_node::backup::changes_of(kvv::decode_cache_map(**kept).value());
    expect_stored({1, std::move(changes.first), std::move(changes.second)});
    EXPECT_NE(std::find(backed_up_.begin(), backed_up_.end(), 1u), backed_up_.end())
        << "the committed block's change set never reached the backup task";
  };
  const uint64_t n = vyn_test::sweep_store_faults(p, static_cast<uint64_t>(GetParam()), SWEEP_PARTS);
  RecordProperty("store_commands", static_cast<int>(n));
}

// The same block with the process down from each command of its commit on, the store
// writing the flush pair by pair: killed there, then a new process started on the same
// stores, or up again in the same process, whose next pass goes on (two failed writes in a
// row, the retry's among them). Every change of checkpoint 1 is stored (its block-state
// record, sync record, users' key records, contracts' leaves and code among them), its
// change set is handed to backup once after the fault, and its commit event reaches the
// watcher queue, every copy the one event.
void CoordinatorSweepTest::sweep_commit_down(bool killed) {
  with_watcher_ = true;
  std::optional<processor::CoordinatorBackupRequest> whole;      // as the clean run committed it
  std::optional<processor::CoordinatorBackupRequest> committed;  // as the struck run kept it
  vyn_test::SweepPath p;
  p.down = true;
  p.fresh = [&] {
    fresh_world();
    requests_.clear();
  };
  p.path = [&] { (void)run(node_->build_block(1)); };
  p.run_on = [&] {
    drain_backups();
    if (!whole) {
      ASSERT_EQ(requests_.size(), 1u);
      whole = requests_.front();
    }
    // What the struck process committed, if its flush began: the change set it kept first.
    committed.reset();
    auto kept = journal_->store()->get_exact_if_exists(vyn_node::backup::kept_set_key(processor::BACKUP_OUTBOX_PREFIX, 1, 0));
    ASSERT_TRUE(kept);
    if (*kept) {
      auto changes = vyn_node::backup::changes_of(kvv::decode_cache_map(**kept).value());
      committed = processor::CoordinatorBackupRequest{1, std::move(changes.first), std::move(changes.second)};
    }
    if (killed) {
      killed_and_started();
    } else {
      // Handed over before the fault: not again.
      if (committed && !requests_.empty()) committed.reset();
      requests_.clear();
      // The loop's next pass, in its order.
      if (node_->commit_cut()) EXPECT_TRUE(run(node_->finish_cut_block()));
      node_->drop_left_copy();
      if (node_->event_left()) {
        EXPECT_TRUE(run(node_->keep_stored_event()));
        run(node_->report_kept_event());
      }
      EXPECT_TRUE(run(node_->commit_saved_reads()));
    }
    for (int attempt = 0; attempt < 3 && latest() < 1; ++attempt) (void)run(node_->build_block(latest() + 1));
    drain_backups();
    kept_events_sent();
  };
  p.check = [&] {
    expect_block_once();
    ASSERT_TRUE(whole);
    if (killed || committed) {
      ASSERT_EQ(requests_.size(), 1u) << "change sets handed to backup after the fault";
      // Struck before its flush began, the block is built again (its own block).
      expect_stored(committed ? *committed : requests_.front());
      if (committed) EXPECT_TRUE(requests_.front() == *committed) << "the change set handed to backup is not the one committed";
    }
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    const auto events = vyn_test::queued_commit_events(raw);
    EXPECT_GE(events.size(), 1u) << "the commit event never reached the watcher";
    for (const auto& e : events) {
      EXPECT_EQ(e.checkpoint_id, 1u);
      EXPECT_TRUE(e == events.front()) << "two different commit events of one checkpoint";
    }
    EXPECT_EQ(raw.integer({"EXISTS", vyn_node::watcher::kept_commit_event_key(queue().biz_key(), 1)}), 0)
        << "the kept commit event is left";
    const std::string stored = std::string(processor::COMMIT_EVENT_PREFIX) + std::string(20, '9');
    EXPECT_FALSE(journal_->store()->get_leq(kvv::Bytes(stored.begin(), stored.end()), 20).value_or(std::nullopt).has_value())
        << "the commit event is left in the state store";
  };
  // From a few commands before the flush: the job graph, the flush, what follows it.
  p.first = [&](uint64_t n) {
    const uint64_t changes = whole ? whole->pair_to_set.size() + whole->removed_keys.size() : 0;
    return n > changes + 40 ? n - changes - 40 : 1;
  };
  const uint64_t n = vyn_test::sweep_store_faults(p, static_cast<uint64_t>(GetParam()), SWEEP_PARTS);
  RecordProperty("store_commands", static_cast<int>(n));
}

TEST_P(CoordinatorSweepTest, ABlockKilledAtEachCommandOfItsCommitIsWholeAfterTheNextStart) { sweep_commit_down(true); }

TEST_P(CoordinatorSweepTest, ABlockWhoseCommitFailsTwiceFromEachCommandIsWholeAfterTheNextPass) { sweep_commit_down(false); }

// The genesis flush with the process down from each of its writes on, then started again on
// the same store: every change of the genesis is stored, its block-state record among them.
TEST(CoordinatorGenesisSweep, AGenesisFlushKilledAtEachWriteIsWholeAfterTheNextStart) {
  TempDir dir;
  vyn_test::AsioRunner runner{1};
  int row = 0;
  const auto open = [&] {
    const auto at = dir.path() / ("row" + std::to_string(row++));
    std::filesystem::create_directories(at);
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(at));
    EXPECT_TRUE(store) << store.error().message;
    return std::make_shared<vyn_store::store::VYNStore>(std::move(*store));
  };
  // What a genesis writes, staged and read back.
  kvv::CacheMap genesis;
  {
    auto journal = vyn_store::store::JournalStore::create(open());
    ASSERT_TRUE(runner.run(processor::initialize_store(*journal, std::nullopt)));
    genesis = kvv::decode_cache_map(journal->snapshot()).value();
  }
  std::shared_ptr<kvv::KVVBinaryStore> base;
  const auto start = [&] {
    auto journal = vyn_store::store::JournalStore::create(base);
    return runner.run(processor::initialize_and_flush(*journal, std::nullopt));
  };
  vyn_test::SweepPath p;
  p.down = true;
  p.fresh = [&] { base = open(); };
  p.path = [&] { (void)start(); };
  p.run_on = [&] { EXPECT_TRUE(start()); };
  p.check = [&] {
    size_t wrong = 0;
    std::string first;
    for (const auto& [key, change] : genesis) {
      const auto stored = base->get_exact_if_exists(key).value_or(std::nullopt);
      const auto* set = std::get_if<kvv::CacheValue>(&change);
      if (set ? stored != set->bytes : stored.has_value()) {
        if (wrong++ == 0) first = key.size() >= 2 ? "of table " + std::to_string(key[0] << 8 | key[1]) : "of no table";
        if (wrong == 1) first += stored ? " (another value)" : " (missing)";
      }
    }
    EXPECT_EQ(wrong, 0u) << "of " << genesis.size() << " changes of the genesis not stored, the first " << first;
  };
  (void)vyn_test::sweep_store_faults(p);
}

INSTANTIATE_TEST_SUITE_P(Commands, CoordinatorSweepTest, ::testing::Range(0, SWEEP_PARTS));

}  // namespace
}  // namespace coordinator_test
