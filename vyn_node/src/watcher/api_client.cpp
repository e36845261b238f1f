/*
 * Turns watcher events into telemetry records and posts them to the API service as JSON, one event
 * per request. Each send method fills a user event, a worker event or a checkpoint commit, adds
 * the caller's event id and passes the payload to post_body, which alone decides whether the event
 * counts as delivered. A refusal comes back as an error that may carry a marker among its causes,
 * either for a permanent refusal or for an event ahead of the service's checkpoints. Two
 * predicates read those markers, so callers need not look at the message text.
 */
#include "vyn_node/watcher/api_client.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include <fmt/format.h>

#include "log.hpp"
#include "util/log_text.hpp"
#include "vyn_api_services/models/models.hpp"
#include "vyn_node/watcher/events.hpp"

namespace vyn_node::watcher {

namespace m = vyn_api_services::models;
namespace rpc = vyn_rollup_utils::rpc;
using namespace watcher_service;

namespace {

// Metadata objects carry their keys in byte order, however they were set.
m::Json sorted_object(const nlohmann::json& j) {
  // nlohmann::json dumps its keys sorted, so the trip through text carries that order into
  // m::Json. The replace handler turns invalid UTF-8 into the replacement character; the default
  // handler would throw.
  return m::Json::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Carries over the offset from the epoch, which gives the same instant as long as both time types
// count from the same epoch.
m::UtcTime to_model_time(UtcTime t) { return m::UtcTime(t.time_since_epoch()); }

// Each byte becomes two lowercase digits with its leading zero kept, so 0x0a gives "0a" and the
// result is always 64 characters long.
std::string sha256_hex(std::span<const uint8_t> data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return fmt::format("{:02x}", fmt::join(digest, digest + SHA256_DIGEST_LENGTH, ""));
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

}  // namespace

// A status missing from the table is printed as its number alone: 404 gives "404 Not Found" and
// 599 gives "599".
std::string http_status_text(long status) {
  const char* reason = reason_phrase(status);
  return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

// Looks for the marker that post_body attaches as a cause, so rewording the message does not
// change the answer.
bool is_permanent_refusal(const NodeError& e) {
  return std::find(e.causes.begin(), e.causes.end(), PERMANENT_REFUSAL) != e.causes.end();
}

namespace {
// The reason a refusal's body gives, if any, cut to a log line's length.
std::optional<std::string> refusal_reason(std::string_view body) {
  // The body is parsed within fixed bounds. One that is not a JSON object, or has no string under
  // "error", simply gives no reason, and the caller falls back to the status text.
  auto read = rpc::read_reply_json(body, rpc::RECORD_REPLY_BOUNDS);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& j = *read;
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  // The limit counts bytes of the raw text and is applied before log_text, which therefore never
  // gets more than 300 bytes to work on.
  if (text.size() > 300) text.resize(300);
  return util::log_text(text);
}
}  // namespace

// Covers events that came too early. post_body attaches at most one of the two markers, so this
// and is_permanent_refusal are not both true for an error it made.
bool is_ahead_of_service(const NodeError& e) {
  return std::find(e.causes.begin(), e.causes.end(), AHEAD_OF_SERVICE) != e.causes.end();
}

namespace {
// An event past the service's newest known checkpoint is taken once the checkpoints
// before it are known, or the service is restarted with its newest-checkpoint setting.
bool beyond_newest_checkpoint(long status, std::string_view body) {
  if (status != 422) return false;
  auto reason = refusal_reason(body);
  // The match depends on the service's own wording, found within the first 300 bytes of its
  // reason. If that phrase changed, these events would count as refused for good in
  // refuses_for_good.
  return reason && reason->find("is beyond the newest known checkpoint") != std::string::npos;
}
}  // namespace

// True for a 4xx that repeating cannot cure. 400 and 404 give true; 408 and 429 give false because
// they ask for a later try, and so does 503, which lies outside the range. A 422 gives false only
// when its reason is the newest-checkpoint one.
bool refuses_for_good(long status, std::string_view body) {
  if (status < 400 || status > 499 || status == 408 || status == 429) return false;
  return !beyond_newest_checkpoint(status, body);
}

// Fails only when the HTTP client cannot be built. The node id, type and realm id are kept as
// given and stamped on the worker records later.
NodeResult<ApiClient> ApiClient::create(std::string api_endpoint, std::string node_id, NodeType node_type,
                                        std::optional<int64_t> realm_id, std::optional<std::string> telemetry_token,
                                        std::chrono::milliseconds timeout) {
  rpc::ClientConfig cfg;
  cfg.timeout = timeout;
  // The service answers each post with a small record; up to 100 posts are in flight.
  cfg.max_reply_bytes = API_REPLY_LIMIT;
  // A missing or empty token sends no Authorization header at all, in place of a "Bearer " with
  // nothing after it.
  if (telemetry_token && !telemetry_token->empty()) cfg.headers.emplace_back("Authorization", "Bearer " + *telemetry_token);
  // The endpoint is used as given: one ending in "/" gives "//telemetry/events".
  auto http = rpc::HttpClient::create(api_endpoint + "/telemetry/events", cfg);
  if (!http) return std::unexpected(NodeError("Failed to build the HTTP client: " + http.error().message));
  return ApiClient(std::move(api_endpoint), std::move(node_id), node_type, realm_id, std::move(*http));
}

// Delivery takes more than a 2xx status: the reply must also stay within the JSON bounds, decode
// as a telemetry response and report one stored event. The first check that fails decides the
// error. A failed connection or a bad reply after a 2xx gets no marker here, so neither predicate
// singles it out.
boost::asio::awaitable<NodeResult<void>> ApiClient::post_body(std::string body) const {
  auto reply = co_await http_.async_post(std::move(body), "application/json");
  if (!reply) co_return std::unexpected(NodeError(reply.error().message));
  if (reply->status < 200 || reply->status > 299) {
    std::string text = "Failed to send telemetry to API service: " + http_status_text(reply->status);
    // A reason is looked for only in 4xx replies; for other failures the message ends with the
    // status.
    if (reply->status >= 400 && reply->status <= 499)
      if (auto reason = refusal_reason(reply->body)) text += " (" + *reason + ")";
    if (refuses_for_good(reply->status, reply->body))
      co_return std::unexpected(NodeError(std::move(text), std::string(PERMANENT_REFUSAL)));
    // Reached with the marker only by a 422 that names the newest checkpoint. Other statuses that
    // are not final, such as 408, 429 and 503, fall through to the unmarked error below.
    if (beyond_newest_checkpoint(reply->status, reply->body))
      co_return std::unexpected(NodeError(std::move(text), std::string(AHEAD_OF_SERVICE)));
    co_return std::unexpected(NodeError(std::move(text)));
  }
  // The bounds are applied before the model decoder runs, so a reply that exceeds them never
  // reaches it.
  if (auto admitted = rpc::admit_json(reply->body, rpc::RECORD_REPLY_BOUNDS); !admitted)
    co_return std::unexpected(NodeError("Failed to decode the telemetry reply: " + admitted.error().what()));
  auto response = m::telemetry_response_from_text(reply->body);
  if (!response)
    co_return std::unexpected(NodeError("Failed to decode the telemetry reply: " + util::log_text(response.error().text())));
  // Every post carries one event: it is delivered only once the service says it stored it.
  if (!response->success || response->processed_count != 1)
    co_return std::unexpected(NodeError(fmt::format("The API service did not store the telemetry: {}, {} of 1 events stored",
                                                    http_status_text(reply->status), response->processed_count)));
  WLOG(api_log, debug, "Telemetry sent successfully: {} events processed", response->processed_count);
  co_return NodeResult<void>{};
}

namespace {

// Wraps the event in a list of one, which is what post_body expects when it asks for a
// processed_count of 1. A payload of two events would be reported as not stored even if the
// service took both.
std::string user_payload(m::UserEvent e) {
  m::TelemetryPayload p;
  p.user_events = std::vector<m::UserEvent>{std::move(e)};
  return m::to_json_text(p);
}

std::string worker_payload(m::WorkerEvent e) {
  m::TelemetryPayload p;
  p.worker_events = std::vector<m::WorkerEvent>{std::move(e)};
  return m::to_json_text(p);
}

}  // namespace

namespace {

// Holds what the send methods share about the node. node_id is a reference into the client, so the
// client must stay alive until the coroutine that made this object has finished.
struct Common {
  const std::string& node_id;
  NodeType type;
  std::optional<int64_t> realm_id;

  std::string type_text() const { return std::string(node_type_name(type)); }

  // Contract deployments use this as well, and there "registration_time" holds the deployment
  // event's time.
  nlohmann::json registration_metadata(UtcTime registered) const {
    return {{"registration_time", rfc3339(registered)}, {"node_id", node_id}, {"node_type", type_text()}};
  }

  // Fills the part common to the worker records; the send methods add the metadata, the event id
  // and, where the event has them, the worker and the duration. The job's goal_id is reported as
  // the checkpoint id.
  m::WorkerEvent worker(const vyn_core::VProvingJobDataID& job, m::WorkerEventStatus status) const {
    m::WorkerEvent w;
    w.realm_id = realm_id;
    w.status = status;
    // There are two sources, and a type other than Realm counts as Coordinator.
    w.source = type == NodeType::Realm ? m::WorkerEventSource::Realm : m::WorkerEventSource::Coordinator;
    w.job_id = job;
    w.checkpoint_id = static_cast<int64_t>(job.goal_id);
    // The time of sending, not of the job: the job's own times travel in the metadata that each
    // caller builds.
    w.timestamp = m::utc_now();
    w.created_at = m::utc_now();
    w.updated_at = m::utc_now();
    return w;
  }
};

}  // namespace

boost::asio::awaitable<NodeResult<void>> ApiClient::send_user_registration(UserRegistrationEvent e,
                                                                           EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  m::UserEvent u;
  // The key is used twice, prefixed as the user id and bare as the public key: "ab12" gives
  // "user_ab12" and "ab12". It is copied because the log line after the post reads it again.
  u.user_id = "user_" + e.public_key;
  u.public_key = e.public_key;
  u.tx_type = m::UserEventTxType::RegisterUser;
  u.metadata = sorted_object(c.registration_metadata(e.timestamp));
  // The record is stamped with the time of sending, and the event's own time is kept only in the
  // metadata. Deployments and GUTA submissions put the event's time here instead.
  u.timestamp = m::utc_now();
  u.created_at = m::utc_now();
  u.updated_at = m::utc_now();
  u.event_id = std::move(event_id);
  auto r = co_await post_body(user_payload(std::move(u)));
  // A failure goes back exactly as post_body made it, marker included, and the success line is
  // logged only after the service has confirmed the event.
  if (!r) co_return r;
  WLOG(api_log, debug, "User registration event sent for: {}", e.public_key);
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_contract_deployment(UserDeployContractEvent e,
                                                                             EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  m::UserEvent u;
  u.user_id = "user_" + e.deployer;
  u.public_key = e.deployer;
  u.tx_type = m::UserEventTxType::DeployContract;
  u.metadata = sorted_object(c.registration_metadata(e.timestamp));
  u.timestamp = to_model_time(e.timestamp);
  u.created_at = m::utc_now();
  u.updated_at = m::utc_now();
  u.event_id = std::move(event_id);
  auto r = co_await post_body(user_payload(std::move(u)));
  if (!r) co_return r;
  WLOG(api_log, debug, "Contract deployment event sent for deployer: {}", e.deployer);
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_guta_submission(UserGutaSubmissionEvent e,
                                                                         EventId event_id) const {
  m::UserEvent u;
  // The subject is the realm named by the event, not the client's realm_id_: realm 3 is reported
  // as "realm_3" both as user id and as public key.
  u.user_id = "realm_" + std::to_string(e.realm_id);
  u.public_key = u.user_id;
  u.tx_type = m::UserEventTxType::Guta;
  // The metadata is cut out of the watcher message's own JSON form, so its fields match what that
  // encoder writes. The two keys on the next line have to follow the encoder's names.
  const WatcherMessage whole = e;
  u.metadata = sorted_object(watcher_message_json(whole)["GutaSubmission"]["metadata"]);
  u.timestamp = to_model_time(e.timestamp);
  u.created_at = m::utc_now();
  u.updated_at = m::utc_now();
  u.event_id = std::move(event_id);
  auto r = co_await post_body(user_payload(std::move(u)));
  if (!r) co_return r;
  WLOG(api_log, debug, "GUTA submission event sent for realm_id: {}", e.realm_id);
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_job_started(JobStartedEvent e, EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  auto w = c.worker(e.job_id, m::WorkerEventStatus::Processing);
  w.public_key = e.worker_id;
  // Proof and witness backups are sent as Processing too. "event_type" marks a job start and
  // "backup_type" a backup, so the metadata is what tells these records apart. The job's
  // task_index is reported as "layer_id".
  nlohmann::json md = {{"event_type", "job_started"},
                       {"start_time", e.start_time},
                       {"node_id", node_id_},
                       {"node_type", c.type_text()},
                       {"layer_id", e.job_id.task_index},
                       {"circuit_type", std::string(vyn_core::name(e.job_id.circuit_type))}};
  w.metadata = sorted_object(md);
  w.event_id = std::move(event_id);
  auto r = co_await post_body(worker_payload(std::move(w)));
  if (!r) co_return r;
  WLOG(api_log, debug, "Job started event sent for job: {}", e.job_id.debug_string());
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_job_completed(JobCompletedEvent e, EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  auto w = c.worker(e.job_id, m::WorkerEventStatus::Completed);
  w.public_key = e.worker_id;
  // The duration is the event's own figure and is not worked out from the start and end times,
  // which go into the metadata as they are.
  w.duration = static_cast<int64_t>(e.duration_ms);
  nlohmann::json md = {{"start_time", e.start_time},
                       {"end_time", e.end_time},
                       {"node_id", node_id_},
                       {"node_type", c.type_text()},
                       {"layer_id", e.job_id.task_index},
                       {"circuit_type", std::string(vyn_core::name(e.job_id.circuit_type))}};
  w.metadata = sorted_object(md);
  w.event_id = std::move(event_id);
  auto r = co_await post_body(worker_payload(std::move(w)));
  if (!r) co_return r;
  WLOG(api_log, debug, "Job completed event sent for job: {}", e.job_id.debug_string());
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_job_timeout(JobTimeoutEvent e, EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  // A timeout has no status of its own: it is sent as Failed, and "timeout": true in the metadata
  // separates it from another failure.
  auto w = c.worker(e.job_id, m::WorkerEventStatus::Failed);
  w.public_key = e.worker_id;
  // Wrapping arithmetic, as a signed 64-bit number: a clock step back gives a negative value.
  w.duration = static_cast<int64_t>(e.timeout_time - e.start_time);
  nlohmann::json md = {{"timeout", true},
                       {"start_time", e.start_time},
                       {"timeout_time", e.timeout_time},
                       {"node_id", node_id_},
                       {"node_type", c.type_text()},
                       {"layer_id", e.job_id.task_index},
                       {"circuit_type", std::string(vyn_core::name(e.job_id.circuit_type))}};
  w.metadata = sorted_object(md);
  w.event_id = std::move(event_id);
  auto r = co_await post_body(worker_payload(std::move(w)));
  if (!r) co_return r;
  WLOG(api_log, warn, "Job timeout event sent for job: {}", e.job_id.debug_string());
  co_return r;
}

// Only the proof's size and SHA-256 hash are sent, not its bytes. The event's worker and duration
// fields are left unset, since a backup reports neither.
boost::asio::awaitable<NodeResult<void>> ApiClient::send_proof_backup(BackupProofEvent e, EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  auto w = c.worker(e.job_id, m::WorkerEventStatus::Processing);
  nlohmann::json md = {{"backup_type", "proof"},
                       {"proof_size", e.proof_data.size()},
                       {"proof_hash", sha256_hex(e.proof_data)},
                       {"delete_after_blocks", e.delete_after_blocks},
                       {"backup_time", e.timestamp},
                       {"node_id", node_id_},
                       {"node_type", c.type_text()}};
  w.metadata = sorted_object(md);
  w.event_id = std::move(event_id);
  auto r = co_await post_body(worker_payload(std::move(w)));
  if (!r) co_return r;
  WLOG(api_log, debug, "Proof backup event sent for job: {}", e.job_id.debug_string());
  co_return r;
}

// Mirrors send_proof_backup, with the size and hash under "witness_" keys; a field added to one
// for both kinds of backup has to be added to the other.
boost::asio::awaitable<NodeResult<void>> ApiClient::send_witness_backup(BackupWitnessEvent e, EventId event_id) const {
  const Common c{node_id_, node_type_, realm_id_};
  auto w = c.worker(e.job_id, m::WorkerEventStatus::Processing);
  nlohmann::json md = {{"backup_type", "witness"},
                       {"witness_size", e.witness_data.size()},
                       {"witness_hash", sha256_hex(e.witness_data)},
                       {"delete_after_blocks", e.delete_after_blocks},
                       {"backup_time", e.timestamp},
                       {"node_id", node_id_},
                       {"node_type", c.type_text()}};
  w.metadata = sorted_object(md);
  w.event_id = std::move(event_id);
  auto r = co_await post_body(worker_payload(std::move(w)));
  if (!r) co_return r;
  WLOG(api_log, debug, "Witness backup event sent for job: {}", e.job_id.debug_string());
  co_return r;
}

boost::asio::awaitable<NodeResult<void>> ApiClient::send_checkpoint_commit(CheckpointCommittedEvent e,
                                                                           EventId event_id) const {
  m::CheckpointCommit c;
  c.checkpoint_id = static_cast<int64_t>(e.checkpoint_id);
  // Moved out of e, so nothing below may read the job list from the event again; the log line at
  // the end needs only the checkpoint id.
  c.completed_jobs = std::move(e.completed_jobs);
  c.aggregates = static_cast<int64_t>(e.aggregates);
  c.timestamp = to_model_time(e.timestamp);
  c.realms.reserve(e.realms.size());
  for (uint64_t r : e.realms) c.realms.push_back(static_cast<int64_t>(r));
  // The realm comes from the event and stays unset when the event names none; the client's
  // realm_id_ is not used as a substitute.
  if (e.realm_id) c.realm_id = static_cast<int64_t>(*e.realm_id);
  c.event_id = std::move(event_id);
  m::TelemetryPayload p;
  p.checkpoint_commits = std::vector<m::CheckpointCommit>{std::move(c)};
  auto r = co_await post_body(m::to_json_text(p));
  if (!r) co_return r;
  WLOG(api_log, debug, "Checkpoint commit event sent for checkpoint: {}", e.checkpoint_id);
  co_return r;
}

}  // namespace vyn_node::watcher
