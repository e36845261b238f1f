#pragma once
// The job-scheduler JSON-RPC methods through which workers claim jobs from an edge, read
// their inputs and return proofs: the server interface an edge implements, its method
// table, the client stubs, the error object of internal failures and the proof log.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "varnak2/plonk/proof.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node {

namespace rpc = vyn_rollup_utils::rpc;
using vyn_core::VProvingJobDataID;
using vyn_store::queue::task_queue::VJob;
using Proof = varnak2::ProofWithPublicInputs;
using ByteString = std::vector<uint8_t>;

inline constexpr std::string_view GET_PENDING_JOB = "vyn_get_pending_job";
inline constexpr std::string_view GET_PROOF_BY_ID = "vyn_get_proof_by_id";
inline constexpr std::string_view GET_BYTES_BY_ID = "vyn_get_bytes_by_id";
inline constexpr std::string_view SET_PROOF_BY_ID = "vyn_set_proof_by_id";

template <class T>
using RpcResult = std::expected<T, rpc::ErrorObject>;

// How a claim call ended: its answer read (a job, null or a refusal), never sent, or sent
// with no answer read, so that the edge may have taken a claim for it (a time-out, a broken
// connection, a reply that does not read, the edge's own "retry" of a store step whose
// outcome it does not know).
enum class ClaimReach { Answered, NotSent, AnswerLost };
ClaimReach claim_reach(const rpc::ClientError& e);

// RpcError::Internal: {"code": 1, "message": the display text}, no data.
rpc::ErrorObject rpc_internal(const NodeError& e);

class JobSchedulerRpcServer {
 public:
  virtual ~JobSchedulerRpcServer() = default;
  virtual boost::asio::awaitable<RpcResult<std::optional<VJob>>> get_pending_job(SignedRequest signed_request) = 0;
  virtual boost::asio::awaitable<RpcResult<ByteString>> get_proof_by_id(VProvingJobDataID job_id) = 0;
  virtual boost::asio::awaitable<RpcResult<ByteString>> get_bytes_by_id(VProvingJobDataID job_id) = 0;
  virtual boost::asio::awaitable<RpcResult<void>> set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                                  SignedRequest signed_request) = 0;
  // Whether the edge trusts the signer of a request it accepted, so that the connection
  // it came on keeps its slot against strangers. A signature alone proves only that a key
  // exists, and keys are free: trusted is a key the edge chose (whitelisted) or one that
  // has completed a job.
  virtual boost::asio::awaitable<bool> trusted_worker(const SignedRequest& signed_request) const;
};

// The cost of a call that carries a list of job ids (second parameter, "job_ids" or
// "jobIds"): `base` units and `per_id` for each id. A list longer than `max_ids` is
// refused before any work, as is a list of the wrong shape: it costs 1.
rpc::CostFn job_ids_cost(size_t max_ids, size_t base, size_t per_id);

// The four methods over one shared handler, in the order above.
rpc::MethodTable into_rpc(std::shared_ptr<JobSchedulerRpcServer> handler);

// Wire forms.
nlohmann::json bytes_to_json(std::span<const uint8_t> bytes);
NodeResult<ByteString> bytes_from_json(const nlohmann::json& j);
// The text `bytes_to_json` dumps, and its reader (with `bytes_from_json`'s errors).
void write_bytes_text(std::string& out, std::span<const uint8_t> bytes);
NodeResult<ByteString> bytes_from_text(std::string_view text);
// The params text of `vyn_set_proof_by_id` as the client sends it.
std::string set_proof_params_text(const VJob& job, const std::optional<Proof>& proof, const SignedRequest& signed_request);
nlohmann::json job_to_json(const VJob& job);
NodeResult<VJob> job_from_json(const nlohmann::json& j);

// Typed stubs over a JSON-RPC client; always positional params.
class JobSchedulerRpcClient {
 public:
  explicit JobSchedulerRpcClient(rpc::RpcClient client) : client_(std::move(client)) {}
  // `reach`, when given, is set to how the call ended.
  boost::asio::awaitable<NodeResult<std::optional<VJob>>> get_pending_job(const SignedRequest& signed_request,
                                                                         ClaimReach* reach = nullptr) const;
  boost::asio::awaitable<NodeResult<ByteString>> get_proof_by_id(const VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<ByteString>> get_bytes_by_id(const VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<void>> set_proof_by_id(const VJob& job, const std::optional<Proof>& proof,
                                                           const SignedRequest& signed_request) const;
  const rpc::RpcClient& client() const { return client_; }

 private:
  rpc::RpcClient client_;
};

// The edge's log of an accepted proof: job id, circuit type and, with 12 public inputs or
// more, the commitment, worker key and data hash (prefix: "Realm" or "Coordinator").
std::vector<std::string> proof_details_lines(std::string_view prefix, const VProvingJobDataID& job_id, const Proof& proof);
void log_proof_details(std::string_view prefix, const VProvingJobDataID& job_id, const Proof& proof);

}  // namespace vyn_node
