// The coordinator processor's block (build, commit, queue positions, backup hand-over) with
// each of its store commands failing once, Redis and the state store alike: the block is
// committed once, every queued registration, deployment and realm aggregate lands in it
// exactly once, a committed block keeps its job graph, and its change set reaches the
// backup task.

#include <gtest/gtest.h>

#include "support/coordinator_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "vyn_node/coordinator/processor/node.hpp"

namespace coordinator_test {
namespace {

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
  }
  void drain_backups() {
    while (auto r = sender_->try_receive()) backed_up_.push_back(r->checkpoint_id);
  }
  uint64_t latest() { return ok(R::get_latest_l2_block_state(*journal_->store())).checkpoint_id; }
  size_t queued_registrations() {
    return ok(queue().cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(ctx_->config.register_user_channel_id)).size();
  }

  OtherProcessStores other_;
  std::unique_ptr<StandInWorker> worker_;
  processor::CoordinatorBackupSender sender_;
  std::unique_ptr<processor::CoordinatorProcessNode> node_;
  std::vector<uint64_t> backed_up_;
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
    make_node();
    EXPECT_TRUE(run(node_->commit_saved_reads()));
    EXPECT_TRUE(run(node_->resend_kept_backups()));
    drain_backups();
  };
  p.check = [&] {
    EXPECT_EQ(latest(), 1u);
    EXPECT_EQ(queued_registrations(), 0u);
    // Each registration once, both in the block of checkpoint 1.
    EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_->store())).next_user_id, 2u);
    EXPECT_EQ(ok(R::get_checkpoint_sync_info_compact(*journal_->store(), 1)).registered_users.size(), 2u);
    // The deployment once, the realm's aggregate taken into checkpoint 1's tree.
    EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_->store())).next_contract_id, 1u);
    EXPECT_TRUE(ok(queue().cdq_peek_imm<state::DeployQueueItem>(ctx_->config.deploy_contract_channel_id)).empty());
    EXPECT_EQ(ok(R::get_user_top_tree_cap_root(*journal_->store(), 1, ctx_->config.user_top_tree_height, REALM)), REALM_ROOT);
    EXPECT_TRUE(ok(queue().cdq_peek_imm<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem>(ctx_->config.guta_channel_id))
                    .empty());
    EXPECT_TRUE(run(tasks_->load_job_dependency_graph(1)).has_value()) << "the committed block's job graph is gone";
    EXPECT_NE(std::find(backed_up_.begin(), backed_up_.end(), 1u), backed_up_.end())
        << "the committed block's change set never reached the backup task";
  };
  const uint64_t n = vyn_test::sweep_store_faults(p, static_cast<uint64_t>(GetParam()), SWEEP_PARTS);
  RecordProperty("store_commands", static_cast<int>(n));
}

INSTANTIATE_TEST_SUITE_P(Commands, CoordinatorSweepTest, ::testing::Range(0, SWEEP_PARTS));

}  // namespace
}  // namespace coordinator_test
