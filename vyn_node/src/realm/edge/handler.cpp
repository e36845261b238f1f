// The realm edge handler: the workers' job methods, the graph and end-cap methods and the
// batch reward proofs.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"

#include "vyn_core/job/proof_store.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/common/proof_credit.hpp"
#include "vyn_node/coordinator/error.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"
#include "vyn_store/store/realm/realm_store.hpp"
#include "common/notification_job.hpp"
#include "watcher/event_push.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
using rpc::Json;
using vyn_core::VJobTopic;
using vyn_store::queue::task_queue::JobValidationOutcomeKind;
using vyn_store::queue::task_queue::Status;
namespace ws = vyn_node::watcher_service;

namespace {

// These two topics carry no proof to wait for: get_pending_job completes them itself, and their
// completion also pushes a goal notice.
bool is_notification_job(const VProvingJobDataID& id) {
  return id.topic == VJobTopic::NotifyCoordinatorComplete || id.topic == VJobTopic::NotifyRealmComplete;
}

// The completion event pays the worker: its loss fails the request rather than hide it.
asio::awaitable<NodeResult<void>> report_completion(const ws::WatcherClient& watcher, const VJob& job,
                                                    const vyn_store::queue::task_queue::VJobStatus& status) {
  // Nothing to report counts as success. The test also guards the dereferences of end_time below.
  if (status.status != Status::Completed || !status.end_time) co_return NodeResult<void>{};
  // The last field is the duration: a start of 1000 and an end of 4500 give 3500.
  ws::JobCompletedEvent done{job.job_id, status.worker_id, status.start_time, *status.end_time,
                             *status.end_time - status.start_time};
  auto sent = co_await vyn_node::watcher::push_event(watcher, ws::WatcherMessage(std::move(done)));
  if (!sent) {
    spdlog::error("Failed to send job completion event to watcher: {}", sent.error().message);
    co_return std::unexpected(NodeError(fmt::format("Job {} completed, but its completion event could not be reported: {}",
                                                    job.job_id.debug_string(), sent.error().message)));
  }
  spdlog::info("📊 Job completion reported to watcher for job {}", job.job_id.debug_string());
  co_return NodeResult<void>{};
}

// The completion's event of a stored proof when it is still to be sent (a second call
// after a lost answer sends it only if the first did not), then its mark cleared. The
// event pays the identity the stored proof binds.
asio::awaitable<NodeResult<void>> report_stored(const ws::WatcherClient& watcher, const VProvingTaskStoreImpl& tasks,
                                                const VJob& job, const vyn_store::queue::task_queue::ClaimedStore& stored) {
  if (!stored.report_pending) co_return NodeResult<void>{};
  // A copy, so that changing the worker id below leaves the stored record as it was read.
  auto status = stored.status;
  if (stored.credited) status.worker_id = stored.credited;
  auto reported = co_await report_completion(watcher, job, status);
  // Returning here leaves the mark set, so a repeated submission tries the event again. Clearing
  // the mark before sending would lose the event if the sending failed.
  if (!reported) co_return reported;
  // A mark that stays set does not fail the request, because the event is already out; the cost is
  // that a repeated call may send the same event twice.
  if (auto marked = co_await tasks.completion_reported(job.job_id); !marked)
    spdlog::warn("Job {}: its event was sent, but the mark saying so was not cleared: {}", job.job_id.debug_string(),
                 marked.error().message);
  co_return NodeResult<void>{};
}

}  // namespace

NodeResult<std::shared_ptr<RealmEdgeHandler>> RealmEdgeHandler::create(
    std::shared_ptr<const RealmEdgeContext> context, std::shared_ptr<const ProofStoreRedisAsync> proof_store,
    std::shared_ptr<VProvingTaskStoreImpl> task_store, WhiteListCache whitelist,
    std::shared_ptr<const ws::WatcherClient> watcher, const std::string& coordinator_addr,
    RewardProofLimits reward_limits, std::chrono::milliseconds user_lookup_timeout) {
  // The one step that can fail comes first, so a bad address returns an error before a handler
  // exists. The other arguments are kept as passed, and the request methods dereference them
  // directly, so they must be set.
  auto client = rpc::RpcClient::create(coordinator_addr, rpc::node_client_config());
  if (!client) return std::unexpected(NodeError(client.error().message));
  auto h = std::shared_ptr<RealmEdgeHandler>(new RealmEdgeHandler());
  h->whitelist_ = std::move(whitelist);
  h->coordinator_client_ = std::move(*client);
  h->context_ = std::move(context);
  h->proof_store_ = std::move(proof_store);
  h->task_store_ = std::move(task_store);
  h->watcher_ = std::move(watcher);
  h->reward_limits_ = reward_limits;
  h->user_lookup_timeout_ = user_lookup_timeout;
  return h;
}

// ---- job scheduler ----

asio::awaitable<RpcResult<std::optional<VJob>>> RealmEdgeHandler::get_pending_job(SignedRequest signed_request) {
  const auto payload = claim_payload(signed_request.previous_claim);
  const std::string edge = realm_edge_name(context_->realm_config.realm_id);
  // The scope ties the signature to this method and this realm's edge. It has no job id because
  // the job is not known until the claim.
  const RequestScope scope{GET_PENDING_JOB, edge, std::nullopt};
  // The mark is not used up here. It travels into the claim below, which is the step that reports
  // a request already used.
  auto mark = whitelist_->admit_request(signed_request, payload, scope, std::chrono::seconds(30));
  if (!mark) co_return std::unexpected(internal_error(mark.error().message));
  const std::string& worker = signed_request.worker_public_key;
  // Named: GCC 12 mishandles a temporary of a co_await statement.
  const vyn_store::queue::task_queue::ClaimNames names{claim_name(signed_request.digest(scope)),
                                                       signed_request.previous_claim.value_or(std::string())};
  auto claimed = co_await task_store_->claim_job_from_current_layer(worker, &*mark, names);
  if (!claimed) {
    // A used request gets its fixed text without an error log; other claim failures are logged and
    // returned as a rejection.
    if (claimed.error().kind == vyn_store::queue::task_queue::TaskStoreErrorKind::Used)
      co_return std::unexpected(internal_error(std::string(REQUEST_USED_TEXT)));
    spdlog::error("Error claiming job from current task: {}", claimed.error().message);
    co_return std::unexpected(rejection(marked_step_error(claimed.error()).message));
  }
  // An empty queue is a success with no job, not an error.
  if (!*claimed) co_return std::optional<VJob>();
  // A reference into claimed, so it must not be used after the moves in the return statements
  // below.
  const VJob& job = **claimed;
  // A shared claim stores nothing and reports nothing: the job's first proof counts. A
  // notice is its holder's to complete.
  if (job.shared) {
    if (is_notification_job(job.job_id)) co_return std::optional<VJob>();
    co_return std::move(*claimed);
  }
  // A claimed notice is completed on the spot and not handed out. The worker sees an empty answer,
  // as if no job were waiting, and has to ask again for a job to prove.
  if (is_notification_job(job.job_id)) {
    auto ack = co_await acknowledge_job_completion(job, worker);
    if (!ack) co_return std::unexpected(internal_error(ack.error().message));
    co_return std::optional<VJob>();
  }
  spdlog::debug("Pending job from current task: {}", job.debug_string());
  ws::JobStartedEvent started{job.job_id, worker, vyn_store::queue::task_queue::current_timestamp_millis(), job.layer_id};
  auto sent = co_await watcher_->send_event(ws::WatcherMessage(std::move(started)));
  // Unlike the completion event, a lost start event costs only a warning: the claim already
  // stands, and failing here would keep the job from the worker that holds it.
  if (!sent) spdlog::warn("⚠️ Failed to report job started to watcher: {}", sent.error().message);
  co_return std::move(*claimed);
}

asio::awaitable<bool> RealmEdgeHandler::trusted_worker(const SignedRequest& signed_request) const {
  // Without a whitelist or a task store there is nothing to check against, so the answer is no.
  if (!whitelist_ || !task_store_) co_return false;
  const bool trusted = co_await vyn_node::trusted_worker(*whitelist_, *task_store_, signed_request);
  co_return trusted;
}

asio::awaitable<NodeResult<void>> RealmEdgeHandler::acknowledge_job_completion(const VJob& job,
                                                                               const std::string& worker) const {
  // Declared ahead of the branch because the two kinds of job are acknowledged through different
  // calls that give the same result type.
  vyn_store::queue::task_queue::TaskStoreResult<vyn_store::queue::task_queue::VJobStatus> status;
  if (is_notification_job(job.job_id))
    status = co_await vyn_node::detail::acknowledge_notification(*task_store_, job, worker);
  else
    status = co_await task_store_->acknowledge_job_completion(job, worker);
  if (!status) {
    spdlog::error("Error acknowledging job completion: {}", status.error().message);
    co_return std::unexpected(NodeError(status.error().message));
  }
  spdlog::info("Job completed successfully: {}", job.job_id.debug_string());
  // The result is held back, not returned at once, so that the notice below goes out first. When
  // both fail, the caller gets the notice's error.
  auto reported = co_await report_completion(*watcher_, job, *status);
  // The goal's notice goes whatever became of the event: without it the block waits out
  // its time-out and is built again.
  if (is_notification_job(job.job_id)) {
    spdlog::info("Notifying core goal completed: {}", job.job_id.debug_string());
    auto n = co_await vyn_node::detail::push_goal_notice(*proof_store_, job.job_id);
    if (!n) co_return std::unexpected(NodeError(n.error().message));
  }
  co_return reported;
}

void RealmEdgeHandler::log_suspicious_activity(std::string_view reason, const VJob& job) const {
  // The log is gated because a caller can repeat a bad submission at will. The message id arrives
  // with the submitted job, so it passes through log_text before it reaches the log.
  vyn_rollup_utils::rpc::log_gated(
      spdlog::level::err, {}, "🚨 SECURITY ALERT: Invalid job submission - Reason: {}, Job: {}, Layer: {}, MsgId: {}",
      reason, job.job_id.debug_string(), job.layer_id.to_string(), util::log_text(job.msg_id));
}

// This realm holds its own users only; a worker may be any realm's, so the coordinator is
// asked. A key it does not know has no user; one it cannot answer for in time has none for
// this job either, which then still completes.
asio::awaitable<std::optional<uint64_t>> RealmEdgeHandler::user_id_of(vyn_core::VHashOut key) const {
  // The key is taken by value, so the suspended call does not depend on the reference that
  // proof_credit's callback receives.
  Json params = Json::array();
  params.push_back(Json(key));
  auto r = co_await coordinator_client_->async_call("vyn_get_user_id", std::move(params), user_lookup_timeout_,
                                                    rpc::RECORD_REPLY_BOUNDS);
  // Only an unsigned JSON integer counts as an id. A negative number, a string or a null falls
  // through to the warning below and yields no user.
  if (r && r->is_number_unsigned()) co_return r->get<uint64_t>();
  namespace ce = vyn_node::coordinator::error;
  // The expected text is built from the coordinator's own error type for this very key, so both
  // sides change together. A match means the key has no user, which is an ordinary answer and is
  // not logged.
  const std::string unknown = ce::CoordinatorError(ce::UserNotFound{key}).what();
  if (!r && r.error().rpc && r.error().rpc->message == unknown) co_return std::nullopt;
  spdlog::warn("The coordinator did not name the user of worker {}; its proof is credited as no user's: {}",
               key.to_string(), r ? std::string("expected an unsigned integer") : r.error().message);
  co_return std::nullopt;
}

asio::awaitable<std::string> RealmEdgeHandler::proof_credit(const Proof& proof, const std::string& worker) const {
  // The callback captures this and lives in this coroutine's frame, so it stays valid while the
  // awaited call runs.
  auto user_of = [this](const vyn_core::VHashOut& key) { return user_id_of(key); };
  // The result is the identity to pay, which may differ from worker; set_proof_by_id compares the
  // two and logs a difference.
  auto credited = co_await vyn_node::proof_credit(proof, worker, user_of);
  co_return credited;
}

asio::awaitable<RpcResult<void>> RealmEdgeHandler::set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                                   SignedRequest signed_request) {
  const auto payload = optional_proof_payload(proof);
  const std::string edge = realm_edge_name(context_->realm_config.realm_id);
  // Here the scope includes the job id, so a request signed for one job is not admitted for
  // another.
  const RequestScope scope{SET_PROOF_BY_ID, edge, job.job_id};
  auto mark = whitelist_->admit_request(signed_request, payload, scope, std::chrono::seconds(300));
  if (!mark) co_return std::unexpected(internal_error(mark.error().message));
  const std::string& worker = signed_request.worker_public_key;
  // The slot the proof goes to: the same job id with its data type set to OutputProof and index 0.
  // The look-up of an earlier submission and the final write must both use it, or a repeated call
  // would not find its own proof.
  const VProvingJobDataID out = job.job_id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  // A proof this worker stored already is answered as stored whatever the layer has become:
  // the first call's acknowledgement may have ended the layer before its answer was lost.
  if (proof) {
    // With a proof, this is the step that carries the mark, so the later ownership check gets a
    // null pointer in its place.
    auto before = co_await task_store_->stored_by(job, worker, proof_store_->proof_writes(out, *proof), &*mark);
    if (!before) co_return std::unexpected(internal_error(marked_step_error(before.error()).message));
    if (*before) {
      // The retry skips the ownership check but still sends an event left pending by the first
      // call. If that fails again, the request fails and the worker can repeat it.
      auto reported = co_await report_stored(*watcher_, *task_store_, job, **before);
      if (!reported) co_return std::unexpected(internal_error(reported.error().message));
      co_return RpcResult<void>{};
    }
  }
  // The claimant first: a proof is checked and stored only for the worker that holds the claim.
  // Without a proof, the check of the claim carries the mark.
  auto outcome = co_await task_store_->validate_job_ownership(job, worker, proof ? nullptr : &*mark);
  // Without a proof this call carried the mark, so its error goes through marked_step_error as in
  // the other marked steps. With a proof the mark was handed over earlier, and the plain message
  // is enough.
  if (!outcome && !proof) co_return std::unexpected(internal_error(marked_step_error(outcome.error()).message));
  if (!outcome) co_return std::unexpected(internal_error("Failed to validate job: " + outcome.error().message));
  const std::string id_text = job.job_id.debug_string();
  // Only Valid leaves the switch; the other outcomes return. There is no default, so a newly added
  // kind needs its own return, or it would run on into storing the proof.
  switch (outcome->kind) {
    case JobValidationOutcomeKind::NoActiveLayer:
      vyn_rollup_utils::rpc::log_gated(spdlog::level::err, {},
                                       "⚠️ No active layer when submitting proof for job {}", id_text);
      co_return std::unexpected(rejection("System error: no active layer"));
    case JobValidationOutcomeKind::LayerMismatch: {
      // Either layer may be absent from the outcome: a missing claimed layer is replaced by the
      // one the job itself names, a missing current one by empty text.
      const std::string expected = outcome->current ? outcome->current->to_string() : std::string();
      const std::string got = outcome->claimed ? outcome->claimed->to_string() : job.layer_id.to_string();
      vyn_rollup_utils::rpc::log_gated(spdlog::level::err, {},
                                       "⚠️ Worker submitted job {} for wrong layer: expected {}, got {}", id_text,
                                       expected, got);
      log_suspicious_activity("wrong_layer", job);
      co_return std::unexpected(rejection(fmt::format("Invalid submission: wrong layer (expected {}, got {})", expected, got)));
    }
    case JobValidationOutcomeKind::MessageNotFound:
      vyn_rollup_utils::rpc::log_gated(spdlog::level::err, {},
                                       "⚠️ Worker submitted proof for non-existent job {}, msg_id: {}", id_text,
                                       util::log_text(job.msg_id));
      log_suspicious_activity("message_not_found", job);
      co_return std::unexpected(rejection("Invalid submission: job not found"));
    // The job's message exists but is not hidden, so the job is not held by a worker at this
    // moment.
    case JobValidationOutcomeKind::MessageVisible:
      vyn_rollup_utils::rpc::log_gated(spdlog::level::err, {},
                                       "⚠️ Worker submitted proof for non-hidden job {}, msg_id: {}", id_text,
                                       util::log_text(job.msg_id));
      log_suspicious_activity("message_not_hidden", job);
      co_return std::unexpected(rejection("Invalid submission: job not being processed"));
    // No alert is raised here, only a warning: a claim can lapse to another worker while the first
    // is still proving, so an honest late submission ends up here too.
    case JobValidationOutcomeKind::NotClaimant:
      vyn_rollup_utils::rpc::log_gated(spdlog::level::warn, {},
                                       "⚠️ Worker {} submitted job {} whose claim another worker holds",
                                       util::log_text(worker), id_text);
      co_return std::unexpected(rejection(std::string(vyn_store::queue::task_queue::NOT_CLAIMANT_TEXT)));
    case JobValidationOutcomeKind::Valid:
      spdlog::info("✅ Job {} validated successfully, proceeding with proof", id_text);
      break;
  }
  if (proof) {
    spdlog::info("Setting proof by id: {}", id_text);
    log_proof_details("Realm", job.job_id, *proof);
    // The proof must pass before anything is written. A failed check returns with the job neither
    // completed nor handed back by this call.
    auto checked = co_await context_->check_job_proof(*proof, job.job_id);
    if (!checked) co_return std::unexpected(internal_error(checked.error().message));
    // A copied or earlier proof re-signed under another key still completes its job, but
    // neither pays nor proves that key.
    const std::string credited = co_await proof_credit(*proof, worker);
    // The claim may have lapsed to another worker while the proof was checked: the store
    // checks it again, stores the proof and completes the job in one step.
    auto stored =
        co_await task_store_->write_if_claimant(job, worker, proof_store_->proof_writes(out, *proof), credited);
    // The credited identity was passed along with the write, so a later retry through stored_by
    // can still pay it without working it out again.
    if (!stored) co_return std::unexpected(internal_error(stored.error().message));
    if (credited != worker)
      spdlog::warn("Job {}: the proof {} sent binds another identity ({}), which its completion pays", id_text,
                   util::log_text(worker), credited);
    // Once a job: a second call after a lost answer completes nothing.
    if (stored->acknowledged_now) spdlog::info("Job completed successfully: {}", id_text);
    // Reporting follows the pending mark and not acknowledged_now: if the proof was stored before
    // but its event was lost, the event still goes out.
    auto reported = co_await report_stored(*watcher_, *task_store_, job, *stored);
    if (!reported) co_return std::unexpected(internal_error(reported.error().message));
    co_return RpcResult<void>{};
  } else if (job.job_id.topic == VJobTopic::GenerateStandardProof) {
    // A worker that could not prove the job: hand it back rather than mark an unproven
    // job done, so the next claim gets it at once.
    spdlog::warn("No proof for job {}; handing it back to the queue", id_text);
    // Handing back is a success for the worker, although the job stays open and no completion
    // event is sent.
    auto released = co_await task_store_->hand_back(job, worker);
    if (!released) co_return std::unexpected(internal_error(released.error().message));
    co_return RpcResult<void>{};
  }
  // Reached only without a proof and for topics other than GenerateStandardProof. Such a job is
  // completed with nothing stored, and its event is reported inside this call.
  auto ack = co_await acknowledge_job_completion(job, worker);
  if (!ack) co_return std::unexpected(internal_error(ack.error().message));
  co_return RpcResult<void>{};
}

asio::awaitable<RpcResult<ByteString>> RealmEdgeHandler::get_proof_by_id(VProvingJobDataID job_id) {
  // The proof is read as an object and serialised again for the reply, whereas get_bytes_by_id
  // returns the store's bytes as they come.
  auto p = co_await proof_store_->get_proof_by_id(job_id);
  if (!p) co_return std::unexpected(internal_error(p.error().message));
  co_return p->to_bytes();
}

asio::awaitable<RpcResult<ByteString>> RealmEdgeHandler::get_bytes_by_id(VProvingJobDataID job_id) {
  auto b = co_await proof_store_->get_bytes_by_id(job_id);
  if (!b) co_return std::unexpected(internal_error(b.error().message));
  co_return std::move(*b);
}

// ---- end caps and graphs ----

asio::awaitable<rpc::MethodResult> RealmEdgeHandler::submit_user_end_cap(SubmitUserEndCapNonProofInput input,
                                                                         varnak2::ProofWithPublicInputs proof) const {
  // Both arguments are moved into the context and must not be used afterwards. Whatever goes wrong
  // there reaches the user as an internal error with its message.
  auto r = co_await context_->handle_recv_end_cap_from_user(std::move(input), std::move(proof));
  if (!r) co_return std::unexpected(internal_error(r.error().message));
  co_return Json("ok");
}

asio::awaitable<rpc::MethodResult> RealmEdgeHandler::get_graphviz(uint64_t checkpoint_id) const {
  auto g = co_await task_store_->load_job_dependency_graph(checkpoint_id);
  if (!g) {
    // The outermost message only: a decoding failure carries its cause after ": ".
    std::string message = g.error().message;
    // For example, "bad graph: unexpected end" becomes "bad graph". A message without the
    // separator stays whole, since find then returns npos and substr takes everything.
    if (g.error().kind == vyn_store::queue::task_queue::TaskStoreErrorKind::Decode)
      message = message.substr(0, message.find(": "));
    co_return std::unexpected(rpc::ErrorObject::internal("Failed to load job dependency graph: " + message));
  }
  auto text = g->get_graphviz();
  if (!text) co_return std::unexpected(rpc::ErrorObject::internal("Failed to load job dependency graph: " + text.error().message));
  co_return Json(std::move(*text));
}

// ---- batch reward proofs ----

namespace {

using vyn_core::JobGraph;
using vyn_core::VariableHeightProofSibling;
using vyn_core::VariableHeightRewardMerkleProof;
using vyn_core::VHashOut;

// Sorts a circuit type into one of three reward trees: 10 gives "guta", 48 "register", 54
// "deploy", and 16 gives null. Callers look at the first letter only, so a further family needs a
// name with a different initial and a branch in each of those callers.
const char* family_of(vyn_core::ProvingJobCircuitType t) {
  const auto v = static_cast<unsigned>(t);
  if ((v >= 7 && v <= 15) || v == 55 || v == 56) return "guta";
  if (v == 0 || v == 1 || v == 48) return "register";
  if (v == 18 || v == 19 || v == 54) return "deploy";
  return nullptr;
}

// The pointer leads into g and is valid only as long as g is. Null means that the type belongs to
// no family, which the batch method treats as a job not found.
const JobGraph* sub_graph(const vyn_core::VProvingJobGraph& g, const VProvingJobDataID& id) {
  const char* f = family_of(id.circuit_type);
  if (!f) return nullptr;
  if (f[0] == 'g') return &g.guta_graph;
  if (f[0] == 'r') return &g.user_registrations_graph;
  return &g.deploy_contracts_graph;
}

// The lower half of a reward proof, together with the job at which the walk upwards ended. That
// job is what the coordinator is asked to continue from.
struct RealmPart {
  VariableHeightRewardMerkleProof proof;
  VProvingJobDataID root;
};

// Climbs from the job to the top of its graph and records one sibling per level. Bit n of the
// index is set when the node at level n is the second child: a job that is second, then first,
// then second again gets index 1 + 4 = 5 and height 3.
asio::awaitable<NodeResult<RealmPart>> realm_part(const ProofStoreRedisAsync& store, const JobGraph& graph,
                                                  const VProvingJobDataID& job) {
  RealmPart out;
  VProvingJobDataID current = job;
  uint64_t index = 0;
  uint64_t height = 0;
  for (;;) {
    const auto* parents = graph.get_dependents(current);
    // A node without dependents is the top. A job that is itself the top leaves the loop at once
    // with height 0, no siblings and itself as the root.
    if (!parents || parents->empty()) break;
    const VProvingJobDataID parent = *parents->begin();
    const auto* children = graph.get_dependencies(parent);
    const size_t n = children ? children->size() : 0;
    VariableHeightProofSibling sibling;
    // Each level also carries the key of the worker that proved the parent, because every node of
    // the tree, and not only the leaves, holds a reward.
    auto parent_key = co_await vyn_core::get_job_worker_public_key(store, parent);
    if (!parent_key) co_return std::unexpected(NodeError(parent_key.error().message));
    sibling.sibling_reward_leaf = *parent_key;
    if (n == 1) {
      // An only child has no neighbour: the index bit stays 0 and no sibling branch is computed.
      // The comparison catches a graph whose two directions disagree.
      if (!(*children->begin() == current)) co_return std::unexpected(NodeError("Child not found in single dependency"));
    } else if (n == 2) {
      auto it = children->begin();
      // Left and right follow the iteration order of the children, so this order decides the index
      // bits and with them the computed root.
      const VProvingJobDataID first = *it;
      const VProvingJobDataID second = *++it;
      bool right;
      if (current == first) {
        right = false;
      } else if (current == second) {
        right = true;
      } else {
        co_return std::unexpected(NodeError("Child not found in dependencies"));
      }
      const VProvingJobDataID other = right ? first : second;
      auto c = co_await vyn_core::get_job_commitment(store, other);
      if (!c) co_return std::unexpected(NodeError(c.error().message));
      auto k = co_await vyn_core::get_job_worker_public_key(store, other);
      if (!k) co_return std::unexpected(NodeError(k.error().message));
      // The neighbour enters as one hash of its commitment and its worker's key, commitment first;
      // swapping the two would give another root.
      sibling.sibling_branch = vyn_core::two_to_one(*c, *k);
      // Shifting a 64-bit value by 64 or more is undefined, hence the guard. A walk longer than 64
      // levels loses its upper bits here, but the caller refuses any combined height above 64.
      if (right && height < 64) index |= uint64_t{1} << height;
    } else {
      co_return std::unexpected(NodeError(fmt::format("Invalid number of dependencies: {}", n)));
    }
    out.proof.top_siblings.push_back(sibling);
    ++height;
    current = parent;
    // A real tree ends at a node without dependents; this bound stops a walk that would otherwise
    // circle for ever.
    if (height > 4096) co_return std::unexpected(NodeError("job graph has a cycle above the job"));
  }
  // Read for job and not for current, which by now names the top of the graph.
  auto c = co_await vyn_core::get_job_commitment(store, job);
  if (!c) co_return std::unexpected(NodeError(c.error().message));
  auto k = co_await vyn_core::get_job_worker_public_key(store, job);
  if (!k) co_return std::unexpected(NodeError(k.error().message));
  out.proof.sibling_branch = *c;
  out.proof.reward_leaf = *k;
  out.proof.proof_height = field::GoldilocksField::from_canonical_u64(height);
  out.proof.index = field::GoldilocksField::from_canonical_u64(index);
  out.root = current;
  co_return out;
}

std::string pretty(const VariableHeightRewardMerkleProof& p) {
  // Builds the whole indented text, which is why the callers test the debug level before calling
  // it.
  Json j = p;
  return j.dump(2);
}

}  // namespace

asio::awaitable<rpc::MethodResult> RealmEdgeHandler::generate_batch_variable_height_reward_proofs(
    uint64_t checkpoint_id, std::vector<VProvingJobDataID> job_ids) const {
  // Every job costs one coordinator call: a call carries a bounded number of them, and
  // their coordinator calls share one deadline.
  if (job_ids.size() > reward_limits_.max_jobs)
    co_return std::unexpected(rpc::ErrorObject::invalid_params(
        fmt::format("Too many job ids: {}, at most {} per call", job_ids.size(), reward_limits_.max_jobs)));
  // The clock starts before the graph search, so time spent there and in store reads shortens what
  // is left for the coordinator. A steady clock keeps changes of the system time out of it.
  const auto deadline = std::chrono::steady_clock::now() + reward_limits_.timeout;
  const auto past_deadline = [&] {
    return rpc::ErrorObject::internal(fmt::format("Failed to get coordinator proof: the call's deadline of {} ms has passed",
                                                  reward_limits_.timeout.count()));
  };
  std::optional<vyn_core::VProvingJobGraph> found;
  // Looks in five consecutive checkpoints, for example 100 to 104, and takes the first whose graph
  // holds all the jobs; jobs spread over two graphs are not found. A graph that does not load is
  // passed over. An empty list matches the first graph that loads and gives an empty result.
  for (uint64_t k = 0; k < 5 && !found; ++k) {
    auto g = co_await task_store_->load_job_dependency_graph(checkpoint_id + k);
    if (!g) continue;
    bool all = true;
    for (const auto& id : job_ids) {
      const JobGraph* sg = sub_graph(*g, id);
      // The graph records an edge's consumer only among dependents and its producer only
      // among dependencies: a job is in it when it stands on either side.
      if (!sg || !(sg->has_node(id) || sg->get_dependents(id))) {
        all = false;
        break;
      }
    }
    if (all) found = std::move(*g);
  }
  if (!found)
    co_return std::unexpected(rpc::ErrorObject::invalid_params(
        fmt::format("Jobs not found in checkpoints {} to {}", checkpoint_id, checkpoint_id + 4)));
  Json result = Json::array();
  // Entries come out in the order of the ids, and a repeated id is answered again. One failing job
  // ends the call without a partial result.
  for (const auto& job : job_ids) {
    const std::string hex = job.to_hex_string();
    spdlog::debug("job_id: {}", hex);
    // sub_graph cannot return null here, since a graph was accepted only after every job had been
    // found in it.
    auto part = co_await realm_part(*proof_store_, *sub_graph(*found, job), job);
    if (!part) {
      const std::string msg = fmt::format("Failed to generate proof for job {}: {}", hex, part.error().message);
      spdlog::error("{}", msg);
      co_return std::unexpected(rpc::ErrorObject::internal(msg));
    }
    if (spdlog::should_log(spdlog::level::debug))
      spdlog::debug("realm proof: {}, root_job_id: {}", pretty(part->proof), part->root.to_hex_string());
    Json roots = Json::array();
    // The coordinator continues from the realm's top job, not from the job asked about.
    roots.push_back(Json(part->root));
    Json call_params = Json::array();
    call_params.push_back(checkpoint_id);
    call_params.push_back(std::move(roots));
    // With 0.4 ms left this rounds up to 1, and the call below gets 2 ms. Zero or less ends the
    // request without another coordinator call.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::unexpected(past_deadline());
    // Rounded up and one more: libcurl counts elapsed time in whole milliseconds and can end
    // a transfer up to one before its time-out, and a call cut by the deadline must end at or
    // after it to be reported as the deadline's.
    auto answer = co_await coordinator_client_->async_call("vyn_generate_batch_variable_height_reward_proofs",
                                                           std::move(call_params), left + std::chrono::milliseconds(1));
    if (!answer) {
      // Both conditions are needed: a time-out that comes before the deadline is reported as an
      // ordinary coordinator failure.
      if (answer.error().kind == rpc::ClientErrorKind::Timeout && std::chrono::steady_clock::now() >= deadline)
        co_return std::unexpected(past_deadline());
      co_return std::unexpected(rpc::ErrorObject::internal("Failed to get coordinator proof: " + answer.error().message));
    }
    VariableHeightRewardMerkleProof upper;
    VProvingJobDataID top;
    // The JSON readers throw on a wrong shape or type; catching here turns a malformed reply into
    // an error answer for the caller.
    try {
      if (!answer->is_array()) throw std::invalid_argument("expected a list of [proof, job id] pairs");
      if (answer->empty()) co_return std::unexpected(rpc::ErrorObject::internal("No coordinator proof returned"));
      // One root was sent, so only the first pair is read.
      const Json& first = (*answer)[0];
      if (!first.is_array() || first.size() != 2) throw std::invalid_argument("expected a [proof, job id] pair");
      // The reader refuses a height above the number of siblings.
      upper = first[0].get<VariableHeightRewardMerkleProof>();
      top = first[1].get<VProvingJobDataID>();
    } catch (const std::exception& e) {
      co_return std::unexpected(rpc::ErrorObject::internal(std::string("Failed to get coordinator proof: ") + e.what()));
    }
    if (spdlog::should_log(spdlog::level::debug))
      spdlog::debug("coordinator proof: {}, root_job_id: {}", pretty(upper), top.to_hex_string());
    // The combined index has one bit per level and must fit in 64 bits: 40 realm levels with 24
    // from the coordinator pass, with 25 they are refused.
    const uint64_t total = part->proof.proof_height.to_canonical_u64() + upper.proof_height.to_canonical_u64();
    if (total > 64)
      co_return std::unexpected(rpc::ErrorObject::internal(
          fmt::format("Failed to get coordinator proof: combined height {} exceeds 64", total)));
    // Both halves are moved from, so their heights and debug output have to be read before this
    // line; only part->root is left untouched.
    VariableHeightRewardMerkleProof combined = std::move(part->proof).combine_with(std::move(upper));
    if (spdlog::should_log(spdlog::level::debug)) spdlog::debug("combined proof: {}", pretty(combined));
    const VHashOut root = combined.compute_root_and_nullifier_index().first;
    // The checkpoint is taken from the goal id of the coordinator's top job, not from the
    // checkpoint_id of the call, as the jobs may have been found in a later one.
    auto leaf = co_await vyn_store::store::realm::VYNRealmStoreReaderAsync::get_checkpoint_leaf_data(
        *context_->store, top.goal_id);
    if (!leaf)
      co_return std::unexpected(rpc::ErrorObject::internal(
          fmt::format("Failed to get checkpoint data for {}: {}", top.goal_id, leaf.error().message)));
    const auto& commitment = leaf->stats.pm_rewards_commitment;
    // Not null, because a type without a family was already refused in the search. The initial
    // picks the committed root that belongs to the same tree sub_graph walked.
    const char* fam = family_of(job.circuit_type);
    const VHashOut& expected = fam[0] == 'g'   ? commitment.gutas_root
                               : fam[0] == 'r' ? commitment.register_users_root
                                               : commitment.deploy_contracts_root;
    // A mismatch is logged and the entry is still returned, so a successful answer does not by
    // itself mean that the roots agree.
    if (!(expected == root))
      spdlog::warn("Root mismatch for job({}): expected {}, got {}", hex, expected.to_string(), root.to_string());
    // Each entry has the same form as the coordinator's own reply: a pair of the proof and the top
    // job's id.
    Json entry = Json::array();
    entry.push_back(Json(combined));
    entry.push_back(Json(top));
    result.push_back(std::move(entry));
  }
  co_return result;
}

}  // namespace vyn_node::realm::edge
