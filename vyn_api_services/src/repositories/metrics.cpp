#include "common.hpp"

namespace vyn_api_services {

using namespace db;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view TPS_WINDOW_EVENTS =
    "SELECT user_id, public_key, tx_type, metadata, \"timestamp\", created_at, updated_at FROM user_events "
    "WHERE \"timestamp\" >= $1 AND \"timestamp\" <= $2 ORDER BY \"timestamp\" DESC";
constexpr std::string_view TPS_MAX_CHECKPOINT = "SELECT MAX(checkpoint_id) AS max_checkpoint FROM worker_events";

}  // namespace

awaitable<DbResult<TpsData>> TpsRepository::calculate_current_tps() const {
  TpsData d;
  d.timestamp = models::utc_now();
  std::vector<Param> params{p_time(d.timestamp - 12s), p_time(d.timestamp)};
  VYN_CO_TRY(r, co_await pool_.query(TPS_WINDOW_EVENTS, std::move(params)));
  VYN_CO_TRY(events, repo::read_rows<UserEvent>(r, user_event_from_row));
  for (const auto& e : events) d.transaction_count += e.tx_type == UserEventTxType::Guta ? 2 : 1;
  d.tps = double(d.transaction_count) / 12.0;
  d.time_window_seconds = 12;
  VYN_CO_TRY(height, co_await get_max_checkpoint());
  d.block_height = height;
  co_return d;
}

awaitable<DbResult<int64_t>> TpsRepository::get_max_checkpoint() const {
  VYN_CO_TRY(r, co_await pool_.query(TPS_MAX_CHECKPOINT));
  co_return repo::count_or_zero(r, "max_checkpoint");
}

}  // namespace vyn_api_services
