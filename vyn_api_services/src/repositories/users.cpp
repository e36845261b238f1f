#include "common.hpp"

namespace vyn_api_services {

using namespace db;

namespace {

constexpr std::string_view FIND_USER =
    "SELECT id, public_key, twitter_handle, label, created_at, updated_at FROM user_info WHERE public_key = $1";
constexpr std::string_view CREATE_USER =
    "INSERT INTO user_info (public_key, twitter_handle, label) VALUES ($1, $2, $3) "
    "RETURNING id, public_key, twitter_handle, label, created_at, updated_at";
constexpr std::string_view CREATE_USER_EVENT =
    "INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES ($1, $2, $3, $4, $5) "
    "RETURNING user_id, public_key, tx_type, metadata, \"timestamp\", created_at, updated_at";
constexpr std::string_view LIST_USER_EVENTS =
    "SELECT user_id, public_key, tx_type, metadata, \"timestamp\", created_at, updated_at FROM user_events "
    "WHERE ($1::VARCHAR IS NULL OR user_id = $1) AND ($2::VARCHAR IS NULL OR public_key = $2) "
    "AND ($3::VARCHAR IS NULL OR tx_type = $3) AND ($4::TIMESTAMPTZ IS NULL OR \"timestamp\" >= $4) "
    "AND ($5::TIMESTAMPTZ IS NULL OR \"timestamp\" <= $5) ORDER BY \"timestamp\" DESC LIMIT $6 OFFSET $7";
constexpr std::string_view COUNT_USER_EVENTS_CAPPED =
    "SELECT COUNT(*) AS count FROM (SELECT 1 FROM user_events WHERE \"timestamp\" >= $1 AND \"timestamp\" <= $2 "
    "LIMIT $3) capped";

DbResult<UserEvent> one_user_event(const PgResult& r) {
  if (r.rows() != 1)
    return std::unexpected(DbError{DbErrorKind::Decode, fmt::format("expected one row, got {}", r.rows()), {}});
  return user_event_from_row(r.row(0));
}

}  // namespace

awaitable<DbResult<std::optional<UserInfo>>> UserRepository::find_by_public_key(std::string public_key) const {
  std::vector<Param> params{p_text(public_key)};
  VYN_CO_TRY(r, co_await pool_.query(FIND_USER, std::move(params)));
  if (r.rows() == 0) co_return std::optional<UserInfo>{};
  VYN_CO_TRY(u, user_info_from_row(r.row(0)));
  co_return std::optional<UserInfo>(std::move(u));
}

awaitable<DbResult<UserInfo>> UserRepository::create(std::string public_key, std::optional<std::string> twitter_handle,
                                                     std::optional<std::string> label) const {
  std::vector<Param> params{p_text(public_key), p_text(twitter_handle), p_text(label)};
  VYN_CO_TRY(r, co_await pool_.query(CREATE_USER, std::move(params)));
  if (r.rows() != 1) co_return std::unexpected(DbError{DbErrorKind::Decode, "expected one row", {}});
  co_return user_info_from_row(r.row(0));
}

awaitable<DbResult<UserEvent>> UserEventRepository::create(const UserEvent& e) const {
  const Json metadata = e.metadata && !e.metadata->is_null() ? *e.metadata : Json::object();
  std::vector<Param> params{p_text(e.user_id), p_text(e.public_key), p_text(models::to_text(e.tx_type)),
                            p_json(metadata), p_time(e.timestamp)};
  VYN_CO_TRY(r, co_await pool_.query(CREATE_USER_EVENT, std::move(params)));
  co_return one_user_event(r);
}

awaitable<DbResult<std::vector<UserEvent>>> UserEventRepository::list(std::optional<std::string> user_id,
                                                                      std::optional<std::string> public_key,
                                                                      std::optional<UserEventTxType> tx_type,
                                                                      std::optional<UtcTime> start_time,
                                                                      std::optional<UtcTime> end_time, int64_t limit,
                                                                      int64_t offset) const {
  std::vector<Param> params{p_text(user_id),         p_text(public_key),  repo::enum_param(repo::enum_text(tx_type)),
                            p_time(start_time),      p_time(end_time),    p_i64(limit),
                            p_i64(offset)};
  VYN_CO_TRY(r, co_await pool_.query(LIST_USER_EVENTS, std::move(params)));
  co_return repo::read_rows<UserEvent>(r, user_event_from_row);
}

awaitable<DbResult<int64_t>> UserEventRepository::count_capped(UtcTime start, UtcTime end, int64_t cap) const {
  std::vector<Param> params{p_time(start), p_time(end), p_i64(cap)};
  VYN_CO_TRY(r, co_await pool_.query(COUNT_USER_EVENTS_CAPPED, std::move(params)));
  co_return repo::count_or_zero(r, "count");
}

}  // namespace vyn_api_services
