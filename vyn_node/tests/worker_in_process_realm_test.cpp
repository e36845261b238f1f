// A realm block inside one process over the developer tool's Redis store: the realm
// processor context publishes the block, its release plan puts the first jobs on the
// job list, two in-process realm workers prove (a stand-in prover) and release the jobs,
// and the block's notice ends the processor's wait.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/realm_processor_world.hpp"
#include "vyn_node/realm/processor/in_process.hpp"
#include "vyn_node/worker/simple_async.hpp"
#include "vyn_store/queue/rilo_pool.hpp"

namespace {

using namespace realm_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;
using vyn_node::worker::SimpleAsyncRealmWorker;
using vyn_store::queue::ProofStoreRilo;

struct ProveError {
  std::string message;
  const std::string& what() const { return message; }
};

// Proves a job whose input is stored; counts the jobs it proved.
struct StandInProver {
  mutable std::mutex mu;
  mutable std::map<std::string, int> proven;
  template <class S>
  boost::asio::awaitable<std::expected<varnak2::ProofWithPublicInputs, ProveError>> worker_prove_mut_async(
      const S& store, const int&, VProvingJobDataID id) const {
    auto input = co_await store.get_bytes_by_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));
    if (!input || input->empty()) co_return std::unexpected(ProveError{"no input for " + id.debug_string()});
    {
      std::lock_guard l(mu);
      ++proven[id.to_hex_string()];
    }
    varnak2::ProofWithPublicInputs p;
    p.public_inputs.assign(15, field::GoldilocksField{id.goal_id});
    co_return p;
  }
};

class InProcessRealm : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    auto pool = runner_.run(vyn_store::queue::new_rilo_pool(redis_url(), 4));
    ASSERT_TRUE(pool) << pool.error().message;
    rilo_ = std::make_shared<ProofStoreRilo>("rwq0", std::move(*pool));
  }
  void TearDown() override {
    rilo_.reset();
    ContextTest::TearDown();
  }
  rp::InProcessRealmContext in_process() {
    rp::InProcessRealmContext c;
    c.store = vyn_store::store::JournalStore::create(base_);
    c.drain_queue = c.history_queue = c.worker_queue = c.proof_store = rilo_;
    c.task_store = std::make_shared<rp::RiloTaskStore>(task_store_, rilo_, rilo_);
    c.max_processed_end_caps_per_block = 16;
    c.config = rp::RealmConfig::get_standard(0);
    return c;
  }
  // Builds the next block with `workers` realm workers; the block's notice ends one of
  // them, a notice of its own each of the others.
  VProvingJobDataID run_block(const rp::InProcessRealmContext& ctx, int workers) {
    boost::asio::io_context io;
    std::vector<std::future<vyn_node::NodeResult<VProvingJobDataID>>> loops;
    for (int w = 0; w < workers; ++w)
      loops.push_back(boost::asio::co_spawn(io, SimpleAsyncRealmWorker::run_worker_until_done(*rilo_, *rilo_, prover_, 0),
                                            boost::asio::use_future));
    std::thread t1([&] { io.run(); });
    std::thread t2([&] { io.run(); });
    auto done = runner_.run(ctx.build_block());
    // A failed block may leave every loop waiting: each gets a notice then.
    for (int w = done ? 1 : 0; w < workers; ++w) {
      const VProvingJobDataID stop[1] = {rp::completion_job_id(999, 0)};
      EXPECT_TRUE(runner_.run(rilo_->enqueue_jobs_imm(std::span<const VProvingJobDataID>(stop))));
    }
    for (auto& f : loops) {
      auto r = f.get();
      EXPECT_TRUE(r) << r.error().message;
      if (r) EXPECT_EQ(r->topic, VJobTopic::NotifyRealmComplete);
    }
    t1.join();
    t2.join();
    if (!done) throw std::runtime_error("block failed: " + done.error().debug());
    return *done;
  }
  vyn_data::guta::api::GUTARealmCheckpointResult result_of(uint64_t c) {
    auto bytes = runner_.run(rilo_->get_bytes_by_id(rp::completion_job_id(c, 0))).value();
    return vyn_core::decode_record<vyn_data::guta::api::GUTARealmCheckpointResult>(bytes).value();
  }

  std::shared_ptr<ProofStoreRilo> rilo_;
  StandInProver prover_;
};

TEST_F(InProcessRealm, ABlockWithoutPendingUsersIsOneNoChangeJob) {
  apply_checkpoint(0, {});
  apply_checkpoint(1, {});
  const auto ctx = in_process();
  const VProvingJobDataID done = run_block(ctx, 2);
  EXPECT_EQ(done, rp::completion_job_id(2, 0));

  const auto result = result_of(2);
  EXPECT_EQ(result.checkpoint_id, 2u);
  EXPECT_EQ(result.proof_id.circuit_type, ProvingJobCircuitType::GUTANoChange);
  // The top job's proof is where the realm edge reads it, proven once.
  EXPECT_TRUE(runner_.run(rilo_->contains_id(vyn_core::output_proof_id(result.proof_id))).value());
  ASSERT_EQ(prover_.proven.size(), 1u);
  EXPECT_EQ(prover_.proven.begin()->second, 1);
  // The block's job list is empty again.
  EXPECT_EQ(raw_->integer({"LLEN", rilo_->worker_list_key()}), 0);
}

TEST_F(InProcessRealm, PendingUsersOfTheRealmAreRegisteredByTheNextBlock) {
  apply_checkpoint(0, {});
  auto ctx = in_process();
  // Four registrations: user ids alternate between realm 0 and realm 1.
  std::vector<vyn_core::ZKPublicKeyInfo> users;
  for (int i = 0; i < 4; ++i) users.push_back(coordinator_.new_registration());
  auto info = coordinator_.make(1, users, {});
  ASSERT_NO_THROW(ok(ctx.handle_checkpoint_sync(info.compact)));
  ASSERT_TRUE(ctx.store->flush_simple());
  EXPECT_EQ(core_ok(rilo_->pending_users().get_pending_users_count()), 2u);

  auto fresh = in_process();
  run_block(fresh, 2);
  const auto result = result_of(2);
  EXPECT_EQ(result.proof_id.circuit_type, ProvingJobCircuitType::GUTAOnlyRegisterUsers);
  EXPECT_TRUE(runner_.run(rilo_->contains_id(vyn_core::output_proof_id(result.proof_id))).value());
  // The block took both users; committing it consumes them.
  ok(fresh.commit(2));
  EXPECT_EQ(core_ok(rilo_->pending_users().get_pending_users_count()), 0u);
}

}  // namespace
