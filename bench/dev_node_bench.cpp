// The developer tool's in-process pieces over a real redis-server on loopback: an
// in-process worker's cost per job without proving (pop, proof write, counter, release),
// and the in-process coordinator edge taking a realm aggregate (checks, a small proof's
// verification, proof write, queue push).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "kvv/memory_store.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/small_guta_circuit.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/worker/simple_async.hpp"
#include "vyn_store/queue/job_release.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/rilo_pool.hpp"
#include "vyn_store/queue/rilo_queue.hpp"

namespace dev_node_bench {

namespace {

using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::ProofStoreRilo;
using F = field::GoldilocksField;

struct NoProof {
  std::string message;
  const std::string& what() const { return message; }
};
// Returns a fixed proof at once: what is left is the worker's own cost.
struct ConstantProver {
  varnak2::ProofWithPublicInputs proof;
  template <class S>
  boost::asio::awaitable<std::expected<varnak2::ProofWithPublicInputs, NoProof>> worker_prove_mut_async(
      const S&, const int&, VProvingJobDataID) const {
    co_return proof;
  }
};

struct DevEnv {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{2};
  std::shared_ptr<ProofStoreRilo> store;
  DevEnv() {
    auto pool = runner.run(vyn_store::queue::new_rilo_pool(server->url(), 4));
    if (!pool) throw std::runtime_error(pool.error().message);
    store = std::make_shared<ProofStoreRilo>("bench", std::move(*pool));
  }
};

void BM_InProcessWorkerPerJob(benchmark::State& state) {
  DevEnv env;
  ConstantProver prover;
  prover.proof.public_inputs.assign(15, F{7});
  uint32_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A group of two: the second job releases one next job.
    const VProvingJobDataID a{vyn_core::VJobTopic::GenerateStandardProof, 1, ProvingJobCircuitType::GUTATwoEndCap, 0,
                              n, 0, vyn_core::ProvingJobDataType::InputWitness, 0};
    VProvingJobDataID b = a;
    b.task_index = 1;
    VProvingJobDataID next = a;
    next.circuit_type = ProvingJobCircuitType::GUTATwoGUTA;
    ++n;
    const vyn_store::queue::ReleaseJob jobs[] = {{a, {}}, {b, {}}, {next, {a, b}}};
    auto plan = vyn_store::queue::plan_job_release(jobs).value();
    if (!env.runner.run(vyn_store::queue::publish_job_release(*env.store, *env.store, plan))) state.SkipWithError("publish");
    state.ResumeTiming();
    for (int i = 0; i < 2; ++i) {
      auto r = env.runner.run(vyn_node::worker::SimpleAsyncRealmWorker::process_next_job(*env.store, *env.store, prover, 0, 0));
      if (!r) state.SkipWithError(r.error().message.c_str());
    }
    state.PauseTiming();
    (void)env.runner.run(env.store->wait_for_next_job_imm());  // the released job
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InProcessWorkerPerJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InProcessEdgeRealmResult(benchmark::State& state) {
  // Info records print every aggregate's roots: the path is measured, not the terminal.
  spdlog::set_level(spdlog::level::warn);
  DevEnv env;
  namespace coord = vyn_node::coordinator;
  using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
  // A small circuit in the place of an aggregation circuit, carrying the header's hash.
  static const vyn_edge_test::SmallGutaCircuit circuit;
  auto verifier = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(circuit.verifier());

  // The coordinator at checkpoint 0, published to the edges as its processor does.
  auto coordinator = std::make_shared<kvv::KVVMemoryStore>();
  vyn_core::VYNL2BlockState latest{};
  (void)env.runner.run(vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::set_l2_block_state_imm(*coordinator, latest));
  // The edge stores and queues through the node's proof store, in one step.
  using Edge = coord::edge::in_process::CoordinatorEdgeContext<kvv::KVVMemoryStore, ProofStoreRedisAsync, ProofStoreRedisAsync>;
  auto pool = env.runner.run(vyn_store::queue::new_redis_async_pool(env.server->url(), 4)).value();
  const auto queue = std::make_shared<ProofStoreRedisAsync>("bench", std::move(pool));
  if (!env.runner.run(queue->publish_committed(coord::edge::aggregate_base("bench", 0), 0, coord::edge::realm_aggregates_key("bench", 0)))) {
    state.SkipWithError("publish the checkpoint");
    return;
  }
  const coord::processor::CoordinatorConfig cfg;  // the edge's
  auto edge = env.runner.run(Edge::create(coordinator, queue, queue, verifier, cfg)).value();

  // Realm 1's result for checkpoint 1 with an empty top line that moves its root.
  vyn_core::SubmitGUTARealmResultAPINoProofInput in;
  in.realm_id = 1;
  in.checkpoint_id = 1;
  in.guta_stats = {F{1}, F{2}, F{3}, F{4}};
  in.top_line_proof.index = 1;
  in.top_line_proof.old_root = in.top_line_proof.old_value =
      env.runner.run(R::get_user_top_tree_cap_root(*coordinator, 0, cfg.user_top_tree_height, 1)).value();
  in.top_line_proof.new_root = in.top_line_proof.new_value = vyn_core::VHashOut::from_elements(5, 6, 7, 8);
  in.checkpoint_tree_root = env.runner.run(R::get_checkpoint_tree_root(*coordinator, 0)).value();
  in.circuit_type = ProvingJobCircuitType::GUTATwoGUTA;
  const vyn_core::GlobalUserTreeAggregatorHeader header{
      cfg.group_inclusion_root,
      in.checkpoint_tree_root,
      {in.top_line_proof.old_root, in.top_line_proof.new_root, F{in.realm_id}, F{cfg.user_top_tree_height}},
      in.guta_stats};
  const auto proof = circuit.prove(header.vfhash());
  // Each round the realm's first submission of the checkpoint: its once-only mark and the
  // queued item are cleared between rounds.
  const std::vector<std::string> clear = {"DEL", coord::edge::realm_aggregates_key("bench", 1),
                                          queue->drain_list_key(cfg.guta_channel_id)};
  for (auto _ : state) {
    state.PauseTiming();
    (void)vyn_test::RawRedis(env.server->admin_port(), env.server->password()).command(clear);
    state.ResumeTiming();
    auto r = env.runner.run(edge.handle_recv_guta_from_realm(in, ProvingJobCircuitType::GUTATwoGUTA, proof));
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_InProcessEdgeRealmResult)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace dev_node_bench
