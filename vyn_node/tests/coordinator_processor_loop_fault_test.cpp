// The coordinator processor's loop between blocks, over the role's own task: each store
// command of its passes (the block-state read, the queue checks, the request polls) fails
// once, refused and then with its reply lost; the role keeps running and the next
// checkpoint comes.

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/coordinator_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_store/fault.hpp"

namespace coordinator_test {
namespace {

namespace fault = vyn_store::fault;

class LoopFaultTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    // The role opens its own store: this process lets go of the file.
    ctx_.reset();
    journal_.reset();
    // The worker stands for another process: its commands are not the role's.
    other_.open(server_->url());
    worker_ = std::make_unique<StandInWorker>(other_.runner, other_.tasks, *other_.queue);
  }
  void TearDown() override {
    fault::disarm();
    if (role_.valid()) {
      *stop_ = true;
      if (role_.wait_for(std::chrono::seconds(60)) == std::future_status::ready) (void)role_.get();
    }
    worker_.reset();
    other_.close();
    CoordinatorTest::TearDown();
  }
  void start_role() {
    const auto args = processor_args(server_->url(), dir_.path());
    processor::ProcessorSettings settings;
    settings.stop = stop_;
    settings.build_circuit_manager = false;
    settings.job_wait = std::chrono::seconds(30);
    settings.declined_request_pause = std::chrono::milliseconds(100);
    settings.redis_connection_timeout = std::chrono::milliseconds(1000);
    // Slots twenty times faster than the wall clock: a pass every 0.6 s.
    const auto wall = [] {
      return static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
    const uint64_t start = wall();
    settings.now_ms = [wall, start] { return start + (wall() - start) * 20; };
    settings.on_committed = [this](uint64_t c) { committed_.store(c); };
    role_ = boost::asio::co_spawn(role_runner_.io(), processor::run_processor(args, settings), boost::asio::use_future);
  }
  bool role_running() { return role_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
  std::string role_end() {
    auto r = role_.get();
    return r ? std::string("ended without error") : "ended: " + r.error().message;
  }
  // One registration more for the next block.
  void queue_registration() {
    const uint64_t n = ++asked_;
    (void)other_.runner.run(other_.queue->cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(100 + n), h(200 + n)}));
  }

  vyn_test::AsioRunner role_runner_{2};
  OtherProcessStores other_;
  std::unique_ptr<StandInWorker> worker_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<uint64_t> committed_{0};
  uint64_t asked_ = 0;
  std::future<vyn_core::CoreResult<void>> role_;
};

TEST_F(LoopFaultTest, EachCommandBetweenBlocksFailingOnceLeavesTheRoleRunningAndTheNextCheckpointComes) {
  start_role();
  // Slots pass every 0.6 s: asked while armed, the commands swept are spread over the idle
  // passes and the block's own, its commit among them.
  vyn_test::sweep_running_role({.progress = [this] { return committed_.load(); },
                                .ask = [this] { queue_registration(); },
                                .running = [this] { return role_running(); },
                                .end = [this] { return role_end(); },
                                .ask_while_armed = true,
                                .spread = true},
                               std::chrono::milliseconds(1200), 24);
}

}  // namespace
}  // namespace coordinator_test
