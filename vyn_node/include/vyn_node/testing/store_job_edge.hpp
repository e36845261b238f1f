#pragma once
// A job-scheduler edge for tests over the real stores: jobs claimed from and acknowledged
// in the Redis task store, bytes and proofs read from and written to the Redis proof
// store (under the job's output-proof id), every signed request checked as the edges
// check it, and a submitted proof checked natively when a check is given
// (`witness_and_proof_check`). Its stores must be used on the io_context that serves it.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_core/network.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node::testing {

// A submitted proof's check; an error text refuses the submission.
using ProofCheck = std::function<boost::asio::awaitable<std::expected<void, std::string>>(const Proof&, VProvingJobDataID)>;

// The edges' native check of witness and proof, over the proof store the edge reads.
inline ProofCheck witness_and_proof_check(std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier,
                                          std::shared_ptr<const vyn_store::queue::ProofStoreRedisAsync> store) {
  return [verifier, store](const Proof& proof, VProvingJobDataID id) -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto checked = co_await vyn_rollup_circuit::verify_witness::verify_witness_and_proof(*verifier, *store, proof, id);
    if (!checked) co_return std::unexpected(checked.error().message);
    co_return std::expected<void, std::string>{};
  };
}

class StoreJobEdge final : public JobSchedulerRpcServer {
 public:
  StoreJobEdge(std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks,
               std::shared_ptr<const vyn_store::queue::ProofStoreRedisAsync> proofs, VHashOut secp_fingerprint,
               ProofCheck check = nullptr, uint64_t network_id = vyn_core::VYN_NETWORK_ID)
      : tasks_(std::move(tasks)),
        proofs_(std::move(proofs)),
        fingerprint_(secp_fingerprint),
        check_(std::move(check)),
        network_id_(network_id) {}

  // Jobs handed out and jobs acknowledged, in order.
  std::vector<VJob> claimed() const {
    std::lock_guard l(mu_);
    return claimed_;
  }
  std::vector<VJob> acknowledged() const {
    std::lock_guard l(mu_);
    return acknowledged_;
  }
  // Submissions refused, with their reasons.
  std::vector<std::string> refusals() const {
    std::lock_guard l(mu_);
    return refusals_;
  }

  // The edge whose requests this one takes (the coordinator's unless set).
  void set_edge(std::string edge) {
    std::lock_guard l(used_mu_);
    edge_ = std::move(edge);
  }
  // Takes a request seen before as new (for tests that send one request in many forms).
  void accept_reused(bool accept) {
    std::lock_guard l(used_mu_);
    accept_reused_ = accept;
  }

 private:
  // The edges' check, and their refusal of a request seen before.
  NodeResult<void> admit(const SignedRequest& req, std::span<const uint8_t> payload, RequestScope scope,
                         std::chrono::seconds window) {
    std::lock_guard l(used_mu_);
    auto digest = check_request(req, payload, scope, {window, network_id_, fingerprint_}, system_now_seconds());
    if (!digest) return std::unexpected(digest.error());
    if (!used_.insert(used_request_key(*digest)).second && !accept_reused_) return std::unexpected(NodeError(std::string(REQUEST_USED_TEXT)));
    return {};
  }
  std::mutex used_mu_;
  std::string edge_ = std::string(COORDINATOR_EDGE);
  std::set<std::string> used_;
  bool accept_reused_ = false;

 public:
  boost::asio::awaitable<RpcResult<std::optional<VJob>>> get_pending_job(SignedRequest req) override {
    const RequestScope scope{GET_PENDING_JOB, edge_, std::nullopt};
    auto ok = admit(req, claim_payload(req.previous_claim), scope, std::chrono::seconds(30));
    if (!ok) co_return std::unexpected(edge_error(ok.error().message));
    const vyn_store::queue::task_queue::ClaimNames names{claim_name(req.digest(scope)),
                                                         req.previous_claim.value_or(std::string())};
    auto job = co_await tasks_->claim_job_from_current_layer(req.worker_public_key, nullptr, names);
    if (!job) co_return std::unexpected(rpc_internal(NodeError("Failed to claim a job", job.error().message)));
    if (*job) {
      std::lock_guard l(mu_);
      claimed_.push_back(**job);
    }
    co_return std::move(*job);
  }

  boost::asio::awaitable<RpcResult<ByteString>> get_proof_by_id(VProvingJobDataID id) override {
    auto proof = co_await proofs_->get_proof_by_id(id);
    if (!proof) co_return std::unexpected(edge_error(proof.error().message));
    co_return proof->to_bytes();
  }

  boost::asio::awaitable<RpcResult<ByteString>> get_bytes_by_id(VProvingJobDataID id) override {
    auto bytes = co_await proofs_->get_bytes_by_id(id);
    if (!bytes) co_return std::unexpected(edge_error(bytes.error().message));
    co_return ByteString(bytes->begin(), bytes->end());
  }

  boost::asio::awaitable<RpcResult<void>> set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                          SignedRequest req) override {
    auto ok = admit(req, optional_proof_payload(proof), {SET_PROOF_BY_ID, edge_, job.job_id}, std::chrono::seconds(300));
    if (!ok) co_return refuse(edge_error(ok.error().message));
    auto owned = co_await tasks_->validate_job_ownership(job);
    if (!owned) co_return refuse(rpc_internal(NodeError("Failed to validate the job", owned.error().message)));
    if (owned->kind != vyn_store::queue::task_queue::JobValidationOutcomeKind::Valid)
      co_return refuse(rpc_internal(NodeError(fmt::format("Job {} is no longer held by its claim", job.display()))));
    spdlog::info("Setting proof by id: {}", job.job_id.to_display_string());
    if (proof) {
      log_proof_details("Realm", job.job_id, *proof);
      if (check_) {
        auto checked = co_await check_(*proof, job.job_id);
        if (!checked) co_return refuse(edge_error(checked.error()));
      }
      const VProvingJobDataID out = job.job_id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
      auto stored = co_await proofs_->set_proof_by_id(out, *proof);
      if (!stored) co_return refuse(edge_error(stored.error().message));
    } else if (job.job_id.topic == vyn_core::VJobTopic::GenerateStandardProof) {
      // A job that needs a proof is handed back, never marked done without one.
      auto released = co_await tasks_->rsmq_queue().change_message_visibility(
          vyn_store::queue::task_queue::layer_queue_id(job.layer_id), job.msg_id, std::chrono::milliseconds(0));
      if (!released) co_return refuse(edge_error(released.error().message));
      co_return RpcResult<void>{};
    }
    auto acked = co_await tasks_->acknowledge_job_completion(job, req.worker_public_key);
    if (!acked) co_return refuse(rpc_internal(NodeError("Failed to acknowledge the job", acked.error().message)));
    std::lock_guard l(mu_);
    acknowledged_.push_back(std::move(job));
    co_return RpcResult<void>{};
  }

 private:
  // The realm edge's own conversion of an internal failure.
  static rpc::ErrorObject edge_error(std::string message) { return {-32001, std::move(message), std::nullopt}; }
  std::unexpected<rpc::ErrorObject> refuse(rpc::ErrorObject e) {
    std::lock_guard l(mu_);
    refusals_.push_back(e.message);
    return std::unexpected(std::move(e));
  }

  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks_;
  std::shared_ptr<const vyn_store::queue::ProofStoreRedisAsync> proofs_;
  VHashOut fingerprint_;
  ProofCheck check_;
  uint64_t network_id_;
  mutable std::mutex mu_;
  std::vector<VJob> claimed_, acknowledged_;
  std::vector<std::string> refusals_;
};

}  // namespace vyn_node::testing
