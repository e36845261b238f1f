/*
 * Turns bucket names into enum values, enum values into view names, and query result rows into the
 * structs the repositories return. The text parsers answer nullopt for a name they don't know, so
 * a caller can reject it before any view name is looked up. The row readers find columns by name,
 * so a query may list them in any order but has to return each one the reader asks for. A reader
 * gives back a filled struct or a DbError.
 */
#include "common.hpp"

namespace vyn_api_services {

using repo::enum_column;

// The match is exact and case-sensitive. Mind the short names: "1m" is a month, while the minute
// bucket is spelled "2min".
std::optional<EventBucket> event_bucket_from_text(std::string_view t) {
  if (t == "2min") return EventBucket::Min2;
  if (t == "1h") return EventBucket::H1;
  if (t == "1d") return EventBucket::D1;
  if (t == "1w") return EventBucket::W1;
  if (t == "1m") return EventBucket::M1;
  if (t == "all_time") return EventBucket::AllTime;
  return std::nullopt;
}

std::string_view worker_events_view(EventBucket b) {
  // The enum value is used directly as the index, so this order has to follow the numeric values
  // of EventBucket from zero. A bucket added there without an entry here would read past the end
  // of the array.
  static constexpr std::string_view names[] = {"worker_events_2min", "worker_events_1h", "worker_events_1d",
                                               "worker_events_1w",   "worker_events_1m", "worker_events_all_time"};
  return names[size_t(b)];
}

std::string_view user_events_view(EventBucket b) {
  // Has to keep the same order as the list in worker_events_view, since both are indexed by the
  // same enum.
  static constexpr std::string_view names[] = {"user_events_2min", "user_events_1h", "user_events_1d",
                                               "user_events_1w",   "user_events_1m", "user_events_all_time"};
  return names[size_t(b)];
}

// Accepts fewer widths than event_bucket_from_text: "1h" is a valid event bucket but gives nullopt
// here.
std::optional<RewardBucket> reward_bucket_from_text(std::string_view t) {
  if (t == "1d") return RewardBucket::D1;
  if (t == "1w") return RewardBucket::W1;
  if (t == "1m") return RewardBucket::M1;
  return std::nullopt;
}

std::string_view reward_view(RewardBucket b) {
  static constexpr std::string_view names[] = {"worker_rewards_1d", "worker_rewards_1w", "worker_rewards_1m"};
  return names[size_t(b)];
}

// Inverts reward_view by trying each bucket, so the view names are written down once.
// "worker_rewards_1w" fails against D1 and matches W1. A new bucket must also join this loop, or
// its view name gives nullopt.
std::optional<RewardBucket> reward_bucket_from_view(std::string_view view) {
  for (auto b : {RewardBucket::D1, RewardBucket::W1, RewardBucket::M1})
    if (reward_view(b) == view) return b;
  return std::nullopt;
}

std::string_view reward_interval(RewardBucket b) {
  // Spelled as Postgres intervals, in which "1 month" is a calendar month and not a fixed number
  // of days.
  static constexpr std::string_view names[] = {"1 day", "1 week", "1 month"};
  return names[size_t(b)];
}

// fallback_job_id decides what a null or unreadable job id does: true puts a substitute id in the
// event, false fails the row with a Decode error.
DbResult<WorkerEvent> worker_event_from_row(const db::Row& row, bool fallback_job_id) {
  WorkerEvent e;
  VYN_TRY_ROW(e.id, row.uuid("id"));
  VYN_TRY_ROW(e.realm_id, row.opt_i64("realm_id"));
  VYN_TRY_ROW(e.public_key, row.opt_text("public_key"));
  VYN_TRY_ROW(e.status, enum_column<WorkerEventStatus>(row, "status"));
  VYN_TRY_ROW(e.source, enum_column<WorkerEventSource>(row, "source"));
  std::optional<Json> job;
  VYN_TRY_ROW(job, row.opt_json("job_id"));
  // A null column is given the same error type as a failed parse, so the one test below covers
  // both.
  auto id = job ? models::job_id_from_json(*job)
                : models::JsonResult<vyn_core::VProvingJobDataID>(std::unexpected(models::JsonError{"", "null job id"}));
  if (id) {
    e.job_id = *id;
  } else if (fallback_job_id) {
    e.job_id = models::fallback_job_id();
  } else {
    return std::unexpected(DbError{db::DbErrorKind::Decode, "job_id: " + id.error().text(), {}});
  }
  VYN_TRY_ROW(e.checkpoint_id, row.i64("checkpoint_id"));
  VYN_TRY_ROW(e.duration, row.opt_i64("duration"));
  VYN_TRY_ROW(e.metadata, row.opt_json("metadata"));
  VYN_TRY_ROW(e.timestamp, row.time("timestamp"));
  VYN_TRY_ROW(e.created_at, row.time("created_at"));
  VYN_TRY_ROW(e.updated_at, row.time("updated_at"));
  VYN_TRY_ROW(e.event_id, row.opt_text("event_id"));
  return e;
}

DbResult<UserEvent> user_event_from_row(const db::Row& row) {
  UserEvent e;
  VYN_TRY_ROW(e.user_id, row.text("user_id"));
  VYN_TRY_ROW(e.public_key, row.text("public_key"));
  VYN_TRY_ROW(e.tx_type, enum_column<UserEventTxType>(row, "tx_type"));
  VYN_TRY_ROW(e.metadata, row.opt_json("metadata"));
  VYN_TRY_ROW(e.timestamp, row.time("timestamp"));
  VYN_TRY_ROW(e.created_at, row.time("created_at"));
  VYN_TRY_ROW(e.updated_at, row.time("updated_at"));
  VYN_TRY_ROW(e.event_id, row.opt_text("event_id"));
  return e;
}

DbResult<UserInfo> user_info_from_row(const db::Row& row) {
  UserInfo u;
  VYN_TRY_ROW(u.id, row.uuid("id"));
  VYN_TRY_ROW(u.public_key, row.text("public_key"));
  VYN_TRY_ROW(u.twitter_handle, row.opt_text("twitter_handle"));
  VYN_TRY_ROW(u.label, row.opt_text("label"));
  VYN_TRY_ROW(u.created_at, row.time("created_at"));
  VYN_TRY_ROW(u.updated_at, row.time("updated_at"));
  return u;
}

// The duration columns are optional because SQL averages and extremes over no values are null;
// that stays distinct from a duration of zero. The counts have to be present.
DbResult<WorkerEventAggregation> worker_event_aggregation_from_row(const db::Row& row) {
  WorkerEventAggregation a;
  VYN_TRY_ROW(a.bucket, row.time("bucket"));
  VYN_TRY_ROW(a.realm_id, row.opt_i64("realm_id"));
  VYN_TRY_ROW(a.source, enum_column<WorkerEventSource>(row, "source"));
  VYN_TRY_ROW(a.count, row.i64("count"));
  VYN_TRY_ROW(a.completed_count, row.i64("completed_count"));
  VYN_TRY_ROW(a.failed_count, row.i64("failed_count"));
  VYN_TRY_ROW(a.processing_count, row.i64("processing_count"));
  VYN_TRY_ROW(a.pending_count, row.i64("pending_count"));
  VYN_TRY_ROW(a.avg_duration_ms, row.opt_i64("avg_duration_ms"));
  VYN_TRY_ROW(a.min_duration_ms, row.opt_i64("min_duration_ms"));
  VYN_TRY_ROW(a.max_duration_ms, row.opt_i64("max_duration_ms"));
  return a;
}

DbResult<UserEventAggregation> user_event_aggregation_from_row(const db::Row& row) {
  UserEventAggregation a;
  VYN_TRY_ROW(a.bucket, row.time("bucket"));
  VYN_TRY_ROW(a.count, row.i64("count"));
  VYN_TRY_ROW(a.register_user_count, row.i64("register_user_count"));
  VYN_TRY_ROW(a.deploy_contract_count, row.i64("deploy_contract_count"));
  VYN_TRY_ROW(a.guta_count, row.i64("guta_count"));
  return a;
}

DbResult<WorkerRewardsAggregation> worker_rewards_aggregation_from_row(const db::Row& row) {
  WorkerRewardsAggregation a;
  VYN_TRY_ROW(a.bucket, row.time("bucket"));
  VYN_TRY_ROW(a.public_key, row.text("public_key"));
  VYN_TRY_ROW(a.completed_proofs, row.i64("completed_proofs"));
  VYN_TRY_ROW(a.total_rewards, row.i64("total_rewards"));
  VYN_TRY_ROW(a.max_checkpoint, row.i64("max_checkpoint"));
  return a;
}

}  // namespace vyn_api_services
