// The edges over loopback with a real redis-server and LMDB: coordinator-edge proof
// queries and registrations from 32 keep-alive connections, a worker's signed claim at
// the coordinator edge, and how long a new checkpoint takes to reach a realm's history
// queue through the realm edge's poller.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "coordinator_edge_support.hpp"
#include "support/realm_edge_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_node/realm/edge/sync.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace edge_bench {

namespace {

using Json = nlohmann::json;
namespace rpc = vyn_rollup_utils::rpc;
namespace coord = vyn_node::coordinator;
using vyn_core::VHashOut;
using namespace std::chrono_literals;

// p50 and p99 of the samples, in microseconds, as the benchmark's counters.
void report_latencies(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One redis connection of the edge per benchmark thread.
using CoordinatorEdge = vyn_bench::InProcessCoordinatorEdge;
constexpr size_t kEdgeRedisPool = 32;

// Made on a thread that lives as long as the process: the redis-server child dies with
// the thread that started it, and the multi-threaded benchmarks end theirs.
CoordinatorEdge& coordinator_edge() {
  static CoordinatorEdge* e = [] {
    std::promise<CoordinatorEdge*> made;
    auto f = made.get_future();
    std::thread([&made] {
      // No processor drains the registrations: the queue holds every one the runs make.
      auto* env = new CoordinatorEdge(kEdgeRedisPool, {}, {}, [](vyn_node::config::CoordinatorEdgeArgs& a) {
        a.max_queued_registrations = std::numeric_limits<uint32_t>::max();
        a.max_queued_registration_bytes = std::numeric_limits<uint64_t>::max();
      });
      static const std::filesystem::path dir = env->dir;
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      });
      made.set_value(env);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    return f.get();
  }();
  return *e;
}

// One keep-alive connection per benchmark thread.
rpc::RpcClient& thread_client(const std::string& url) {
  thread_local std::optional<rpc::RpcClient> client;
  thread_local std::string for_url;
  if (!client || for_url != url) {
    client.emplace(rpc::RpcClient::create(url).value());
    for_url = url;
  }
  return *client;
}

void BM_CoordinatorEdgeProofQueries(benchmark::State& state) {
  auto& e = coordinator_edge();
  auto& client = thread_client(e.url);
  const Json params = Json::array({0, 0});
  for (auto _ : state) {
    auto r = client.call("vyn_get_checkpoint_tree_merkle_proof", params);
    if (!r) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoordinatorEdgeProofQueries)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CoordinatorEdgeRegisterUsers(benchmark::State& state) {
  auto& e = coordinator_edge();
  auto& client = thread_client(e.url);
  // The edge refuses a key twice, and the benchmark runs this function more than once.
  static std::atomic<uint64_t> next{0};
  for (auto _ : state) {
    const uint64_t i = ++next;
    const vyn_core::ZKPublicKeyInfo key{VHashOut::from_elements(i, 0, 7, 0), VHashOut::from_elements(i, 0, 8, 0)};
    auto r = client.call("vyn_register_user", Json::array({Json(vyn_core::to_json_value(key))}));
    if (!r) {
      state.SkipWithError(("registration failed: " + (r.error().rpc ? r.error().rpc->message : r.error().message)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoordinatorEdgeRegisterUsers)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A signed claim of a proving job, one client; each claimed job is handed back outside
// the timed part, and a fresh layer of jobs follows each 64 claims, so every claim finds a
// job it never held (taking one back that it handed back unproven would be a lapse, which
// backs its worker off).
void BM_CoordinatorEdgeClaim(benchmark::State& state) {
  auto& e = coordinator_edge();
  auto& client = thread_client(e.url);
  auto made = e.runner.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(e.server->url(), 2));
  if (!made) {
    state.SkipWithError(("task store: " + made.error().message).c_str());
    return;
  }
  auto tasks = *made;
  const auto& cfg = coord::processor::CoordinatorConfig::get_standard();
  constexpr uint32_t LAYER_JOBS = 64;
  static uint64_t layers = 0;  // the benchmark runs this function more than once
  const auto publish_layer = [&] {
    std::vector<vyn_core::VProvingJobDataID> jobs;
    ++layers;
    for (uint32_t i = 0; i < LAYER_JOBS; ++i)
      jobs.push_back(coord::state::coordinator_job_id(cfg, layers, vyn_core::ProvingJobCircuitType::GUTATwoGUTA, 1, i));
    (void)e.runner.run(tasks->clear_task_graph());
    return e.runner.run(tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{vyn_core::Uuid::new_v4(), {}, jobs}}))
        .has_value();
  };
  if (!publish_layer()) {
    state.SkipWithError("no layer");
    return;
  }
  uint64_t claims = 0;
  const auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{5, 5, 5}).value();
  const std::string pk =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  const auto signed_json = [&](std::span<const uint8_t> payload, const Json* job = nullptr) {
    vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, vyn_node::COORDINATOR_EDGE, std::nullopt};
    if (job) scope = {vyn_node::SET_PROOF_BY_ID, vyn_node::COORDINATOR_EDGE, vyn_node::job_from_json(*job).value().job_id};
    auto s = vyn_node::SignedRequest::sign_hashable(signer, payload, vyn_node::system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                                    scope)
                 .value();
    s.worker_public_key = pk;
    Json j;
    to_json(j, s);
    return j;
  };
  std::vector<double> us;
  for (auto _ : state) {
    const Json claim = signed_json(vyn_node::claim_payload());
    const auto t0 = std::chrono::steady_clock::now();
    auto job = client.call("vyn_get_pending_job", Json::array({claim}));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    if (!job || job->is_null()) {
      state.SkipWithError("no job claimed");
      break;
    }
    auto back = client.call("vyn_set_proof_by_id",
                            Json::array({*job, nullptr, signed_json(vyn_node::optional_proof_payload(std::nullopt), &*job)}));
    if (!back) state.SkipWithError("hand-back failed");
    if (++claims % LAYER_JOBS == 0 && !publish_layer()) state.SkipWithError("no layer");
    state.ResumeTiming();
  }
  report_latencies(state, us);
}
BENCHMARK(BM_CoordinatorEdgeClaim)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A new checkpoint at the coordinator until its sync record is in the realm's history
// queue: the poller's 200 ms cycle plus one walk. The realm store applies each
// checkpoint once its record is there, as the realm processor would.
void BM_CheckpointReachesRealmHistory(benchmark::State& state) {
  using namespace vyn_edge_test;
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 1);
  std::atomic<uint64_t> latest{0};
  StandInCoordinator coordinator({
      {"vyn_get_latest_checkpoint", [&](const Json&) -> rpc::MethodResult { return Json{{"checkpoint_id", latest.load()}}; }},
      {"vyn_get_checkpoint_sync_info",
       [&](const Json& p) -> rpc::MethodResult {
         vyn_core::CheckpointSyncInfo info;
         info.latest_checkpoint_id = latest.load();
         info.compact.l2_block_state.checkpoint_id = p.at(1).get<uint64_t>();
         return Json(vyn_core::to_json_value(info));
       }},
  });
  vyn_store::store::VYNStore writable = *edge.store;
  const auto apply = [&](uint64_t c) {
    vyn_core::VYNCheckpointSyncInfoCompact compact;
    compact.l2_block_state.checkpoint_id = c;
    return writable.set(kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes(), vyn_core::encode_record(compact))
        .has_value();
  };
  apply(0);
  auto started = vyn_node::realm::edge::spawn_active_checkpoint_sync_task(1, edge.store, edge.proof_store, coordinator.url(),
                                                                         edge.runner.context().get_executor());
  if (!started) {
    state.SkipWithError("poller did not start");
    return;
  }
  vyn_test::RawRedis raw(redis->admin_port());
  const uint64_t q = vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE;
  std::vector<double> us;
  std::mt19937 rng(7);
  for (auto _ : state) {
    // At a random point of the poller's cycle.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
    state.ResumeTiming();
    const uint64_t next = latest.load() + 1;
    const auto t0 = std::chrono::steady_clock::now();
    latest = next;
    const std::string key = edge.proof_store->history_item_key(q, next);
    while (raw.command({"EXISTS", key}).integer == 0) {
      if (std::chrono::steady_clock::now() - t0 > 10s) {
        state.SkipWithError("record never arrived");
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    apply(next);
    state.ResumeTiming();
  }
  report_latencies(state, us);
  coordinator.stop();
}
BENCHMARK(BM_CheckpointReachesRealmHistory)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

}  // namespace edge_bench
