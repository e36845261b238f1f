/*
 * Reads a worker's reward totals and the 24-hour leaderboard, and provides the database steps for
 * paying a checkpoint and for judging whether it is complete. The payment steps share tx_:
 * claim_checkpoint inserts a marker row, create_rewards writes one row per event, and
 * record_payment fills in the marker, so the claim has to come first. Readiness, late events and
 * commits go through pool_ instead. Repeated inserts are absorbed by ON CONFLICT DO NOTHING, and
 * the number of affected or returned rows tells whether something new was stored.
 */
#include "common.hpp"

namespace vyn_api_services {

using namespace db;
using namespace std::chrono_literals;

namespace {

// A reward is claimed when its checkpoint lies below $2; one at $2 itself is still unclaimed. With
// $2 = 10, rewards at checkpoints 8, 9 and 10 give 2 claimed and 1 unclaimed. A CASE without ELSE
// yields NULL, which COUNT and SUM skip.
constexpr std::string_view REWARD_TOTALS =
    "SELECT COUNT(CASE WHEN checkpoint_id < $2 THEN 1 END)::BIGINT AS claimed_proofs, "
    "COUNT(CASE WHEN checkpoint_id >= $2 THEN 1 END)::BIGINT AS unclaimed_proofs, "
    "COUNT(*)::BIGINT AS total_proofs, "
    "COALESCE(SUM(CASE WHEN checkpoint_id < $2 THEN reward_amount END), 0)::BIGINT AS claimed_rewards, "
    "COALESCE(SUM(CASE WHEN checkpoint_id >= $2 THEN reward_amount END), 0)::BIGINT AS unclaimed_rewards, "
    "COALESCE(SUM(reward_amount), 0)::BIGINT AS total_rewards FROM worker_event_rewards WHERE public_key = $1";
// The windows have no upper bound and nest: a reward from an hour ago counts in all three sums.
constexpr std::string_view REWARD_WINDOWS =
    "SELECT COALESCE(SUM(CASE WHEN \"timestamp\" >= $2 THEN reward_amount END), 0)::BIGINT AS total_rewards_24h, "
    "COALESCE(SUM(CASE WHEN \"timestamp\" >= $3 THEN reward_amount END), 0)::BIGINT AS total_rewards_7d, "
    "COALESCE(SUM(CASE WHEN \"timestamp\" >= $4 THEN reward_amount END), 0)::BIGINT AS total_rewards_30d "
    "FROM worker_event_rewards WHERE public_key = $1";
// HAVING drops workers without a completed event. rewards_24h is the proof count times $3, not a
// sum of stored reward rows. The key breaks ties, so two workers with 7 proofs each get ranks 1
// and 2 rather than a shared rank. The LEFT JOIN keeps workers that have no user_info row.
constexpr std::string_view LEADERBOARD_24H =
    "WITH worker_stats AS ("
    "SELECT we.public_key, COUNT(CASE WHEN we.status = 'COMPLETED' THEN 1 END)::BIGINT AS proofs_24h "
    "FROM worker_events we WHERE we.public_key IS NOT NULL AND we.\"timestamp\" >= $1 GROUP BY we.public_key "
    "HAVING COUNT(CASE WHEN we.status = 'COMPLETED' THEN 1 END) > 0), "
    "ranked_workers AS ("
    "SELECT ws.public_key AS worker_public_key, ui.twitter_handle AS twitter_username, ws.proofs_24h, "
    "(ws.proofs_24h * $3)::BIGINT AS rewards_24h, "
    "ROW_NUMBER() OVER (ORDER BY ws.proofs_24h DESC, ws.public_key ASC) AS rank "
    "FROM worker_stats ws LEFT JOIN user_info ui ON ws.public_key = ui.public_key) "
    "SELECT worker_public_key, twitter_username, proofs_24h, rewards_24h, rank FROM ranked_workers "
    "WHERE rank <= $2 ORDER BY rank ASC";
// Of several transactions inserting the same id, Postgres makes the later ones wait for the first
// to end. If it commits they insert nothing; if it rolls back the checkpoint can be claimed again.
constexpr std::string_view CLAIM_CHECKPOINT =
    "INSERT INTO reward_checkpoints (checkpoint_id, reward_pool, reward_per_event, rewarded_events) "
    "VALUES ($1, 0, 0, 0) ON CONFLICT (checkpoint_id) DO NOTHING";
constexpr std::string_view COUNT_GUTA_USER_EVENTS =
    "SELECT COUNT(*) AS count FROM user_events WHERE tx_type = 'GUTA' AND metadata->>'checkpoint_id' = $1::text";
// When a job completed at 10:00 and again at 10:05, only the 10:05 event is selected. Sorting by
// id after the timestamp keeps the order stable for events with equal times.
constexpr std::string_view REWARDABLE_EVENTS =
    "SELECT we.id, we.public_key FROM worker_events we WHERE we.circuit_type = ANY($1::SMALLINT[]) "
    "AND we.status = 'COMPLETED' AND we.checkpoint_id = $2 AND NOT " VYN_SUPERSEDED_COMPLETION " "
    "ORDER BY we.\"timestamp\" ASC, we.id ASC";
// No conflict target: an event with a reward row (its primary key) keeps that row.
constexpr std::string_view CREATE_REWARDS =
    "INSERT INTO worker_event_rewards (id, public_key, checkpoint_id, reward_amount, \"timestamp\") "
    "SELECT we.id, COALESCE(we.public_key, ''), we.checkpoint_id, $2, $3 FROM worker_events we "
    "WHERE we.id = ANY($1::UUID[]) ON CONFLICT DO NOTHING";
// Replaces the zeros that CLAIM_CHECKPOINT stored. It is an update, so it changes nothing when no
// marker exists.
constexpr std::string_view RECORD_PAYMENT =
    "UPDATE reward_checkpoints SET reward_pool = $2, reward_per_event = $3, rewarded_events = $4, paid_at = now() "
    "WHERE checkpoint_id = $1";
// The jobs named are the coordinator's commit's and those of the commits of the realms it
// names. A named job counts when its circuit type is rewarded; a completion is its when the
// job ids agree but for which of the job's data they name (its input or its output).
constexpr std::string_view CHECKPOINT_READINESS =
    "SELECT (cc.checkpoint_id IS NOT NULL)::INT AS committed, "
    "(SELECT COUNT(*) FROM jsonb_array_elements(cc.realms) r WHERE NOT EXISTS (SELECT 1 FROM realm_checkpoint_commits rc "
    "WHERE rc.checkpoint_id = $1 AND rc.realm_id = (r.value)::BIGINT)) AS missing_realms, "
    "(SELECT COUNT(*) FROM (SELECT j.value FROM jsonb_array_elements(cc.completed_jobs) j UNION ALL "
    "SELECT j.value FROM realm_checkpoint_commits rc CROSS JOIN LATERAL jsonb_array_elements(rc.completed_jobs) j "
    "WHERE rc.checkpoint_id = $1 AND rc.realm_id IN (SELECT (r.value)::BIGINT FROM jsonb_array_elements(cc.realms) r)) "
    "named WHERE (named.value->>'circuit_type')::SMALLINT = ANY($2::SMALLINT[]) AND NOT EXISTS (SELECT 1 FROM "
    "worker_events we WHERE we.checkpoint_id = $1 AND we.status = 'COMPLETED' "
    "AND we.job_id - 'data_type' - 'data_index' = named.value - 'data_type' - 'data_index')) AS missing_jobs, "
    "nx.aggregates AS next_aggregates, "
    "(SELECT COUNT(*) FROM user_events WHERE tx_type = 'GUTA' AND metadata->>'checkpoint_id' = $1::BIGINT::text) "
    "AS aggregates_in, "
    "COALESCE(cc.received_at <= now() - $3 * INTERVAL '1 millisecond', "
    "(SELECT MIN(created_at) FROM worker_events WHERE checkpoint_id > $1) <= now() - $3 * INTERVAL '1 millisecond', "
    "false)::INT AS lapsed "
    "FROM (SELECT 1) one LEFT JOIN checkpoint_commits cc ON cc.checkpoint_id = $1 "
    "LEFT JOIN checkpoint_commits nx ON nx.checkpoint_id - 1 = $1";
// RETURNING yields a row only when the insert took place; create relies on that to detect a commit
// that is already stored.
constexpr std::string_view CREATE_CHECKPOINT_COMMIT =
    "INSERT INTO checkpoint_commits (checkpoint_id, completed_jobs, aggregates, \"timestamp\", event_id, realms) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING RETURNING checkpoint_id";
// A realm's commit is stored once per checkpoint and realm.
constexpr std::string_view CREATE_REALM_CHECKPOINT_COMMIT =
    "INSERT INTO realm_checkpoint_commits (checkpoint_id, realm_id, completed_jobs, \"timestamp\", event_id) "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING RETURNING checkpoint_id";
// The stored number can only grow. With 3 stored, a call with 5 updates the row, and a second call
// with 5 matches nothing.
constexpr std::string_view RECORD_LATE_EVENTS =
    "UPDATE reward_checkpoints SET late_events = $2 WHERE checkpoint_id = $1 AND late_events < $2";

}  // namespace

// An unknown key is no error: an aggregate without GROUP BY returns one row even when nothing
// matches, so the numbers come back as 0. Totals and windows are two statements, so a reward
// stored between them may show in the windows but not in the totals.
awaitable<DbResult<WorkerRewards>> WorkerRewardsRepository::get_worker_rewards(std::string key,
                                                                                int64_t checkpoint_id) const {
  WorkerRewards w;
  w.worker_public_key = key;
  w.checkpoint_id = checkpoint_id;
  // Read once, so the three windows are measured back from the same instant that is reported as
  // last_updated.
  w.last_updated = models::utc_now();
  std::vector<Param> p1{p_text(key), p_i64(checkpoint_id)};
  VYN_CO_TRY(t, co_await pool_.query(REWARD_TOTALS, std::move(p1)));
  VYN_CO_TRY(cp, repo::count_or_zero(t, "claimed_proofs"));
  VYN_CO_TRY(up, repo::count_or_zero(t, "unclaimed_proofs"));
  VYN_CO_TRY(tp, repo::count_or_zero(t, "total_proofs"));
  VYN_CO_TRY(cr, repo::count_or_zero(t, "claimed_rewards"));
  VYN_CO_TRY(ur, repo::count_or_zero(t, "unclaimed_rewards"));
  VYN_CO_TRY(tr, repo::count_or_zero(t, "total_rewards"));
  w.claimed_proofs = cp;
  w.unclaimed_proofs = up;
  w.total_proofs = tp;
  w.claimed_rewards = cr;
  w.unclaimed_rewards = ur;
  w.total_rewards = tr;
  // One, 7 and 30 days in seconds, in the order of $2 to $4.
  std::vector<Param> p2{p_text(key), p_time(w.last_updated - 86400s), p_time(w.last_updated - 604800s),
                        p_time(w.last_updated - 2592000s)};
  VYN_CO_TRY(win, co_await pool_.query(REWARD_WINDOWS, std::move(p2)));
  VYN_CO_TRY(r24, repo::count_or_zero(win, "total_rewards_24h"));
  VYN_CO_TRY(r7, repo::count_or_zero(win, "total_rewards_7d"));
  VYN_CO_TRY(r30, repo::count_or_zero(win, "total_rewards_30d"));
  w.total_rewards_24h = r24;
  w.total_rewards_7d = r7;
  w.total_rewards_30d = r30;
  co_return w;
}

awaitable<DbResult<std::vector<WorkerLeaderboardEntry>>> WorkerLeaderboardRepository::get_leaderboard_24h(
    int64_t limit) const {
  const UtcTime t24 = models::utc_now() - 86400s;
  std::vector<Param> params{p_time(t24), p_i64(limit), p_i64(REWARD_PER_GUTA_USER_EVENT)};
  VYN_CO_TRY(r, co_await pool_.query(LEADERBOARD_24H, std::move(params)));
  // The lambda is an ordinary function, not a coroutine, hence VYN_TRY_ROW, which uses return
  // where VYN_CO_TRY uses co_return.
  co_return repo::read_rows<WorkerLeaderboardEntry>(r, [](const Row& row) -> DbResult<WorkerLeaderboardEntry> {
    WorkerLeaderboardEntry e;
    VYN_TRY_ROW(e.worker_public_key, row.text("worker_public_key"));
    // NULL for a worker without a user_info row, so it is read as optional.
    VYN_TRY_ROW(e.twitter_username, row.opt_text("twitter_username"));
    VYN_TRY_ROW(e.proofs_24h, row.i64("proofs_24h"));
    VYN_TRY_ROW(e.rewards_24h, row.i64("rewards_24h"));
    VYN_TRY_ROW(e.rank, row.i64("rank"));
    return e;
  });
}

// True only for the call that inserted the marker. False means that the marker was already there,
// and is not an error.
awaitable<DbResult<bool>> RewardPaymentRepository::claim_checkpoint(int64_t checkpoint_id) const {
  std::vector<Param> params{p_i64(checkpoint_id)};
  VYN_CO_TRY(r, co_await tx_.query(CLAIM_CHECKPOINT, std::move(params)));
  co_return r.affected() == 1;
}

awaitable<DbResult<int64_t>> RewardPaymentRepository::count_guta_user_events(int64_t checkpoint_id) const {
  // The ->> operator yields text, so the id is bound as decimal text and compared as such: 42
  // matches '42'.
  std::vector<Param> params{p_text(std::to_string(checkpoint_id), oid::TEXT)};
  VYN_CO_TRY(r, co_await tx_.query(COUNT_GUTA_USER_EVENTS, std::move(params)));
  co_return repo::count_or_zero(r, "count");
}

awaitable<DbResult<std::vector<RewardableEvent>>> RewardPaymentRepository::rewardable_events(
    const std::vector<int16_t>& circuit_types, int64_t checkpoint_id) const {
  std::vector<Param> params{p_i16_array(circuit_types), p_i64(checkpoint_id)};
  VYN_CO_TRY(r, co_await tx_.query(REWARDABLE_EVENTS, std::move(params)));
  co_return repo::read_rows<RewardableEvent>(r, [](const Row& row) -> DbResult<RewardableEvent> {
    RewardableEvent e;
    VYN_TRY_ROW(e.id, row.uuid("id"));
    // May be absent; CREATE_REWARDS stores an empty key for such an event.
    VYN_TRY_ROW(e.public_key, row.opt_text("public_key"));
    return e;
  });
}

// Gives each event the same share and the same timestamp. The result can be smaller than the
// number of ids, since an event that already has a reward row is skipped: 4 ids with one already
// rewarded return 3.
awaitable<DbResult<uint64_t>> RewardPaymentRepository::create_rewards(const std::vector<Uuid>& event_ids,
                                                                      int64_t share, UtcTime at) const {
  if (event_ids.empty()) co_return uint64_t(0);
  std::vector<Param> params{p_uuid_array(event_ids), p_i64(share), p_time(at)};
  VYN_CO_TRY(r, co_await tx_.query(CREATE_REWARDS, std::move(params)));
  co_return r.affected();
}

awaitable<DbResult<void>> RewardPaymentRepository::record_payment(int64_t checkpoint_id, int64_t pool, int64_t share,
                                                                  int64_t events) const {
  std::vector<Param> params{p_i64(checkpoint_id), p_i64(pool), p_i64(share), p_i64(events)};
  VYN_CO_TRY(r, co_await tx_.query(RECORD_PAYMENT, std::move(params)));
  // No row means that claim_checkpoint did not run for this checkpoint, so the payment is reported
  // as failed rather than left unrecorded.
  if (r.affected() != 1)
    co_return std::unexpected(DbError{DbErrorKind::Decode, fmt::format("checkpoint {} has no paid marker", checkpoint_id), {}});
  co_return DbResult<void>{};
}

// True only when the number rose; an equal or lower count, or a checkpoint without a marker, gives
// false.
awaitable<DbResult<bool>> RewardCheckpointRepository::record_late_events(int64_t checkpoint_id, int64_t late_events) const {
  std::vector<Param> params{p_i64(checkpoint_id), p_i64(late_events)};
  VYN_CO_TRY(r, co_await pool_.query(RECORD_LATE_EVENTS, std::move(params)));
  co_return r.affected() == 1;
}

// Gathers everything in one statement, so the values describe a single snapshot. The query starts
// from a constant row, so it answers even when no commit is stored. In that case missing_realms
// and missing_jobs are 0 because there is no list to check, so those zeros mean "nothing missing"
// only when committed is true.
awaitable<DbResult<CheckpointReadiness>> RewardCheckpointRepository::readiness(const std::vector<int16_t>& circuit_types,
                                                                              int64_t checkpoint_id,
                                                                              std::chrono::milliseconds deadline) const {
  std::vector<Param> params{p_i64(checkpoint_id), p_i16_array(circuit_types), p_i64(int64_t(deadline.count()))};
  VYN_CO_TRY(r, co_await pool_.query(CHECKPOINT_READINESS, std::move(params)));
  if (r.rows() != 1) co_return std::unexpected(DbError{DbErrorKind::Decode, "expected one row", {}});
  const Row row = r.row(0);
  CheckpointReadiness out;
  VYN_CO_TRY(committed, row.i64("committed"));
  VYN_CO_TRY(realms, row.i64("missing_realms"));
  VYN_CO_TRY(missing, row.i64("missing_jobs"));
  // Absent as long as the next checkpoint's commit is not stored, which differs from a stored
  // value of 0.
  VYN_CO_TRY(next, row.opt_i64("next_aggregates"));
  VYN_CO_TRY(in, row.i64("aggregates_in"));
  // Measured from the commit's arrival or, without one, from the oldest worker event of a later
  // checkpoint; with neither it is 0. For example, with a deadline of 60000 ms, no commit and a
  // later checkpoint's first event stored 61 s ago, it is 1.
  VYN_CO_TRY(lapsed, row.i64("lapsed"));
  out.committed = committed != 0;
  out.missing_realms = realms;
  out.missing_jobs = missing;
  out.next_aggregates = next;
  out.aggregates_in = in;
  out.lapsed = lapsed != 0;
  co_return out;
}

awaitable<DbResult<std::optional<models::CheckpointCommit>>> CheckpointCommitRepository::create(
    const models::CheckpointCommit& c) const {
  models::Json jobs = models::Json::array();
  for (const auto& id : c.completed_jobs) jobs.push_back(models::job_id_to_json(id));
  // Starts as an error only to have a value; both branches overwrite it, and the checks after them
  // then serve both tables.
  DbResult<PgResult> r = std::unexpected(DbError{});
  // With a realm id the commit goes to the realm table; without one it is the coordinator's, which
  // also stores the aggregates and the list of realms that readiness checks.
  if (c.realm_id) {
    std::vector<Param> params{p_i64(c.checkpoint_id), p_i64(*c.realm_id), p_json(jobs), p_time(c.timestamp),
                              p_text(c.event_id)};
    r = co_await pool_.query(CREATE_REALM_CHECKPOINT_COMMIT, std::move(params));
  } else {
    std::vector<Param> params{p_i64(c.checkpoint_id), p_json(jobs), p_i64(c.aggregates), p_time(c.timestamp),
                              p_text(c.event_id), p_json(models::Json(c.realms))};
    r = co_await pool_.query(CREATE_CHECKPOINT_COMMIT, std::move(params));
  }
  if (!r) co_return std::unexpected(std::move(r.error()));
  // An empty optional means that the commit was already stored, which is kept apart from a failed
  // query.
  if (r->rows() == 0) co_return std::optional<models::CheckpointCommit>{};
  // Hands back the caller's commit as given; it is not read again from the table.
  co_return std::optional<models::CheckpointCommit>(c);
}

}  // namespace vyn_api_services
