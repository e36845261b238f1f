#pragma once
// Repositories: thin holders of the shared pool, one fixed statement text per operation.
// Where a caller picks a view or a bucket width, it picks one of the compiled-in texts
// by an enumeration; no text from a request ever enters a statement.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_api_services/db/pg.hpp"
#include "vyn_api_services/records.hpp"

namespace vyn_api_services {

using boost::asio::awaitable;
using db::DbError;
using db::DbResult;
using db::PgPool;
using db::PgTransaction;
using models::UserEvent;
using models::UserEventTxType;
using models::WorkerEvent;
using models::WorkerEventSource;
using models::WorkerEventStatus;

// Bucket widths of the event aggregates; each names one worker-event and one user-event view.
enum class EventBucket { Min2, H1, D1, W1, M1, AllTime };
std::optional<EventBucket> event_bucket_from_text(std::string_view text);  // "2min", "1h", ... exactly
std::string_view worker_events_view(EventBucket b);
std::string_view user_events_view(EventBucket b);

// Widths of the reward series: the aggregate view and the raw interval.
enum class RewardBucket { D1, W1, M1 };
std::optional<RewardBucket> reward_bucket_from_text(std::string_view text);  // "1d", "1w", "1m"
std::optional<RewardBucket> reward_bucket_from_view(std::string_view view);
std::string_view reward_view(RewardBucket b);      // "worker_rewards_1d", ...
std::string_view reward_interval(RewardBucket b);  // "1 day", "1 week", "1 month"

// Row forms.
// A stored job id that does not read fails the row, or with `fallback_job_id` takes
// the fallback id.
DbResult<WorkerEvent> worker_event_from_row(const db::Row& row, bool fallback_job_id = false);
DbResult<UserEvent> user_event_from_row(const db::Row& row);
DbResult<UserInfo> user_info_from_row(const db::Row& row);
DbResult<WorkerEventAggregation> worker_event_aggregation_from_row(const db::Row& row);
DbResult<UserEventAggregation> user_event_aggregation_from_row(const db::Row& row);
DbResult<WorkerRewardsAggregation> worker_rewards_aggregation_from_row(const db::Row& row);

// Which write of a registration failed; neither is kept.
struct RegistrationError {
  enum class Step { User, Event } step;
  DbError error;
};

class UserRepository {
 public:
  explicit UserRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<std::optional<UserInfo>>> find_by_public_key(std::string public_key) const;
  // The user and its REGISTER_USER event in one transaction: both are stored or neither.
  awaitable<std::expected<UserInfo, RegistrationError>> register_user(std::string public_key, std::string twitter_handle,
                                                                       std::string label, UtcTime registered_at) const;

 private:
  PgPool pool_;
};

class UserEventRepository {
 public:
  explicit UserEventRepository(PgPool pool) : pool_(std::move(pool)) {}
  // The stored row, or nothing when an event of the same id is stored already.
  awaitable<DbResult<std::optional<UserEvent>>> create(const UserEvent& event) const;
  awaitable<DbResult<std::vector<UserEvent>>> list(std::optional<std::string> user_id,
                                                   std::optional<std::string> public_key,
                                                   std::optional<UserEventTxType> tx_type,
                                                   std::optional<UtcTime> start_time, std::optional<UtcTime> end_time,
                                                   int64_t limit, int64_t offset) const;
  // The number of events stamped from `start` to `end`, counting at most `cap` of them.
  awaitable<DbResult<int64_t>> count_capped(UtcTime start, UtcTime end, int64_t cap) const;

 private:
  PgPool pool_;
};

// One checkpoint with completed GUTA worker events that have no reward row.
struct RewardCandidate {
  int64_t checkpoint_id = 0;
  int64_t unrewarded = 0;
  // Present once the checkpoint is paid: how many late events the reward task has logged.
  std::optional<int64_t> late_events_logged;
};

class WorkerEventRepository {
 public:
  explicit WorkerEventRepository(PgPool pool) : pool_(std::move(pool)) {}
  // The stored row, or nothing when an event of the same id is stored already.
  awaitable<DbResult<std::optional<WorkerEvent>>> create(const WorkerEvent& event) const;
  awaitable<DbResult<std::vector<WorkerEvent>>> list(std::optional<int64_t> realm_id,
                                                     std::optional<WorkerEventStatus> status,
                                                     std::optional<WorkerEventSource> source,
                                                     std::optional<int16_t> topic, std::optional<int16_t> circuit_type,
                                                     std::optional<int64_t> from_checkpoint_id,
                                                     std::optional<int64_t> to_checkpoint_id, int64_t limit,
                                                     int64_t offset) const;
  awaitable<DbResult<int64_t>> count(std::optional<int64_t> realm_id, std::optional<WorkerEventStatus> status,
                                     std::optional<WorkerEventSource> source, std::optional<int16_t> topic,
                                     std::optional<int16_t> circuit_type, std::optional<UtcTime> start_time,
                                     std::optional<UtcTime> end_time) const;
  awaitable<DbResult<std::optional<int64_t>>> get_max_checkpoint() const;
  // Checkpoints from `from` to `to` whose completed worker events of `circuit_types` lack a
  // reward row, in ascending order, with the number of such events (of a job's completions
  // only the newest counts).
  awaitable<DbResult<std::vector<RewardCandidate>>> get_reward_candidates(const std::vector<int16_t>& circuit_types,
                                                                          int64_t from, int64_t to) const;

 private:
  PgPool pool_;
};

class WorkerEventAggregationRepository {
 public:
  explicit WorkerEventAggregationRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<std::vector<WorkerEventAggregation>>> get_aggregations(
      EventBucket view, std::optional<int64_t> realm_id, std::optional<WorkerEventSource> source,
      std::optional<UtcTime> start_time, std::optional<UtcTime> end_time, int64_t limit) const;

 private:
  PgPool pool_;
};

class UserEventAggregationRepository {
 public:
  explicit UserEventAggregationRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<std::vector<UserEventAggregation>>> get_aggregations(EventBucket view,
                                                                          std::optional<UtcTime> start_time,
                                                                          std::optional<UtcTime> end_time,
                                                                          int64_t limit) const;

 private:
  PgPool pool_;
};

class RealmStatsRepository {
 public:
  explicit RealmStatsRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<GlobalRealmStats>> get_global_realm_stats() const;
  awaitable<DbResult<RealmStats>> get_realm_stats(int64_t realm_id) const;

 private:
  PgPool pool_;
};

class WorkerStatsRepository {
 public:
  explicit WorkerStatsRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<WorkerStats>> get_worker_stats(std::string public_key) const;

 private:
  PgPool pool_;
};

class WorkerRewardsRepository {
 public:
  explicit WorkerRewardsRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<WorkerRewards>> get_worker_rewards(std::string public_key, int64_t checkpoint_id) const;

 private:
  PgPool pool_;
};

class WorkerRewardsAggregationRepository {
 public:
  explicit WorkerRewardsAggregationRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<std::vector<WorkerRewardsAggregation>>> get_aggregations(std::string public_key,
                                                                              RewardBucket view,
                                                                              std::optional<UtcTime> start_time,
                                                                              std::optional<UtcTime> end_time,
                                                                              int64_t limit) const;
  // Only the three reward views pass; any other name: "Invalid view name: {}".
  awaitable<DbResult<void>> refresh_aggregate(std::string view) const;

 private:
  PgPool pool_;
};

class WorkerLeaderboardRepository {
 public:
  explicit WorkerLeaderboardRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<std::vector<WorkerLeaderboardEntry>>> get_leaderboard_24h(int64_t limit) const;

 private:
  PgPool pool_;
};

// A worker event that a checkpoint's payment rewards: only the columns it uses.
struct RewardableEvent {
  Uuid id;
  std::optional<std::string> public_key;
};

// The statements of the transaction that pays one checkpoint (a paid marker in
// `reward_checkpoints`, the reward rows), on that transaction's connection.
class RewardPaymentRepository {
 public:
  explicit RewardPaymentRepository(PgTransaction& tx) : tx_(tx) {}
  // Takes the checkpoint's marker; false when it is paid already. Waits while another
  // transaction holds it.
  awaitable<DbResult<bool>> claim_checkpoint(int64_t checkpoint_id) const;
  // GUTA user events whose metadata names the checkpoint (as decimal text).
  awaitable<DbResult<int64_t>> count_guta_user_events(int64_t checkpoint_id) const;
  // The completed worker events of `circuit_types` of the checkpoint, oldest first; of a
  // job's completions only the newest.
  awaitable<DbResult<std::vector<RewardableEvent>>> rewardable_events(const std::vector<int16_t>& circuit_types,
                                                                      int64_t checkpoint_id) const;
  // A reward row of `share` stamped `at` for each event, its key and checkpoint the
  // event's, in one statement; an event that has a reward row already keeps it. The
  // number of rows written.
  awaitable<DbResult<uint64_t>> create_rewards(const std::vector<Uuid>& event_ids, int64_t share, UtcTime at) const;
  awaitable<DbResult<void>> record_payment(int64_t checkpoint_id, int64_t pool, int64_t share, int64_t events) const;

 private:
  PgTransaction& tx_;
};

// Where a checkpoint's payment stands: what its commit names and what of it is stored.
struct CheckpointReadiness {
  bool committed = false;
  // Realms its commit names whose own commit of the checkpoint is not stored.
  int64_t missing_realms = 0;
  // Jobs its commit and the stored commits of the realms it names name whose completed
  // worker event is not stored.
  int64_t missing_jobs = 0;
  // The aggregates that the next checkpoint's commit took, when that is stored, and the
  // GUTA user events stored for this checkpoint's pool.
  std::optional<int64_t> next_aggregates;
  int64_t aggregates_in = 0;
  // The deadline after its commit (or, without one, after the first worker event of a
  // later checkpoint) has passed.
  bool lapsed = false;

  bool complete() const {
    return committed && missing_realms == 0 && missing_jobs == 0 && next_aggregates && aggregates_in >= *next_aggregates;
  }
};

class RewardCheckpointRepository {
 public:
  explicit RewardCheckpointRepository(PgPool pool) : pool_(std::move(pool)) {}
  // Raises the paid checkpoint's count of logged late events to `late_events`; false when
  // it held that many already (another reward task logged them).
  awaitable<DbResult<bool>> record_late_events(int64_t checkpoint_id, int64_t late_events) const;
  awaitable<DbResult<CheckpointReadiness>> readiness(const std::vector<int16_t>& circuit_types, int64_t checkpoint_id,
                                                     std::chrono::milliseconds deadline) const;

 private:
  PgPool pool_;
};

class CheckpointCommitRepository {
 public:
  explicit CheckpointCommitRepository(PgPool pool) : pool_(std::move(pool)) {}
  // The commit stored now (true), or nothing stored: the checkpoint's commit (a realm's:
  // that realm's of the checkpoint), or one of the same id, is stored already and is kept.
  awaitable<DbResult<std::optional<models::CheckpointCommit>>> create(const models::CheckpointCommit& commit) const;

 private:
  PgPool pool_;
};

// The newest checkpoint the network is known to have reached, as one service knows it: the
// configured one (where a database without worker events starts) or that of the newest
// stored worker event, whichever is later. The database is read again before an event
// would be refused, so that what other services stored counts too.
class NewestCheckpoint {
 public:
  explicit NewestCheckpoint(int64_t configured = 0) : newest_(configured) {}
  // Nothing when `checkpoint` is at most the newest + 1, else the newest checkpoint.
  awaitable<DbResult<std::optional<int64_t>>> refuses(const PgPool& pool, int64_t checkpoint);
  void stored(int64_t checkpoint);

 private:
  bool admits_locked(int64_t checkpoint) const;
  mutable std::mutex mu_;
  int64_t newest_;
};

class TpsRepository {
 public:
  explicit TpsRepository(PgPool pool) : pool_(std::move(pool)) {}
  awaitable<DbResult<TpsData>> calculate_current_tps() const;
  awaitable<DbResult<int64_t>> get_max_checkpoint() const;

 private:
  PgPool pool_;
};

}  // namespace vyn_api_services
