/*
 * Worker's side of the job-scheduler RPC: it claims jobs, fetches their inputs and hands back
 * proofs. Claims and submissions are signed over a scope holding the method name, the edge and,
 * for a proof, the job id. Reads go out unsigned, and their errors are turned into CoreError for
 * the proving code that asks for them. Waiting is done on asio timers, so a worker polling for a
 * job or a witness does not block its thread.
 */
#include "vyn_node/worker/job_client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

namespace vyn_node::worker {

namespace asio = boost::asio;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;

namespace {

// The timer is a local of the coroutine, so it lives until the wait ends.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

CoreError core_error(const NodeError& e) { return CoreError{CoreErrorKind::Store, e.debug()}; }

}  // namespace

NodeResult<JobClient> JobClient::create(std::string url, uint64_t chain_id, std::string edge, JobClientTimings timings) {
  auto c = rpc::RpcClient::create(std::move(url), rpc::node_client_config());
  if (!c) return std::unexpected(NodeError("cannot build the JSON-RPC client", c.error().message));
  return JobClient(JobSchedulerRpcClient(std::move(*c)), chain_id, std::move(edge), timings);
}

// Polls until a job arrives, an error occurs or stop is set. A null stop means the loop cannot be
// stopped from outside, and a null trail means no earlier claim is named. The caller should pass
// the same trail to its next call, since it carries an unanswered claim over from one call to the
// next.
asio::awaitable<NodeResult<VJob>> JobClient::get_next_job(const RequestSigner& signer,
                                                          std::string public_key_text,
                                                          const std::atomic<bool>* stop, ClaimTrail* trail) const {
  const RequestScope scope{GET_PENDING_JOB, edge_, std::nullopt};
  for (;;) {
    // The flag is looked at once per round, so a stop set during a call or a pause takes effect
    // when that ends.
    if (stop && stop->load()) co_return std::unexpected(NodeError("stopped"));
    const std::optional<std::string> previous = trail ? trail->unanswered : std::nullopt;
    // Each round signs afresh because the current time is part of the signature. The earlier
    // claim's name goes into the signed payload too, so the previous_claim field set below must
    // hold the same value.
    auto claim = SignedRequest::sign_hashable(signer, claim_payload(previous), system_now_seconds(), chain_id_, scope);
    if (!claim) co_return std::unexpected(claim.error());
    claim->worker_public_key = public_key_text;
    claim->previous_claim = previous;
    ClaimReach reach = ClaimReach::Answered;
    auto job = co_await stubs_.get_pending_job(*claim, &reach);
    // Any answer read settles the claim it named; one that never came leaves this claim to
    // name, and a call that never left leaves the earlier one.
    if (trail && reach == ClaimReach::AnswerLost) trail->unanswered = claim_name(claim->digest(scope));
    if (trail && reach == ClaimReach::Answered) trail->unanswered.reset();
    // The trail is brought up to date before this return, because a lost answer also ends in an
    // error and the next call needs the name of that claim.
    if (!job) co_return std::unexpected(job.error());
    if (*job) co_return std::move(**job);
    spdlog::trace("No pending job found, sleeping for 1 second");
    co_await pause(timings_.no_job_pause);
  }
}

asio::awaitable<NodeResult<void>> JobClient::submit_job_proof(const VJob& job, const std::optional<Proof>& proof,
                                                              const RequestSigner& signer,
                                                              std::string public_key_text) const {
  spdlog::trace("Submitted job proof for job_id: {}", job.debug_string());
  // A missing proof is signed as well, through the optional payload. The scope includes the job
  // id, which ties the signature to this one job.
  auto signed_request = SignedRequest::sign_hashable(signer, optional_proof_payload(proof), system_now_seconds(), chain_id_,
                                                     {SET_PROOF_BY_ID, edge_, job.job_id});
  if (!signed_request) co_return std::unexpected(signed_request.error());
  signed_request->worker_public_key = public_key_text;
  auto r = co_await stubs_.set_proof_by_id(job, proof, *signed_request);
  co_return r;
}

// Input witnesses are retried, while other data gets one attempt and its error is returned at
// once. With witness_retries at 3 a witness is asked for up to four times, with three pauses
// between.
vyn_core::Task<vyn_core::JobBytes> JobClient::get_bytes_by_id(const VProvingJobDataID& id) const {
  if (id.data_type != vyn_core::ProvingJobDataType::InputWitness) {
    auto r = co_await stubs_.get_bytes_by_id(id);
    if (!r) co_return std::unexpected(core_error(r.error()));
    co_return std::move(*r);
  }
  for (unsigned n = 0;; ++n) {
    auto r = co_await stubs_.get_bytes_by_id(id);
    // The proof store answers a witness not written yet with no bytes, and a job can be
    // claimed before the processor has written its input (it writes it once the job's
    // dependencies are proven): that is a failed attempt, not a witness.
    if (r && r->empty()) r = std::unexpected(NodeError("the input witness is not stored yet"));
    {
      // The outage record is shared, hence the lock. Its block closes before the pause below,
      // since a mutex held across co_await could stall other tasks and be released on a different
      // thread.
      std::lock_guard lock(witness_reads_->mu);
      if (r) witness_reads_->outage.succeeded();
      else (void)witness_reads_->outage.failed(r.error().debug());
    }
    if (r) co_return std::move(*r);
    if (n >= timings_.witness_retries) co_return std::unexpected(core_error(r.error()));
    co_await pause(timings_.witness_retry_pause);
  }
}

// Failing to fetch gives a Store error and bytes that are no proof give a Decode error, so callers
// can tell the two apart.
vyn_core::Task<Proof> JobClient::get_proof_by_id(const VProvingJobDataID& id) const {
  auto r = co_await stubs_.get_proof_by_id(id);
  if (!r) co_return std::unexpected(core_error(r.error()));
  auto p = Proof::from_bytes(*r);
  if (!p) co_return std::unexpected(CoreError{CoreErrorKind::Decode, "cannot decode the proof: " + p.error().what()});
  co_return std::move(*p);
}

// Fetches and decodes the whole proof to get at its inputs, so a caller that needs both should
// call get_proof_by_id once.
vyn_core::Task<std::vector<field::GoldilocksField>> JobClient::get_public_input_by_id(const VProvingJobDataID& id) const {
  auto p = co_await get_proof_by_id(id);
  if (!p) co_return std::unexpected(p.error());
  co_return std::move(p->public_inputs);
}

// Fails without any network call, so the answer is an error and must not be read as "not there".
vyn_core::Task<bool> JobClient::contains_id(const VProvingJobDataID&) const {
  co_return std::unexpected(CoreError{CoreErrorKind::Unsupported, "contains_id is not served by the job-scheduler methods"});
}

}  // namespace vyn_node::worker
