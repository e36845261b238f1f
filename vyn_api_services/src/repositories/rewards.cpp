#include "common.hpp"

namespace vyn_api_services {

using namespace db;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view REWARD_TOTALS =
    "SELECT COUNT(CASE WHEN checkpoint_id < $2 THEN 1 END)::BIGINT AS claimed_proofs, "
    "COUNT(CASE WHEN checkpoint_id >= $2 THEN 1 END)::BIGINT AS unclaimed_proofs, "
    "COUNT(*)::BIGINT AS total_proofs, "
    "COALESCE(SUM(CASE WHEN checkpoint_id < $2 THEN reward_amount END), 0)::BIGINT AS claimed_rewards, "
    "COALESCE(SUM(CASE WHEN checkpoint_id >= $2 THEN reward_amount END), 0)::BIGINT AS unclaimed_rewards, "
    "COALESCE(SUM(reward_amount), 0)::BIGINT AS total_rewards FROM worker_event_rewards WHERE public_key = $1";
constexpr std::string_view REWARD_WINDOWS =
    "SELECT COALESCE(SUM(CASE WHEN \"timestamp\" >= $2 THEN reward_amount END), 0)::BIGINT AS total_rewards_24h, "
    "COALESCE(SUM(CASE WHEN \"timestamp\" >= $3 THEN reward_amount END), 0)::BIGINT AS total_rewards_7d, "
    "COALESCE(SUM(CASE WHEN \"timestamp\" >= $4 THEN reward_amount END), 0)::BIGINT AS total_rewards_30d "
    "FROM worker_event_rewards WHERE public_key = $1";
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
constexpr std::string_view CREATE_REWARD =
    "INSERT INTO worker_event_rewards (id, public_key, checkpoint_id, reward_amount, \"timestamp\") "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (id, \"timestamp\") DO NOTHING";

}  // namespace

awaitable<DbResult<WorkerRewards>> WorkerRewardsRepository::get_worker_rewards(std::string key,
                                                                                int64_t checkpoint_id) const {
  WorkerRewards w;
  w.worker_public_key = key;
  w.checkpoint_id = checkpoint_id;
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
  co_return repo::read_rows<WorkerLeaderboardEntry>(r, [](const Row& row) -> DbResult<WorkerLeaderboardEntry> {
    WorkerLeaderboardEntry e;
    VYN_TRY_ROW(e.worker_public_key, row.text("worker_public_key"));
    VYN_TRY_ROW(e.twitter_username, row.opt_text("twitter_username"));
    VYN_TRY_ROW(e.proofs_24h, row.i64("proofs_24h"));
    VYN_TRY_ROW(e.rewards_24h, row.i64("rewards_24h"));
    VYN_TRY_ROW(e.rank, row.i64("rank"));
    return e;
  });
}

awaitable<DbResult<void>> WorkerEventRewardRepository::create_rewards(std::vector<WorkerEventReward> rewards) const {
  for (const auto& rw : rewards) {
    std::vector<Param> params{p_uuid(rw.id), p_text(rw.public_key, oid::TEXT), p_i64(rw.checkpoint_id),
                              p_i64(rw.reward_amount), p_time(rw.timestamp)};
    auto r = co_await pool_.query(CREATE_REWARD, std::move(params));
    if (!r) co_return std::unexpected(r.error());
  }
  co_return DbResult<void>{};
}

}  // namespace vyn_api_services
