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

// Proves a job whose input is stored; counts the jobs it proved. With `hold` set, the
// first job waits (its pop done, its proof not yet stored) until released.
struct StandInProver {
  mutable std::mutex mu;
  mutable std::map<std::string, int> proven;
  bool hold = false;
  mutable std::promise<void> holding, released;
  mutable std::atomic<bool> held{false};

  template <class S>
  boost::asio::awaitable<std::expected<varnak2::ProofWithPublicInputs, ProveError>> worker_prove_mut_async(
      const S& store, const int&, VProvingJobDataID id) const {
    auto input = co_await store.get_bytes_by_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));
    if (!input || input->empty()) co_return std::unexpected(ProveError{"no input for " + id.debug_string()});
    if (hold && !held.exchange(true)) {
      holding.set_value();
      released.get_future().wait_for(std::chrono::seconds(60));
    }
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
    if (persistent_) {
      vyn_test::RedisServerOptions o;
      o.persistent = true;
      own_ = vyn_test::RedisServer::start(o);
    }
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
  VProvingJobDataID run_block(const rp::InProcessRealmContext& ctx, int workers, std::function<void()> meanwhile = {}) {
    boost::asio::io_context io;
    std::vector<std::future<vyn_node::NodeResult<VProvingJobDataID>>> loops;
    for (int w = 0; w < workers; ++w)
      loops.push_back(boost::asio::co_spawn(io, SimpleAsyncRealmWorker::run_worker_until_done(*rilo_, *rilo_, prover_, 0),
                                            boost::asio::use_future));
    std::thread t1([&] { io.run(); });
    std::thread t2([&] { io.run(); });
    auto block = boost::asio::co_spawn(runner_.io(), ctx.build_block(), boost::asio::use_future);
    if (meanwhile) meanwhile();
    auto done = block.get();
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

  std::string redis_url() const override { return own_ ? own_->url() : ContextTest::redis_url(); }
  uint16_t redis_port() const override { return own_ ? own_->admin_port() : ContextTest::redis_port(); }

  bool persistent_ = false;
  std::unique_ptr<vyn_test::RedisServer> own_;
  std::shared_ptr<ProofStoreRilo> rilo_;
  StandInProver prover_;
};

// A server of its own that keeps its data across a restart.
class InProcessRealmRestart : public InProcessRealm {
 protected:
  void SetUp() override {
    persistent_ = true;
    InProcessRealm::SetUp();
  }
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

TEST_F(InProcessRealm, SixteenWorkersProveEachJobOnceAndReleaseEachGroupOnce) {
  apply_checkpoint(0, {});
  apply_checkpoint(1, {});
  std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
  for (uint64_t u : {1, 2, 3, 5, 8, 13, 21, 34, 55}) leaves.push_back(user_leaf(u));
  seed_users(1, leaves);
  for (const auto& l : leaves) {
    auto cap = make_end_cap(*model_.find(l.user_id), 1, coordinator_.checkpoint_proof(1, 1), 0, 0);
    queue_end_cap(cap);
    model_.set(cap.data.input.new_user_leaf);
  }
  const auto ctx = in_process();
  run_block(ctx, 16);

  const auto result = result_of(2);
  EXPECT_TRUE(runner_.run(rilo_->contains_id(vyn_core::output_proof_id(result.proof_id))).value());
  EXPECT_GT(prover_.proven.size(), 4u);
  for (const auto& [id, n] : prover_.proven) EXPECT_EQ(n, 1) << id;
  // No counter went past its group's goal: each group released its jobs once.
  const auto counters = raw_->hgetall(rilo_->counter_hash_key());
  EXPECT_FALSE(counters.empty());
  for (const auto& [field, value] : counters) {
    auto id = VProvingJobDataID::try_from_byte_vec(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(field.data()), field.size()));
    ASSERT_TRUE(id);
    EXPECT_EQ(std::to_string(runner_.run(vyn_core::get_goal_by_job_id(*rilo_, *id)).value()), value)
        << id->debug_string();
  }
}

TEST_F(InProcessRealmRestart, ABlockCompletesAcrossARedisRestart) {
  apply_checkpoint(0, {});
  apply_checkpoint(1, {});
  prover_.hold = true;
  const auto ctx = in_process();
  const VProvingJobDataID done = run_block(ctx, 2, [&] {
    // A worker holds the block's job: the server goes down and comes back meanwhile, the
    // processor's wait and the other worker's pops polling through the outage.
    ASSERT_EQ(prover_.holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    own_->restart();
    prover_.released.set_value();
  });
  EXPECT_EQ(done, rp::completion_job_id(2, 0));
  EXPECT_TRUE(runner_.run(rilo_->contains_id(vyn_core::output_proof_id(result_of(2).proof_id))).value());
  EXPECT_EQ(prover_.proven.size(), 1u);
}

}  // namespace
