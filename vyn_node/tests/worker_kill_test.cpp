// A worker process killed while proving: its claim lapses, another worker claims the job
// again, proves it and the edge acknowledges it once. The edge runs over the real Redis
// task store and proof store; the workers are this executable started again as children
// (VYN_WORKER_CHILD set), each with a stand-in prover.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "support/redis_server_fixture.hpp"
#include "support/store_edge_harness.hpp"
#include "vyn_node/testing/store_job_edge.hpp"
#include "vyn_node/worker/run.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

extern char** environ;

using namespace vyn_node;
using namespace vyn_node::worker;
namespace asio = boost::asio;
namespace tq = vyn_store::queue::task_queue;
using namespace std::chrono_literals;

namespace {

constexpr const char* KEY_A = "0x0000000000000000000000000000000000000000000000000000000000000009";
constexpr const char* KEY_B = "0x000000000000000000000000000000000000000000000000000000000000000a";

// ---- the child: a worker whose prover either never finishes or answers at once ---------------

struct StandInProver {
  bool hang = false;
  std::filesystem::path marker;
  // Set: each proof takes this long, and its job's goal is appended to `marker` first.
  std::chrono::milliseconds slow{0};

  template <class S>
  asio::awaitable<std::expected<Proof, NodeError>> worker_prove_mut_async(const S& store, const int&,
                                                                         vyn_core::VProvingJobDataID id) const {
    auto witness = co_await store.get_bytes_by_id(id);
    if (!witness) co_return std::unexpected(NodeError("no witness", witness.error().message));
    if (slow.count() > 0) {
      std::ofstream(marker, std::ios::app) << id.goal_id << "\n";
      std::this_thread::sleep_for(slow);
    }
    if (hang) {
      std::ofstream(marker) << "proving";
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    Proof p;
    p.public_inputs.push_back(field::GoldilocksField{witness->size()});
    co_return p;
  }
};

int run_child(const char* mode) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  WorkerOptions options;
  options.config = std::getenv("VYN_WORKER_CONFIG");
  options.private_key = std::getenv("VYN_WORKER_KEY");
  WorkerRunSettings settings;
  settings.tracker_dir = std::getenv("VYN_WORKER_DIR");
  settings.user_id_retry = RetryConfig{10, 3, false};
  settings.timings = WorkerTimings{10ms, 10ms, 120'000ms, 120'000ms};
  settings.client_timings = JobClientTimings{10ms, 10ms, 5};
  settings.stop = std::make_shared<std::atomic<bool>>(false);
  const bool hang = std::string_view(mode) == "hang";
  const auto slow = std::string_view(mode) == "slow" ? 150ms : 0ms;
  const std::filesystem::path marker = settings.tracker_dir / "proving";
  auto provers = [hang, marker, slow](const VHashOut&) {
    return std::make_pair(std::make_shared<const StandInProver>(StandInProver{hang, marker, slow}),
                          std::make_shared<const int>(0));
  };
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, run_with(options, settings, provers), asio::use_future);
  ioc.run();
  auto r = fut.get();
  if (!r) {
    std::fprintf(stderr, "worker failed: %s\n", r.error().debug().c_str());
    return 1;
  }
  return 0;
}

// ---- the parent -------------------------------------------------------------------------------

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(std::string_view name) {
    path = std::filesystem::temp_directory_path() / fmt::format("vyn_worker_kill_{}_{}", ::getpid(), name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A worker process, SIGKILLed when dropped.
class WorkerProcess {
 public:
  WorkerProcess(const char* mode, const std::string& config, const char* key, const std::filesystem::path& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(fmt::format("VYN_WORKER_CHILD={}", mode));
    env.push_back("VYN_WORKER_CONFIG=" + config);
    env.push_back(std::string("VYN_WORKER_KEY=") + key);
    env.push_back("VYN_WORKER_DIR=" + dir.string());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    if (::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~WorkerProcess() { kill(); }
  bool started() const { return pid_ > 0; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using EdgeHarness = vyn_node_test::StoreEdgeHarness;
using vyn_node_test::worker_network_json;

std::string public_key_text(const char* key) {
  WorkerOptions o;
  o.private_key = key;
  return load_worker_identity(o, {}).value().public_key.to_string();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(WorkerKill, AJobOfAWorkerKilledMidProofIsClaimedAgainAndAcknowledgedOnce) {
  auto redis = vyn_test::RedisServer::start();
  vyn_test::RawRedis raw(redis->admin_port(), redis->password());
  EdgeHarness h(redis->url());

  vyn_core::VProvingJobDataID id;
  id.goal_id = 0x800;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  id.data_type = vyn_core::ProvingJobDataType::InputWitness;
  const std::vector<uint8_t> witness(1000, 0x5a);
  ASSERT_TRUE(h.run(h.proofs->set_bytes_by_id(id, witness)));
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(h.run(h.tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {id}}})));

  TempDir dir_a("a"), dir_b("b");
  const auto config = dir_a.path / "config.json";
  std::ofstream(config) << worker_network_json(h.url());

  // Worker A claims the job and is killed while it proves.
  WorkerProcess a("hang", config.string(), KEY_A, dir_a.path);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir_a.path / "proving") || a.exited(); }));
  ASSERT_TRUE(std::filesystem::exists(dir_a.path / "proving")) << "worker A ended before proving";
  a.kill();
  ASSERT_EQ(h.edge->claimed().size(), 1u);
  const tq::VJob first = h.edge->claimed()[0];
  EXPECT_EQ(first.job_id, id);
  auto held = h.run(h.tasks->get_job_status(id)).value();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, tq::Status::Processing);
  EXPECT_EQ(held->worker_id, public_key_text(KEY_A));

  // Its claim lapses (as its 30 seconds would); worker B takes the job over.
  raw.command({"ZADD", "rsmq:" + tq::layer_queue_name(layer), "XX", "0", first.msg_id});
  WorkerProcess b("fast", config.string(), KEY_B, dir_b.path);
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(wait_for([&] { return !h.edge->acknowledged().empty() || b.exited(); }));
  ASSERT_EQ(h.edge->acknowledged().size(), 1u) << "refusals: " << fmt::format("{}", fmt::join(h.edge->refusals(), "; "));

  // B records the job for its rewards, then finds nothing more to do.
  const auto tracker = tracker_path(public_key_text(KEY_B), dir_b.path);
  const std::string proved = id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0).to_hex_string();
  ASSERT_TRUE(wait_for([&] { return read_file(tracker).find(proved) != std::string::npos; })) << read_file(tracker);
  const size_t claims_then = h.edge->claimed().size();
  EXPECT_EQ(claims_then, 2u);
  b.kill();

  // A late answer to A's lapsed claim (as if A had lived on) is refused.
  WorkerOptions as_a;
  as_a.private_key = KEY_A;
  const auto identity_a = load_worker_identity(as_a, {}).value();
  std::optional<Proof> late = Proof{};
  late->public_inputs.push_back(field::GoldilocksField{1});
  auto req = SignedRequest::sign_hashable(*identity_a.signer, optional_proof_payload(late), system_now_seconds(),
                                          vyn_core::VYN_NETWORK_ID, {SET_PROOF_BY_ID, COORDINATOR_EDGE, first.job_id})
                 .value();
  req.worker_public_key = identity_a.public_key.to_string();
  EXPECT_FALSE(h.run(h.edge->set_proof_by_id(first, late, req)));
  EXPECT_EQ(h.edge->refusals().size(), 1u);

  EXPECT_EQ(h.edge->acknowledged().size(), 1u);
  EXPECT_EQ(h.edge->acknowledged()[0].job_id, id);
  auto done = h.run(h.tasks->get_job_status(id)).value();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, tq::Status::Completed);
  EXPECT_EQ(done->worker_id, public_key_text(KEY_B));
  auto stored = h.run(h.proofs->get_proof_by_id(id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0)));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->public_inputs, std::vector<field::GoldilocksField>{field::GoldilocksField{witness.size()}});
  EXPECT_EQ(read_file(tracker_path(public_key_text(KEY_A), dir_a.path)).find(proved), std::string::npos);
}

// redis-server killed under the edge while the worker waits for work, then again while it
// proves a job: the worker process lives on, its claims fail until the server is back, and
// every job is acknowledged once. The job whose submission met the outage is either taken
// once the server is back or, failed, proven again after its claim has lapsed.
TEST(WorkerKill, RedisKilledUnderTheWorkerLosesNothing) {
  auto redis = vyn_test::RedisServer::start({.persistent = true});
  EdgeHarness h(redis->url());
  TempDir dir("redis");
  const auto config = dir.path / "config.json";
  std::ofstream(config) << worker_network_json(h.url());
  WorkerProcess w("slow", config.string(), KEY_B, dir.path);
  ASSERT_TRUE(w.started());
  const auto marker = dir.path / "proving";

  // By then the worker polls the empty task store (its start-up needs no Redis).
  std::this_thread::sleep_for(1000ms);
  redis->kill_now();
  std::this_thread::sleep_for(1200ms);
  redis->restart();
  ASSERT_FALSE(w.exited()) << "the worker ended while redis-server was down";

  // The harness's pooled connections died with the server: a pooled connection's first
  // command after the restart may fail, so its writes are tried again.
  auto until_ok = [&](auto call) {
    for (int i = 0; i < 50; ++i) {
      if (h.run(call())) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  std::vector<vyn_core::VProvingJobDataID> ids;
  std::vector<vyn_core::VProvingTaskLayer> layers;
  for (uint64_t goal = 1; goal <= 8; ++goal) {
    vyn_core::VProvingJobDataID id;
    id.goal_id = goal;
    id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
    id.data_type = vyn_core::ProvingJobDataType::InputWitness;
    // The task keeps a reference to its bytes: they outlive every attempt.
    const std::vector<uint8_t> input(100 + goal, 0x11);
    ASSERT_TRUE(until_ok([&] { return h.proofs->set_bytes_by_id(id, input); }));
    if (goal % 4 == 1) layers.push_back({vyn_core::TaskId::new_random().uuid, {}, {}});
    layers.back().job_ids.push_back(id);
    ids.push_back(id);
  }
  ASSERT_TRUE(until_ok([&] { return h.tasks->save_task_topology_with_layers(layers); }));
  auto acknowledged = [&](uint64_t goal) {
    size_t n = 0;
    for (const auto& j : h.edge->acknowledged()) n += j.job_id.goal_id == goal;
    return n;
  };

  // The first layer done, the worker proves a job of the second when the server goes.
  ASSERT_TRUE(wait_for([&] { return read_file(marker).find("5\n") != std::string::npos || w.exited(); }));
  redis->kill_now();
  std::this_thread::sleep_for(1200ms);
  redis->restart();
  ASSERT_FALSE(w.exited()) << "the worker ended while redis-server was down";
  for (uint64_t goal = 1; goal <= 4; ++goal) EXPECT_EQ(acknowledged(goal), 1u) << "goal " << goal;

  ASSERT_TRUE(wait_for([&] { return acknowledged(6) + acknowledged(7) + acknowledged(8) == 3 || w.exited(); }));
  if (acknowledged(5) == 0) {
    // Its claim survived the restart; lapsed as its 30 seconds would, the job goes out again.
    std::string held;
    for (const auto& j : h.edge->claimed())
      if (j.job_id.goal_id == 5) held = j.msg_id;
    ASSERT_FALSE(held.empty());
    vyn_test::RawRedis(redis->admin_port(), redis->password())
        .command({"ZADD", "rsmq:" + tq::layer_queue_name(vyn_core::TaskId{layers[1].id}), "XX", "0", held});
  }
  ASSERT_TRUE(wait_for([&] { return acknowledged(5) == 1 || w.exited(); }));
  ASSERT_FALSE(w.exited());

  const auto tracker = tracker_path(public_key_text(KEY_B), dir.path);
  ASSERT_TRUE(wait_for([&] {
    const std::string t = read_file(tracker);
    for (const auto& id : ids)
      if (t.find(id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0).to_hex_string()) == std::string::npos) return false;
    return true;
  })) << read_file(tracker);
  EXPECT_EQ(h.edge->acknowledged().size(), ids.size());
  for (const auto& id : ids) {
    auto status = h.run(h.tasks->get_job_status(id)).value();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, tq::Status::Completed) << id.goal_id;
  }
  // Proven once each; the job whose submission met the outage at most twice.
  std::map<uint64_t, int> proofs;
  std::istringstream lines(read_file(marker));
  for (uint64_t goal; lines >> goal;) ++proofs[goal];
  for (uint64_t goal = 1; goal <= 8; ++goal) {
    if (goal == 5) EXPECT_TRUE(proofs[goal] == 1 || proofs[goal] == 2) << proofs[goal];
    else EXPECT_EQ(proofs[goal], 1) << "goal " << goal;
  }
  EXPECT_EQ(acknowledged(5), 1u);
  w.kill();
}

// A job that needs a proof, handed back without one, goes out again at once and is not
// marked done; a claim or submission signed for another network is refused.
TEST(StoreJobEdge, AJobHandedBackWithoutProofIsClaimableAgain) {
  auto redis = vyn_test::RedisServer::start();
  EdgeHarness h(redis->url());
  vyn_core::VProvingJobDataID id;
  id.goal_id = 3;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(h.run(h.tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {id}}})));

  WorkerOptions as_a;
  as_a.private_key = KEY_A;
  const auto a = load_worker_identity(as_a, {}).value();
  auto signed_for = [&](std::span<const uint8_t> payload, uint64_t chain,
                        std::optional<VProvingJobDataID> job = std::nullopt) {
    const RequestScope scope{job ? SET_PROOF_BY_ID : GET_PENDING_JOB, COORDINATOR_EDGE, job};
    auto req = SignedRequest::sign_hashable(*a.signer, payload, system_now_seconds(), chain, scope).value();
    req.worker_public_key = a.public_key.to_string();
    return req;
  };
  const auto claim = claim_payload();
  EXPECT_FALSE(h.run(h.edge->get_pending_job(signed_for(claim, vyn_core::VYN_NETWORK_ID + 1))));
  auto job = h.run(h.edge->get_pending_job(signed_for(claim, vyn_core::VYN_NETWORK_ID))).value();
  ASSERT_TRUE(job);
  EXPECT_FALSE(h.run(h.edge->get_pending_job(signed_for(claim, vyn_core::VYN_NETWORK_ID))).value());  // held

  const std::optional<Proof> none;
  ASSERT_TRUE(h.run(h.edge->set_proof_by_id(*job, none, signed_for(optional_proof_payload(none), vyn_core::VYN_NETWORK_ID, job->job_id))));
  EXPECT_TRUE(h.edge->acknowledged().empty());
  auto again = h.run(h.edge->get_pending_job(signed_for(claim, vyn_core::VYN_NETWORK_ID))).value();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->job_id, id);
  EXPECT_EQ(h.run(h.tasks->get_job_status(id)).value()->status, tq::Status::Processing);
}

int main(int argc, char** argv) {
  if (const char* mode = std::getenv("VYN_WORKER_CHILD")) return run_child(mode);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
