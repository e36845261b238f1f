// The realm processor's sync and commit pass with each of its store commands failing once
// (Redis and the state store): a block its checkpoint took is finished, never rolled back,
// its end caps consumed once and its proofs kept, and the realm root matches the
// coordinator's.

#include <gtest/gtest.h>

#include "support/fault_sweep.hpp"
#include "support/realm_processor_world.hpp"

namespace {

using namespace realm_test;

class RealmSweepTest : public ProcessorTest {
 protected:
  void fresh_world() {
    server_->flush_all();
    coordinator_.reset();
    model_ = RealmModel{};
    processor_.reset();
    lmdb_.reset();
    dir_ = std::make_unique<TempDir>();
    make_processor();
    sync_through(2);
    auto j = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(lmdb_));
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    for (uint64_t u : {3u, 5u}) leaves.push_back(user_leaf(u));
    core_ok(RW::injest_user_leaves_imm(*j, 2, 4, leaves));
    ASSERT_TRUE(j->flush_simple());
    for (const auto& l : leaves) model_.set(l);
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
  rp::NodeRealmContext ctx_;
  int64_t proofs_ = 0;
  uint64_t published_ = 0;
};

TEST_F(RealmSweepTest, ASyncPassThatTookTheBlockWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_world(); };
  p.path = [&] { (void)run(processor_->sync_handle(ctx_)); };
  p.run_on = [&] {
    // Checkpoint 4 comes; the processor runs on until it has applied it.
    if (published_ < 4) publish(coordinator_.make(4, {}, model_.root()));
    published_ = 4;
    for (int pass = 0; pass < 6 && (local_latest() < 4 || processor_->pending_checkpoint_id != 0); ++pass)
      (void)run(processor_->sync_handle(ctx_));
  };
  p.check = [&] {
    EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
    EXPECT_EQ(local_latest(), 4u);
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
    EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(3))->has_value());
    EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), proofs_);
    for (uint64_t c : {3u, 4u})
      EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, c, 0, 4, 0)).value, model_.root()) << c;
  };
  const uint64_t n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

}  // namespace
