#pragma once
// The coordinator edge: the coordinator's JSON-RPC face for users (registration,
// deployment, state queries), realm edges (aggregate submission with a bearer token)
// and workers (the job-scheduler methods). It only reads the coordinator's state;
// everything it accepts goes to the processor through Redis.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/config/options.hpp"
#include "vyn_node/coordinator/edge/deploy_queue.hpp"
#include "vyn_node/coordinator/edge/jwt.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::coordinator::edge {

namespace rpc = vyn_rollup_utils::rpc;
using processor::CoordinatorConfig;
using vyn_crypto::common::GenericCircuitVerifier;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::task_queue::VProvingTaskStoreImpl;
using vyn_store::store::VYNStore;

inline constexpr const char* DEFAULT_LISTEN_ADDR = "0.0.0.0:8545";

// What one client may make the edge do or keep. The queues are the ones any caller adds
// to unauthenticated; past their bound a call is answered "busy" and queues nothing.
struct EdgeLimits {
  size_t max_reward_proof_jobs = 64;
  std::chrono::milliseconds reward_proof_timeout{10'000};
  size_t max_queued_registrations = 4096;
  size_t max_queued_deployments = DEFAULT_MAX_QUEUED_DEPLOYMENTS;
  // The same queues' bytes in Redis (the items' queued forms).
  size_t max_queued_registration_bytes = 1u << 20;
  size_t max_queued_deployment_bytes = DEFAULT_MAX_QUEUED_DEPLOYMENT_BYTES;
  // One body's calls together; the reply bound is also the reward proofs' own.
  rpc::DispatchLimits dispatch{rpc::DEFAULT_BATCH_LIMIT, rpc::NODE_REPLY_LIMIT, rpc::DEFAULT_WORK_LIMIT,
                               std::chrono::milliseconds(10'000)};
};
// Built from the role's options.
EdgeLimits edge_limits(const config::CoordinatorEdgeArgs& args);

// The coordinator side of the handler: state, queue, verifier and constants.
struct CoordinatorEdgeContext {
  std::shared_ptr<const VYNStore> store_reader;
  std::shared_ptr<const ProofStoreRedisAsync> drain_queue;
  std::shared_ptr<const ProofStoreRedisAsync> proof_store;
  std::shared_ptr<const GenericCircuitVerifier> verifier_data;
  CoordinatorConfig coordinator_config;
  uint64_t start_checkpoint_id = 0;
  // Proof checks are long CPU work: here, never on the server's I/O threads.
  std::shared_ptr<boost::asio::thread_pool> verify_pool;

  // start_checkpoint_id is left for the caller, which reads the newest block state: the
  // edge starts only on an initialised store.
  static CoordinatorEdgeContext make(std::shared_ptr<const VYNStore> store, std::shared_ptr<const ProofStoreRedisAsync> queue,
                                     std::shared_ptr<const GenericCircuitVerifier> verifier, CoordinatorConfig config,
                                     size_t verify_threads = 0);

  boost::asio::awaitable<NodeResult<uint64_t>> get_latest_checkpoint_id() const;
};


class CoordinatorEdgeHandler final : public JobSchedulerRpcServer {
 public:
  std::shared_ptr<const ProofStoreRedisAsync> queue;
  std::shared_ptr<const ProofStoreRedisAsync> proof_store;
  CoordinatorEdgeContext context;
  std::shared_ptr<const VYNStore> store;
  std::shared_ptr<VProvingTaskStoreImpl> task_store;
  std::optional<WhiteListCache> whitelist;
  std::shared_ptr<const watcher_service::WatcherClient> watcher_client;
  // The JWT_SECRET text: realm edges sign with its bytes.
  std::string jwt_secret_text;
  vyn_rollup_utils::jwt::UnixClock clock = vyn_rollup_utils::jwt::system_unix_seconds;
  EdgeLimits limits;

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

  // ---- actions ----
  // A full queue answers -32000 "busy"; every other failure is the edge's code 1.
  boost::asio::awaitable<RpcResult<void>> register_user(vyn_core::ZKPublicKeyInfo public_key) const;
  boost::asio::awaitable<NodeResult<uint64_t>> get_user_id(vyn_core::VHashOut public_key) const;
  boost::asio::awaitable<RpcResult<void>> deploy_contract(vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd) const;
  boost::asio::awaitable<NodeResult<void>> build_block() const;
  // A failed report of a queued aggregate's event is -32603, which the realm tries again.
  boost::asio::awaitable<RpcResult<void>> submit_guta(vyn_core::SubmitGUTARealmResultAPINoProofInput input, Proof proof,
                                                       uint64_t realm_id,
                                                       std::optional<jwt::JwtAuthMetadata> auth) const;
  // A realm says it is building its block for `checkpoint_id`, its store having completed
  // `completed_jobs` jobs: the processor waits for its aggregate while such notices come.
  // False for a checkpoint that is not the next one (nothing is kept).
  boost::asio::awaitable<RpcResult<bool>> realm_building(uint64_t realm_id, uint64_t checkpoint_id, uint64_t completed_jobs,
                                                         std::optional<jwt::JwtAuthMetadata> auth) const;

 private:
  // The key's mark and its queued item in one Redis step, within the queue's bound.
  boost::asio::awaitable<NodeResult<QueuePush>> queue_registration_once(const vyn_core::VHashOut& public_key,
                                                                        const vyn_core::ZKPublicKeyInfo& info) const;
  // A realm's aggregate queued by an earlier call whose submission event was not sent: the
  // event kept for it is sent now (true). False when none is kept for this proof.
  boost::asio::awaitable<RpcResult<bool>> report_kept_guta_event(uint64_t checkpoint_id, uint64_t realm_id,
                                                                   const Proof& proof) const;
  // Sends a realm aggregate's submission event, then drops the copy kept for a retry.
  boost::asio::awaitable<RpcResult<void>> report_guta_event(const std::string& kept_key,
                                                             const watcher_service::WatcherMessage& event,
                                                             uint64_t checkpoint_id, uint64_t realm_id) const;
};

// The 73 methods: the 69 of the coordinator edge, then the four job-scheduler ones.
// `auth` is what the token layer took out of the request being served.
NodeResult<rpc::MethodTable> build_method_table(std::shared_ptr<CoordinatorEdgeHandler> handler,
                                                std::optional<jwt::JwtAuthMetadata> auth = std::nullopt);

// Numeric socket addresses only: "0.0.0.0:8545", "[::]:8545".
NodeResult<boost::asio::ip::tcp::endpoint> parse_listen_addr(const std::string& text);

struct EdgeRunSettings {
  std::function<GenericCircuitVerifier()> make_verifier;  // the built-in one when empty
  std::function<void(const boost::asio::ip::tcp::endpoint&)> on_serving;
  // Set: the server stops taking connections and its requests in flight get up to 5 s
  // before the role ends. Unset: it serves until the process ends.
  std::shared_ptr<std::atomic<bool>> stop;
  // JWT_SECRET from the environment when empty.
  std::optional<std::string> jwt_secret;
  size_t verify_threads = 0;
};

boost::asio::awaitable<NodeResult<void>> run_edge(config::CoordinatorEdgeArgs args, EdgeRunSettings settings = {});

}  // namespace vyn_node::coordinator::edge
