#pragma once
// The realm edge: a realm's JSON-RPC face (state queries, end caps, reward proofs, the
// workers' job methods) and its two background tasks towards the coordinator edge. The
// context and the handler are built once at start-up and shared read-only by every
// request and task.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/config/options.hpp"
#include "vyn_node/realm/edge/contract_heights.hpp"
#include "vyn_node/realm/edge/error.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::realm::edge {

namespace rpc = vyn_rollup_utils::rpc;
using processor::RealmConfig;
using vyn_crypto::common::GenericCircuitVerifier;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::task_queue::VProvingTaskStoreImpl;
using vyn_store::store::VYNStore;

// Proof checks are long CPU work; they run here, never on the server's I/O threads.
class VerifyPool {
 public:
  explicit VerifyPool(size_t threads);
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::thread_pool pool_;
};

struct RealmEdgeContext {
  // Read as a key-value store only: the node opens a VYNStore, in-process runs share theirs.
  std::shared_ptr<const kvv::KVVBinaryStore> store;
  // The drain queue and the proof store are one object.
  std::shared_ptr<const ProofStoreRedisAsync> drain_queue;
  std::shared_ptr<const ProofStoreRedisAsync> proof_store;
  std::shared_ptr<const GenericCircuitVerifier> verifier;
  RealmConfig realm_config;
  std::shared_ptr<VerifyPool> verify_pool;
  // The deployed state tree heights an end cap's state paths must have.
  std::shared_ptr<const ContractHeights> contract_heights;

  // Without `contract_heights` the heights are read from `store`: for runs in one process
  // whose realm shares the coordinator's store (a realm's own store holds no contracts).
  static std::shared_ptr<const RealmEdgeContext> create(std::shared_ptr<const kvv::KVVBinaryStore> store,
                                                        std::shared_ptr<const ProofStoreRedisAsync> drain_queue,
                                                        std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                        std::shared_ptr<const GenericCircuitVerifier> verifier,
                                                        RealmConfig realm_config,
                                                        std::shared_ptr<VerifyPool> verify_pool = {},
                                                        std::shared_ptr<const ContractHeights> contract_heights = {});

  // The checkpoint id of the newest L2 block state ("not found" when there is none).
  boost::asio::awaitable<NodeResult<uint64_t>> get_checkpoint_id_async() const;

  // Checks an end cap against the realm's state and the circuit library, then stores the
  // proof and queues the contract-state update and the end cap in one Redis step.
  boost::asio::awaitable<NodeResult<void>> handle_recv_end_cap_from_user(SubmitUserEndCapNonProofInput input,
                                                                         varnak2::ProofWithPublicInputs proof) const;

  // A worker's proof: verified and checked against the job's stored input, on the
  // verify pool.
  boost::asio::awaitable<NodeResult<void>> check_job_proof(const varnak2::ProofWithPublicInputs& proof,
                                                           const VProvingJobDataID& job_id) const;
  // Verifies a proof of a circuit type on the verify pool.
  boost::asio::awaitable<NodeResult<void>> verify_proof_of_type(vyn_core::ProvingJobCircuitType type,
                                                                const varnak2::ProofWithPublicInputs& proof) const;
};

// One reward-proof call: its most job ids, and the time all its coordinator calls share.
struct RewardProofLimits {
  size_t max_jobs = 64;
  std::chrono::milliseconds timeout{60'000};
};
// What a reward-proof call costs in units of work (a plain store read is one): each job's
// walk up the realm's tree and one coordinator call for the rest of its path.
inline constexpr size_t REWARD_PROOF_CALL_COST = 5;
inline constexpr size_t REWARD_PROOF_JOB_COST = 16;
// How long a proof's submission waits for the coordinator to name its sender's user.
inline constexpr std::chrono::milliseconds USER_LOOKUP_TIMEOUT{5'000};

class RealmEdgeHandler final : public JobSchedulerRpcServer,
                               public std::enable_shared_from_this<RealmEdgeHandler> {
 public:
  static NodeResult<std::shared_ptr<RealmEdgeHandler>> create(std::shared_ptr<const RealmEdgeContext> context,
                                                              std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                              std::shared_ptr<VProvingTaskStoreImpl> task_store,
                                                              WhiteListCache whitelist,
                                                              std::shared_ptr<const watcher_service::WatcherClient> watcher,
                                                              const std::string& coordinator_addr,
                                                              RewardProofLimits reward_limits = {},
                                                              std::chrono::milliseconds user_lookup_timeout = USER_LOOKUP_TIMEOUT);

  const RealmEdgeContext& context() const { return *context_; }
  const std::shared_ptr<const RealmEdgeContext>& context_handle() const { return context_; }
  const ProofStoreRedisAsync& proof_store() const { return *proof_store_; }
  VProvingTaskStoreImpl& task_store() const { return *task_store_; }
  const rpc::RpcClient& coordinator_client() const { return *coordinator_client_; }
  const RewardProofLimits& reward_limits() const { return reward_limits_; }

  // ---- job scheduler ----
  boost::asio::awaitable<RpcResult<std::optional<VJob>>> get_pending_job(SignedRequest signed_request) override;
  boost::asio::awaitable<RpcResult<ByteString>> get_proof_by_id(VProvingJobDataID job_id) override;
  boost::asio::awaitable<RpcResult<ByteString>> get_bytes_by_id(VProvingJobDataID job_id) override;
  boost::asio::awaitable<RpcResult<void>> set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                          SignedRequest signed_request) override;
  boost::asio::awaitable<bool> trusted_worker(const SignedRequest& signed_request) const override;
  boost::asio::awaitable<NodeResult<void>> acknowledge_job_completion(const VJob& job, const std::string& worker) const;
  void log_suspicious_activity(std::string_view reason, const VJob& job) const;
  // The identity a worker's proof pays: the worker, or the proof's reward leaf.
  boost::asio::awaitable<std::string> proof_credit(const Proof& proof, const std::string& worker) const;

  // ---- end caps, graphs, reward proofs ----
  boost::asio::awaitable<rpc::MethodResult> submit_user_end_cap(SubmitUserEndCapNonProofInput input,
                                                                varnak2::ProofWithPublicInputs proof) const;
  boost::asio::awaitable<rpc::MethodResult> get_graphviz(uint64_t checkpoint_id) const;
  boost::asio::awaitable<rpc::MethodResult> generate_batch_variable_height_reward_proofs(
      uint64_t checkpoint_id, std::vector<VProvingJobDataID> job_ids) const;

 private:
  RealmEdgeHandler() = default;
  std::optional<WhiteListCache> whitelist_;
  std::optional<rpc::RpcClient> coordinator_client_;
  std::shared_ptr<const RealmEdgeContext> context_;
  std::shared_ptr<const ProofStoreRedisAsync> proof_store_;
  std::shared_ptr<VProvingTaskStoreImpl> task_store_;
  std::shared_ptr<const watcher_service::WatcherClient> watcher_;
  RewardProofLimits reward_limits_;
  std::chrono::milliseconds user_lookup_timeout_ = USER_LOOKUP_TIMEOUT;

  // A key's user id as the coordinator has it.
  boost::asio::awaitable<std::optional<uint64_t>> user_id_of(vyn_core::VHashOut key) const;
};

// The 46 methods: the 42 of the realm edge, then the four job-scheduler methods merged in.
NodeResult<rpc::MethodTable> build_method_table(std::shared_ptr<RealmEdgeHandler> handler);

// ---- the role ----

// The Redis pool (10 connections when no size is set) and the proof store on it.
boost::asio::awaitable<NodeResult<std::shared_ptr<const ProofStoreRedisAsync>>> creat_redis_store(
    config::RealmEdgeConfig config);

// What a caller (the dispatcher, tests) can set beyond the options.
struct RealmEdgeRunSettings {
  // The verifier; the built-in one when absent.
  std::function<GenericCircuitVerifier()> make_verifier;
  // Told the bound address once the server serves.
  std::function<void(const boost::asio::ip::tcp::endpoint&)> on_serving;
  size_t verify_threads = 0;  // 0: half the hardware threads, at least 2
  // Set: the server stops taking connections and its requests in flight get up to 5 s
  // before the role ends. Unset: it serves until the process ends.
  std::shared_ptr<std::atomic<bool>> stop;
};

// Runs the role until the server stops; the first failing start-up step's error.
boost::asio::awaitable<NodeResult<void>> run_realm_edge(config::RealmEdgeConfig config,
                                                        RealmEdgeRunSettings settings = {});

}  // namespace vyn_node::realm::edge
