/*
 * Turns the service's records into two forms: to_json builds a JSON object, and debug_string
 * builds a pretty-style dump headed by the type's name. Both copy the members one at a time under
 * key names written as literals, so renaming a C++ member leaves the output as it was, and a new
 * member shows up only where a line is added for it. Times go through format_rfc3339 in both
 * forms, and a member without a value keeps its key in the JSON. The functions only read their
 * argument and share no state, so they may be called in any order.
 */
#include "vyn_api_services/records.hpp"

#include <cmath>

namespace vyn_api_services {

using models::DebugStruct;
using models::DebugStyle;
using models::debug_optional;
using models::debug_value;
using models::format_rfc3339;

namespace {

// An empty optional becomes null, so the key stays in the object and a reader can tell "no value"
// from a zero or an empty text. Both arms are spelled as Json because the conditional operator
// needs one common type, which a bare T and nullptr would not generally give.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
// The JSON side of the time format; dt below yields the same text as a plain string for the debug
// dumps, so a change of format has to be made in both.
Json t(UtcTime v) { return format_rfc3339(v); }
std::string dt(UtcTime v) { return format_rfc3339(v); }

}  // namespace

Json to_json(const UserInfo& r) {
  Json j = Json::object();
  // Written out instead of calling opt, because the id has to pass through to_string first; the
  // dereference happens only when an id is present.
  j["id"] = r.id ? Json(r.id->to_string()) : Json(nullptr);
  j["public_key"] = r.public_key;
  j["twitter_handle"] = opt(r.twitter_handle);
  j["label"] = opt(r.label);
  j["created_at"] = t(r.created_at);
  j["updated_at"] = t(r.updated_at);
  return j;
}

Json to_json(const RealmStats& r) {
  Json j = Json::object();
  j["realm_id"] = r.realm_id;
  j["processing_tasks"] = r.processing_tasks;
  j["active_workers_1h"] = r.active_workers_1h;
  j["active_workers_24h"] = r.active_workers_24h;
  j["active_users_1h"] = r.active_users_1h;
  j["active_users_24h"] = r.active_users_24h;
  j["last_updated"] = t(r.last_updated);
  return j;
}

// The sums over the realms carry no realm_id, and the task count has the key
// total_processing_tasks where RealmStats uses processing_tasks, so a reader of one object can't
// be pointed at the other unchanged.
Json to_json(const GlobalRealmStats& r) {
  Json j = Json::object();
  j["total_processing_tasks"] = r.total_processing_tasks;
  j["active_workers_1h"] = r.active_workers_1h;
  j["active_workers_24h"] = r.active_workers_24h;
  j["active_users_1h"] = r.active_users_1h;
  j["active_users_24h"] = r.active_users_24h;
  j["active_realms_1h"] = r.active_realms_1h;
  j["active_realms_24h"] = r.active_realms_24h;
  j["last_updated"] = t(r.last_updated);
  return j;
}

// The totals are copied from their own members. total_processing_tasks, for one, is not summed
// from the per-key map here, so the two agree only if whoever filled the record made them agree.
Json to_json(const WorkerStats& r) {
  Json j = Json::object();
  j["public_key"] = r.public_key;
  j["username"] = opt(r.username);
  // Built as an object first, so that a worker with no tasks gives an empty object and not null.
  // Each map key becomes a JSON key: entries a=2 and b=3 come out as two members with the values 2
  // and 3.
  Json tasks = Json::object();
  for (const auto& [k, v] : r.processing_tasks) tasks[k] = v;
  j["processing_tasks"] = std::move(tasks);
  j["total_processing_tasks"] = r.total_processing_tasks;
  j["total_rewards"] = r.total_rewards;
  j["total_proofs"] = r.total_proofs;
  j["completed_24h"] = r.completed_24h;
  j["failed_24h"] = r.failed_24h;
  j["total_rewards_24h"] = r.total_rewards_24h;
  j["total_completed"] = r.total_completed;
  j["total_failed"] = r.total_failed;
  j["completed_1h"] = r.completed_1h;
  j["failed_1h"] = r.failed_1h;
  j["avg_proof_time"] = r.avg_proof_time;
  // Null stands for no completed block, which differs from a block at height 0.
  j["last_completed_block_height"] = opt(r.last_completed_block_height);
  j["last_updated"] = t(r.last_updated);
  return j;
}

// Nothing here adds claimed and unclaimed amounts together or checks them against the totals: a
// record with 3 claimed, 4 unclaimed and a total of 8 is written just like that.
Json to_json(const WorkerRewards& r) {
  Json j = Json::object();
  j["worker_public_key"] = r.worker_public_key;
  j["checkpoint_id"] = r.checkpoint_id;
  j["claimed_rewards"] = r.claimed_rewards;
  j["unclaimed_rewards"] = r.unclaimed_rewards;
  j["total_rewards"] = r.total_rewards;
  j["claimed_proofs"] = r.claimed_proofs;
  j["unclaimed_proofs"] = r.unclaimed_proofs;
  j["total_proofs"] = r.total_proofs;
  j["total_rewards_24h"] = r.total_rewards_24h;
  j["total_rewards_7d"] = r.total_rewards_7d;
  j["total_rewards_30d"] = r.total_rewards_30d;
  j["last_updated"] = t(r.last_updated);
  return j;
}

// The rank is the one stored in the entry, not its position in a list, so a page of the
// leaderboard that starts at rank 51 keeps its numbers.
Json to_json(const WorkerLeaderboardEntry& r) {
  Json j = Json::object();
  j["worker_public_key"] = r.worker_public_key;
  j["twitter_username"] = opt(r.twitter_username);
  j["proofs_24h"] = r.proofs_24h;
  j["rewards_24h"] = r.rewards_24h;
  j["rank"] = r.rank;
  return j;
}

Json to_json(const TpsData& r) {
  Json j = Json::object();
  // JSON has no notation for NaN or infinity, so a rate that is not finite, such as 0.0 / 0.0 over
  // an empty window, is written as null. A rate of 0 is finite and stays 0.
  j["tps"] = std::isfinite(r.tps) ? Json(r.tps) : Json(nullptr);
  j["transaction_count"] = r.transaction_count;
  j["time_window_seconds"] = r.time_window_seconds;
  j["block_height"] = r.block_height;
  j["timestamp"] = t(r.timestamp);
  return j;
}

Json to_json(const WorkerEventAggregation& r) {
  Json j = Json::object();
  j["bucket"] = t(r.bucket);
  j["realm_id"] = opt(r.realm_id);
  j["source"] = models::to_text(r.source);
  j["count"] = r.count;
  j["completed_count"] = r.completed_count;
  j["failed_count"] = r.failed_count;
  j["processing_count"] = r.processing_count;
  j["pending_count"] = r.pending_count;
  // A bucket without any measured duration gives null for these, so it isn't mistaken for one
  // whose jobs took 0 ms.
  j["avg_duration_ms"] = opt(r.avg_duration_ms);
  j["min_duration_ms"] = opt(r.min_duration_ms);
  j["max_duration_ms"] = opt(r.max_duration_ms);
  return j;
}

Json to_json(const UserEventAggregation& r) {
  Json j = Json::object();
  j["bucket"] = t(r.bucket);
  j["count"] = r.count;
  j["register_user_count"] = r.register_user_count;
  j["deploy_contract_count"] = r.deploy_contract_count;
  j["guta_count"] = r.guta_count;
  return j;
}

Json to_json(const WorkerRewardsAggregation& r) {
  Json j = Json::object();
  j["bucket"] = t(r.bucket);
  j["public_key"] = r.public_key;
  j["completed_proofs"] = r.completed_proofs;
  j["total_rewards"] = r.total_rewards;
  j["max_checkpoint"] = r.max_checkpoint;
  return j;
}

// The id brings its own formatter to debug_optional, which turns the Uuid into text; the other
// optionals use the default formatting.
std::string debug_string(const UserInfo& r) {
  return DebugStruct("UserInfo", DebugStyle::Pretty)
      .field("id", debug_optional(r.id, [](const Uuid& u) { return u.to_string(); }))
      .field("public_key", debug_value(r.public_key))
      .field("twitter_handle", debug_optional(r.twitter_handle))
      .field("label", debug_optional(r.label))
      .field("created_at", dt(r.created_at))
      .field("updated_at", dt(r.updated_at))
      .finish();
}

std::string debug_string(const RealmStats& r) {
  return DebugStruct("RealmStats", DebugStyle::Pretty)
      .field("realm_id", debug_value(r.realm_id))
      .field("processing_tasks", debug_value(r.processing_tasks))
      .field("active_workers_1h", debug_value(r.active_workers_1h))
      .field("active_workers_24h", debug_value(r.active_workers_24h))
      .field("active_users_1h", debug_value(r.active_users_1h))
      .field("active_users_24h", debug_value(r.active_users_24h))
      .field("last_updated", dt(r.last_updated))
      .finish();
}

std::string debug_string(const GlobalRealmStats& r) {
  return DebugStruct("GlobalRealmStats", DebugStyle::Pretty)
      .field("total_processing_tasks", debug_value(r.total_processing_tasks))
      .field("active_workers_1h", debug_value(r.active_workers_1h))
      .field("active_workers_24h", debug_value(r.active_workers_24h))
      .field("active_users_1h", debug_value(r.active_users_1h))
      .field("active_users_24h", debug_value(r.active_users_24h))
      .field("active_realms_1h", debug_value(r.active_realms_1h))
      .field("active_realms_24h", debug_value(r.active_realms_24h))
      .field("last_updated", dt(r.last_updated))
      .finish();
}

// The task map has no ready formatter here, so its text is put together by hand and handed to the
// field as it is. It stays on one line, whatever the style of the struct around it.
std::string debug_string(const WorkerStats& r) {
  std::string tasks = "{";
  // The text starts as a lone brace of length 1, so the separator is left out before the first
  // entry and added before each later one. Entries a=2 and b=3 grow it from "{" to the quoted a
  // with 2, then a comma and the quoted b with 3; an empty map ends as "{}".
  for (const auto& [k, v] : r.processing_tasks) tasks += (tasks.size() > 1 ? ", " : "") + models::debug_quoted(k) + ": " + std::to_string(v);
  tasks += "}";
  return DebugStruct("WorkerStats", DebugStyle::Pretty)
      .field("public_key", debug_value(r.public_key))
      .field("username", debug_optional(r.username))
      .field("processing_tasks", tasks)
      .field("total_processing_tasks", debug_value(r.total_processing_tasks))
      .field("total_rewards", debug_value(r.total_rewards))
      .field("total_proofs", debug_value(r.total_proofs))
      .field("completed_24h", debug_value(r.completed_24h))
      .field("failed_24h", debug_value(r.failed_24h))
      .field("total_rewards_24h", debug_value(r.total_rewards_24h))
      .field("total_completed", debug_value(r.total_completed))
      .field("total_failed", debug_value(r.total_failed))
      .field("completed_1h", debug_value(r.completed_1h))
      .field("failed_1h", debug_value(r.failed_1h))
      .field("avg_proof_time", debug_value(r.avg_proof_time))
      .field("last_completed_block_height", debug_optional(r.last_completed_block_height))
      .field("last_updated", dt(r.last_updated))
      .finish();
}

std::string debug_string(const WorkerRewards& r) {
  return DebugStruct("WorkerRewards", DebugStyle::Pretty)
      .field("worker_public_key", debug_value(r.worker_public_key))
      .field("checkpoint_id", debug_value(r.checkpoint_id))
      .field("claimed_rewards", debug_value(r.claimed_rewards))
      .field("unclaimed_rewards", debug_value(r.unclaimed_rewards))
      .field("total_rewards", debug_value(r.total_rewards))
      .field("claimed_proofs", debug_value(r.claimed_proofs))
      .field("unclaimed_proofs", debug_value(r.unclaimed_proofs))
      .field("total_proofs", debug_value(r.total_proofs))
      .field("total_rewards_24h", debug_value(r.total_rewards_24h))
      .field("total_rewards_7d", debug_value(r.total_rewards_7d))
      .field("total_rewards_30d", debug_value(r.total_rewards_30d))
      .field("last_updated", dt(r.last_updated))
      .finish();
}

// Unlike the other overloads this one takes the whole list. Each row is finished to a text of its
// own first, and debug_list then joins these in the order of the input; no sorting by rank takes
// place.
std::string debug_string(const std::vector<WorkerLeaderboardEntry>& rows) {
  std::vector<std::string> items;
  for (const auto& r : rows)
    items.push_back(DebugStruct("WorkerLeaderboardEntry", DebugStyle::Pretty)
                        .field("worker_public_key", debug_value(r.worker_public_key))
                        .field("twitter_username", debug_optional(r.twitter_username))
                        .field("proofs_24h", debug_value(r.proofs_24h))
                        .field("rewards_24h", debug_value(r.rewards_24h))
                        .field("rank", debug_value(r.rank))
                        .finish());
  return models::debug_list(items, DebugStyle::Pretty);
}

}  // namespace vyn_api_services
