// The worker's start-up over an in-memory edge, with a stand-in prover.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "vyn_node/testing/job_edge.hpp"
#include "vyn_node/worker/run.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_node;
using namespace vyn_node::worker;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr const char* KEY = "0x0000000000000000000000000000000000000000000000000000000000000009";

// Fails on purpose whatever job it gets, so a job taken from the edge still ends in a submission,
// but one without a proof, as the first test checks.
struct NoProver {
  template <class S>
  asio::awaitable<std::expected<Proof, NodeError>> worker_prove_mut_async(const S&, const int&,
                                                                         vyn_core::VProvingJobDataID) const {
    co_return std::unexpected(NodeError("not expected to prove"));
  }
};

// Both results sit behind shared pointers, so a copy of this object taken by the run still writes
// to the counter and reward that the test reads through its fixture.
struct Provers {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<VHashOut> reward = std::make_shared<VHashOut>();
  std::pair<std::shared_ptr<const NoProver>, std::shared_ptr<const int>> operator()(const VHashOut& r) const {
    ++*calls;
    *reward = r;
    return {std::make_shared<const NoProver>(), std::make_shared<const int>(0)};
  }
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("vyn_worker_run_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

VJob aggregate_job(uint64_t goal) {
  VJob j;
  j.job_id.topic = vyn_core::VJobTopic::AggregateJobs;
  j.job_id.goal_id = goal;
  j.job_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoEndCap;
  j.job_id.data_type = vyn_core::ProvingJobDataType::InputWitness;
  j.layer_id = vyn_core::TaskId::new_random();
  return j;
}

// A coordinator edge: the job methods of the in-memory edge and the user-id lookup.
struct Edge {
  // The server's method table and the test share this one object, so a job pushed here is offered
  // over RPC, and claims and submissions can be read without a request.
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> jobs =
      std::make_shared<vyn_node::testing::MemoryJobEdge>(vyn_prover::secp_signature_circuit_fingerprint());
  std::unique_ptr<vyn_rollup_utils::rpc::BackgroundServer> server;
  Edge() {
    auto table = into_rpc(jobs);
    // Whatever the parameters, the user id is 7, which is the first element of the reward expected
    // when no recipient is set.
    auto added = table.add_sync("vyn_get_user_id", [](const vyn_rollup_utils::rpc::Json&) {
      return vyn_rollup_utils::rpc::MethodResult(vyn_rollup_utils::rpc::Json(7));
    });
    EXPECT_TRUE(added);
    // The table is moved into the server, so the extra method has to be in it before this call.
    server = std::move(*vyn_rollup_utils::rpc::BackgroundServer::start({}, std::move(table)));
  }
};

struct Fixture {
  TempDir dir;
  WorkerOptions options;
  WorkerRunSettings settings;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  Provers provers;

  explicit Fixture(const std::string& config_text) {
    options.config = (dir.path / "config.json").string();
    std::ofstream(options.config) << config_text;
    options.private_key = KEY;
    settings.tracker_dir = dir.path;
    settings.user_id_retry = RetryConfig{1, 2, true};
    settings.timings = WorkerTimings{1ms, 1ms, 1000ms, 1000ms};
    settings.client_timings = JobClientTimings{5ms, 5ms, 5};
    settings.stop = stop;
  }

  std::string public_key_text() const {
    // Loads the identity from the same options the run gets, so both name the same key. value()
    // throws if the key does not load, so call this only while the private key is a usable one.
    return load_worker_identity(options, {}).value().public_key.to_string();
  }

  // Runs until `done` holds, then sets the stop flag; the run's result.
  NodeResult<void> run_until(std::function<bool()> done) {
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, run_with(options, settings, provers), asio::use_future);
    std::thread t([&] { ioc.run(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The wait ends when the condition holds, when 30 s have passed or when the run returns by
    // itself, whichever comes first. wait_for also serves as the pause between two looks at
    // `done`, which is called on this thread while the run goes on in the other.
    while (!done() && std::chrono::steady_clock::now() < deadline && fut.wait_for(1ms) != std::future_status::ready) {
    }
    // The flag has to be set before the join, since ioc.run() returns once the run has ended. A
    // timeout gives no error of its own; it shows in the checks that follow in the test.
    stop->store(true);
    t.join();
    return fut.get();
  }
};

std::string network_json(const std::string& coordinator_url, const std::string& realm_url) {
  return fmt::format(R"({{"network": {{"users_per_realm": 1, "global_user_tree_height": 8,
    "realm_user_tree_height": 4, "native_currency": "VYN",
    "coordinator_configs": [{{"id": 0, "rpc_url": ["{}"]}}],
    "realm_configs": [{{"id": 3, "rpc_url": ["{}"]}}]}}}})",
                     coordinator_url, realm_url);
}

}  // namespace

TEST(WorkerRun, ServesTheEdgesUntilStopped) {
  Edge edge;
  // The realm's address is unusable: its task ends at once, the coordinator's runs on.
  Fixture f(network_json(edge.server->url(), "ftp://127.0.0.1:1"));
  f.options.recipient = 42;
  edge.jobs->push_job(aggregate_job(5));

  auto r = f.run_until([&] { return !edge.jobs->submissions().empty(); });
  ASSERT_TRUE(r) << r.error().debug();
  const auto subs = edge.jobs->submissions();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].job.job_id.goal_id, 5u);
  EXPECT_FALSE(subs[0].proof);
  EXPECT_EQ(subs[0].signed_request.worker_public_key, f.public_key_text());
  EXPECT_EQ(*f.provers.calls, 1);
  EXPECT_EQ(*f.provers.reward, VHashOut::from_elements(42, 0, 0, 0));
}

TEST(WorkerRun, RewardsGoToTheWorkerWithoutARecipient) {
  Edge edge;
  Fixture f(network_json(edge.server->url(), edge.server->url()));
  // The condition holds at once, so the stop flag may be up before start-up is through. The reward
  // is still expected to have been worked out and given to the provers.
  auto r = f.run_until([] { return true; });
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*f.provers.reward, VHashOut::from_elements(7, 0, 0, 0));
}

TEST(WorkerRun, AMalformedJobRecordEndsStartUpAndIsKept) {
  Edge edge;
  Fixture f(network_json(edge.server->url(), edge.server->url()));
  // The file name comes from the worker's public key, so the broken record lies where this run
  // will look for its own.
  const auto path = tracker_path(f.public_key_text(), f.dir.path);
  std::ofstream(path) << "{\"coordinator\": [";
  auto r = f.run_until([] { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(*f.provers.calls, 0);
  EXPECT_TRUE(edge.jobs->claims().empty());
  std::ifstream in(path);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "{\"coordinator\": [");
}

TEST(WorkerRun, StartUpErrors) {
  Edge edge;
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"missing config", [](Fixture& f) { f.options.config = (f.dir.path / "absent.json").string(); }, "absent.json"},
      {"bad key", [](Fixture& f) { f.options.private_key = "0xzz"; }, "Invalid hex string"},
      {"no coordinator",
       [](Fixture& f) {
         auto text = network_json("x", "http://127.0.0.1:1");
         // The text holds ["x"], five characters, which become an empty list, so the coordinator
         // entry stays but has no address.
         text.replace(text.find("[\"x\"]"), 5, "[]");
         std::ofstream(f.options.config) << text;
       },
       "names no coordinator address"},
      {"user id refused",
       [](Fixture& f) { std::ofstream(f.options.config) << network_json("http://127.0.0.1:1", "http://127.0.0.1:1"); },
       "User not whitelisted or coordinator unreachable: "},
  };
  for (const auto& c : cases) {
    // Each case starts from a configuration that names the running edge, with its own directory
    // and one thing changed. The edge is shared, so the single check after the loop covers the
    // claims of all cases.
    Fixture f(network_json(edge.server->url(), edge.server->url()));
    c.change(f);
    auto r = f.run_until([] { return false; });
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().debug().find(c.message_part), std::string::npos) << c.name << ": " << r.error().debug();
    EXPECT_EQ(*f.provers.calls, 0) << c.name;
  }
  EXPECT_TRUE(edge.jobs->claims().empty());
}
