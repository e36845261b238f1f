/*
 * Builds activity figures for the whole system, for one realm and for one worker by running
 * aggregate queries in turn and copying their columns into one struct. Each method reads the clock
 * once and derives both the one-hour and the 24-hour cutoff from it, so its windows share one
 * reference time. The queries don't share a transaction, so an event stored midway can appear in a
 * later figure and be absent from an earlier one. A failed query ends the method with its error
 * and no partial struct is returned.
 */
#include "common.hpp"

namespace vyn_api_services {

using namespace db;
using namespace std::chrono_literals;

namespace {

// Counts event rows, not distinct jobs, and has no time limit, so an old row with this status
// still counts.
constexpr std::string_view GLOBAL_PROCESSING =
    "SELECT COUNT(*) AS total_processing_tasks FROM worker_events WHERE status = 'PROCESSING'";
// DISTINCT makes a worker with fifty events in the hour count once. There is no upper time bound,
// so an event stamped later than the cutoff's reference time counts too.
constexpr std::string_view GLOBAL_WORKERS_1H =
    "SELECT COUNT(DISTINCT realm_id) FILTER (WHERE realm_id IS NOT NULL) AS active_realms_1h, "
    "COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_workers_1h "
    "FROM worker_events WHERE \"timestamp\" >= $1";
constexpr std::string_view GLOBAL_USERS_1H =
    "SELECT COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_users_1h "
    "FROM user_events WHERE \"timestamp\" >= $1";
// The aliases carry the window in their name and must match the strings passed to count_or_zero,
// which looks the value up by column name.
constexpr std::string_view GLOBAL_WORKERS_24H =
    "SELECT COUNT(DISTINCT realm_id) FILTER (WHERE realm_id IS NOT NULL) AS active_realms_24h, "
    "COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_workers_24h "
    "FROM worker_events WHERE \"timestamp\" >= $1";
constexpr std::string_view GLOBAL_USERS_24H =
    "SELECT COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_users_24h "
    "FROM user_events WHERE \"timestamp\" >= $1";
constexpr std::string_view REALM_PROCESSING =
    "SELECT COUNT(*) AS processing_tasks FROM worker_events WHERE realm_id = $1 AND status = 'PROCESSING'";
// A CASE without ELSE yields null for other sources, and COUNT skips nulls. With key A on a REALM
// event and key B on another source, active workers are 2 and active users 1. Users here come from
// worker_events, unlike the global figures, which take them from user_events.
constexpr std::string_view REALM_1H =
    "SELECT COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_workers_1h, "
    "COUNT(DISTINCT CASE WHEN source = 'REALM' THEN public_key END) AS active_users_1h "
    "FROM worker_events WHERE realm_id = $1 AND \"timestamp\" >= $2";
constexpr std::string_view REALM_24H =
    "SELECT COUNT(DISTINCT public_key) FILTER (WHERE public_key IS NOT NULL) AS active_workers_24h, "
    "COUNT(DISTINCT CASE WHEN source = 'REALM' THEN public_key END) AS active_users_24h "
    "FROM worker_events WHERE realm_id = $1 AND \"timestamp\" >= $2";

constexpr std::string_view WORKER_HANDLE = "SELECT twitter_handle FROM user_info WHERE public_key = $1";
// Events without a realm form a group of their own, so at most one row has a null realm_id.
constexpr std::string_view WORKER_PROCESSING =
    "SELECT realm_id, COUNT(*) AS task_count FROM worker_events WHERE public_key = $1 AND status = 'PROCESSING' "
    "GROUP BY realm_id";
constexpr std::string_view WORKER_24H =
    "SELECT COUNT(CASE WHEN status = 'COMPLETED' THEN 1 END) AS completed_24h, "
    "COUNT(CASE WHEN status = 'FAILED' THEN 1 END) AS failed_24h, "
    "COUNT(CASE WHEN status = 'COMPLETED' THEN 1 END) AS total_proofs "
    "FROM worker_events WHERE public_key = $1 AND \"timestamp\" >= $2";
// Each CASE gives null unless the status matches, so one scan yields both counts. With no matching
// events the statement still returns a row, holding zeros.
constexpr std::string_view WORKER_1H =
    "SELECT COUNT(CASE WHEN status = 'COMPLETED' THEN 1 END) AS completed_1h, "
    "COUNT(CASE WHEN status = 'FAILED' THEN 1 END) AS failed_1h "
    "FROM worker_events WHERE public_key = $1 AND \"timestamp\" >= $2";
constexpr std::string_view WORKER_ALL =
    "SELECT COUNT(CASE WHEN status = 'COMPLETED' THEN 1 END) AS total_completed, "
    "COUNT(CASE WHEN status = 'FAILED' THEN 1 END) AS total_failed FROM worker_events WHERE public_key = $1";
constexpr std::string_view WORKER_REWARD_PROOFS_24H =
    "SELECT COUNT(*) AS reward_proofs_24h FROM worker_events WHERE public_key = $1 AND topic = $2 "
    "AND status = 'COMPLETED' AND \"timestamp\" >= $3";
constexpr std::string_view WORKER_REWARD_PROOFS =
    "SELECT COUNT(*) AS reward_count FROM worker_events WHERE public_key = $1 AND topic = $2 AND status = 'COMPLETED'";
// COALESCE turns the null average of a worker without finished jobs into 0. The cast to BIGINT
// rounds, so durations of 10 and 11 average 10.5 and come back as 11.
constexpr std::string_view WORKER_AVG_DURATION =
    "SELECT COALESCE(AVG(duration), 0)::BIGINT AS avg_duration FROM worker_events WHERE public_key = $1 "
    "AND status = 'COMPLETED' AND duration IS NOT NULL";
// Picks the latest completion by time, which need not have the highest checkpoint: a lower
// checkpoint finished later wins.
constexpr std::string_view WORKER_LAST_BLOCK =
    "SELECT checkpoint_id AS block_height FROM worker_events WHERE public_key = $1 AND status = 'COMPLETED' "
    "ORDER BY \"timestamp\" DESC LIMIT 1";

// Bound as the topic in both reward queries, so the 24-hour and the all-time figure count the same
// kind of event.
constexpr int16_t REWARD_TOPIC = 0;

// A statement whose one row holds counts.
awaitable<DbResult<PgResult>> one_row(const PgPool& pool, std::string_view sql, std::vector<Param> params) {
  auto r = co_await pool.query(sql, std::move(params));
  // r is tested first because rows() may be asked only of a result that exists; a query error goes
  // back to the caller unchanged. An aggregate without GROUP BY returns one row even over an empty
  // table, so any other number means the SQL doesn't suit this helper.
  if (r && r->rows() != 1)
    co_return std::unexpected(DbError{DbErrorKind::Decode, "expected exactly one row", {}});
  co_return r;
}

}  // namespace

awaitable<DbResult<GlobalRealmStats>> RealmStatsRepository::get_global_realm_stats() const {
  GlobalRealmStats s;
  s.last_updated = models::utc_now();
  // At 12:00 the cutoffs are 11:00 and 12:00 the day before. The queries compare with >=, so an
  // event exactly on a cutoff is inside the window.
  const UtcTime t1 = s.last_updated - 3600s, t24 = s.last_updated - 86400s;
  VYN_CO_TRY(a, co_await one_row(pool_, GLOBAL_PROCESSING, std::vector<Param>()));
  VYN_CO_TRY(total, repo::count_or_zero(a, "total_processing_tasks"));
  s.total_processing_tasks = total;
  std::vector<Param> p1{p_time(t1)};
  VYN_CO_TRY(b, co_await one_row(pool_, GLOBAL_WORKERS_1H, std::move(p1)));
  VYN_CO_TRY(realms1, repo::count_or_zero(b, "active_realms_1h"));
  VYN_CO_TRY(workers1, repo::count_or_zero(b, "active_workers_1h"));
  s.active_realms_1h = realms1;
  s.active_workers_1h = workers1;
  // The previous vector was moved into one_row, so the same cutoff needs a new one.
  std::vector<Param> p2{p_time(t1)};
  VYN_CO_TRY(c, co_await one_row(pool_, GLOBAL_USERS_1H, std::move(p2)));
  VYN_CO_TRY(users1, repo::count_or_zero(c, "active_users_1h"));
  s.active_users_1h = users1;
  std::vector<Param> p3{p_time(t24)};
  VYN_CO_TRY(d, co_await one_row(pool_, GLOBAL_WORKERS_24H, std::move(p3)));
  VYN_CO_TRY(realms24, repo::count_or_zero(d, "active_realms_24h"));
  VYN_CO_TRY(workers24, repo::count_or_zero(d, "active_workers_24h"));
  s.active_realms_24h = realms24;
  s.active_workers_24h = workers24;
  std::vector<Param> p4{p_time(t24)};
  VYN_CO_TRY(e, co_await one_row(pool_, GLOBAL_USERS_24H, std::move(p4)));
  VYN_CO_TRY(users24, repo::count_or_zero(e, "active_users_24h"));
  s.active_users_24h = users24;
  co_return s;
}

// The realm id is not checked for existence: a realm without events gets zeros rather than an
// error.
awaitable<DbResult<RealmStats>> RealmStatsRepository::get_realm_stats(int64_t realm_id) const {
  RealmStats s;
  s.realm_id = realm_id;
  s.last_updated = models::utc_now();
  const UtcTime t1 = s.last_updated - 3600s, t24 = s.last_updated - 86400s;
  std::vector<Param> p0{p_i64(realm_id)};
  VYN_CO_TRY(a, co_await one_row(pool_, REALM_PROCESSING, std::move(p0)));
  VYN_CO_TRY(processing, repo::count_or_zero(a, "processing_tasks"));
  s.processing_tasks = processing;
  // The order follows the placeholders: $1 is the realm and $2 the cutoff.
  std::vector<Param> p1{p_i64(realm_id), p_time(t1)};
  VYN_CO_TRY(b, co_await one_row(pool_, REALM_1H, std::move(p1)));
  VYN_CO_TRY(w1, repo::count_or_zero(b, "active_workers_1h"));
  VYN_CO_TRY(u1, repo::count_or_zero(b, "active_users_1h"));
  s.active_workers_1h = w1;
  s.active_users_1h = u1;
  std::vector<Param> p2{p_i64(realm_id), p_time(t24)};
  VYN_CO_TRY(c, co_await one_row(pool_, REALM_24H, std::move(p2)));
  VYN_CO_TRY(w24, repo::count_or_zero(c, "active_workers_24h"));
  VYN_CO_TRY(u24, repo::count_or_zero(c, "active_users_24h"));
  s.active_workers_24h = w24;
  s.active_users_24h = u24;
  co_return s;
}

// The key is taken by value because the coroutine suspends at each query and needs it again
// afterwards; a reference could outlive the caller's string.
awaitable<DbResult<WorkerStats>> WorkerStatsRepository::get_worker_stats(std::string key) const {
  WorkerStats s;
  s.public_key = key;
  s.last_updated = models::utc_now();
  const UtcTime t24 = s.last_updated - 86400s, t1 = s.last_updated - 3600s;

  std::vector<Param> p_handle{p_text(key)};
  VYN_CO_TRY(h, co_await pool_.query(WORKER_HANDLE, std::move(p_handle)));
  // A worker may have events without a user_info row, so no row is not an error. A null or empty
  // handle also leaves username unset.
  if (h.rows() > 0) {
    VYN_CO_TRY(handle, h.row(0).opt_text("twitter_handle"));
    if (handle && !handle->empty()) s.username = std::move(*handle);
  }

  std::vector<Param> p_proc{p_text(key)};
  VYN_CO_TRY(proc, co_await pool_.query(WORKER_PROCESSING, std::move(p_proc)));
  for (int i = 0; i < proc.rows(); ++i) {
    VYN_CO_TRY(realm, proc.row(i).opt_i64("realm_id"));
    VYN_CO_TRY(n, proc.row(i).opt_i64("task_count"));
    // Realm 7 becomes "realm7" and the null group "realm_unknown". GROUP BY returns each realm
    // once, so the assignment below doesn't overwrite an earlier count. Three tasks in realm 7 and
    // two without a realm add 5 to the total.
    const std::string name = realm ? fmt::format("realm{}", *realm) : std::string("realm_unknown");
    s.processing_tasks[name] = n.value_or(0);
    s.total_processing_tasks += n.value_or(0);
  }

  std::vector<Param> p24{p_text(key), p_time(t24)};
  VYN_CO_TRY(d24, co_await one_row(pool_, WORKER_24H, std::move(p24)));
  VYN_CO_TRY(c24, repo::count_or_zero(d24, "completed_24h"));
  VYN_CO_TRY(f24, repo::count_or_zero(d24, "failed_24h"));
  VYN_CO_TRY(tp, repo::count_or_zero(d24, "total_proofs"));
  s.completed_24h = c24;
  s.failed_24h = f24;
  s.total_proofs = tp;

  std::vector<Param> p1{p_text(key), p_time(t1)};
  VYN_CO_TRY(d1, co_await one_row(pool_, WORKER_1H, std::move(p1)));
  VYN_CO_TRY(c1, repo::count_or_zero(d1, "completed_1h"));
  VYN_CO_TRY(f1, repo::count_or_zero(d1, "failed_1h"));
  s.completed_1h = c1;
  s.failed_1h = f1;

  std::vector<Param> pall{p_text(key)};
  VYN_CO_TRY(dall, co_await one_row(pool_, WORKER_ALL, std::move(pall)));
  VYN_CO_TRY(tc, repo::count_or_zero(dall, "total_completed"));
  VYN_CO_TRY(tf, repo::count_or_zero(dall, "total_failed"));
  s.total_completed = tc;
  s.total_failed = tf;

  // The topic is $2 here, which moves the cutoff to $3; in the other windowed worker queries the
  // cutoff is $2.
  std::vector<Param> pr24{p_text(key), p_i16(REWARD_TOPIC), p_time(t24)};
  VYN_CO_TRY(r24, co_await one_row(pool_, WORKER_REWARD_PROOFS_24H, std::move(pr24)));
  VYN_CO_TRY(rp24, repo::count_or_zero(r24, "reward_proofs_24h"));
  // The reward is derived from the number of matching completions times a fixed amount, not read
  // from a stored reward. Signed overflow is undefined in C++, hence the helper in place of a
  // plain multiplication.
  s.total_rewards_24h = repo::wrapping_mul(rp24, REWARD_PER_GUTA_USER_EVENT);

  std::vector<Param> pr{p_text(key), p_i16(REWARD_TOPIC)};
  VYN_CO_TRY(rall, co_await one_row(pool_, WORKER_REWARD_PROOFS, std::move(pr)));
  VYN_CO_TRY(rc, repo::count_or_zero(rall, "reward_count"));
  s.total_rewards = repo::wrapping_mul(rc, REWARD_PER_GUTA_USER_EVENT);

  std::vector<Param> pavg{p_text(key)};
  VYN_CO_TRY(avg, co_await one_row(pool_, WORKER_AVG_DURATION, std::move(pavg)));
  // The value is a mean, not a count; the helper is used because it reads one integer column by
  // name.
  VYN_CO_TRY(mean, repo::count_or_zero(avg, "avg_duration"));
  s.avg_proof_time = mean;

  std::vector<Param> plast{p_text(key)};
  VYN_CO_TRY(last, co_await pool_.query(WORKER_LAST_BLOCK, std::move(plast)));
  // A worker who never completed anything has no row, so this query bypasses one_row, which would
  // turn that into an error. The height then keeps its initial value.
  if (last.rows() > 0) {
    VYN_CO_TRY(height, last.row(0).i64("block_height"));
    s.last_completed_block_height = height;
  }
  co_return s;
}

}  // namespace vyn_api_services
