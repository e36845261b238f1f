// The node's JSON-RPC path on loopback: byte and proof reads through the job-scheduler
// methods, a job's round trip without proving, signing and checking worker requests, and
// saving the job tracker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_node/worker/job_client.hpp"
#include "vyn_node/worker/job_tracker.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace node_rpc_bench {

namespace {

using namespace vyn_node;
namespace rpc = vyn_rollup_utils::rpc;

// The same value goes into the edge, into the worker key hashes built on the client side and into
// the RequestCheck below. They have to agree, since the key hash is derived from the fingerprint.
const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

// One in-memory edge behind a loopback server. The benchmarks keep the edge pointer too, so they
// can queue jobs and store proofs directly while the server answers for the same object.
struct Edge {
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  std::unique_ptr<rpc::BackgroundServer> server;
  VProvingJobDataID id;
  Edge() {
    id.goal_id = 1;
    // Stored before the server starts, so the first call already finds its 1024 bytes.
    edge->put_bytes(id, ByteString(1024, 0xAB));
    server = std::move(*rpc::BackgroundServer::start({}, into_rpc(edge), 4));
  }
};

// Built on first use, which the language makes safe when 32 benchmark threads arrive together. It
// is never deleted, so no server shutdown runs during static destruction. What one benchmark
// stores stays for the next, hence the separate goal ids 1, 13 and 14.
Edge& edge() {
  static Edge* e = new Edge();
  return *e;
}

// Each call's latency, for the thread's p50 and p99 (with many threads: their average).
struct Latencies {
  std::vector<double> us;
  // Room for 2^20 samples up front, so that below that count no push_back stops to reallocate
  // inside the benchmark loop.
  Latencies() { us.reserve(1 << 20); }
  template <class F>
  void time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // The end time is read while the argument is evaluated, before the push, so storing a sample
    // is not part of its own latency.
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // Call after the loop: it sorts the samples in place. With no samples it adds no counters, and
  // the index arithmetic below relies on that.
  void report(benchmark::State& state) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    // Truncated rank: with 150 samples p50 is index 75 and p99 is index 148 (148.5 cut down). The
    // min keeps the index inside the vector even for q = 1.
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
  }
};

void BM_GetBytesById1KiB(benchmark::State& state) {
  auto& e = edge();
  // Runs once per benchmark thread, so 32 threads mean 32 clients, created outside the timed loop.
  auto client = rpc::RpcClient::create(e.server->url(), rpc::node_client_config()).value();
  nlohmann::json params = nlohmann::json::array({nlohmann::json(e.id)});
  Latencies lat;
  for (auto _ : state) {
    lat.time([&] {
      auto r = client.call("vyn_get_bytes_by_id", params);
      if (!r || r->size() != 1024) state.SkipWithError("call failed");
    });
  }
  state.SetItemsProcessed(state.iterations());
  lat.report(state);
}
// Wall time, because the calling thread spends much of a call waiting for the server, which its
// own CPU time would not show.
BENCHMARK(BM_GetBytesById1KiB)->Threads(1)->Threads(32)->UseRealTime();

// The same path with a reply of a few bytes: what the transport and dispatch cost alone.
void BM_SmallErrorReply(benchmark::State& state) {
  auto& e = edge();
  auto client = rpc::RpcClient::create(e.server->url(), rpc::node_client_config()).value();
  // An empty array carries no id, so the method answers with an error instead of bytes.
  const nlohmann::json params = nlohmann::json::array();
  for (auto _ : state) {
    auto r = client.call("vyn_get_bytes_by_id", params);
    // A transport failure is an error too, but of another kind; it must not pass for the reply
    // being measured.
    if (r || r.error().kind != rpc::ClientErrorKind::Rpc) state.SkipWithError("expected an error reply");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallErrorReply)->Threads(1)->Threads(32)->UseRealTime();

// A proof of a 2^13-row circuit (a Poseidon chain).
const Proof& proof_2_to_13() {
  // Proven once, on the first call, and shared by the benchmarks that need it. They call this
  // before their loops, so proving stays out of the timings.
  static const Proof proof = [] {
    using F = field::GoldilocksField;
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    const varnak2::Target x = b.new_virtual_target();
    varnak2::HashOutTarget h = varnak2::hash_n_to_hash_no_pad(b, std::vector<varnak2::Target>{x});
    // 8192 - 64 = 8128 hashes on top of the one above, 8129 in all, which stays under 2^13. Each
    // takes the previous output, so they form one chain.
    for (size_t i = 0; i < (size_t{1} << 13) - 64; ++i) h = varnak2::hash_n_to_hash_no_pad(b, h.elements);
    for (const varnak2::Target& t : h.elements) b.append_public_input(t);
    const auto data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
    varnak2::PartialWitness w;
    (void)w.set_target(x, F::from_canonical_u64(3));
    return varnak2::prove(data, w).value();
  }();
  return proof;
}

// That proof, as a worker reads a child's proof.
void BM_GetProofById2To13(benchmark::State& state) {
  const Proof& proof = proof_2_to_13();
  auto& e = edge();
  VProvingJobDataID id = e.id;
  // An id of its own, apart from the 1 KiB input under goal 1. The library may run this function
  // again to settle the iteration count; the same proof is then stored under the same id.
  id.goal_id = 13;
  e.edge->put_proof(id, proof);
  auto client = rpc::RpcClient::create(e.server->url(), rpc::node_client_config()).value();
  const nlohmann::json params = nlohmann::json::array({nlohmann::json(id)});
  Latencies lat;
  for (auto _ : state) {
    lat.time([&] {
      auto r = client.call("vyn_get_proof_by_id", params);
      if (!r) state.SkipWithError("call failed");
    });
  }
  // Size of the binary encoding, not of the JSON reply; text_bytes in the next benchmark gives the
  // JSON length.
  state.counters["proof_bytes"] = static_cast<double>(proof.to_bytes().size());
  lat.report(state);
}
BENCHMARK(BM_GetProofById2To13)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading that proof's JSON text as the RPC layer reads a body or a reply (1), and with
// the general parser alone (0).
void BM_ParseProofJson(benchmark::State& state) {
  const std::string text = nlohmann::json(proof_2_to_13()).dump();
  for (auto _ : state) {
    auto j = state.range(0) ? rpc::parse_json(text) : rpc::detail::parse_json_general(text);
    if (!j) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseProofJson)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

SecretKeySigner& signer() {
  static SecretKeySigner s = SecretKeySigner::create(Bytes32{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                            7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7})
                                 .value();
  return s;
}

void BM_SignHashable(benchmark::State& state) {
  const auto payload = claim_payload();
  for (auto _ : state) {
    // The clock is read in each iteration, so the figure covers making the timestamp as well as
    // signing.
    auto r = SignedRequest::sign_hashable(signer(), payload, system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                          {GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SignHashable);

void BM_VerifyRequest(benchmark::State& state) {
  const auto payload = claim_payload();
  const RequestScope scope{GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt};
  auto req = SignedRequest::sign_hashable(signer(), payload, system_now_seconds(), vyn_core::VYN_NETWORK_ID, scope).value();
  // The key hash uses the fingerprint that chk carries.
  req.worker_public_key = worker_public_key_hash(FINGERPRINT, signer().public_key()).to_string();
  const RequestCheck chk{std::chrono::seconds(30), vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  for (auto _ : state) {
    // The request's own timestamp is passed as the current time, so the 30-second window cannot
    // run out however long the loop lasts.
    auto ok = check_request(req, payload, scope, chk, req.timestamp);
    if (!ok) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifyRequest);

// A worker's job without proving: claim, read its 1 KiB input, return no proof, each
// request signed and checked.
void BM_JobRoundTripWithoutProof(benchmark::State& state) {
  auto* e = &edge();
  const std::string pk = worker_public_key_hash(FINGERPRINT, signer().public_key()).to_string();
  auto client = worker::JobClient::create(e->server->url(), vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE)).value();
  VJob job;
  job.job_id = e->id;
  job.job_id.topic = vyn_core::VJobTopic::AggregateJobs;
  boost::asio::io_context io;
  // The coroutine reaches its captures through this lambda object, so it must stay a named local
  // that outlives io.run().
  const auto round = [&]() -> boost::asio::awaitable<NodeResult<void>> {
    auto claimed = co_await client.get_next_job(signer(), pk);
    if (!claimed) co_return std::unexpected(claimed.error());
    auto bytes = co_await client.get_bytes_by_id(e->id);
    if (!bytes || bytes->size() != 1024) co_return std::unexpected(NodeError("no input"));
    const std::optional<Proof> none;
    auto sent = co_await client.submit_job_proof(*claimed, none, signer(), pk);
    co_return sent;
  };
  Latencies lat;
  for (auto _ : state) {
    // One job per round, as the round claims one. The push is outside the percentiles but inside
    // the library's time per iteration.
    e->edge->push_job(job);
    lat.time([&] {
      auto fut = boost::asio::co_spawn(io, round(), boost::asio::use_future);
      // A finished run() leaves the context stopped. Without the restart the second run() would
      // return at once and fut.get() would wait forever.
      io.restart();
      io.run();
      if (!fut.get()) state.SkipWithError("round trip failed");
    });
  }
  lat.report(state);
}
BENCHMARK(BM_JobRoundTripWithoutProof)->Unit(benchmark::kMillisecond)->UseRealTime();

// A proven job's submission alone (the 2^13-row proof, signed over its encoding), as a
// worker returns it: the transport, the signature and the edge's own check of it.
void BM_SubmitProof2To13(benchmark::State& state) {
  auto* e = &edge();
  const std::optional<Proof> proof(proof_2_to_13());
  const std::string pk = worker_public_key_hash(FINGERPRINT, signer().public_key()).to_string();
  auto client = worker::JobClient::create(e->server->url(), vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE)).value();
  VJob job;
  job.job_id = e->id;
  job.job_id.goal_id = 14;
  boost::asio::io_context io;
  // make is held by value until fut.get() returns, which keeps the lambda's captures alive for the
  // whole coroutine.
  const auto run = [&](auto make) {
    auto fut = boost::asio::co_spawn(io, make(), boost::asio::use_future);
    io.restart();
    io.run();
    return fut.get();
  };
  Latencies lat;
  for (auto _ : state) {
    e->edge->push_job(job);
    // Claiming is needed before a submission but is left out of the percentiles; the iteration
    // time still includes it.
    auto claimed = run([&] { return client.get_next_job(signer(), pk); });
    if (!claimed) {
      state.SkipWithError("claim failed");
      break;
    }
    lat.time([&] {
      if (!run([&] { return client.submit_job_proof(*claimed, proof, signer(), pk); }))
        state.SkipWithError("submission failed");
    });
  }
  lat.report(state);
}
BENCHMARK(BM_SubmitProof2To13)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackerSave10k(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("vyn_tracker_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  worker::WorkerJobTracker t;
  // 10,000 distinct ids: 100 goals of 100 tasks, 2,500 per realm. For i = 257 that is goal 2, task
  // 257, realm 1.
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

}  // namespace node_rpc_bench
