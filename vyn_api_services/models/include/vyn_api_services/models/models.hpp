#pragma once
// The telemetry records: worker and user events with their enumerations, and the body and
// reply of the telemetry endpoint. Shared by the API service and the watcher's client.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_api_services/models/debug.hpp"
#include "vyn_api_services/models/json.hpp"
#include "vyn_api_services/models/time.hpp"
#include "vyn_api_services/models/uuid.hpp"
#include "vyn_core/job/id.hpp"

namespace vyn_api_services::models {

// ---- enumerations: stored, bound and written as their upper-case texts ----

enum class WorkerEventStatus : uint8_t { Pending, Processing, Completed, Failed };
enum class WorkerEventSource : uint8_t { Coordinator, Realm };
enum class UserEventTxType : uint8_t { RegisterUser, DeployContract, Guta };

std::string_view to_text(WorkerEventStatus v);  // "PENDING", ...
std::string_view to_text(WorkerEventSource v);  // "COORDINATOR", "REALM"
std::string_view to_text(UserEventTxType v);    // "REGISTER_USER", "DEPLOY_CONTRACT", "GUTA"
std::string_view debug_name(WorkerEventStatus v);  // "Pending", ...
std::string_view debug_name(WorkerEventSource v);
std::string_view debug_name(UserEventTxType v);  // "RegisterUser", ...

// Exact texts only.
template <class E>
std::optional<E> enum_from_text(std::string_view text);
template <>
std::optional<WorkerEventStatus> enum_from_text<WorkerEventStatus>(std::string_view text);
template <>
std::optional<WorkerEventSource> enum_from_text<WorkerEventSource>(std::string_view text);
template <>
std::optional<UserEventTxType> enum_from_text<UserEventTxType>(std::string_view text);

// "unknown variant `x`, expected one of `A`, `B`": the JSON and query readers' refusal.
template <class E>
std::string unknown_variant_text(std::string_view text);
template <>
std::string unknown_variant_text<WorkerEventStatus>(std::string_view text);
template <>
std::string unknown_variant_text<WorkerEventSource>(std::string_view text);
template <>
std::string unknown_variant_text<UserEventTxType>(std::string_view text);

// "invalid value \"x\" for enum WorkerEventSource": a database text outside the set.
template <class E>
std::string invalid_db_enum_text(std::string_view text);
template <>
std::string invalid_db_enum_text<WorkerEventStatus>(std::string_view text);
template <>
std::string invalid_db_enum_text<WorkerEventSource>(std::string_view text);
template <>
std::string invalid_db_enum_text<UserEventTxType>(std::string_view text);

template <class E>
JsonResult<E> read_enum(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a variant text"));
  const auto& s = j.get_ref<const std::string&>();
  auto v = enum_from_text<E>(s);
  if (!v) return std::unexpected(JsonError{"", unknown_variant_text<E>(s)});
  return *v;
}

// ---- job ids ----

// The job id's JSON object: the eight members in declaration order, all numbers.
Json job_id_to_json(const vyn_core::VProvingJobDataID& id);
// The object (members in any order, all eight required) or the array of the eight
// values; a number out of its member's range or an undefined enumeration byte fails.
JsonResult<vyn_core::VProvingJobDataID> job_id_from_json(const Json& j);
// What the worker-event list shows for a stored job id that does not read.
vyn_core::VProvingJobDataID fallback_job_id();

// ---- records ----

// The identity a watcher gives an event once (its queue message id) and sends with every
// retry: the service stores an event once per id. Events without one are stored as they
// come.
inline constexpr size_t MAX_EVENT_ID_BYTES = 128;

struct WorkerEvent {
  std::optional<Uuid> id;
  std::optional<int64_t> realm_id;
  std::optional<std::string> public_key;
  WorkerEventStatus status = WorkerEventStatus::Pending;
  WorkerEventSource source = WorkerEventSource::Coordinator;
  vyn_core::VProvingJobDataID job_id;
  int64_t checkpoint_id = 0;
  std::optional<int64_t> duration;  // milliseconds
  std::optional<Json> metadata;
  UtcTime timestamp{};
  UtcTime created_at{};
  UtcTime updated_at{};
  std::optional<std::string> event_id;

  friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

struct UserEvent {
  std::string user_id;
  std::string public_key;
  UserEventTxType tx_type = UserEventTxType::RegisterUser;
  std::optional<Json> metadata;
  UtcTime timestamp{};
  UtcTime created_at{};
  UtcTime updated_at{};
  std::optional<std::string> event_id;

  friend bool operator==(const UserEvent&, const UserEvent&) = default;
};

// What a committed checkpoint says its rewards must wait for: the jobs whose completions
// it pays and the realm aggregates it took (whose events fill the pool of the checkpoint
// before it). Sent by the coordinator's watcher when the checkpoint is committed, naming
// the realms whose aggregates it took; each of those realms' watchers sends the realm's
// own (`realm_id` set), naming the jobs of its block.
struct CheckpointCommit {
  int64_t checkpoint_id = 0;
  std::vector<vyn_core::VProvingJobDataID> completed_jobs;
  int64_t aggregates = 0;
  UtcTime timestamp{};
  std::optional<std::string> event_id;
  // Both written only when set: a body without them reads as it always did.
  std::vector<int64_t> realms;
  std::optional<int64_t> realm_id;

  friend bool operator==(const CheckpointCommit&, const CheckpointCommit&) = default;
};

// Body of POST /telemetry/events. A list that is absent differs from an empty one.
struct TelemetryPayload {
  std::optional<std::vector<WorkerEvent>> worker_events;
  std::optional<std::vector<UserEvent>> user_events;
  // Written only when present: a post without commits reads as it always did.
  std::optional<std::vector<CheckpointCommit>> checkpoint_commits;

  friend bool operator==(const TelemetryPayload&, const TelemetryPayload&) = default;
};

// Reply of POST /telemetry/events.
struct TelemetryResponse {
  bool success = false;
  uint64_t processed_count = 0;

  friend bool operator==(const TelemetryResponse&, const TelemetryResponse&) = default;
};

// JSON values, members in declaration order.
Json to_json(const WorkerEvent& e);
Json to_json(const UserEvent& e);
Json to_json(const CheckpointCommit& c);
Json to_json(const TelemetryPayload& p);
Json to_json(const TelemetryResponse& r);

JsonResult<WorkerEvent> worker_event_from_json(const Json& j);
JsonResult<UserEvent> user_event_from_json(const Json& j);
JsonResult<CheckpointCommit> checkpoint_commit_from_json(const Json& j);
JsonResult<TelemetryPayload> telemetry_payload_from_json(const Json& j);
JsonResult<TelemetryResponse> telemetry_response_from_json(const Json& j);

// Compact texts.
std::string to_json_text(const TelemetryPayload& p);
std::string to_json_text(const TelemetryResponse& r);

// A text as the service reads a body (a syntax error or a data error naming its path)
// and as the watcher reads the reply.
std::expected<TelemetryPayload, JsonTextError> telemetry_payload_from_text(std::string_view text);
std::expected<TelemetryResponse, JsonError> telemetry_response_from_text(std::string_view text);

std::string debug_string(const WorkerEvent& e, DebugStyle style = DebugStyle::Line);
std::string debug_string(const UserEvent& e, DebugStyle style = DebugStyle::Line);
std::string debug_string(const CheckpointCommit& c, DebugStyle style = DebugStyle::Line);
std::string debug_string(const TelemetryPayload& p, DebugStyle style = DebugStyle::Line);
std::string debug_string(const TelemetryResponse& r, DebugStyle style = DebugStyle::Line);

// The feeds' form: a generic JSON object, members sorted by name at every depth.
nlohmann::json to_sorted_json(const Json& j);

}  // namespace vyn_api_services::models

template <>
struct fmt::formatter<vyn_api_services::models::WorkerEventStatus> : fmt::formatter<std::string_view> {
  auto format(vyn_api_services::models::WorkerEventStatus v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_api_services::models::to_text(v), ctx);
  }
};
template <>
struct fmt::formatter<vyn_api_services::models::WorkerEventSource> : fmt::formatter<std::string_view> {
  auto format(vyn_api_services::models::WorkerEventSource v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_api_services::models::to_text(v), ctx);
  }
};
template <>
struct fmt::formatter<vyn_api_services::models::UserEventTxType> : fmt::formatter<std::string_view> {
  auto format(vyn_api_services::models::UserEventTxType v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_api_services::models::to_text(v), ctx);
  }
};
