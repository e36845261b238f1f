/*
 * Serves time-bucketed event and reward statistics from one view per interval, and refreshes the
 * reward views on request. The SQL for each interval is formatted once into a static array and
 * picked by the numeric value of the bucket enum, so array order and enum values must agree. Event
 * queries run a single statement, while the reward query can fall back from the view to the raw
 * rows and then to one bucket over the key's whole history. Filters and limits travel as bound
 * parameters, and a failed query ends the call with its error.
 */
#include <array>

#include <spdlog/spdlog.h>

#include "common.hpp"
#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"

namespace vyn_api_services {

namespace rpc = vyn_rollup_utils::rpc;

using namespace db;

namespace {

// One statement text per view, made from the fixed view names only.
const std::array<std::string, 6>& worker_aggregation_texts() {
  // Built on the first call and kept until the process ends; the language makes concurrent first
  // callers wait for the one that builds it.
  static const std::array<std::string, 6> texts = [] {
    std::array<std::string, 6> t;
    // Slot i holds the text for the enumerator of value i, and get_aggregations indexes the same
    // way, so a new interval needs a larger array. A filter whose parameter is NULL is switched
    // off, and the casts give such a parameter its type.
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = fmt::format(
          "SELECT bucket, realm_id, source, count, completed_count, failed_count, processing_count, pending_count, "
          "avg_duration_ms, min_duration_ms, max_duration_ms FROM {} "
          "WHERE ($1::BIGINT IS NULL OR realm_id = $1) AND ($2::VARCHAR IS NULL OR source = $2) "
          "AND ($3::TIMESTAMPTZ IS NULL OR bucket >= $3) AND ($4::TIMESTAMPTZ IS NULL OR bucket <= $4) "
          "ORDER BY bucket DESC LIMIT $5",
          worker_events_view(EventBucket(i)));
    return t;
  }();
  return texts;
}

const std::array<std::string, 6>& user_aggregation_texts() {
  static const std::array<std::string, 6> texts = [] {
    std::array<std::string, 6> t;
    // Both bounds are inclusive and apply to the bucket value itself, not to single events. The
    // newest buckets come first, so the limit cuts off the oldest.
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = fmt::format(
          "SELECT bucket, count, register_user_count, deploy_contract_count, guta_count FROM {} "
          "WHERE ($1::TIMESTAMPTZ IS NULL OR bucket >= $1) AND ($2::TIMESTAMPTZ IS NULL OR bucket <= $2) "
          "ORDER BY bucket DESC LIMIT $3",
          user_events_view(EventBucket(i)));
    return t;
  }();
  return texts;
}

// The key is not optional here: with a NULL $1 the comparison holds for no row. These texts, the
// raw ones and the single-bucket one return the same five column names, which lets one row reader
// serve all three.
const std::array<std::string, 3>& reward_aggregate_texts() {
  static const std::array<std::string, 3> texts = [] {
    std::array<std::string, 3> t;
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = fmt::format(
          "SELECT bucket, public_key, completed_proofs::BIGINT AS completed_proofs, "
          "total_rewards::BIGINT AS total_rewards, max_checkpoint::BIGINT AS max_checkpoint FROM {} "
          "WHERE public_key = $1 AND ($2::TIMESTAMPTZ IS NULL OR bucket >= $2) "
          "AND ($3::TIMESTAMPTZ IS NULL OR bucket <= $3) ORDER BY bucket DESC LIMIT $4",
          reward_view(RewardBucket(i)));
    return t;
  }();
  return texts;
}

// The raw rows bucketed as the views bucket them: days and weeks on a Monday origin,
// calendar months in UTC.
std::string_view raw_bucket_expression(RewardBucket b) {
  // For a reward at 2024-05-15 13:00 UTC, a Wednesday, the day bucket is 2024-05-15, the week
  // bucket Monday 2024-05-13 and the month bucket 2024-05-01, each at 00:00 UTC.
  switch (b) {
    case RewardBucket::D1: return "date_bin('1 day', \"timestamp\", TIMESTAMPTZ '2000-01-03 00:00+00')";
    case RewardBucket::W1: return "date_bin('7 days', \"timestamp\", TIMESTAMPTZ '2000-01-03 00:00+00')";
    // date_bin takes no stride in months, hence date_trunc. The first AT TIME ZONE turns the
    // instant into UTC wall time and the second turns the result back, so the session's time zone
    // cannot move a month's edge.
    case RewardBucket::M1: return "date_trunc('month', \"timestamp\" AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'";
  }
  return {};
}

const std::array<std::string, 3>& reward_raw_texts() {
  static const std::array<std::string, 3> texts = [] {
    std::array<std::string, 3> t;
    for (size_t i = 0; i < t.size(); ++i) {
      // Used both as the selected column and as the grouping key; the two must stay identical for
      // Postgres to accept the ungrouped timestamp in the select list.
      const auto expr = raw_bucket_expression(RewardBucket(i));
      t[i] = fmt::format(
          "SELECT {} AS bucket, public_key, COUNT(*)::BIGINT AS completed_proofs, "
          "COALESCE(SUM(reward_amount), 0)::BIGINT AS total_rewards, "
          "COALESCE(MAX(checkpoint_id), 0)::BIGINT AS max_checkpoint FROM worker_event_rewards "
          "WHERE public_key = $1 AND ($2::TIMESTAMPTZ IS NULL OR \"timestamp\" >= $2) "
          "AND ($3::TIMESTAMPTZ IS NULL OR \"timestamp\" <= $3) GROUP BY {}, public_key "
          "ORDER BY bucket DESC LIMIT $4",
          expr, expr);
    }
    return t;
  }();
  return texts;
}

// Leaves out the time range, so it tells a worker with no rewards at all from one whose rewards
// lie outside the range.
constexpr std::string_view REWARD_ROW_COUNT = "SELECT COUNT(*) AS count FROM worker_event_rewards WHERE public_key = $1";
// Groups on one fixed key, so it gives one row, or none if the key has no rewards. The bucket is
// the day of the first reward.
constexpr std::string_view SINGLE_REWARD_BUCKET =
    "SELECT date_trunc('day', MIN(\"timestamp\")) AS bucket, public_key, COUNT(*)::BIGINT AS completed_proofs, "
    "COALESCE(SUM(reward_amount), 0)::BIGINT AS total_rewards, "
    "COALESCE(MAX(checkpoint_id), 0)::BIGINT AS max_checkpoint FROM worker_event_rewards WHERE public_key = $1 "
    "GROUP BY public_key HAVING COUNT(*) > 0";

// Indexed by RewardBucket, so the order must follow its values. CONCURRENTLY keeps the view
// readable during the refresh, and Postgres demands a unique index on the view for it.
constexpr std::string_view REFRESH_TEXTS[] = {"REFRESH MATERIALIZED VIEW CONCURRENTLY worker_rewards_1d",
                                              "REFRESH MATERIALIZED VIEW CONCURRENTLY worker_rewards_1w",
                                              "REFRESH MATERIALIZED VIEW CONCURRENTLY worker_rewards_1m"};

}  // namespace

awaitable<DbResult<std::vector<WorkerEventAggregation>>> WorkerEventAggregationRepository::get_aggregations(
    EventBucket view, std::optional<int64_t> realm_id, std::optional<WorkerEventSource> source,
    std::optional<UtcTime> start_time, std::optional<UtcTime> end_time, int64_t limit) const {
  // The order must match $1 to $5 in the text: realm, source, start, end, limit.
  std::vector<Param> params{p_i64(realm_id), repo::enum_param(repo::enum_text(source)), p_time(start_time),
                            p_time(end_time), p_i64(limit)};
  VYN_CO_TRY(r, co_await pool_.query(worker_aggregation_texts()[size_t(view)], std::move(params)));
  // One row that fails to decode fails the whole call; no partial list is returned.
  co_return repo::read_rows<WorkerEventAggregation>(r, worker_event_aggregation_from_row);
}

awaitable<DbResult<std::vector<UserEventAggregation>>> UserEventAggregationRepository::get_aggregations(
    EventBucket view, std::optional<UtcTime> start_time, std::optional<UtcTime> end_time, int64_t limit) const {
  std::vector<Param> params{p_time(start_time), p_time(end_time), p_i64(limit)};
  VYN_CO_TRY(r, co_await pool_.query(user_aggregation_texts()[size_t(view)], std::move(params)));
  co_return repo::read_rows<UserEventAggregation>(r, user_event_aggregation_from_row);
}

// Returns the first non-empty answer of three sources. An error ends the call without trying the
// next source. For example, with daily buckets and 5 rewards all dated after the day of end_time,
// the view gives nothing, the count is 5, the raw query gives nothing, and the caller gets one
// bucket with completed_proofs 5.
awaitable<DbResult<std::vector<WorkerRewardsAggregation>>> WorkerRewardsAggregationRepository::get_aggregations(
    std::string key, RewardBucket view, std::optional<UtcTime> start_time, std::optional<UtcTime> end_time,
    int64_t limit) const {
  const auto view_name = reward_view(view);
  // The key is the client's path segment.
  const std::string shown = util::log_text(key);
  spdlog::debug("Querying continuous aggregate {} for worker {}", view_name, shown);
  {
    // The block keeps `r` and `rows`, which VYN_CO_TRY declares, local, so the raw query below can
    // use the same names. The query takes the key itself; `shown` is for the logs.
    std::vector<Param> params{p_text(key), p_time(start_time), p_time(end_time), p_i64(limit)};
    VYN_CO_TRY(r, co_await pool_.query(reward_aggregate_texts()[size_t(view)], std::move(params)));
    VYN_CO_TRY(rows, repo::read_rows<WorkerRewardsAggregation>(r, worker_rewards_aggregation_from_row));
    // One matching bucket is enough to skip the raw rows, so rewards newer than the view's last
    // refresh stay out of the answer.
    if (!rows.empty()) {
      rpc::info_gated("Found {} aggregation buckets from continuous aggregate {} for worker {}", rows.size(), view_name,
                   shown);
      co_return rows;
    }
  }
  rpc::info_gated("Continuous aggregate {} is empty for worker {}, falling back to raw data", view_name, shown);
  std::vector<Param> count_params{p_text(key)};
  VYN_CO_TRY(cr, co_await pool_.query(REWARD_ROW_COUNT, std::move(count_params)));
  VYN_CO_TRY(count, repo::count_or_zero(cr, "count"));
  // The remaining queries read the same table for the same key, so they could add nothing.
  if (count == 0) {
    rpc::log_gated(spdlog::level::warn, {}, "No rewards data found in worker_event_rewards table for worker {}", shown);
    co_return std::vector<WorkerRewardsAggregation>{};
  }
  rpc::info_gated("Found {} total reward records for worker {}, aggregating by time buckets", count, shown);
  {
    std::vector<Param> params{p_text(key), p_time(start_time), p_time(end_time), p_i64(limit)};
    // Here the bounds apply to each reward's timestamp, not to the bucket, so a week that began
    // before start_time can still appear, holding just its rewards from start_time on.
    VYN_CO_TRY(r, co_await pool_.query(reward_raw_texts()[size_t(view)], std::move(params)));
    VYN_CO_TRY(rows, repo::read_rows<WorkerRewardsAggregation>(r, worker_rewards_aggregation_from_row));
    if (!rows.empty()) {
      rpc::info_gated("Successfully created {} aggregation buckets from raw data for worker {}", rows.size(), shown);
      co_return rows;
    }
  }
  rpc::log_gated(spdlog::level::warn, {}, "Could not create aggregations from raw data for worker {} with interval {}", shown,
               reward_interval(view));
  rpc::info_gated("Attempting to create a single aggregation bucket for all data");
  // Reached when the worker has rewards but none in the range, or when the limit is 0. Range and
  // limit no longer apply, so the bucket may lie outside what was asked for.
  std::vector<Param> single_params{p_text(key)};
  VYN_CO_TRY(sr, co_await pool_.query(SINGLE_REWARD_BUCKET, std::move(single_params)));
  VYN_CO_TRY(single, repo::read_rows<WorkerRewardsAggregation>(sr, worker_rewards_aggregation_from_row));
  if (!single.empty())
    rpc::info_gated("Created single aggregation bucket with {} proofs and {} total rewards", single[0].completed_proofs,
                 single[0].total_rewards);
  co_return single;
}

// The name is first mapped to a bucket and the statement then comes from the fixed list; the
// caller's text goes only into messages.
awaitable<DbResult<void>> WorkerRewardsAggregationRepository::refresh_aggregate(std::string view) const {
  const auto bucket = reward_bucket_from_view(view);
  if (!bucket) co_return std::unexpected(DbError{DbErrorKind::Query, fmt::format("Invalid view name: {}", view), {}});
  rpc::info_gated("Manually refreshing continuous aggregate: {}", view);
  auto r = co_await pool_.query(REFRESH_TEXTS[size_t(*bucket)]);
  if (!r) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to refresh aggregate {}: {}", view, r.error().message);
    // Keeps the original error kind, so a caller that branches on it sees the same kind as from
    // the query itself.
    co_return std::unexpected(
        DbError{r.error().kind, fmt::format("Failed to refresh aggregate {}: {}", view, r.error().message), {}});
  }
  rpc::info_gated("Successfully refreshed continuous aggregate: {}", view);
  co_return DbResult<void>{};
}

}  // namespace vyn_api_services
