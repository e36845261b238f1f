// A worker process killed while it proves a coordinator job: the job stays held for the
// claim's 30 seconds, then goes out again to another worker, and is completed once; with no
// key proven yet, another key proves it beside the holder and the first proof completes it.
// The edge runs in this process over a real redis-server and LMDB; the worker is this
// executable started again (VYN_WORKER_CHILD set) with a prover that never finishes.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "support/coordinator_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/worker/run.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

extern char** environ;

namespace coordinator_test {
namespace {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
namespace edge = vyn_node::coordinator::edge;
namespace tq = vyn_store::queue::task_queue;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* KEY_A = "0x0000000000000000000000000000000000000000000000000000000000000009";
constexpr const char* KEY_B = "0x000000000000000000000000000000000000000000000000000000000000000a";

// ---- the child: a worker whose prover never finishes ------------------------------------------

struct HangingProver {
  std::filesystem::path marker;
  template <class S>
  asio::awaitable<std::expected<vyn_node::Proof, vyn_node::NodeError>> worker_prove_mut_async(const S& store, const int&,
                                                                                             VProvingJobDataID id) const {
    auto witness = co_await store.get_bytes_by_id(id);
    if (!witness) co_return std::unexpected(vyn_node::NodeError("no witness", witness.error().message));
    std::ofstream(marker) << "proving";
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(5));
    co_await timer.async_wait(asio::use_awaitable);
    co_return vyn_node::Proof{};
  }
};

int run_child() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  vyn_node::worker::WorkerOptions options;
  options.config = std::getenv("VYN_WORKER_CONFIG");
  options.private_key = std::getenv("VYN_WORKER_KEY");
  vyn_node::worker::WorkerRunSettings settings;
  settings.tracker_dir = std::getenv("VYN_WORKER_DIR");
  settings.user_id_retry = vyn_node::RetryConfig{10, 3, false};
  settings.timings = vyn_node::worker::WorkerTimings{10ms, 10ms, 120'000ms, 120'000ms};
  settings.client_timings = vyn_node::worker::JobClientTimings{10ms, 10ms, 5};
  settings.stop = std::make_shared<std::atomic<bool>>(false);
  const std::filesystem::path marker = settings.tracker_dir / "proving";
  auto provers = [marker](const VHashOut&) {
    return std::make_pair(std::make_shared<const HangingProver>(HangingProver{marker}), std::make_shared<const int>(0));
  };
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, vyn_node::worker::run_with(options, settings, provers), asio::use_future);
  ioc.run();
  auto r = fut.get();
  if (!r) std::fprintf(stderr, "worker failed: %s\n", r.error().debug().c_str());
  return r ? 0 : 1;
}

// ---- the parent -------------------------------------------------------------------------------

// SIGKILLed and reaped when dropped.
class WorkerProcess {
 public:
  WorkerProcess(const std::string& config, const char* key, const std::filesystem::path& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("VYN_WORKER_CHILD=hang");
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
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

template <class Pred>
bool eventually(Pred p) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!p()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

vyn_node::worker::WorkerIdentity identity(const char* key) {
  vyn_node::worker::WorkerOptions o;
  o.private_key = key;
  return vyn_node::worker::load_worker_identity(o, {}).value();
}

// B is either a key that stored a proof before (the claim of A, killed, holds its job until
// it lapses) or, as at a network's first block, no key is proven (B proves the job A holds
// beside it, and the first proof completes it).
class CoordinatorWorkerKill : public ::testing::TestWithParam<bool> {};

TEST_P(CoordinatorWorkerKill, AJobOfAKilledWorkerIsHeldThenClaimedAgainAndCompletedOnce) {
  const bool b_proven = GetParam();
  auto redis = vyn_test::RedisServer::start();
  vyn_test::RawRedis raw(redis->admin_port(), redis->password());
  vyn_test::AsioRunner runner(3);
  TempDir dir;
  const auto a = identity(KEY_A), b = identity(KEY_B);
  // Both workers are users: the worker asks the coordinator for its user id first.
  {
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir.path()));
    ASSERT_TRUE(store) << store.error().message;
    auto j = vyn_store::store::JournalStore::create(std::move(*store));
    vyn_core::GenesisConfig genesis;
    genesis.users = {vyn_prover::secp_public_key_info(a.wallet->compressed_public_key()),
                     vyn_prover::secp_public_key_info(b.wallet->compressed_public_key())};
    auto init = runner.run(processor::initialize_store(*j, genesis));
    ASSERT_TRUE(init) << init.error().message;
    ASSERT_TRUE(j->flush_simple());
  }
  std::ofstream(dir.path() / "config.json") << R"({"whitelist": {"enabled": false, "addresses": []}})";
  vyn_node::config::CoordinatorEdgeArgs args;
  args.redis_uri = redis->url();
  args.listen_addr = "127.0.0.1:0";
  args.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
  args.backend.lmdbx.lmdbx_path = (dir.path() / "db").string();
  args.backend.lmdbx.lmdbx_mmap_size_gb = 1;
  args.queue_args.queue_biz_key = "cq";
  args.redis_pool_size = 4;
  args.config_path = (dir.path() / "config.json").string();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  edge::EdgeRunSettings s;
  s.stop = stop;
  s.jwt_secret = std::string(64, '0');
  s.verify_threads = 1;
  s.make_verifier = [] { return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), {}); };
  auto port = std::make_shared<std::promise<uint16_t>>();
  auto port_future = port->get_future();
  s.on_serving = [port](const asio::ip::tcp::endpoint& e) { port->set_value(e.port()); };
  auto done = asio::co_spawn(asio::make_strand(runner.io()), edge::run_edge(args, std::move(s)), asio::use_future);
  // The edge ends before the runner, whatever the test's outcome.
  struct StopEdge {
    std::shared_ptr<std::atomic<bool>> stop;
    std::future<vyn_node::NodeResult<void>>& done;
    ~StopEdge() {
      *stop = true;
      if (done.valid()) done.wait();
    }
  } stop_edge{stop, done};
  ASSERT_EQ(port_future.wait_for(60s), std::future_status::ready);
  const std::string url = "http://127.0.0.1:" + std::to_string(port_future.get());
  auto client = rpc::RpcClient::create(url).value();

  auto tasks = runner.run(VProvingTaskStoreImpl::create(redis->url(), 2)).value();
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis->url(), 2)).value();
  const ProofStoreRedisAsync queue("cq", pool);
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  const VProvingJobDataID job = state::coordinator_job_id(cfg, 1, T::GUTANoChange, 0, 0);
  ASSERT_TRUE(runner.run(queue.set_bytes_by_id(job, std::vector<uint8_t>(64, 7))));
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(runner.run(tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {job}}})));

  // Worker A claims the job and is killed while it proves.
  const auto config = dir.path() / "worker.json";
  std::ofstream(config) << fmt::format(R"({{"network": {{"users_per_realm": 1, "global_user_tree_height": 8,
    "realm_user_tree_height": 4, "native_currency": "VYN",
    "coordinator_configs": [{{"id": 0, "rpc_url": ["{}"]}}], "realm_configs": []}}}})",
                                       url);
  const auto worker_dir = dir.path() / "a";
  std::filesystem::create_directories(worker_dir);
  {
    WorkerProcess worker_a(config.string(), KEY_A, worker_dir);
    ASSERT_TRUE(worker_a.started());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(worker_dir / "proving") || worker_a.exited(); }));
    ASSERT_TRUE(std::filesystem::exists(worker_dir / "proving")) << "worker A ended before proving";
  }
  const std::string pk_a = a.public_key.to_string(), pk_b = b.public_key.to_string();
  auto held = runner.run(tasks->get_job_status(job)).value();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, tq::Status::Processing);
  EXPECT_EQ(held->worker_id, pk_a);
  // The claim's time-out runs for 30 s.
  const int64_t ttl = raw.integer({"TTL", VProvingTaskStoreImpl::job_timeout_key(job)});
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 30);

  const auto signed_by = [](const vyn_node::worker::WorkerIdentity& w, std::span<const uint8_t> payload,
                            std::optional<VProvingJobDataID> job = std::nullopt) {
    const vyn_node::RequestScope scope{job ? vyn_node::SET_PROOF_BY_ID : vyn_node::GET_PENDING_JOB,
                                       vyn_node::COORDINATOR_EDGE, job};
    auto r = vyn_node::SignedRequest::sign_hashable(*w.signer, payload, vyn_node::system_now_seconds(),
                                                    vyn_core::VYN_NETWORK_ID, scope)
                 .value();
    r.worker_public_key = w.public_key.to_string();
    Json j;
    to_json(j, r);
    return j;
  };
  const auto claim_as_b = [&] { return client.call("vyn_get_pending_job", Json::array({signed_by(b, vyn_node::claim_payload())})); };
  varnak2::ProofWithPublicInputs late;
  // Each answer of A is a request of its own (one signed twice in a second is refused as used).
  uint64_t answers = 0;
  const auto answer_as_a = [&](const Json& claimed) {
    varnak2::ProofWithPublicInputs p;
    p.public_inputs.push_back(field::GoldilocksField{++answers});
    return client.call("vyn_set_proof_by_id", Json::array({claimed, Json::parse(p.to_json_text()),
                                                           signed_by(a, vyn_node::optional_proof_payload(p), job)}));
  };
  const auto refused_as_not_claimant = [](const auto& r) {
    return !r && r.error().message.find(tq::NOT_CLAIMANT_TEXT) != std::string::npos;
  };
  const std::string zset = "rsmq:" + tq::layer_queue_name(layer);
  const auto members = raw.command({"ZRANGE", zset, "0", "-1"}).elements;
  ASSERT_EQ(members.size(), 1u);
  const std::string msg_id = members[0].str;

  if (b_proven) {
    // As a stored proof of an earlier job would have left it.
    raw.command({"SET", VProvingTaskStoreImpl::worker_proven_key(pk_b), "1"});
    // While A's claim holds, nobody else gets the job.
    auto none = claim_as_b();
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->is_null());

    // The claim lapses, as its 30 seconds would: B gets the same job.
    raw.command({"ZADD", zset, "XX", "0", msg_id});
    auto again = claim_as_b();
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_FALSE(again->is_null());
    const auto job_b = vyn_node::job_from_json(*again).value();
    EXPECT_EQ(job_b.job_id, job);
    EXPECT_EQ(runner.run(tasks->get_job_status(job)).value()->worker_id, pk_b);

    // A's late answer is refused and stores nothing; B completes the job once.
    EXPECT_TRUE(refused_as_not_claimant(answer_as_a(*again)));
    EXPECT_FALSE(runner.run(queue.contains_id(state::output_id(job))).value());
    EXPECT_FALSE(runner.run(tasks->acknowledge_job_completion(job_b, pk_a)));
    ASSERT_TRUE(runner.run(tasks->acknowledge_job_completion(job_b, pk_b)));
    EXPECT_FALSE(runner.run(tasks->acknowledge_job_completion(job_b, pk_b)));
  } else {
    // No key is proven: B gets the job A holds, and its claim stores nothing.
    auto shared = claim_as_b();
    ASSERT_TRUE(shared) << shared.error().message;
    ASSERT_FALSE(shared->is_null());
    const auto job_b = vyn_node::job_from_json(*shared).value();
    EXPECT_EQ(job_b.job_id, job);
    EXPECT_EQ(job_b.msg_id, msg_id);
    const auto still = runner.run(tasks->get_job_status(job)).value();
    EXPECT_EQ(still->worker_id, pk_a);
    EXPECT_EQ(still->start_time, held->start_time);
    EXPECT_GT(raw.integer({"TTL", VProvingTaskStoreImpl::job_timeout_key(job)}), 0);

    // A proof that does not verify stores nothing; B's proof, the first, completes the job
    // under B, once.
    EXPECT_FALSE(answer_as_a(*shared));
    EXPECT_FALSE(runner.run(queue.contains_id(state::output_id(job))).value());
    auto stored = runner.run(tasks->write_if_claimant(job_b, pk_b, queue.proof_writes(state::output_id(job), late)));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(stored->acknowledged_now);
    EXPECT_EQ(stored->status.worker_id, pk_b);
    EXPECT_TRUE(runner.run(queue.contains_id(state::output_id(job))).value());
    EXPECT_TRUE(runner.run(tasks->is_proven_worker(pk_b)).value());
    // A's claim ended with the job: its late answer is refused, and no time-out of it is
    // left to report against it.
    EXPECT_FALSE(answer_as_a(*shared));  // its layer ended with it
    EXPECT_FALSE(runner.run(tasks->write_if_claimant(job_b, pk_a, queue.proof_writes(state::output_id(job), late))));
    EXPECT_FALSE(runner.run(tasks->acknowledge_job_completion(job_b, pk_a)));
    EXPECT_FALSE(runner.run(tasks->acknowledge_job_completion(job_b, pk_b)));
    EXPECT_EQ(raw.integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(job)}), 0);
  }
  const auto completed = runner.run(tasks->get_job_status(job)).value();
  EXPECT_EQ(completed->status, tq::Status::Completed);
  EXPECT_EQ(completed->worker_id, pk_b);
  EXPECT_TRUE(claim_as_b()->is_null());
}

INSTANTIATE_TEST_SUITE_P(Keys, CoordinatorWorkerKill, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "BProven" : "NoKeyProven"; });

}  // namespace
}  // namespace coordinator_test

int main(int argc, char** argv) {
  if (std::getenv("VYN_WORKER_CHILD")) return coordinator_test::run_child();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
