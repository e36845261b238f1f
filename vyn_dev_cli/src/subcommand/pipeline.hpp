#pragma once
// The in-process pipeline: a coordinator, a realm and their workers inside one process
// over a local Redis and one shared state store, driven step by step. The six pipeline
// commands are sequences of the steps of `PipelineRun`.
//
// Jobs, proofs and queue items travel through Redis as between the separate roles: the
// roles' own stores keep inputs, proofs and drain queues; the developer tool's store keeps
// the workers' job list and the job groups' counters (`PipelineStore`).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvv/traits.hpp"
#include "test_helpers/contract.hpp"
#include "test_helpers/lap_timer.hpp"
#include "test_helpers/ups.hpp"
#include "varnak2/iop/random.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/realm/processor/in_process.hpp"
#include "vyn_node/worker/simple_async.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/rilo_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_dev_cli::pipeline {

using vyn_core::VProvingJobDataID;
using vyn_node::NodeError;
using vyn_node::NodeResult;
template <class T>
using Async = boost::asio::awaitable<NodeResult<T>>;

// The progress timer's label, the same in every run.
inline constexpr std::string_view PROGRESS_LABEL = "pipeline";
inline constexpr std::string_view DEFAULT_REDIS_URL = "redis://127.0.0.1:6379";
inline constexpr size_t PROOF_POOL_SIZE = 8;
inline constexpr size_t TASK_STORE_POOL_SIZE = 10;
inline constexpr std::string_view COORDINATOR_BIZ_KEY = "wq1";
inline constexpr std::string_view REALM_BIZ_KEY = "rwq1";
inline constexpr uint32_t REALM_ID = 0;
inline constexpr uint64_t SESSION_USER = 0;
// The token; contract 0 is the fee contract whose burn closes every call.
inline constexpr uint32_t SESSION_CONTRACT = 1;
inline constexpr uint64_t SESSION_NONCE = 1;
inline constexpr uint64_t SESSION_TREE_HEIGHT = 16;

// A role's proof store as the in-process workers see it: the node store for inputs,
// proofs and queues, the developer tool's store for the job list and group counters.
class PipelineStore : public vyn_store::queue::ProofStoreRedisAsync {
 public:
  PipelineStore(std::string biz_key, vyn_store::queue::RedisPool pool, vyn_store::queue::RiloPool rilo)
      : ProofStoreRedisAsync(biz_key, std::move(pool)), jobs_(std::move(biz_key), std::move(rilo)) {}

  vyn_core::Task<uint32_t> inc_counter_by_id(const VProvingJobDataID& id) const { return jobs_.inc_counter_by_id(id); }
  vyn_core::Task<void> enqueue_jobs_imm(std::span<const VProvingJobDataID> ids) const { return jobs_.enqueue_jobs_imm(ids); }
  vyn_core::Task<VProvingJobDataID> wait_for_next_job_imm() const { return jobs_.wait_for_next_job_imm(); }
  // One try at the job list: nothing when it is empty; a failed pop is the error.
  vyn_core::Task<std::optional<VProvingJobDataID>> try_next_job() const;

  const vyn_store::queue::ProofStoreRilo& jobs() const { return jobs_; }

 private:
  vyn_store::queue::ProofStoreRilo jobs_;
};

// The coordinator's task store as the in-process workers need it: the block's tasks and
// job graph are remembered as they are written, and the publication of the topology also
// puts the block's release plan (goals, next-jobs lists, first jobs) on the job list. The
// barrier tasks between the node's layers have nothing to prove: the jobs after them wait
// on the jobs before them.
class CoordinatorReleasingTaskStore final : public vyn_store::queue::task_queue::VProvingTaskStore {
 public:
  using TaskStore = vyn_store::queue::task_queue::VProvingTaskStore;
  template <class T>
  using TaskStoreTask = vyn_store::queue::task_queue::TaskStoreTask<T>;

  CoordinatorReleasingTaskStore(std::shared_ptr<const TaskStore> inner, std::shared_ptr<const PipelineStore> store)
      : inner_(std::move(inner)), store_(std::move(store)) {}

  TaskStoreTask<void> save_task_topology_with_layers(std::vector<vyn_core::VProvingTaskLayer> layers) const override {
    return inner_->save_task_topology_with_layers(std::move(layers));
  }
  TaskStoreTask<std::optional<vyn_store::queue::task_queue::VJob>> claim_job_from_current_layer(
      std::string_view worker_id) const override {
    return inner_->claim_job_from_current_layer(worker_id);
  }
  TaskStoreTask<vyn_store::queue::task_queue::VJobStatus> acknowledge_job_completion(
      const vyn_store::queue::task_queue::VJob& job, std::string_view worker_id) const override {
    return inner_->acknowledge_job_completion(job, worker_id);
  }
  TaskStoreTask<void> save_job_dependency_graph(uint64_t checkpoint_id) const override {
    return inner_->save_job_dependency_graph(checkpoint_id);
  }
  TaskStoreTask<void> clear_job_dependency_graph(uint64_t checkpoint_id) const override {
    return inner_->clear_job_dependency_graph(checkpoint_id);
  }
  TaskStoreTask<vyn_core::VProvingJobGraph> load_job_dependency_graph(uint64_t checkpoint_id) const override {
    return inner_->load_job_dependency_graph(checkpoint_id);
  }
  TaskStoreTask<void> set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                               vyn_core::JobGraph user_registrations_graph,
                                               vyn_core::JobGraph guta_graph) const override;
  TaskStoreTask<void> write_next_tasks(const vyn_core::VProvingTask& task,
                                       const vyn_core::VProvingTask& next_task) const override;
  TaskStoreTask<void> write_multidimensional_tasks(std::span<const vyn_core::VProvingTask> tasks,
                                                   const vyn_core::VProvingTask& next_task) const override;
  TaskStoreTask<void> clear_task_graph() const override;
  TaskStoreTask<void> finalize_and_save_topology() const override;
  TaskStoreTask<vyn_core::VProvingTaskGraph> get_task_graph() const override { return inner_->get_task_graph(); }

  // The jobs to release for what has been written since the last clear, barriers
  // resolved into the jobs they wait on.
  std::vector<vyn_store::queue::ReleaseJob> release_jobs() const;

 private:
  std::shared_ptr<const TaskStore> inner_;
  std::shared_ptr<const PipelineStore> store_;
  mutable std::mutex mu_;
  mutable vyn_core::VProvingJobGraph graph_;
  mutable std::vector<std::pair<std::vector<vyn_core::VProvingTask>, vyn_core::VProvingTask>> chains_;
  mutable std::vector<std::pair<vyn_core::VProvingTask, vyn_core::VProvingTask>> next_tasks_;
};

using StateStore = kvv::KVVBinaryStore;
using CoordinatorCircuits = vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager;
using CoordinatorEdge = vyn_node::coordinator::edge::in_process::CoordinatorEdgeContext<StateStore, PipelineStore, PipelineStore>;
using RealmTaskStore = vyn_node::realm::processor::ReleasingTaskStore<PipelineStore, PipelineStore>;
using RealmProcessor = vyn_node::realm::processor::RealmProcessorContext<vyn_store::store::JournalStore, PipelineStore,
                                                                         PipelineStore, PipelineStore, PipelineStore,
                                                                         RealmTaskStore>;
using vyn_data::guta::api::GUTARealmCheckpointResult;

enum class StoreKind { Lmdb, Memory };
enum class PoolKind { Named, InPlace };

struct RunOptions {
  std::string redis_url = std::string(DEFAULT_REDIS_URL);
  std::filesystem::path db_path = "db";
  StoreKind store = StoreKind::Memory;
  PoolKind pool = PoolKind::InPlace;
  // Worker loops per role, each on a thread of its own.
  size_t num_workers = 1;
  std::ostream* out = nullptr;  // progress and result lines; standard output when null
  std::shared_ptr<varnak2::RandomSource> random;  // key draws; the operating system's when null
};

// The objects a run builds, in the order it builds them; released in reverse order.
class PipelineRun {
 public:
  explicit PipelineRun(RunOptions options);
  ~PipelineRun();
  PipelineRun(const PipelineRun&) = delete;
  PipelineRun& operator=(const PipelineRun&) = delete;

  // S1 in its parts: pool, stores and task stores ("start" to "initialized store");
  // verifier; coordinator circuits; coordinator edge and processor (lap
  // "created coordinator nodes" when `lap_nodes`).
  Async<void> setup_stores();
  Async<void> setup_verifier();
  void setup_circuits();
  Async<void> setup_coordinator(bool lap_nodes = true);
  Async<void> s1_setup();
  // S2; `print_public_key` prints key 1's public key two ways before key 2 is registered.
  NodeResult<void> s2_demo_keys(bool print_public_key = false);
  // S3 without its S4: the contract built, deployed and the two users queued.
  Async<void> s3_first_requests(bool from_artifact);
  // S4: the coordinator's block step beside its worker loops, then the commit.
  Async<uint64_t> s4_coordinator_cycle();
  // S5.
  Async<void> s5_realm_setup();
  // S6.
  Async<void> s6_first_hand_down();
  // S7: the realm block beside its worker loops, its result to the coordinator (unless
  // the block changed nothing), S4, S8.
  // `built_lap` names a lap printed as soon as the block step has returned.
  // The aggregate is read under the output-proof form of the result's id in every cycle:
  // the id as stored names the top job's input.
  Async<void> s7_realm_cycle(bool print, std::optional<std::string_view> built_lap = {});
  // S8.
  Async<void> s8_hand_down();
  // S9; `choose_key` false skips reading leaf 0 and keeping a harness key (the group runs).
  Async<void> s9_session_setup(bool choose_key = true);
  // S10.
  Async<void> s10_session();

  // The realm block and its worker loops (S7 steps 1-2): the id the worker returned.
  Async<VProvingJobDataID> realm_block_step();
  // The realm's result under `id`, decoded.
  Async<GUTARealmCheckpointResult> read_realm_result(const VProvingJobDataID& id);
  // Applies the coordinator's latest checkpoint to the realm and commits the realm's
  // journal and queue reads up to it.
  Async<void> hand_down(uint64_t checkpoint_id);
  Async<void> hand_down_latest();
  // Reads the latest L2 block state of the shared store.
  Async<uint64_t> latest_checkpoint();

  test_helpers::LapTimer& timer() { return *timer_; }
  std::ostream& out() const { return *out_; }
  varnak2::RandomSource& random() const { return *random_; }

  // Parts of the context for the runs built on these steps.
  const std::shared_ptr<StateStore>& state() const { return state_; }
  const std::shared_ptr<const CoordinatorEdge>& coordinator_edge() const { return coordinator_edge_; }
  const std::shared_ptr<const vyn_node::realm::edge::RealmEdgeContext>& realm_edge() const { return realm_edge_; }
  const std::shared_ptr<vyn_node::coordinator::processor::CoordinatorProcessNode>& coordinator() const { return coordinator_; }
  const std::shared_ptr<RealmProcessor>& realm() const { return realm_; }
  const std::shared_ptr<PipelineStore>& coordinator_store() const { return coordinator_store_; }
  const std::shared_ptr<PipelineStore>& realm_store() const { return realm_store_; }
  const std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier>& verifier() const { return verifier_; }
  const std::optional<GUTARealmCheckpointResult>& latest_realm_result() const { return realm_result_; }
  const std::shared_ptr<const CoordinatorCircuits>& circuits() const { return circuits_; }
  size_t num_workers() const { return std::max<size_t>(options_.num_workers, 1); }

  // The session (S9) over a signature circuit other than the harness's.
  void use_signatures(const vyn_common_circuit::circuits::SimpleVYNZKSignatureManager* signatures) {
    external_signatures_ = signatures;
  }
  const test_helpers::contract::SimpleTestContract& contract() const { return *contract_; }
  // The contract and the code it was deployed with (the session backend proves its calls
  // with circuits built from that code).
  void set_contract(test_helpers::contract::SimpleTestContract contract, vyn_data::vdata::ContractCodeDefinition code);
  // Builds the fee contract and hands its deployment to `deploy` (the coordinator edge's
  // or the grouping's), before the token's.
  Async<void> deploy_fee_contract(const vyn_core::VHashOut& deployer);
  const vyn_prover::VCircuitManager& session_backend() const { return *session_backend_; }
  vyn_prover::local::wallet::UserProvingSessionManager take_session();
  void put_session(vyn_prover::local::wallet::UserProvingSessionManager session);

 private:
  Async<uint64_t> coordinator_block(uint64_t checkpoint_id);

  RunOptions options_;
  std::ostream* out_;
  std::shared_ptr<varnak2::RandomSource> random_;
  std::unique_ptr<test_helpers::LapTimer> timer_;
  std::optional<vyn_store::queue::RiloPool> rilo_pool_;
  std::optional<vyn_store::queue::RedisPool> node_pool_;
  std::shared_ptr<PipelineStore> coordinator_store_;
  std::shared_ptr<PipelineStore> realm_store_;
  std::shared_ptr<StateStore> state_;
  vyn_node::coordinator::processor::CoordinatorConfig coordinator_config_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> coordinator_tasks_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> realm_tasks_;
  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier_;
  std::shared_ptr<const vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager> circuits_;
  std::shared_ptr<vyn_store::store::JournalStore> coordinator_journal_;
  std::shared_ptr<const CoordinatorEdge> coordinator_edge_;
  std::shared_ptr<vyn_node::coordinator::processor::CoordinatorProcessNode> coordinator_;
  std::shared_ptr<const vyn_node::realm::edge::RealmEdgeContext> realm_edge_;
  std::shared_ptr<RealmProcessor> realm_;
  std::vector<vyn_crypto::signature::SimpleVYNPrivateKey> keys_;
  std::optional<vyn_common_circuit::circuits::SimpleVYNZKSignatureManager> signatures_;
  const vyn_common_circuit::circuits::SimpleVYNZKSignatureManager* external_signatures_ = nullptr;
  std::vector<vyn_core::ZKPublicKeyInfo> infos_;
  std::optional<test_helpers::contract::SimpleTestContract> contract_;
  std::optional<vyn_data::vdata::ContractCodeDefinition> contract_code_;
  std::optional<test_helpers::contract::SimpleTestContract> fee_contract_;
  std::optional<vyn_data::vdata::ContractCodeDefinition> fee_code_;
  std::optional<GUTARealmCheckpointResult> realm_result_;
  std::optional<varnak2::ProofWithPublicInputs> realm_proof_;
  std::optional<vyn_prover::VCircuitManager> session_backend_;
  std::optional<vyn_prover::local::wallet::UserProvingSessionManager> session_;
  std::optional<size_t> signing_key_;
  std::optional<varnak2::ProofWithPublicInputs> end_cap_;
};

// One cycle: the block step beside `num_workers` worker loops of the role, each on a thread
// of its own, over `store`'s job list. The cycle ends when all have ended; the block
// step's result and the last final job a loop proved. A failed loop fails the cycle.
template <vyn_node::worker::SimpleWorkerRole Role, class T>
Async<std::pair<T, std::optional<VProvingJobDataID>>> run_cycle(const PipelineStore& store, const CoordinatorCircuits& circuits,
                                                              const vyn_crypto::common::SimpleCircuitLibrary& library,
                                                              size_t num_workers, Async<T> block_step);

// The refusal of a Redis database that already holds pipeline keys: first-write-wins
// would keep an earlier run's inputs and counters.
inline std::string redis_not_empty_message(std::string_view url) {
  return "redis " + std::string(url) + " already holds pipeline data (wq1, rwq1, task_store): use an empty database";
}

// Runs `run` to its end on a runtime of its own; the run's error is returned.
NodeResult<void> run_blocking(std::function<Async<void>()> run);

}  // namespace vyn_dev_cli::pipeline
