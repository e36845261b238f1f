// Floods of the queues a stranger adds to, against the coordinator edge and processor as
// programs (a stand-in worker in this process proves their jobs): past a queue's bytes a
// call is "busy" at once, the processor's memory stays within what that bound lets it
// read, blocks go on at the slot rate, and a stop mid-block is quick and resumed.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "edge_roles.hpp"
#include "support/coordinator_fixture.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace rollup_cli_test;
namespace rpc = vyn_rollup_utils::rpc;
namespace cp = vyn_node::coordinator::processor;
using rpc::Json;
using vyn_core::VHashOut;
using vyn_data::vblock::cmds::deploy_contract::VBCDeployContract;
using Clock = std::chrono::steady_clock;

const int SLOW = std::getenv("VYN_SANITIZED") != nullptr ? 4 : 1;
constexpr uint64_t MiB = 1 << 20;
constexpr const char* kBizKey = "wq1";
// The largest deployment a body carries: the function tree full, two leaves per function.
constexpr size_t FUNCTIONS = 32768;
// Five of them fill the deployment queue's bytes.
constexpr size_t QUEUED_LARGEST = 5;
constexpr size_t REGISTRATION_BYTES = 144;
constexpr size_t QUEUED_REGISTRATIONS = 50;

// The process's own memory: the store's pages mapped from its file are left out.
uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  return 0;
}

VBCDeployContract largest_deployment(uint64_t i) {
  VBCDeployContract cmd;
  cmd.deployer = VHashOut::from_elements(i, 1, 2, 3);
  cmd.code_definition.state_tree_height = 8;
  cmd.code_definition.functions.resize(FUNCTIONS);
  cmd.function_whitelist.reserve(2 * FUNCTIONS);
  for (size_t f = 0; f < 2 * FUNCTIONS; ++f) cmd.function_whitelist.push_back(VHashOut::from_elements(f, i, 0, 0));
  return cmd;
}

size_t queued_bytes(const VBCDeployContract& cmd) {
  return vyn_node::coordinator::edge::deploy_queue_item(cmd, cp::CoordinatorConfig::get_standard(), 1)->to_bytes()->size();
}

struct Answer {
  std::string outcome;  // "ok", "busy" or the error
  Clock::duration took;
};

class HostileFloods : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_ = vyn_test::RedisServer::start();
    write_genesis_store(dir_.path());
    item_bytes_ = queued_bytes(largest_deployment(0));
    const std::vector<std::string> bounds{
        "--max-queued-deployment-bytes", std::to_string(QUEUED_LARGEST * item_bytes_ + item_bytes_ / 2),
        "--max-queued-registration-bytes", std::to_string(QUEUED_REGISTRATIONS * REGISTRATION_BYTES)};
    edge_ = start_edge("coordinator-edge", redis_->url(0), dir_.path(), bounds, {},
                       "Coordinator Edge RPC server now running", port_);
    ASSERT_TRUE(edge_);
    start_processor();
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(redis_->url(0), 4));
    ASSERT_TRUE(pool) << pool.error().message;
    queue_.emplace(kBizKey, *pool);
    auto ts = runner_.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_->url(0), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    tasks_ = *ts;
    worker_ = std::make_unique<coordinator_test::StandInWorker>(runner_, tasks_, *queue_);
  }
  void TearDown() override {
    worker_.reset();
    if (processor_) processor_->signal(SIGTERM), processor_->finish(60s);
    if (edge_) edge_->signal(SIGTERM), edge_->finish(60s);
  }

  void start_processor() {
    processor_ = std::make_unique<Child>(
        std::vector<std::string>{"coordinator-processor", "--redis-uri", redis_->url(0), "--config-path", "config.json",
                                 "--database", "lmdbx", "--lmdbx-path", (dir_.path() / "db").string(),
                                 "--lmdbx-mmap-size-gb", "1"},
        dir_.path(), Env{{"VYN_BACKUP_BUCKET", std::nullopt}, {"SPDLOG_LEVEL", "info"}});
    // Said once by the backup task, then by the processor once its circuits are built.
    const std::string ready = "S3 backup client initialization failed";
    const auto count = [&] {
      const std::string all = processor_->out + processor_->err;
      size_t n = 0;
      for (size_t at = all.find(ready); at != std::string::npos; at = all.find(ready, at + 1)) ++n;
      return n;
    };
    const auto until = Clock::now() + 180s;
    while (count() < 2 && Clock::now() < until) processor_->drain(200ms);
    ASSERT_EQ(count(), 2u) << processor_->out << processor_->err;
  }
  // Both programs' output read, so that neither blocks on a full pipe.
  void pump() {
    if (edge_) edge_->drain(0ms);
    if (processor_) processor_->drain(0ms);
  }

  Answer call(const std::string& method, const Json& params) {
    rpc::ClientConfig cfg;
    cfg.timeout = 120s;
    const auto t0 = Clock::now();
    auto r = rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port_) + "/", cfg)
                 .value()
                 .post(request(1, method, params));
    Answer a{"", Clock::now() - t0};
    if (!r) {
      a.outcome = r.error().message;
      return a;
    }
    const Json j = Json::parse(r->body, nullptr, false);
    if (j.contains("result") && j["result"] == "ok") a.outcome = "ok";
    else if (j.contains("error") && j["error"]["code"] == -32000 && j["error"]["message"] == "busy") a.outcome = "busy";
    else a.outcome = j.dump().substr(0, 300);
    return a;
  }
  uint64_t latest_checkpoint() {
    rpc::ClientConfig cfg;
    cfg.timeout = 10s;
    auto r = rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port_) + "/", cfg)
                 .value()
                 .post(request(2, "vyn_latest_checkpoint", Json::array()));
    if (!r) return UINT64_MAX;
    const Json j = Json::parse(r->body, nullptr, false);
    return j.contains("result") ? j["result"].get<uint64_t>() : UINT64_MAX;
  }
  uint64_t next_contract_id() {
    rpc::ClientConfig cfg;
    cfg.timeout = 10s;
    auto r = rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port_) + "/", cfg)
                 .value()
                 .post(request(3, "vyn_get_l2_block_state", Json::array({latest_checkpoint()})));
    if (!r) return UINT64_MAX;
    const Json j = Json::parse(r->body, nullptr, false);
    return j.contains("result") ? j["result"]["next_contract_id"].get<uint64_t>() : UINT64_MAX;
  }
  int64_t queued(uint64_t channel) {
    vyn_test::RawRedis raw(redis_->admin_port());
    return raw.integer({"LLEN", queue_->drain_list_key(channel)});
  }

  TempDir dir_;
  std::unique_ptr<vyn_test::RedisServer> redis_;
  vyn_test::AsioRunner runner_{3};
  std::unique_ptr<Child> edge_, processor_;
  uint16_t port_ = 0;
  size_t item_bytes_ = 0;
  std::optional<vyn_store::queue::ProofStoreRedisAsync> queue_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks_;
  std::unique_ptr<coordinator_test::StandInWorker> worker_;
};

// The largest deployments, one after another for a while: each answered within 5 s, "busy"
// once the queue's bytes are taken, every one taken answered by a block; the processor
// grows by at most what one block may read (the queue's bound) times the trees it builds
// from it, blocks follow each other at the slot rate, and its memory goes back after them.
TEST_F(HostileFloods, LargestDeploymentsUpToTheQueuesBytes) {
  const auto& cfg = cp::CoordinatorConfig::get_standard();
  const uint64_t bound = QUEUED_LARGEST * item_bytes_ + item_bytes_ / 2;
  // What a block's take (at most the queue's bytes) may cost: each 32-byte entry becomes two
  // tree nodes, held in the journal, in its change set and in the store's write: up to 32
  // times its queued bytes.
  const uint64_t allowed = 32 * bound + 100 * MiB;
  std::this_thread::sleep_for(2s);
  const pid_t pid = processor_->pid();
  const uint64_t baseline = resident_bytes(pid);
  uint64_t peak = baseline;
  const uint64_t contracts_before = next_contract_id();
  std::vector<std::pair<Clock::time_point, uint64_t>> commits{{Clock::now(), latest_checkpoint()}};
  const auto watch = [&] {
    pump();
    peak = std::max(peak, resident_bytes(pid));
    const uint64_t c = latest_checkpoint();
    if (c != UINT64_MAX && c != commits.back().second) commits.emplace_back(Clock::now(), c);
  };

  size_t ok = 0, busy = 0;
  Clock::duration slowest{};
  const auto flood_until = Clock::now() + 40s;
  for (uint64_t i = 1; Clock::now() < flood_until; ++i) {
    const Answer a = call("vyn_deploy_contract", Json::array({vyn_core::to_json_value(largest_deployment(i))}));
    slowest = std::max(slowest, a.took);
    if (a.outcome == "ok") ++ok;
    else if (a.outcome == "busy") ++busy;
    else ADD_FAILURE() << "call " << i << ": " << a.outcome;
    EXPECT_LE(queued(cfg.deploy_contract_channel_id), static_cast<int64_t>(QUEUED_LARGEST));
    watch();
  }
  // Every deployment taken is committed; the queue drains.
  const auto drain_until = Clock::now() + 90s * SLOW;
  while (queued(cfg.deploy_contract_channel_id) > 0 && Clock::now() < drain_until) {
    watch();
    std::this_thread::sleep_for(500ms);
  }
  const uint64_t drained_at = commits.back().second;
  while (commits.back().second == drained_at && Clock::now() < drain_until) {
    watch();
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(2s);
  pump();
  const uint64_t after = resident_bytes(pid);

  EXPECT_GE(ok, QUEUED_LARGEST);
  EXPECT_GE(busy, 1u);
  EXPECT_LT(slowest, vyn_testing::under_load(5s * SLOW));
  EXPECT_EQ(queued(cfg.deploy_contract_channel_id), 0);
  std::printf("deployments: %zu ok, %zu busy, slowest answer %.2f s; processor %llu MiB before, peak %llu MiB, "
              "%llu MiB after; queue bound %llu MiB; %zu blocks\n",
              ok, busy, std::chrono::duration<double>(slowest).count(), (unsigned long long)(baseline / MiB),
              (unsigned long long)(peak / MiB), (unsigned long long)(after / MiB), (unsigned long long)(bound / MiB),
              commits.size() - 1);
  EXPECT_LE(peak - baseline, allowed) << "peak " << peak / MiB << " MiB over " << baseline / MiB << " MiB, bound "
                                     << bound / MiB << " MiB";
  EXPECT_LE(after, baseline + 200 * MiB) << after / MiB << " MiB after the blocks, " << baseline / MiB << " before";
  // An even slot a block: a busy slot at most between two.
  ASSERT_GE(commits.size(), 3u) << "blocks committed during the flood: " << commits.size() - 1;
  for (size_t k = 2; k < commits.size(); ++k)
    EXPECT_LT(commits[k].first - commits[k - 1].first, vyn_testing::under_load(3 * 2 * std::chrono::milliseconds(cp::DEFAULT_SLOT_MS) * SLOW))
        << "checkpoint " << commits[k].second;
  EXPECT_EQ(next_contract_id(), contracts_before + ok) << "every deployment answered \"ok\" is in a committed block";
}

// Registrations past the queue's bytes in one burst: "busy" past the bound, whatever a
// block took meanwhile, and the edge answers at once.
TEST_F(HostileFloods, RegistrationsUpToTheQueuesBytes) {
  const auto& cfg = cp::CoordinatorConfig::get_standard();
  size_t ok = 0, busy = 0;
  Clock::duration slowest{};
  for (uint64_t i = 1; i <= 3 * QUEUED_REGISTRATIONS; ++i) {
    const vyn_core::ZKPublicKeyInfo key{VHashOut::from_elements(i, 5, 5, 5), VHashOut::from_elements(i, 6, 6, 6)};
    const Answer a = call("vyn_register_user", Json::array({Json(vyn_core::to_json_value(key))}));
    slowest = std::max(slowest, a.took);
    if (a.outcome == "ok") ++ok;
    else if (a.outcome == "busy") ++busy;
    else ADD_FAILURE() << a.outcome;
    EXPECT_LE(queued(cfg.register_user_channel_id), static_cast<int64_t>(QUEUED_REGISTRATIONS));
    pump();
  }
  // At most one block's trim falls within the burst.
  EXPECT_GE(ok, QUEUED_REGISTRATIONS);
  EXPECT_LE(ok, 2 * QUEUED_REGISTRATIONS);
  EXPECT_EQ(ok + busy, 3 * QUEUED_REGISTRATIONS);
  EXPECT_LT(slowest, vyn_testing::under_load(5s * SLOW));
  EXPECT_NE(latest_checkpoint(), UINT64_MAX) << "control request";
}

// SIGTERM while a block waits for its proofs: the processor leaves within seconds, and the
// block is built again after a restart with the deployment it had taken.
TEST_F(HostileFloods, AStopMidBlockIsQuickAndResumed) {
  const auto& cfg = cp::CoordinatorConfig::get_standard();
  worker_->max_proofs = 0;  // the block waits on its jobs
  const uint64_t before = latest_checkpoint();
  EXPECT_EQ(call("vyn_deploy_contract", Json::array({vyn_core::to_json_value(largest_deployment(1))})).outcome, "ok");
  ASSERT_TRUE(processor_->wait_for("Building new checkpoint", 60s)) << processor_->out;
  std::this_thread::sleep_for(1s);
  const auto t0 = Clock::now();
  processor_->signal(SIGTERM);
  const int status = processor_->finish(120s);
  const auto took = Clock::now() - t0;
  EXPECT_EQ(status, 0) << processor_->out << processor_->err;
  EXPECT_LT(took, vyn_testing::under_load(5s * SLOW)) << std::chrono::duration<double>(took).count() << " s to stop";
  EXPECT_EQ(latest_checkpoint(), before);
  EXPECT_EQ(queued(cfg.deploy_contract_channel_id), 1);

  worker_->max_proofs = 1 << 30;
  start_processor();
  const auto until = Clock::now() + 60s * SLOW;
  while (latest_checkpoint() == before && Clock::now() < until) {
    pump();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(latest_checkpoint(), before + 1);
  const auto deadline = Clock::now() + 10s;
  while (queued(cfg.deploy_contract_channel_id) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(queued(cfg.deploy_contract_channel_id), 0);
}

}  // namespace
