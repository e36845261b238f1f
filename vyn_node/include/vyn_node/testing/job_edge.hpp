/*
 * Serves jobs, input bytes and proofs from in-memory containers that a test fills, and records
 * what workers ask for and hand back. A claim or submission passes the request check and the
 * seen-before check in admit, while reads by id are unsigned and go straight to the maps. Job ids
 * are keyed by their hex string, so a lookup needs the very id that was stored. Injected failures
 * come before admission and leave the request's key unused.
 */
#pragma once
// A job-scheduler edge for tests: jobs, bytes and proofs in memory, every signed request
// checked as the edges check it, failures injectable. Header-only; tests link nothing more.

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "vyn_core/network.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/whitelist.hpp"

namespace vyn_node::testing {

// Kept only for an admitted submission; a refused one leaves no record here.
struct Submission {
  VJob job;
  std::optional<Proof> proof;
  SignedRequest signed_request;
};

// Handlers lock mu_ first and admit then takes used_mu_; no method takes them the other way round,
// which would risk a deadlock. The handlers contain no co_await, so mu_ is never held across a
// suspension.
class MemoryJobEdge final : public JobSchedulerRpcServer {
 public:
  explicit MemoryJobEdge(VHashOut secp_fingerprint, uint64_t network_id = vyn_core::VYN_NETWORK_ID)
      : fingerprint_(secp_fingerprint), network_id_(network_id) {}

  void push_job(VJob job) {
    std::lock_guard l(mu_);
    jobs_.push_back(std::move(job));
  }
  void put_bytes(const VProvingJobDataID& id, ByteString b) {
    std::lock_guard l(mu_);
    bytes_[id.to_hex_string()] = std::move(b);
  }
  void put_proof(const VProvingJobDataID& id, const Proof& p) {
    std::lock_guard l(mu_);
    proofs_[id.to_hex_string()] = p.to_bytes();
  }
  // The next n claims answer with an error object; the next n byte reads fail.
  void fail_claims(int n) {
    std::lock_guard l(mu_);
    // Sets the count rather than adding to it, so 0 cancels failures still pending. After
    // fail_claims(2) the first two claims get the error and the third goes on to admission.
    claim_failures_ = n;
  }
  void fail_byte_reads(int n) {
    std::lock_guard l(mu_);
    byte_failures_ = n;
  }
  void refuse_submissions(bool refuse) {
    std::lock_guard l(mu_);
    refuse_submissions_ = refuse;
  }
  std::vector<Submission> submissions() const {
    std::lock_guard l(mu_);
    return submissions_;
  }
  // Holds every claim received, including those failed by injection or refused by admission.
  std::vector<SignedRequest> claims() const {
    std::lock_guard l(mu_);
    return claims_;
  }
  int byte_reads() const {
    std::lock_guard l(mu_);
    return byte_reads_;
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
    // The insert runs before accept_reused_ is looked at, so keys are remembered even while reuse
    // is accepted, and turning it off again refuses them. A request that fails check_request is
    // not remembered.
    if (!used_.insert(used_request_key(*digest)).second && !accept_reused_) return std::unexpected(NodeError(std::string(REQUEST_USED_TEXT)));
    return {};
  }
  std::mutex used_mu_;
  std::string edge_ = std::string(COORDINATOR_EDGE);
  std::set<std::string> used_;
  bool accept_reused_ = false;

 public:
  boost::asio::awaitable<RpcResult<std::optional<VJob>>> get_pending_job(SignedRequest req) override {
    std::lock_guard l(mu_);
    claims_.push_back(req);
    if (claim_failures_ > 0) {
      --claim_failures_;
      co_return std::unexpected(rpc_internal(NodeError("claim refused", "injected")));
    }
    auto ok = admit(req, claim_payload(req.previous_claim), {GET_PENDING_JOB, edge_, std::nullopt}, std::chrono::seconds(30));
    if (!ok) co_return std::unexpected(rpc::ErrorObject{-32001, ok.error().message, std::nullopt});
    // Admission has already used up the request, so a poll that finds no job still needs a fresh
    // one next time.
    if (jobs_.empty()) co_return std::optional<VJob>();
    VJob j = std::move(jobs_.front());
    jobs_.pop_front();
    co_return std::optional<VJob>(std::move(j));
  }
  boost::asio::awaitable<RpcResult<ByteString>> get_proof_by_id(VProvingJobDataID id) override {
    std::lock_guard l(mu_);
    auto it = proofs_.find(id.to_hex_string());
    if (it == proofs_.end()) co_return std::unexpected(rpc::ErrorObject{-32001, "proof not found", std::nullopt});
    co_return it->second;
  }
  boost::asio::awaitable<RpcResult<ByteString>> get_bytes_by_id(VProvingJobDataID id) override {
    std::lock_guard l(mu_);
    // Counted before the injected failure and the lookup, so failed reads show up in byte_reads().
    ++byte_reads_;
    if (byte_failures_ > 0) {
      --byte_failures_;
      co_return std::unexpected(rpc::ErrorObject{-32001, "not yet stored", std::nullopt});
    }
    auto it = bytes_.find(id.to_hex_string());
    if (it == bytes_.end()) co_return std::unexpected(rpc::ErrorObject{-32001, "bytes not found", std::nullopt});
    co_return it->second;
  }
  boost::asio::awaitable<RpcResult<void>> set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                          SignedRequest req) override {
    std::lock_guard l(mu_);
    if (refuse_submissions_) co_return std::unexpected(rpc_internal(NodeError("submission refused")));
    auto ok = admit(req, optional_proof_payload(proof), {SET_PROOF_BY_ID, edge_, job.job_id}, std::chrono::seconds(300));
    if (!ok) co_return std::unexpected(rpc::ErrorObject{-32001, ok.error().message, std::nullopt});
    // The job and proof are moved only after admit has read them. The proof is recorded here but
    // not added to proofs_, so get_proof_by_id serves only what put_proof stored.
    submissions_.push_back(Submission{std::move(job), std::move(proof), std::move(req)});
    co_return RpcResult<void>{};
  }

 private:
  VHashOut fingerprint_;
  uint64_t network_id_;
  mutable std::mutex mu_;
  std::deque<VJob> jobs_;
  std::map<std::string, ByteString> bytes_, proofs_;
  std::vector<Submission> submissions_;
  std::vector<SignedRequest> claims_;
  int claim_failures_ = 0, byte_failures_ = 0, byte_reads_ = 0;
  bool refuse_submissions_ = false;
};

}  // namespace vyn_node::testing
