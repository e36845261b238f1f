// The developer tool's in-process pieces over a real redis-server on loopback: an
// in-process worker's cost per job without proving (pop, proof write, counter, release),
// and the in-process coordinator edge taking a realm aggregate (checks, a small proof's
// verification, proof write, queue push).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kvv/memory_store.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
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
  DevEnv env;
  // A small circuit in the place of an aggregation circuit.
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  varnak2::Target x = b.new_virtual_target();
  b.append_public_input(x);
  b.append_public_input(b.arithmetic(F::ONE, F::ONE, x, x, b.constant(F{9})));
  const auto data = b.build();
  using namespace vyn_crypto::common;
  auto ser = assemble_circuit_library({{ProvingJobCircuitType::GUTATwoGUTA, data.verifier_data}}).value();
  SerializedGenericCircuitCommonDataLibraryInfo info{{common_data_hash(data.common_data)}, {{ProvingJobCircuitType::GUTATwoGUTA}}};
  auto common = GenericCircuitCommonDataLibrary::from_serialized(info, {data.common_data}).value();
  auto verifier = std::make_shared<const GenericCircuitVerifier>(SimpleCircuitLibrary::from_serialized(ser), std::move(common));
  varnak2::PartialWitness pw;
  (void)pw.set_target(data.prover_data.public_inputs[0], F{3});
  const auto proof = varnak2::prove(data, std::move(pw)).value();

  auto coordinator = std::make_shared<kvv::KVVMemoryStore>();
  vyn_core::VYNL2BlockState latest{};
  (void)env.runner.run(vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::set_l2_block_state_imm(*coordinator, latest));
  // The edge stores and queues through the node's proof store, in one step.
  using Edge = vyn_node::coordinator::edge::in_process::CoordinatorEdgeContext<kvv::KVVMemoryStore, ProofStoreRedisAsync,
                                                                               ProofStoreRedisAsync>;
  auto pool = env.runner.run(vyn_store::queue::new_redis_async_pool(env.server->url(), 4)).value();
  const auto queue = std::make_shared<ProofStoreRedisAsync>("bench", std::move(pool));
  auto edge = env.runner.run(Edge::create(coordinator, queue, queue, verifier, {})).value();
  uint64_t cp = 1;
  for (auto _ : state) {
    vyn_core::SubmitGUTARealmResultAPINoProofInput in;
    in.realm_id = 1;
    in.checkpoint_id = cp++;
    in.top_line_proof.old_root = in.top_line_proof.old_value = vyn_core::VHashOut::from_elements(1, 2, 3, 4);
    in.top_line_proof.new_root = in.top_line_proof.new_value = vyn_core::VHashOut::from_elements(5, 6, 7, 8);
    in.top_line_proof.index = 1;
    auto r = env.runner.run(edge.handle_recv_guta_from_realm(in, ProvingJobCircuitType::GUTATwoGUTA, proof));
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_InProcessEdgeRealmResult)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace dev_node_bench
