/*
 * Plain value records carry what the repositories read from PostgreSQL to the code that answers
 * requests. A query fills a record field by field, then a `to_json` overload turns it into JSON,
 * or `to_json_array` does so for a whole list, and `debug_string` gives the log form. The records
 * hold no connection or lock and own their texts, so they outlive the result they were read from.
 * Counts start at 0, and `std::optional` marks a value that may be absent.
 */
#pragma once
// The records that the REST endpoints answer with and the rows they are read from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vyn_api_services/models/models.hpp"

namespace vyn_api_services {

using models::Json;
using models::UtcTime;
using models::Uuid;

// The reward unit paid per GUTA user event and estimated per completed proof.
inline constexpr int64_t REWARD_PER_GUTA_USER_EVENT = 5'000'000'000;

struct UserInfo {
  // Optional, so a record can exist without an id; test it before use, since dereferencing an
  // empty optional is undefined behaviour.
  std::optional<Uuid> id;
  std::string public_key;
  std::optional<std::string> twitter_handle;
  std::optional<std::string> label;
  UtcTime created_at{};
  UtcTime updated_at{};
};

struct WorkerEventReward {
  Uuid id;
  std::string public_key;
  int64_t checkpoint_id = 0;
  int64_t reward_amount = 0;
  UtcTime timestamp{};
  UtcTime created_at{};
  UtcTime updated_at{};
};

struct RealmStats {
  int64_t realm_id = 0;
  int64_t processing_tasks = 0;
  int64_t active_workers_1h = 0;
  int64_t active_workers_24h = 0;
  int64_t active_users_1h = 0;
  int64_t active_users_24h = 0;
  UtcTime last_updated{};
};

struct GlobalRealmStats {
  int64_t total_processing_tasks = 0;
  int64_t active_workers_1h = 0;
  int64_t active_workers_24h = 0;
  int64_t active_users_1h = 0;
  int64_t active_users_24h = 0;
  int64_t active_realms_1h = 0;
  int64_t active_realms_24h = 0;
  UtcTime last_updated{};
};

struct WorkerStats {
  std::string public_key;
  std::optional<std::string> username;
  // An ordered map, so iteration goes by ascending key whatever order the entries were inserted
  // in.
  std::map<std::string, int64_t> processing_tasks;
  int64_t total_processing_tasks = 0;
  int64_t total_rewards = 0;
  int64_t total_proofs = 0;
  int64_t completed_24h = 0;
  int64_t failed_24h = 0;
  int64_t total_rewards_24h = 0;
  int64_t total_completed = 0;
  int64_t total_failed = 0;
  int64_t completed_1h = 0;
  int64_t failed_1h = 0;
  int64_t avg_proof_time = 0;
  // Empty is distinct from height 0, which is itself a valid value of the type.
  std::optional<int64_t> last_completed_block_height;
  UtcTime last_updated{};
};

struct WorkerRewards {
  std::string worker_public_key;
  int64_t checkpoint_id = 0;
  int64_t claimed_rewards = 0;
  int64_t unclaimed_rewards = 0;
  int64_t total_rewards = 0;
  int64_t claimed_proofs = 0;
  int64_t unclaimed_proofs = 0;
  int64_t total_proofs = 0;
  int64_t total_rewards_24h = 0;
  int64_t total_rewards_7d = 0;
  int64_t total_rewards_30d = 0;
  UtcTime last_updated{};
};

struct WorkerLeaderboardEntry {
  std::string worker_public_key;
  std::optional<std::string> twitter_username;
  int64_t proofs_24h = 0;
  int64_t rewards_24h = 0;
  int64_t rank = 0;
};

struct TpsData {
  double tps = 0;
  int64_t transaction_count = 0;
  int64_t time_window_seconds = 12;
  int64_t block_height = 0;
  UtcTime timestamp{};
};

struct WorkerEventAggregation {
  UtcTime bucket{};
  std::optional<int64_t> realm_id;
  // An unfilled record reads as Coordinator, so whoever builds one must set the source; the
  // default does not mean "unknown".
  models::WorkerEventSource source = models::WorkerEventSource::Coordinator;
  int64_t count = 0;
  int64_t completed_count = 0;
  int64_t failed_count = 0;
  int64_t processing_count = 0;
  int64_t pending_count = 0;
  // The three durations are optional so that a bucket without a measured duration differs from one
  // whose duration is 0 ms.
  std::optional<int64_t> avg_duration_ms;
  std::optional<int64_t> min_duration_ms;
  std::optional<int64_t> max_duration_ms;
};

struct UserEventAggregation {
  UtcTime bucket{};
  int64_t count = 0;
  int64_t register_user_count = 0;
  int64_t deploy_contract_count = 0;
  int64_t guta_count = 0;
};

struct WorkerRewardsAggregation {
  UtcTime bucket{};
  std::string public_key;
  int64_t completed_proofs = 0;
  int64_t total_rewards = 0;
  int64_t max_checkpoint = 0;
};

Json to_json(const UserInfo& r);
Json to_json(const RealmStats& r);
Json to_json(const GlobalRealmStats& r);
Json to_json(const WorkerStats& r);
Json to_json(const WorkerRewards& r);
Json to_json(const WorkerLeaderboardEntry& r);
Json to_json(const TpsData& r);
Json to_json(const WorkerEventAggregation& r);
Json to_json(const UserEventAggregation& r);
Json to_json(const WorkerRewardsAggregation& r);

// Works for a record type with a `to_json` overload; the unqualified call is resolved for each `T`
// on instantiation, so a new record needs only its own overload.
template <class T>
Json to_json_array(const std::vector<T>& rows) {
  // Starts as an explicit array because a default-constructed value is null: an empty `rows` gives
  // `[]`, and two rows give two elements in the same order.
  Json a = Json::array();
  for (const auto& r : rows) a.push_back(to_json(r));
  return a;
}

// Multi-line debug forms, as the success log lines print them.
std::string debug_string(const UserInfo& r);
std::string debug_string(const RealmStats& r);
std::string debug_string(const GlobalRealmStats& r);
std::string debug_string(const WorkerStats& r);
std::string debug_string(const WorkerRewards& r);
// Takes the whole list, unlike the overloads above, which take one record.
std::string debug_string(const std::vector<WorkerLeaderboardEntry>& r);

}  // namespace vyn_api_services
