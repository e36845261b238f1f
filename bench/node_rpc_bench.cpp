// The node's JSON-RPC path on loopback: byte reads through the job-scheduler methods,
// signing and checking worker requests, and saving the job tracker.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vyn_core/network.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_node/worker/job_tracker.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace vyn_node;
namespace rpc = vyn_rollup_utils::rpc;

const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

struct Edge {
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  std::unique_ptr<rpc::BackgroundServer> server;
  VProvingJobDataID id;
  Edge() {
    id.goal_id = 1;
    edge->put_bytes(id, ByteString(1024, 0xAB));
    server = std::move(*rpc::BackgroundServer::start({}, into_rpc(edge), 4));
  }
};

Edge& edge() {
  static Edge* e = new Edge();
  return *e;
}

void BM_GetBytesById1KiB(benchmark::State& state) {
  auto& e = edge();
  auto client = rpc::RpcClient::create(e.server->url(), rpc::node_client_config()).value();
  nlohmann::json params = nlohmann::json::array({nlohmann::json(e.id)});
  for (auto _ : state) {
    auto r = client.call("vyn_get_bytes_by_id", params);
    if (!r || r->size() != 1024) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetBytesById1KiB)->Threads(1)->Threads(32)->UseRealTime();

// The same path with a reply of a few bytes: what the transport and dispatch cost alone.
void BM_SmallErrorReply(benchmark::State& state) {
  auto& e = edge();
  auto client = rpc::RpcClient::create(e.server->url(), rpc::node_client_config()).value();
  const nlohmann::json params = nlohmann::json::array();
  for (auto _ : state) {
    auto r = client.call("vyn_get_bytes_by_id", params);
    if (r || r.error().kind != rpc::ClientErrorKind::Rpc) state.SkipWithError("expected an error reply");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallErrorReply)->Threads(1)->Threads(32)->UseRealTime();

SecretKeySigner& signer() {
  static SecretKeySigner s = SecretKeySigner::create(Bytes32{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                            7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7})
                                 .value();
  return s;
}

void BM_SignHashable(benchmark::State& state) {
  const auto payload = claim_payload();
  for (auto _ : state) {
    auto r = SignedRequest::sign_hashable(signer(), payload, system_now_seconds(), vyn_core::VYN_NETWORK_ID);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SignHashable);

void BM_VerifyRequest(benchmark::State& state) {
  const auto payload = claim_payload();
  auto req = SignedRequest::sign_hashable(signer(), payload, system_now_seconds(), vyn_core::VYN_NETWORK_ID).value();
  req.worker_public_key = worker_public_key_hash(FINGERPRINT, signer().public_key()).to_string();
  const RequestCheck chk{std::chrono::seconds(30), vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  for (auto _ : state) {
    auto ok = check_request(req, payload, chk, req.timestamp);
    if (!ok) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifyRequest);

void BM_TrackerSave10k(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("vyn_tracker_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  worker::WorkerJobTracker t;
  for (uint32_t i = 0; i < 10'000; ++i) {
    VProvingJobDataID id;
    id.goal_id = i / 100;
    id.task_index = i;
    id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
    id.data_type = vyn_core::ProvingJobDataType::OutputProof;
    t.add_completed_job(id, worker::JobLocation::realm(i % 4));
  }
  const std::string pk(64, 'a');
  for (auto _ : state) {
    if (!t.save_to_file(pk, dir)) state.SkipWithError("save failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TrackerSave10k)->Unit(benchmark::kMillisecond);

}  // namespace
