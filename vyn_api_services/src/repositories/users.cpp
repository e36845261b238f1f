/*
 * Stores users and their events and reads them back. Registration writes the user and a matching
 * RegisterUser event in one transaction, while the other methods run a single statement on the
 * pool. Both paths that store an event share the same SQL, parameter builder and result check, so
 * they treat missing metadata and repeated event ids alike.
 */
#include "common.hpp"

namespace vyn_api_services {

using namespace db;

namespace {

constexpr std::string_view FIND_USER =
    "SELECT id, public_key, twitter_handle, label, created_at, updated_at FROM user_info WHERE public_key = $1";
// Leaves out id, created_at and updated_at, which the database supplies; RETURNING brings them
// back without a second query.
constexpr std::string_view CREATE_USER =
    "INSERT INTO user_info (public_key, twitter_handle, label) VALUES ($1, $2, $3) "
    "RETURNING id, public_key, twitter_handle, label, created_at, updated_at";
// An event whose id is stored already inserts nothing and returns no row.
constexpr std::string_view CREATE_USER_EVENT =
    "INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\", event_id) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (event_id) DO NOTHING "
    "RETURNING user_id, public_key, tx_type, metadata, \"timestamp\", created_at, updated_at, event_id";
// A null parameter makes its test true, which switches that filter off. The casts are needed
// because a bare parameter under IS NULL gives Postgres no type to infer. Both time bounds are
// inclusive.
constexpr std::string_view LIST_USER_EVENTS =
    "SELECT user_id, public_key, tx_type, metadata, \"timestamp\", created_at, updated_at, event_id FROM user_events "
    "WHERE ($1::VARCHAR IS NULL OR user_id = $1) AND ($2::VARCHAR IS NULL OR public_key = $2) "
    "AND ($3::VARCHAR IS NULL OR tx_type = $3) AND ($4::TIMESTAMPTZ IS NULL OR \"timestamp\" >= $4) "
    "AND ($5::TIMESTAMPTZ IS NULL OR \"timestamp\" <= $5) ORDER BY \"timestamp\" DESC LIMIT $6 OFFSET $7";
// The inner LIMIT lets the scan stop early. With a cap of 1000 and 5000 matching events the result
// is 1000, so a result equal to the cap means "that many or more".
constexpr std::string_view COUNT_USER_EVENTS_CAPPED =
    "SELECT COUNT(*) AS count FROM (SELECT 1 FROM user_events WHERE \"timestamp\" >= $1 AND \"timestamp\" <= $2 "
    "LIMIT $3) capped";

std::vector<Param> user_event_params(const UserEvent& e) {
  // Absent metadata and a JSON null are both stored as an empty object. The presence test has to
  // come first, since the optional is dereferenced after it.
  const Json metadata = e.metadata && !e.metadata->is_null() ? *e.metadata : Json::object();
  // The order has to match $1 to $6 in CREATE_USER_EVENT. created_at and updated_at of the event
  // are not sent.
  return {p_text(e.user_id), p_text(e.public_key), p_text(models::to_text(e.tx_type)), p_json(metadata),
          p_time(e.timestamp), p_text(e.event_id)};
}

// The inserted row, or nothing for an event whose id was stored before.
DbResult<std::optional<UserEvent>> inserted_user_event(const PgResult& r, const UserEvent& e) {
  // Under the default rules for unique columns nulls don't conflict, so only an event with an id
  // can be skipped as a duplicate. No row for an event without one falls through to the error
  // below.
  if (r.rows() == 0 && e.event_id) return std::optional<UserEvent>{};
  if (r.rows() != 1)
    return std::unexpected(DbError{DbErrorKind::Decode, fmt::format("expected one row, got {}", r.rows()), {}});
  auto stored = user_event_from_row(r.row(0));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::optional<UserEvent>(std::move(*stored));
}

}  // namespace

// An unknown key gives an empty optional; an error is kept for a failed query or an unreadable
// row.
awaitable<DbResult<std::optional<UserInfo>>> UserRepository::find_by_public_key(std::string public_key) const {
  std::vector<Param> params{p_text(public_key)};
  VYN_CO_TRY(r, co_await pool_.query(FIND_USER, std::move(params)));
  if (r.rows() == 0) co_return std::optional<UserInfo>{};
  VYN_CO_TRY(u, user_info_from_row(r.row(0)));
  co_return std::optional<UserInfo>(std::move(u));
}

awaitable<std::expected<UserInfo, RegistrationError>> UserRepository::register_user(std::string public_key,
                                                                                  std::string twitter_handle,
                                                                                  std::string label,
                                                                                  UtcTime registered_at) const {
  // The transaction reports only success or an error, so the user and the step reached leave the
  // body through these captured variables. The references stay valid because this coroutine waits
  // for the transaction to end.
  std::optional<UserInfo> user;
  RegistrationError::Step step = RegistrationError::Step::User;
  auto done = co_await pool_.transaction([&](PgTransaction& tx) -> awaitable<DbResult<void>> {
    // Set inside the body as well, so that any run of it starts from the user step.
    step = RegistrationError::Step::User;
    std::vector<Param> params{p_text(public_key), p_text(twitter_handle), p_text(label)};
    VYN_CO_TRY(r, co_await tx.query(CREATE_USER, std::move(params)));
    if (r.rows() != 1) co_return std::unexpected(DbError{DbErrorKind::Decode, "expected one row", {}});
    VYN_CO_TRY(created, user_info_from_row(r.row(0)));
    if (!created.id) co_return std::unexpected(DbError{DbErrorKind::Decode, "the new user has no id", {}});
    step = RegistrationError::Step::Event;
    // The event has no event_id, so it can't be dropped as a duplicate, and inserted_user_event
    // insists on a row.
    const UserEvent event{created.id->to_string(), public_key, UserEventTxType::RegisterUser, std::nullopt,
                          registered_at,           registered_at, registered_at, std::nullopt};
    VYN_CO_TRY(e, co_await tx.query(CREATE_USER_EVENT, user_event_params(event)));
    VYN_CO_TRY(stored, inserted_user_event(e, event));
    (void)stored;
    // Moved last, since the event above still needed the id of the created user.
    user = std::move(created);
    co_return DbResult<void>{};
  });
  // step keeps its last value, so an error that arises after the body has finished is reported
  // under the event step.
  if (!done) co_return std::unexpected(RegistrationError{step, std::move(done.error())});
  if (!user) co_return std::unexpected(RegistrationError{step, DbError{DbErrorKind::Decode, "no user was created", {}}});
  co_return std::move(*user);
}

// e is read again after the query, so the caller has to keep it alive until the coroutine
// completes. An empty optional tells the caller that the event was stored before.
awaitable<DbResult<std::optional<UserEvent>>> UserEventRepository::create(const UserEvent& e) const {
  VYN_CO_TRY(r, co_await pool_.query(CREATE_USER_EVENT, user_event_params(e)));
  co_return inserted_user_event(r, e);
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

// Unlike in list, both times are required: this SQL has no null test that would switch a bound
// off.
awaitable<DbResult<int64_t>> UserEventRepository::count_capped(UtcTime start, UtcTime end, int64_t cap) const {
  std::vector<Param> params{p_time(start), p_time(end), p_i64(cap)};
  VYN_CO_TRY(r, co_await pool_.query(COUNT_USER_EVENTS_CAPPED, std::move(params)));
  co_return repo::count_or_zero(r, "count");
}

}  // namespace vyn_api_services
