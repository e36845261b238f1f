/*
 * Computes the current transaction rate from the user events of the last 12 seconds and pairs it
 * with the highest checkpoint id among worker events. The two numbers come from separate queries,
 * and a failure of either fails the whole sample.
 */
#include "common.hpp"

namespace vyn_api_services {

using namespace db;
using namespace std::chrono_literals;

namespace {

// A GUTA event counts two transactions; a type outside the three known ones fails.
constexpr std::string_view TPS_WINDOW_COUNT =
    "SELECT COALESCE(SUM(CASE tx_type WHEN 'GUTA' THEN 2 WHEN 'REGISTER_USER' THEN 1 WHEN 'DEPLOY_CONTRACT' THEN 1 "
    "END), 0)::BIGINT AS transaction_count, "
    "MIN(tx_type) FILTER (WHERE tx_type NOT IN ('GUTA', 'REGISTER_USER', 'DEPLOY_CONTRACT')) AS unknown_tx_type "
    "FROM user_events WHERE \"timestamp\" >= $1 AND \"timestamp\" <= $2";
constexpr std::string_view TPS_MAX_CHECKPOINT = "SELECT MAX(checkpoint_id) AS max_checkpoint FROM worker_events";

}  // namespace

awaitable<DbResult<TpsData>> TpsRepository::calculate_current_tps() const {
  TpsData d;
  d.timestamp = models::utc_now();
  std::vector<Param> params{p_time(d.timestamp - 12s), p_time(d.timestamp)};
  VYN_CO_TRY(r, co_await pool_.query(TPS_WINDOW_COUNT, std::move(params)));
  VYN_CO_TRY(count, repo::count_or_zero(r, "transaction_count"));
  VYN_CO_TRY(unknown, r.row(0).opt_text("unknown_tx_type"));
  // SUM skips the NULL that the CASE gives for an unknown type, so without this check such events
  // would drop out of the count unnoticed.
  if (unknown)
    co_return std::unexpected(DbError{DbErrorKind::Decode,
                                      fmt::format("error occurred while decoding column \"tx_type\": {}",
                                                  models::invalid_db_enum_text<UserEventTxType>(*unknown)),
                                      {}});
  d.transaction_count = count;
  // Three GUTA and six REGISTER_USER events count as 12, which gives 1.0. The window length
  // appears three times in this method and must agree.
  d.tps = double(d.transaction_count) / 12.0;
  d.time_window_seconds = 12;
  VYN_CO_TRY(height, co_await get_max_checkpoint());
  d.block_height = height;
  co_return d;
}

awaitable<DbResult<int64_t>> TpsRepository::get_max_checkpoint() const {
  VYN_CO_TRY(r, co_await pool_.query(TPS_MAX_CHECKPOINT));
  // MAX over an empty table is NULL, which becomes height 0.
  co_return repo::count_or_zero(r, "max_checkpoint");
}

}  // namespace vyn_api_services
