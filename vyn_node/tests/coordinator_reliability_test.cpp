// The coordinator processor as a process, killed in the middle of a block: restarted, it
// builds the checkpoint afresh and commits it once; queued work lands once.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/coordinator_fixture.hpp"
#include "support/coordinator_redis.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_node/coordinator/processor/node.hpp"

namespace coordinator_test {
namespace {

namespace ci = vyn_data::protocol::circuit_inputs;

class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    // Made before the fork: the test process has threads (see find_program).
    const auto a = vyn_testing::exec_pointers(argv);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status after SIGTERM, -1 when it did not end within 30 s.
  int terminate() {
    ::kill(pid_, SIGTERM);
    return wait_exit();
  }
  // The exit status once it ends by itself, -1 after 60 s.
  int wait_exit() {
    for (int i = 0; i < 1200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // False while it runs for `d`; true (its status kept) once it has ended.
  bool ends_within(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class ReliabilityTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    // The processor opens its own store: this process lets go of the file.
    ctx_.reset();
    journal_.reset();
    raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
  }
  std::unique_ptr<Child> start_processor() {
    return std::make_unique<Child>(std::vector<std::string>{COORDINATOR_PROCESSOR_LAUNCHER, server_->url(),
                                                            (dir_.path() / "db").string(), "cq",
                                                            (dir_.path() / "none.json").string(), "30000"});
  }
  void request_block(uint64_t checkpoint) { ok(queue().produce_item(vyn_store::queue::CEQueueNotification{checkpoint})); }
  bool graph_saved(uint64_t checkpoint) {
    return raw_->integer({"EXISTS", vyn_store::queue::task_queue::job_graph_key(checkpoint)}) == 1;
  }
  int64_t stored_proofs() { return raw_->integer({"HLEN", queue().public_inputs_key()}); }
  std::unique_ptr<vyn_test::RawRedis> raw_;
};

TEST_F(ReliabilityTest, ProcessorKilledMidBlockCommitsTheCheckpointOnce) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  std::vector<vyn_core::ZKPublicKeyInfo> keys;
  for (uint64_t i = 0; i < 3; ++i) {
    keys.push_back({h(50 + i), h(60 + i)});
    ok(queue().cdq_push_imm(keys.back()));
  }
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 8;
  for (uint64_t i = 0; i < 2; ++i)
    ok(queue().cdq_push_imm(state::DeployQueueItem{{h(70 + i), code, {h(1)}, h(2)}, {cfg.deploy_contract_channel_id, 1, i}}));

  StandInWorker worker(runner_, tasks_, queue());
  // The three aggregates proven and the transition's input stored: killed there.
  worker.max_proofs = 3;
  const auto transition = state::block_job_ids(cfg, 1).transition;
  {
    auto first = start_processor();
    request_block(1);
    ASSERT_TRUE(eventually([&] { return stored_proofs() >= 1 && ok(queue().get_bytes_by_id(transition)).size() > 0; }));
    first->kill9();
  }
  EXPECT_FALSE(graph_saved(1));
  worker.max_proofs = 1 << 30;
  auto second = start_processor();
  request_block(1);
  ASSERT_TRUE(eventually([&] { return graph_saved(1); }));
  request_block(2);
  ASSERT_TRUE(eventually([&] { return graph_saved(2); }));
  EXPECT_EQ(second->terminate(), 0);
  worker.stop();

  open_store();
  const auto state = ok(R::get_latest_l2_block_state(*journal_));
  EXPECT_EQ(state.checkpoint_id, 2u);
  EXPECT_EQ(state.next_user_id, 3u);
  EXPECT_EQ(state.next_contract_id, 2u);
  // Each key registered once, with its own id.
  for (uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(ok(R::get_first_user_id(*journal_, vyn_core::VBCRegisterUser::from_info(keys[i]).get_public_key())),
              vyn_crypto::common::get_user_id_from_registration_id(i));
  EXPECT_EQ(ok(R::get_checkpoint_sync_info_compact(*journal_, 1)).registered_users.size(), 3u);
  EXPECT_TRUE(ok(R::get_checkpoint_sync_info_compact(*journal_, 2)).registered_users.empty());
  EXPECT_EQ(ok(queue().cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(cfg.register_user_channel_id)).size(), 0u);
  // The transition proven for checkpoint 1 is the one committed.
  const auto ids = state::block_job_ids(cfg, 1);
  const auto in = vyn_core::decode_record<vyn_crypto::hash::CircuitInputWithDependencies<ci::VCVYNCheckpointStateTransitionInput>>(
      ok(queue().get_bytes_by_id(ids.transition)));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->input.append_checkpoint_tree_proof.new_root, ok(R::get_checkpoint_tree_root(*journal_, 1)));
  EXPECT_EQ(in->input.partial.block_time, ok(R::get_checkpoint_leaf_data(*journal_, 1)).stats.block_time);
}

}  // namespace
}  // namespace coordinator_test

namespace coordinator_test {
namespace {

// Redis killed in the middle of a block: nothing of the block is kept, the role waits
// Redis out, and once Redis is back the same process goes on with the chain. Each
// request poll meanwhile waits out its one-second check-out, four slots of the fast
// clock: the role must still see an even slot and try its queues again.
TEST(CoordinatorRedisLoss, RoleRidesOutTheOutageAndTheChainGoesOn) {
  TempDir dir;
  PersistentRedis redis(dir.path() / "redis");
  vyn_test::AsioRunner runner(3);
  // Check-outs give up within a second while Redis is gone.
  auto settings = vyn_store::queue::RedisPoolSettings::with_max_size(4);
  settings.connection_timeout = std::chrono::milliseconds(1000);
  const auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis.url(), 4, settings)).value();
  const ProofStoreRedisAsync queue("cq", pool);
  auto tasks = runner.run(VProvingTaskStoreImpl::create(redis.url(), 4, settings)).value();
  for (uint64_t i = 0; i < 2; ++i)
    ASSERT_TRUE(runner.run(queue.cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(80 + i), h(90 + i)})));
  const auto launch = [&] {
    // Slots twenty times faster: the role looks at its queues every 0.6 s.
    return std::make_unique<Child>(std::vector<std::string>{COORDINATOR_PROCESSOR_LAUNCHER, redis.url(),
                                                            (dir.path() / "db").string(), "cq",
                                                            (dir.path() / "none.json").string(), "3000", "20"});
  };
  auto worker = std::make_unique<StandInWorker>(runner, tasks, queue);
  worker->max_proofs = 1;
  auto first = launch();
  const auto proofs = [&] {
    try {
      return vyn_test::RawRedis(redis.port()).integer({"HLEN", queue.public_inputs_key()});
    } catch (const std::exception&) {
      return int64_t{0};
    }
  };
  ASSERT_TRUE(eventually([&] { return proofs() >= 1; }));
  redis.kill9();
  // Queue checks fail slot after slot: the role keeps trying.
  EXPECT_FALSE(first->ends_within(std::chrono::seconds(15)));
  redis.start();
  worker->max_proofs = 1 << 30;
  const auto committed = [&] {
    try {
      return vyn_test::RawRedis(redis.port()).integer({"EXISTS", vyn_store::queue::task_queue::job_graph_key(1)}) == 1;
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(eventually(committed));
  EXPECT_EQ(first->terminate(), 0);
  worker.reset();

  auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir.path()));
  ASSERT_TRUE(store);
  const auto state = runner.run(R::get_latest_l2_block_state(*store));
  ASSERT_TRUE(state);
  EXPECT_GE(state->checkpoint_id, 1u);
  EXPECT_EQ(state->next_user_id, 2u);
  EXPECT_EQ(runner.run(R::get_checkpoint_sync_info_compact(*store, 1))->registered_users.size(), 2u);
}

}  // namespace
}  // namespace coordinator_test
