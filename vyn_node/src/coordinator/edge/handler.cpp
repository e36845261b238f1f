// The coordinator edge handler: the workers' job methods and the actions that queue
// work for the processor (registrations, deployments, realm aggregates, block requests).

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/codec.hpp"
#include "util/log_text.hpp"

#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/default_sinks_logger.hpp"
#include "coordinator/edge/internal_error.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_node/coordinator/error.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "common/notification_job.hpp"
#include "vyn_node/common/proof_credit.hpp"
#include "watcher/event_push.hpp"

namespace vyn_node::coordinator::edge {

namespace asio = boost::asio;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using vyn_core::VHashOut;
using vyn_core::VJobTopic;
using vyn_store::queue::task_queue::JobValidationOutcomeKind;
using vyn_store::queue::task_queue::Status;
using Json = nlohmann::json;
namespace ws = vyn_node::watcher_service;

constexpr int64_t BUSY_CODE = -32000;

namespace {

spdlog::logger& log() {
  static const auto l = vyn_node::detail::logger_on_default_sinks("vyn_node::coordinator::edge::handler");
  return *l;
}

bool is_notification_job(const VProvingJobDataID& id) {
  return id.topic == VJobTopic::NotifyCoordinatorComplete || id.topic == VJobTopic::NotifyRealmComplete;
}
using detail::internal;
NodeError node_error(std::string m) { return NodeError(std::move(m)); }

ws::UtcTime utc_now() { return std::chrono::time_point_cast<ws::UtcTime::duration>(std::chrono::system_clock::now()); }

// Beside a realm's queued aggregate, until the event is sent, its submission event: the
// event forms the checkpoint's reward pool, and the realm's retry after a failed send
// finds it here and sends it.
std::string kept_guta_event_key(std::string_view biz_key, uint64_t checkpoint_id, uint64_t realm_id) {
  return fmt::format("guta-report::{}-{}-{}", biz_key, checkpoint_id, realm_id);
}

std::vector<uint64_t> public_input_words(const Proof& proof) {
  std::vector<uint64_t> out;
  out.reserve(proof.public_inputs.size());
  for (const auto& x : proof.public_inputs) out.push_back(x.to_canonical_u64());
  return out;
}

// The bounds' checks and the push are one step: no two calls both pass a bound. Beside the
// list, one list of the items' sizes and their sum: the reader trims its items from the
// head, and the sizes of as many items go with them at the next push. Past either bound:
// 0, nothing queued. An item whose mark is set was pushed before: 2, nothing queued; a
// push sets the mark for ARGV[4] seconds. With as many items queued as the tree has leaves
// left (ARGV[5], from the committed state): 3, nothing queued.
constexpr const char* PUSH_BOUNDED_SCRIPT = R"(
if redis.call('EXISTS', KEYS[4]) == 1 then return 2 end
local len = redis.call('LLEN', KEYS[1])
local kept = redis.call('LLEN', KEYS[2])
local bytes = tonumber(redis.call('GET', KEYS[3]) or '0')
if kept > len then
  for _, size in ipairs(redis.call('LRANGE', KEYS[2], 0, kept - len - 1)) do bytes = bytes - tonumber(size) end
  redis.call('LTRIM', KEYS[2], kept - len, -1)
end
if len == 0 or bytes < 0 then bytes = 0 end
if len >= tonumber(ARGV[5]) then
  redis.call('SET', KEYS[3], bytes)
  return 3
end
if len >= tonumber(ARGV[2]) or bytes + #ARGV[1] > tonumber(ARGV[3]) then
  redis.call('SET', KEYS[3], bytes)
  return 0
end
redis.call('RPUSH', KEYS[1], ARGV[1])
redis.call('RPUSH', KEYS[2], #ARGV[1])
redis.call('SET', KEYS[3], bytes + #ARGV[1])
redis.call('SET', KEYS[4], '1', 'EX', ARGV[4])
return 1)";

// How long a resent deployment is answered with its first outcome: far past any client's
// retries after a lost reply, and the marks of a busy network stay few.
constexpr uint64_t DEPLOYMENT_MARK_SECONDS = 7 * 24 * 3600;

std::string deployment_mark_key(std::string_view biz_key, const std::array<uint8_t, 32>& identity) {
  return fmt::format("DEPLOYMARK-{}-{:02x}", biz_key, fmt::join(identity, ""));
}

// A key whose mark still names its queued item is refused (0); a mark of an item that is
// gone (a lost list, a restored coordinator) names nothing and is replaced. The list holds
// the last LLEN items pushed, the ticket's item at ticket - (pushed - LLEN); the bytes are
// compared, so a list changed by anything else only lets a key through twice, which the
// processor drops. Registrations are all of one size, so the list's bytes are its length
// times the item's. Full: -1, nothing queued. As many queued as the registration tree has
// leaves left (ARGV[6], from the committed state): -2, nothing queued.
constexpr const char* QUEUE_REGISTRATION_SCRIPT = R"(
local len = redis.call('LLEN', KEYS[2])
local ticket = redis.call('HGET', KEYS[1], ARGV[1])
if ticket then
  local pushed = tonumber(redis.call('HGET', KEYS[1], ARGV[4]) or '0')
  local at = tonumber(ticket) - (pushed - len)
  if at >= 0 and at < len and redis.call('LINDEX', KEYS[2], at) == ARGV[2] then return 0 end
end
if len >= tonumber(ARGV[6]) then return -2 end
if len >= tonumber(ARGV[3]) or (len + 1) * #ARGV[2] > tonumber(ARGV[5]) then return -1 end
local n = redis.call('HINCRBY', KEYS[1], ARGV[4], 1)
redis.call('HSET', KEYS[1], ARGV[1], n - 1)
redis.call('RPUSH', KEYS[2], ARGV[2])
return 1)";

QueuePush push_outcome(int64_t script_answer) {
  switch (script_answer) {
    case 1: return QueuePush::Queued;
    case 0: return QueuePush::AlreadyQueued;
    case -2: return QueuePush::TreeFull;
    default: return QueuePush::Full;
  }
}

// A full tree stays full: final, unlike a full queue.
rpc::ErrorObject tree_full(std::string_view tree) { return internal(fmt::format("{} tree full", tree)); }

// Past a queue's bound the caller is told to come back: the queue drains one block at a time.
rpc::ErrorObject queue_full(std::string_view queue, size_t items, size_t bytes) {
  return {BUSY_CODE, "busy",
          Json(fmt::format("the {} queue holds its most items ({}) or bytes ({}); try again after the next checkpoint",
                           queue, items, bytes))};
}

// Proof checks on the verify pool. Free coroutines with their own copies: the frame
// owns everything it reads.
asio::awaitable<NodeResult<void>> check_witness_task(std::shared_ptr<const GenericCircuitVerifier> verifier,
                                                     std::shared_ptr<const ProofStoreRedisAsync> store, Proof proof,
                                                     VProvingJobDataID id, uint8_t top_height) {
  auto v = co_await vyn_rollup_circuit::verify_witness::verify_witness_and_proof(*verifier, *store, proof, id, top_height);
  if (!v) co_return std::unexpected(NodeError(v.error().message));
  co_return NodeResult<void>{};
}
asio::awaitable<NodeResult<void>> verify_task(std::shared_ptr<const GenericCircuitVerifier> verifier,
                                              vyn_core::ProvingJobCircuitType type, Proof proof) {
  auto v = verifier->verify_proof_of_type(type, proof);
  if (!v) co_return std::unexpected(NodeError(v.error().message));
  co_return NodeResult<void>{};
}

}  // namespace

// ---- context -----------------------------------------------------------------------------

CoordinatorEdgeContext CoordinatorEdgeContext::make(std::shared_ptr<const VYNStore> store,
                                                    std::shared_ptr<const ProofStoreRedisAsync> queue,
                                                    std::shared_ptr<const GenericCircuitVerifier> verifier,
                                                    CoordinatorConfig config, size_t verify_threads) {
  CoordinatorEdgeContext c;
  c.store_reader = std::move(store);
  c.drain_queue = queue;
  c.proof_store = std::move(queue);
  c.verifier_data = std::move(verifier);
  c.coordinator_config = std::move(config);
  c.verify_pool = std::make_shared<asio::thread_pool>(
      verify_threads ? verify_threads : std::max<size_t>(2, std::thread::hardware_concurrency() / 2));
  return c;
}

asio::awaitable<NodeResult<uint64_t>> CoordinatorEdgeContext::get_latest_checkpoint_id() const {
  auto state = co_await R::get_latest_l2_block_state(*store_reader);
  if (!state) co_return std::unexpected(node_error(state.error().message));
  co_return state->checkpoint_id;
}

// ---- job scheduler -----------------------------------------------------------------------

asio::awaitable<RpcResult<std::optional<VJob>>> CoordinatorEdgeHandler::get_pending_job(SignedRequest signed_request) {
  const auto payload = claim_payload(signed_request.previous_claim);
  const RequestScope scope{GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt};
  auto mark = whitelist->admit_request(signed_request, payload, scope, std::chrono::seconds(30));
  if (!mark) co_return std::unexpected(internal(mark.error().message));
  const std::string worker = signed_request.worker_public_key;
  // Named: GCC 12 mishandles a temporary of a co_await statement.
  const vyn_store::queue::task_queue::ClaimNames names{claim_name(signed_request.digest(scope)),
                                                       signed_request.previous_claim.value_or(std::string())};
  auto claimed = co_await task_store->claim_job_from_current_layer(worker, &*mark, names);
  if (!claimed) {
    if (claimed.error().kind == vyn_store::queue::task_queue::TaskStoreErrorKind::Used)
      co_return std::unexpected(internal(std::string(REQUEST_USED_TEXT)));
    SPDLOG_LOGGER_ERROR(&log(), "Error claiming job from current task: {}", claimed.error().message);
    co_return std::unexpected(internal(marked_step_error(claimed.error()).message));
  }
  if (!*claimed) {
    SPDLOG_LOGGER_TRACE(&log(), "No pending job from current task");
    co_return std::optional<VJob>();
  }
  const VJob job = **claimed;
  // A shared claim stores nothing and reports nothing: the job's first proof counts. A
  // notice is its holder's to complete.
  if (job.shared) {
    if (is_notification_job(job.job_id)) co_return std::optional<VJob>();
    co_return std::optional<VJob>(job);
  }
  if (is_notification_job(job.job_id)) {
    auto ack = co_await acknowledge_job_completion(job, worker);
    if (!ack) co_return std::unexpected(internal(ack.error().message));
    co_return std::optional<VJob>();
  }
  SPDLOG_LOGGER_DEBUG(&log(), "Pending job from current task: {}", job.debug_string());
  const ws::WatcherMessage started =
      ws::JobStartedEvent{job.job_id, worker, vyn_store::queue::task_queue::current_timestamp_millis(), job.layer_id};
  auto sent = co_await watcher_client->send_event(started);
  if (!sent) SPDLOG_LOGGER_WARN(&log(), "⚠️ Failed to report job started to watcher: {}", sent.error().message);
  co_return std::optional<VJob>(job);
}

asio::awaitable<bool> CoordinatorEdgeHandler::trusted_worker(const SignedRequest& signed_request) const {
  if (!whitelist || !task_store) co_return false;
  const bool trusted = co_await vyn_node::trusted_worker(*whitelist, *task_store, signed_request);
  co_return trusted;
}

namespace {
// The completion event pays the worker: its loss fails the request rather than hide it.
asio::awaitable<NodeResult<void>> report_completion(const ws::WatcherClient& watcher, const VJob& job,
                                                    const vyn_store::queue::task_queue::VJobStatus& status) {
  if (status.status != Status::Completed || !status.end_time) co_return NodeResult<void>{};
  const ws::WatcherMessage done = ws::JobCompletedEvent{job.job_id, status.worker_id, status.start_time,
                                                        *status.end_time, *status.end_time - status.start_time};
  auto sent = co_await vyn_node::watcher::push_event(watcher, done);
  if (!sent) {
    SPDLOG_LOGGER_ERROR(&log(), "Failed to send job completion event to watcher: {}", sent.error().message);
    co_return std::unexpected(node_error(fmt::format("Job {} completed, but its completion event could not be reported: {}",
                                                     job.job_id.debug_string(), sent.error().message)));
  }
  SPDLOG_LOGGER_INFO(&log(), "📊 Job completion reported to watcher for job {}", job.job_id.debug_string());
  co_return NodeResult<void>{};
}

// The completion's event of a stored proof when it is still to be sent (a second call
// after a lost answer sends it only if the first did not), then its mark cleared. The
// event pays the identity the stored proof binds.
template <class Tasks>
asio::awaitable<NodeResult<void>> report_stored(const ws::WatcherClient& watcher, const Tasks& tasks, const VJob& job,
                                                const vyn_store::queue::task_queue::ClaimedStore& stored) {
  if (!stored.report_pending) co_return NodeResult<void>{};
  auto status = stored.status;
  if (stored.credited) status.worker_id = stored.credited;
  auto reported = co_await report_completion(watcher, job, status);
  if (!reported) co_return reported;
  if (auto marked = co_await tasks.completion_reported(job.job_id); !marked)
    SPDLOG_LOGGER_WARN(&log(), "Job {}: its event was sent, but the mark saying so was not cleared: {}",
                       job.job_id.debug_string(), marked.error().message);
  co_return NodeResult<void>{};
}
}  // namespace

asio::awaitable<NodeResult<void>> CoordinatorEdgeHandler::acknowledge_job_completion(const VJob& job,
                                                                                     const std::string& worker) const {
  vyn_store::queue::task_queue::TaskStoreResult<vyn_store::queue::task_queue::VJobStatus> status;
  if (is_notification_job(job.job_id))
    status = co_await vyn_node::detail::acknowledge_notification(*task_store, job, worker);
  else
    status = co_await task_store->acknowledge_job_completion(job, worker);
  if (!status) {
    SPDLOG_LOGGER_ERROR(&log(), "Error acknowledging job completion: {}", status.error().message);
    co_return std::unexpected(node_error(status.error().message));
  }
  SPDLOG_LOGGER_INFO(&log(), "Job completed successfully: {}", job.job_id.debug_string());
  auto reported = co_await report_completion(*watcher_client, job, *status);
  // The goal's notice goes whatever became of the event: without it the block waits out
  // its time-out and is built again.
  if (is_notification_job(job.job_id)) {
    SPDLOG_LOGGER_INFO(&log(), "Notifying core goal completed: {}", job.job_id.debug_string());
    auto n = co_await vyn_node::detail::push_goal_notice(*queue, job.job_id);
    if (!n) co_return std::unexpected(node_error(n.error().message));
  }
  co_return reported;
}

void CoordinatorEdgeHandler::log_suspicious_activity(std::string_view reason, const VJob& job) const {
  SPDLOG_LOGGER_ERROR(&log(), "🚨 SECURITY ALERT: Invalid job submission - Reason: {}, Job: {}, Layer: {}, MsgId: {}", reason,
                      job.job_id.debug_string(), job.layer_id.to_string(), util::log_text(job.msg_id));
}

// A proof pays the identity it binds: a copied or earlier proof re-signed under another
// key still completes its job, but neither pays nor proves that key. A failed read of the
// key's user counts as no user.
asio::awaitable<std::string> CoordinatorEdgeHandler::proof_credit(const Proof& proof, const std::string& worker) const {
  auto user_of = [this](VHashOut key) -> asio::awaitable<std::optional<uint64_t>> {
    auto id = co_await R::get_first_user_id(*store, key);
    if (!id) co_return std::nullopt;
    co_return *id;
  };
  auto credited = co_await vyn_node::proof_credit(proof, worker, user_of);
  co_return credited;
}

asio::awaitable<RpcResult<void>> CoordinatorEdgeHandler::set_proof_by_id(VJob job, std::optional<Proof> proof,
                                                                         SignedRequest signed_request) {
  const auto payload = optional_proof_payload(proof);
  const RequestScope scope{SET_PROOF_BY_ID, COORDINATOR_EDGE, job.job_id};
  auto mark = whitelist->admit_request(signed_request, payload, scope, std::chrono::seconds(300));
  if (!mark) co_return std::unexpected(internal(mark.error().message));
  const std::string worker = signed_request.worker_public_key;
  // A proof this worker stored already is answered as stored whatever the layer has become:
  // the first call's acknowledgement may have ended the layer before its answer was lost.
  if (proof) {
    auto before = co_await task_store->stored_by(job, worker, proof_store->proof_writes(state::output_id(job.job_id), *proof), &*mark);
    if (!before) co_return std::unexpected(internal(marked_step_error(before.error()).message));
    if (*before) {
      auto reported = co_await report_stored(*watcher_client, *task_store, job, **before);
      if (!reported) co_return std::unexpected(internal(reported.error().message));
      co_return RpcResult<void>{};
    }
  }
  // The claimant first: a proof is checked and stored only for the worker that holds the claim.
  // Without a proof, the check of the claim carries the mark.
  auto outcome = co_await task_store->validate_job_ownership(job, worker, proof ? nullptr : &*mark);
  if (!outcome && !proof) co_return std::unexpected(internal(marked_step_error(outcome.error()).message));
  if (!outcome) co_return std::unexpected(internal("Failed to validate job: " + outcome.error().message));
  const std::string id_text = job.job_id.debug_string();
  switch (outcome->kind) {
    case JobValidationOutcomeKind::NoActiveLayer:
      SPDLOG_LOGGER_ERROR(&log(), "⚠️ No active layer when submitting proof for job {}", id_text);
      co_return std::unexpected(internal("System error: no active layer"));
    case JobValidationOutcomeKind::LayerMismatch: {
      const std::string expected = outcome->current ? outcome->current->to_string() : std::string();
      const std::string got = job.layer_id.to_string();
      SPDLOG_LOGGER_ERROR(&log(), "⚠️ Worker submitted job {} for wrong layer: expected {}, got {}", id_text, expected, got);
      log_suspicious_activity("wrong_layer", job);
      co_return std::unexpected(internal(fmt::format("Invalid submission: wrong layer (expected {}, got {})", expected, got)));
    }
    case JobValidationOutcomeKind::MessageNotFound:
      SPDLOG_LOGGER_ERROR(&log(), "⚠️ Worker submitted proof for non-existent job {}, msg_id: {}", id_text, util::log_text(job.msg_id));
      log_suspicious_activity("message_not_found", job);
      co_return std::unexpected(internal("Invalid submission: job not found"));
    case JobValidationOutcomeKind::MessageVisible:
      SPDLOG_LOGGER_ERROR(&log(), "⚠️ Worker submitted proof for non-hidden job {}, msg_id: {}", id_text, util::log_text(job.msg_id));
      log_suspicious_activity("message_not_hidden", job);
      co_return std::unexpected(internal("Invalid submission: job not being processed"));
    case JobValidationOutcomeKind::NotClaimant:
      SPDLOG_LOGGER_WARN(&log(), "⚠️ Worker {} submitted job {} whose claim another worker holds", util::log_text(worker), id_text);
      co_return std::unexpected(internal(std::string(vyn_store::queue::task_queue::NOT_CLAIMANT_TEXT)));
    case JobValidationOutcomeKind::Valid:
      SPDLOG_LOGGER_INFO(&log(), "✅ Job {} validated successfully, proceeding with proof", id_text);
      break;
  }
  if (proof) {
    SPDLOG_LOGGER_INFO(&log(), "Setting proof by id: {}", id_text);
    log_proof_details("Coordinator", job.job_id, *proof);
    auto checked = co_await asio::co_spawn(
        *context.verify_pool, check_witness_task(context.verifier_data, proof_store, *proof, job.job_id,
                                                    context.coordinator_config.user_top_tree_height), asio::use_awaitable);
    if (!checked) co_return std::unexpected(internal(checked.error().message));
    const std::string credited = co_await proof_credit(*proof, worker);
    // The claim may have lapsed to another worker while the proof was checked: the store
    // checks it again, stores the proof and completes the job in one step.
    auto stored = co_await task_store->write_if_claimant(job, worker,
                                                         proof_store->proof_writes(state::output_id(job.job_id), *proof),
                                                         credited);
    if (!stored) co_return std::unexpected(internal(stored.error().message));
    SPDLOG_LOGGER_INFO(&log(), "✅ Proof stored successfully for job {}", id_text);
    if (credited != worker)
      SPDLOG_LOGGER_WARN(&log(), "Job {}: the proof {} sent binds another identity ({}), which its completion pays",
                         id_text, util::log_text(worker), credited);
    // Once a job: a second call after a lost answer completes nothing.
    if (stored->acknowledged_now) SPDLOG_LOGGER_INFO(&log(), "Job completed successfully: {}", id_text);
    auto reported = co_await report_stored(*watcher_client, *task_store, job, *stored);
    if (!reported) co_return std::unexpected(internal(reported.error().message));
    co_return RpcResult<void>{};
  } else if (job.job_id.topic == VJobTopic::GenerateStandardProof) {
    // An unproven job is handed back, never acknowledged: its parent could not be proven.
    SPDLOG_LOGGER_WARN(&log(), "No proof for job {}; handing it back to the queue", id_text);
    auto released = co_await task_store->hand_back(job, worker);
    if (!released) co_return std::unexpected(internal(released.error().message));
    co_return RpcResult<void>{};
  }
  auto ack = co_await acknowledge_job_completion(job, worker);
  if (!ack) co_return std::unexpected(internal(ack.error().message));
  co_return RpcResult<void>{};
}

asio::awaitable<RpcResult<ByteString>> CoordinatorEdgeHandler::get_proof_by_id(VProvingJobDataID job_id) {
  auto p = co_await proof_store->get_proof_by_id(job_id);
  if (!p) co_return std::unexpected(internal(p.error().message));
  co_return p->to_bytes();
}

asio::awaitable<RpcResult<ByteString>> CoordinatorEdgeHandler::get_bytes_by_id(VProvingJobDataID job_id) {
  auto b = co_await proof_store->get_bytes_by_id(job_id);
  if (!b) co_return std::unexpected(internal(b.error().message));
  co_return std::move(*b);
}

// ---- actions -------------------------------------------------------------------------------

NodeResult<state::DeployQueueItem> deploy_queue_item(vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd,
                                                     const processor::CoordinatorConfig& config, uint64_t checkpoint_id) {
  if (auto fits = cmd.check_whitelist_fits_code(); !fits) return std::unexpected(node_error(fits.error().message));
  if (auto height = cmd.check_state_tree_height(); !height) return std::unexpected(node_error(height.error().message));
  auto with_root = std::move(cmd).into_with_whitelist_root();
  if (!with_root) return std::unexpected(node_error(with_root.error().message));
  state::DeployQueueItem item{std::move(*with_root), {config.deploy_contract_channel_id, checkpoint_id, 0}};
  const auto identity = deployment_identity(item);
  for (size_t i = 0; i < 8; ++i) item.metadata.item_id |= uint64_t{identity[i]} << (8 * i);
  return item;
}

std::array<uint8_t, 32> deployment_identity(const state::DeployQueueItem& item) {
  util::ByteWriter w;
  item.data.encode(w);
  const auto bytes = std::move(w).take();
  return vyn_crypto::hash::CoreSha256Hasher::hash_bytes(bytes);
}

asio::awaitable<RpcResult<void>> CoordinatorEdgeHandler::register_user(vyn_core::ZKPublicKeyInfo info) const {
  using coordinator::error::CoordinatorError;
  const VHashOut pk = vyn_core::VBCRegisterUser::from_info(info).get_public_key();
  auto existing = co_await R::get_first_user_id(*store, pk);
  // A key registered twice would be appended twice: every key is taken once.
  if (existing) {
    SPDLOG_LOGGER_INFO(&log(), "🛑 User already registered, user_id = {}", *existing);
    co_return std::unexpected(internal(CoordinatorError(coordinator::error::UserAlreadyRegistered{*existing}).what()));
  }
  SPDLOG_LOGGER_INFO(&log(), "🆕 User not found. Starting new registration.");
  if (log().should_log(spdlog::level::info))
    SPDLOG_LOGGER_INFO(&log(), "✅ register user: {}", vyn_core::to_json_value(info).dump(2));
  auto queued = co_await queue_registration_once(pk, info);
  if (!queued) co_return std::unexpected(internal(CoordinatorError(coordinator::error::QueueError{queued.error().message}).what()));
  switch (*queued) {
    case QueuePush::Full:
      SPDLOG_LOGGER_DEBUG(&log(), "Registration queue full ({} items, {} bytes): refused", limits.max_queued_registrations,
                          limits.max_queued_registration_bytes);
      co_return std::unexpected(
          queue_full("registration", limits.max_queued_registrations, limits.max_queued_registration_bytes));
    case QueuePush::TreeFull:
      SPDLOG_LOGGER_WARN(&log(), "Registration tree full: registration refused");
      co_return std::unexpected(tree_full("registration"));
    case QueuePush::AlreadyQueued:
      SPDLOG_LOGGER_INFO(&log(), "🛑 User already registered: the key is queued for a coming checkpoint");
      co_return std::unexpected(internal("User already registered: its registration is queued for a coming checkpoint"));
    case QueuePush::Queued:
      break;
  }
  SPDLOG_LOGGER_INFO(&log(), "✅ User pushed to checkpoint queue.");
  const std::string key = pk.to_string_le();
  const ws::WatcherMessage event = ws::UserRegistrationEvent{key, utc_now()};
  // Counted in the statistics only, and the key is queued: a failure past the retries
  // does not fail the registration.
  auto sent = co_await vyn_node::watcher::push_event(*watcher_client, event);
  if (!sent) SPDLOG_LOGGER_WARN(&log(), "❌ Failed to report user registration to watcher: {}", sent.error().message);
  else SPDLOG_LOGGER_INFO(&log(), "📊 User registration reported to watcher: {}", key);
  co_return RpcResult<void>{};
}

asio::awaitable<NodeResult<QueuePush>> CoordinatorEdgeHandler::queue_registration_once(
    const VHashOut& public_key, const vyn_core::ZKPublicKeyInfo& info) const {
  auto bytes = vyn_store::queue::encode_item(info);
  if (!bytes) co_return std::unexpected(node_error(bytes.error().message));
  // The room left after the committed users. A block is committed before its items leave
  // the queue, so both are counted until then; only a commit landing between this read and
  // the push lets one block's worth past the room, which the planner leaves queued.
  auto committed = co_await R::get_latest_l2_block_state(*store);
  if (!committed) co_return std::unexpected(node_error(committed.error().message));
  const uint64_t room = leaves_left(processor::REGISTRATION_TREE_LEAVES, committed->next_user_id);
  auto conn = co_await queue->pool().get();
  if (!conn) co_return std::unexpected(node_error(conn.error().message));
  vyn_store::queue::RedisCommand eval("EVAL");
  eval.arg(QUEUE_REGISTRATION_SCRIPT).arg(uint64_t{2});
  eval.arg(state::registration_marks_key(queue->biz_key()));
  eval.arg(queue->drain_list_key(context.coordinator_config.register_user_channel_id));
  eval.arg(public_key.to_string()).arg(std::span<const uint8_t>(*bytes));
  eval.arg(uint64_t{limits.max_queued_registrations}).arg(state::PUSHED_FIELD);
  eval.arg(uint64_t{limits.max_queued_registration_bytes}).arg(room);
  auto r = co_await (*conn)->command(eval);
  if (!r) co_return std::unexpected(node_error(r.error().message));
  if (r->is_error()) co_return std::unexpected(node_error(r->str));
  co_return push_outcome(r->integer);
}

asio::awaitable<NodeResult<uint64_t>> CoordinatorEdgeHandler::get_user_id(VHashOut public_key) const {
  auto id = co_await R::get_first_user_id(*store, public_key);
  if (id) co_return *id;
  const coordinator::error::CoordinatorError e(coordinator::error::UserNotFound{public_key});
  SPDLOG_LOGGER_WARN(&log(), "❌ User not found for public key: {}", e.what().substr(std::string("User not found for public key: ").size()));
  co_return std::unexpected(node_error(e.what()));
}

asio::awaitable<RpcResult<void>> CoordinatorEdgeHandler::deploy_contract(
    vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd) const {
  auto committed = co_await R::get_latest_l2_block_state(*store);
  if (!committed) co_return std::unexpected(internal(committed.error().message));
  const std::string deployer = cmd.deployer.to_string_le();
  const uint16_t height = cmd.code_definition.state_tree_height;
  const uint64_t functions = cmd.code_definition.functions.size();
  auto item = deploy_queue_item(std::move(cmd), context.coordinator_config, committed->checkpoint_id + 1);
  if (!item) co_return std::unexpected(internal(item.error().message));
  const std::string root = item->data.function_whitelist_root.to_string_le();
  auto bytes = vyn_store::queue::encode_item(*item);
  if (!bytes) co_return std::unexpected(internal(bytes.error().message));
  // One that could never fit is no matter of waiting.
  if (bytes->size() > limits.max_queued_deployment_bytes)
    co_return std::unexpected(internal(fmt::format("a deployment of {} queued bytes exceeds the queue's {} bytes",
                                                   bytes->size(), limits.max_queued_deployment_bytes)));
  // A resend after a lost reply is answered as the first call was, never queued again
  // (it would be deployed under a second contract id).
  auto pushed = co_await queue_deployment_once(*queue, *item, *bytes, limits.max_queued_deployments,
                                               limits.max_queued_deployment_bytes,
                                               leaves_left(processor::CONTRACT_TREE_LEAVES, committed->next_contract_id));
  if (!pushed) co_return std::unexpected(internal(pushed.error().message));
  switch (*pushed) {
    case QueuePush::TreeFull:
      SPDLOG_LOGGER_WARN(&log(), "Contract tree full: deployment of deployer {} refused", deployer);
      co_return std::unexpected(tree_full("contract"));
    case QueuePush::Full:
      SPDLOG_LOGGER_DEBUG(&log(), "Deployment queue full ({} items, {} bytes): refused", limits.max_queued_deployments,
                          limits.max_queued_deployment_bytes);
      co_return std::unexpected(queue_full("deployment", limits.max_queued_deployments, limits.max_queued_deployment_bytes));
    case QueuePush::AlreadyQueued:
      SPDLOG_LOGGER_INFO(&log(), "Deployment of deployer {} was accepted before: not queued again", deployer);
      co_return RpcResult<void>{};
    case QueuePush::Queued:
      break;
  }
  ws::UserDeployContractMetadata meta{height, functions, root, watcher_client->node_id().value_or(""), "coordinator"};
  const ws::WatcherMessage event = ws::UserDeployContractEvent{deployer, std::move(meta), utc_now()};
  // Counted in the statistics only; a failed call would be sent again and queue the
  // deployment twice.
  auto sent = co_await vyn_node::watcher::push_event(*watcher_client, event);
  if (!sent) SPDLOG_LOGGER_WARN(&log(), "❌ Failed to report contract deployment to watcher: {}", sent.error().message);
  else SPDLOG_LOGGER_INFO(&log(), "📊 Contract deployment reported to watcher for deployer: {}", deployer);
  co_return RpcResult<void>{};
}

asio::awaitable<NodeResult<QueuePush>> queue_deployment_once(const vyn_store::queue::ProofStoreRedisAsync& queue,
                                                             const state::DeployQueueItem& item, std::span<const uint8_t> bytes,
                                                             size_t max_items, size_t max_bytes, uint64_t tree_room) {
  const std::string list = queue.drain_list_key(item.metadata.channel_id);
  auto conn = co_await queue.pool().get();
  if (!conn) co_return std::unexpected(node_error(conn.error().message));
  vyn_store::queue::RedisCommand eval("EVAL");
  eval.arg(PUSH_BOUNDED_SCRIPT).arg(uint64_t{4}).arg(list).arg(queued_sizes_key(list)).arg(queued_bytes_key(list));
  eval.arg(deployment_mark_key(queue.biz_key(), deployment_identity(item)));
  eval.arg(bytes).arg(uint64_t{max_items}).arg(uint64_t{max_bytes}).arg(DEPLOYMENT_MARK_SECONDS).arg(tree_room);
  auto r = co_await (*conn)->command(eval);
  if (!r) co_return std::unexpected(node_error(r.error().message));
  if (r->is_error()) co_return std::unexpected(node_error(r->str));
  switch (r->integer) {
    case 1: co_return QueuePush::Queued;
    case 2: co_return QueuePush::AlreadyQueued;
    case 3: co_return QueuePush::TreeFull;
    default: co_return QueuePush::Full;
  }
}

namespace {
// At most one block request waits, so that callers cannot grow the list: a request for a
// later checkpoint takes the waiting one's place, one for the same or an earlier
// checkpoint is already covered by it (0). An item is 12 bytes, the checkpoint id
// little-endian in the last 8; the bytes are compared from the last, as numbers.
constexpr const char* REQUEST_BLOCK_ONCE_SCRIPT = R"(
if redis.call('LLEN', KEYS[1]) == 1 then
  local old, new = redis.call('LINDEX', KEYS[1], 0), ARGV[1]
  if #old == #new then
    local newer = false
    for i = #new, 1, -1 do
      local a, b = string.byte(old, i), string.byte(new, i)
      if a ~= b then
        newer = b > a
        break
      end
    end
    if not newer then return 0 end
  end
end
redis.call('DEL', KEYS[1])
redis.call('RPUSH', KEYS[1], ARGV[1])
return 1)";
}  // namespace

asio::awaitable<NodeResult<void>> CoordinatorEdgeHandler::build_block() const {
  using vyn_store::queue::CEQueueNotification;
  auto latest = co_await context.get_latest_checkpoint_id();
  if (!latest) co_return std::unexpected(latest.error());
  auto bytes = vyn_store::queue::encode_item(CEQueueNotification{*latest + 1});
  if (!bytes) co_return std::unexpected(node_error(bytes.error().message));
  auto conn = co_await queue->pool().get();
  if (!conn) co_return std::unexpected(node_error(conn.error().message));
  vyn_store::queue::RedisCommand eval("EVAL");
  eval.arg(REQUEST_BLOCK_ONCE_SCRIPT).arg(uint64_t{1});
  eval.arg(queue->notification_key(vyn_store::queue::NotificationListNumber<CEQueueNotification>::value));
  eval.arg(std::span<const uint8_t>(*bytes));
  auto r = co_await (*conn)->command(eval);
  if (!r) co_return std::unexpected(node_error(r.error().message));
  if (r->integer == 1) SPDLOG_LOGGER_INFO(&log(), "☎️ build block {} cmd have send to CP", *latest + 1);
  else SPDLOG_LOGGER_DEBUG(&log(), "☎️ build block {} already waits for CP", *latest + 1);
  co_return NodeResult<void>{};
}

asio::awaitable<RpcResult<bool>> CoordinatorEdgeHandler::realm_building(uint64_t realm_id, uint64_t checkpoint_id,
                                                                        uint64_t completed_jobs,
                                                                        std::optional<jwt::JwtAuthMetadata> auth) const {
  auto claims = jwt::check_realm_token(auth, realm_id, jwt_secret_text, clock);
  if (!claims) co_return std::unexpected(internal(claims.error().message));
  if (auto in_tree = check_realm_in_tree(realm_id, context.coordinator_config); !in_tree)
    co_return std::unexpected(internal(in_tree.error().message));
  auto latest = co_await context.get_latest_checkpoint_id();
  if (!latest) co_return std::unexpected(rpc::ErrorObject::internal(latest.error().message));
  if (checkpoint_id != *latest + 1) co_return false;
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto conn = co_await queue->pool().get();
  if (!conn) co_return std::unexpected(rpc::ErrorObject::internal(conn.error().message));
  const std::string key = realm_notices_key(queue->biz_key(), checkpoint_id);
  vyn_store::queue::RedisCommand set("HSET");
  set.arg(key).arg(std::to_string(realm_id)).arg(fmt::format("{} {}", now, completed_jobs));
  if (auto r = co_await (*conn)->command(set); !r) co_return std::unexpected(rpc::ErrorObject::internal(r.error().message));
  // One field per realm in the tree; the key goes with its checkpoint's time.
  vyn_store::queue::RedisCommand expire("EXPIRE");
  expire.arg(key).arg(uint64_t{3600});
  if (auto r = co_await (*conn)->command(expire); !r)
    co_return std::unexpected(rpc::ErrorObject::internal(r.error().message));
  co_return true;
}

namespace {
// An aggregate's refusal (code 1, final for the realm), or -32603 for a store step that
// failed, which the realm's sender tries again.
rpc::ErrorObject aggregate_refusal(const NodeError& e) {
  if (e.message == STATE_UNREAD) return rpc::ErrorObject::internal(e.debug());
  return internal(e.message);
}
}  // namespace

asio::awaitable<RpcResult<void>> CoordinatorEdgeHandler::submit_guta(vyn_core::SubmitGUTARealmResultAPINoProofInput input,
                                                                      Proof proof, uint64_t realm_id,
                                                                      std::optional<jwt::JwtAuthMetadata> auth) const {
  const auto& cfg = context.coordinator_config;
  auto claims = jwt::check_realm_token(auth, realm_id, jwt_secret_text, clock);
  if (!claims) co_return std::unexpected(internal(claims.error().message));
  if (input.realm_id != realm_id)
    co_return std::unexpected(internal(fmt::format("realm {} of the input differs from the submitting realm {}",
                                                     input.realm_id, realm_id)));
  // Aggregates that the processor could never plan are refused here, unstored.
  if (auto in_tree = check_realm_in_tree(input.realm_id, cfg); !in_tree) co_return std::unexpected(internal(in_tree.error().message));
  if (auto typed = check_realm_aggregate_type(input.circuit_type); !typed) co_return std::unexpected(internal(typed.error().message));
  // Before the checks against the latest checkpoint: the aggregate may be committed by now.
  auto kept = co_await report_kept_guta_event(input.checkpoint_id, realm_id, proof);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (*kept) co_return RpcResult<void>{};
  if (log().should_log(spdlog::level::debug))
    SPDLOG_LOGGER_DEBUG(&log(), "submit_guta input: {}", vyn_core::to_json_value(input).dump(2));
  // Every check against the checkpoint the aggregate extends, the latest committed one;
  // refused before the proof is verified when it is not.
  auto checked = co_await check_realm_aggregate(*store, input, proof, cfg, log());
  if (!checked) co_return std::unexpected(aggregate_refusal(checked.error()));
  if (checked->no_change) co_return RpcResult<void>{};
  const uint64_t base = checked->base;
  const auto& tl = input.top_line_proof;
  const ws::TopLineProofData top{tl.old_root.to_string_le(), tl.new_root.to_string_le(), tl.old_value.to_string_le(),
                                 tl.new_value.to_string_le()};
  std::vector<uint64_t> public_inputs = public_input_words(proof);
  SPDLOG_LOGGER_INFO(&log(), "✅ verified guta result proof public input: {} ", fmt::format("{}", fmt::join(public_inputs, ", ")));
  {
    auto verified = co_await asio::co_spawn(
        *context.verify_pool, verify_task(context.verifier_data, input.circuit_type, proof), asio::use_awaitable);
    if (!verified) co_return std::unexpected(internal(verified.error().message));
  }
  const VProvingJobDataID proof_id{VJobTopic::GenerateStandardProof, input.checkpoint_id, input.circuit_type,
                                   static_cast<uint32_t>(input.realm_id), 0, 0, vyn_core::ProvingJobDataType::OutputProof, 0};
  const state::SubmitGUTARealmResultAPIQueueItem item{input.realm_id,   cfg.guta_channel_id,        input.checkpoint_id,
                                                      input.guta_stats, input.top_line_proof,       input.checkpoint_tree_root,
                                                      proof_id};
  SPDLOG_LOGGER_INFO(&log(), "🚀 Pushing GUTA result to drain queue, realm_id = {}", input.realm_id);
  ws::UserGutaSubmissionMetadata meta{base, static_cast<uint8_t>(input.circuit_type), top, std::move(public_inputs),
                                      watcher_client->node_id().value_or(""), "coordinator"};
  const ws::WatcherMessage event = ws::UserGutaSubmissionEvent{realm_id, std::move(meta), utc_now()};
  const std::string kept_key = kept_guta_event_key(queue->biz_key(), input.checkpoint_id, input.realm_id);
  {
    auto bytes = vyn_store::queue::encode_item(item);
    if (!bytes) co_return std::unexpected(internal(bytes.error().message));
    const auto event_bytes = ws::encode_watcher_message(event);
    // The proof and the item that names it in one step, while the checkpoint checked above
    // is still the one to extend: a second aggregate of the realm for this checkpoint is
    // refused whole, and a step that failed leaves neither.
    auto queued = co_await queue_realm_aggregate(*proof_store, base, proof_id, proof, input.realm_id,
                                                 cfg.guta_channel_id, *bytes, kept_key, event_bytes);
    if (!queued) {
      if (queued.error().message == BASE_NOT_PUBLISHED) {
        SPDLOG_LOGGER_WARN(&log(), "⏳ Aggregate of realm {} for checkpoint {}: checkpoint {} is not published, sent back",
                           realm_id, input.checkpoint_id, base);
        co_return std::unexpected(rpc::ErrorObject{BASE_NOT_PUBLISHED_CODE, BASE_NOT_PUBLISHED, std::nullopt});
      }
      co_return std::unexpected(aggregate_refusal(queued.error()));
    }
  }
  SPDLOG_LOGGER_TRACE(&log(), "✅ wrote guta result to proof store end");
  // Read for the log only: the aggregate is queued whatever it answers.
  if (auto back = co_await queue->cdq_len_imm(cfg.guta_channel_id); back)
    SPDLOG_LOGGER_DEBUG(&log(), "Retrieved GUTA queue items: {} items, metadata: DrainQueueMetadata {{ channel_id: {}, checkpoint_id: {}, item_id: {} }}",
                        *back, cfg.guta_channel_id, input.checkpoint_id, input.realm_id);
  co_return co_await report_guta_event(kept_key, event, input.checkpoint_id, realm_id);
}

asio::awaitable<RpcResult<bool>> CoordinatorEdgeHandler::report_kept_guta_event(uint64_t checkpoint_id, uint64_t realm_id,
                                                                                 const Proof& proof) const {
  const std::string key = kept_guta_event_key(queue->biz_key(), checkpoint_id, realm_id);
  // A failed read refuses nothing: -32603, which the realm's sender tries again.
  auto conn = co_await queue->pool().get();
  if (!conn) co_return std::unexpected(rpc::ErrorObject::internal(std::string(STATE_UNREAD) + ": " + conn.error().message));
  auto r = co_await (*conn)->command(std::move(vyn_store::queue::RedisCommand("GET").arg(key)));
  if (!r) co_return std::unexpected(rpc::ErrorObject::internal(std::string(STATE_UNREAD) + ": " + r.error().message));
  if (r->is_error()) co_return std::unexpected(rpc::ErrorObject::internal(std::string(STATE_UNREAD) + ": " + r->str));
  if (r->is_nil()) co_return false;
  auto event = ws::decode_watcher_message(std::span(reinterpret_cast<const uint8_t*>(r->str.data()), r->str.size()));
  if (!event) co_return std::unexpected(internal("the kept submission event does not decode: " + event.error().message));
  // Only the same proof's retry: another aggregate for the checkpoint is refused as before.
  const auto* guta = std::get_if<ws::UserGutaSubmissionEvent>(&*event);
  if (!guta || guta->realm_id != realm_id || guta->metadata.realm_proof_public_inputs != public_input_words(proof))
    co_return false;
  SPDLOG_LOGGER_INFO(&log(), "The aggregate of realm {} for checkpoint {} is queued; sending its submission event again",
                     realm_id, checkpoint_id);
  auto sent = co_await report_guta_event(key, *event, checkpoint_id, realm_id);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return true;
}

asio::awaitable<RpcResult<void>> CoordinatorEdgeHandler::report_guta_event(const std::string& kept_key,
                                                                            const ws::WatcherMessage& event,
                                                                            uint64_t checkpoint_id, uint64_t realm_id) const {
  auto sent = co_await vyn_node::watcher::push_event(*watcher_client, event);
  if (!sent) {
    SPDLOG_LOGGER_ERROR(&log(), "❌ Failed to report GUTA submission to watcher: {}", sent.error().message);
    // -32603, which the realm's sender tries again; its own refusals (1) are final.
    co_return std::unexpected(rpc::ErrorObject::internal(
        fmt::format("the aggregate of realm {} for checkpoint {} is queued, but its submission event could not be "
                    "reported: {}; submit it again to report it",
                    realm_id, checkpoint_id, sent.error().message)));
  }
  SPDLOG_LOGGER_INFO(&log(), "📊 GUTA submission reported to watcher for realm_id: {}", realm_id);
  auto conn = co_await queue->pool().get();
  if (!conn) {
    SPDLOG_LOGGER_WARN(&log(), "GUTA submission of realm {} sent, but its kept copy was not dropped: {}", realm_id,
                       conn.error().message);
    co_return RpcResult<void>{};
  }
  auto r = co_await (*conn)->command(std::move(vyn_store::queue::RedisCommand("DEL").arg(kept_key)));
  if (!r || r->is_error())
    SPDLOG_LOGGER_WARN(&log(), "GUTA submission of realm {} sent, but its kept copy was not dropped: {}", realm_id,
                       r ? r->str : r.error().message);
  co_return RpcResult<void>{};
}

}  // namespace vyn_node::coordinator::edge
