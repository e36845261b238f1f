/*
 * Stores worker events, lists and counts them under optional filters, finds checkpoints with
 * completed work that has no reward yet, and tracks the highest checkpoint known. The repository
 * methods bind their parameters in placeholder order and leave the filtering to SQL.
 * NewestCheckpoint keeps its number in memory behind a mutex and asks the repository for the
 * table's maximum only when that number alone can't admit a checkpoint.
 */
#include "common.hpp"

namespace vyn_api_services {

using namespace db;

namespace {

// An event whose id is stored already inserts nothing and returns no row.
constexpr std::string_view CREATE_WORKER_EVENT =
    "INSERT INTO worker_events (realm_id, public_key, status, source, job_id, topic, circuit_type, checkpoint_id, "
    "duration, metadata, \"timestamp\", event_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
    "ON CONFLICT (event_id) DO NOTHING "
    "RETURNING id, realm_id, public_key, status, source, job_id, topic, circuit_type, checkpoint_id, duration, "
    "metadata, \"timestamp\", created_at, updated_at, event_id";
// topic and circuit_type can be filtered on although they are not returned. The checkpoint sorts
// before the time, so an event of a higher checkpoint comes first even if it is older.
constexpr std::string_view LIST_WORKER_EVENTS =
    "SELECT id, realm_id, public_key, status, source, job_id, checkpoint_id, duration, metadata, \"timestamp\", "
    "created_at, updated_at, event_id FROM worker_events "
    "WHERE ($1::BIGINT IS NULL OR realm_id = $1) AND ($2::VARCHAR IS NULL OR status = $2) "
    "AND ($3::VARCHAR IS NULL OR source = $3) AND ($4::SMALLINT IS NULL OR topic = $4) "
    "AND ($5::SMALLINT IS NULL OR circuit_type = $5) AND ($6::BIGINT IS NULL OR checkpoint_id >= $6) "
    "AND ($7::BIGINT IS NULL OR checkpoint_id <= $7) ORDER BY checkpoint_id DESC, \"timestamp\" DESC "
    "LIMIT $8 OFFSET $9";
// The first five filters match the list query, but $6 and $7 bound the time here and the
// checkpoint there. A count is therefore not the total of a list call that limits checkpoints.
constexpr std::string_view COUNT_WORKER_EVENTS =
    "SELECT COUNT(*) AS count FROM worker_events "
    "WHERE ($1::BIGINT IS NULL OR realm_id = $1) AND ($2::VARCHAR IS NULL OR status = $2) "
    "AND ($3::VARCHAR IS NULL OR source = $3) AND ($4::SMALLINT IS NULL OR topic = $4) "
    "AND ($5::SMALLINT IS NULL OR circuit_type = $5) AND ($6::TIMESTAMPTZ IS NULL OR \"timestamp\" >= $6) "
    "AND ($7::TIMESTAMPTZ IS NULL OR \"timestamp\" <= $7)";
constexpr std::string_view MAX_CHECKPOINT = "SELECT MAX(checkpoint_id) AS max_checkpoint FROM worker_events";
// The left join with "wer.id IS NULL" keeps events that have no reward row. A checkpoint with four
// completed events, three of them rewarded, gives unrewarded = 1; with all four rewarded it is
// absent. VYN_SUPERSEDED_COMPLETION is joined in by literal concatenation, so it has to expand to
// a string literal.
constexpr std::string_view REWARD_CANDIDATES =
    "SELECT we.checkpoint_id, COUNT(*) AS unrewarded, rc.late_events "
    "FROM worker_events we LEFT JOIN worker_event_rewards wer ON we.id = wer.id "
    "LEFT JOIN reward_checkpoints rc ON rc.checkpoint_id = we.checkpoint_id "
    "WHERE we.circuit_type = ANY($1::SMALLINT[]) AND we.status = 'COMPLETED' AND we.checkpoint_id >= $2 "
    "AND we.checkpoint_id <= $3 AND wer.id IS NULL AND NOT " VYN_SUPERSEDED_COMPLETION " "
    "GROUP BY we.checkpoint_id, rc.checkpoint_id, rc.late_events ORDER BY we.checkpoint_id ASC";

}  // namespace

awaitable<DbResult<std::optional<WorkerEvent>>> WorkerEventRepository::create(const WorkerEvent& e) const {
  const Json metadata = e.metadata && !e.metadata->is_null() ? *e.metadata : Json::object();
  // topic and circuit_type are copied out of the job id into columns of their own, which lets the
  // filters and the reward query test them without opening the JSON. The order has to follow $1 to
  // $12.
  std::vector<Param> params{p_i64(e.realm_id),
                            p_text(e.public_key),
                            p_text(models::to_text(e.status)),
                            p_text(models::to_text(e.source)),
                            p_json(models::job_id_to_json(e.job_id)),
                            p_i16(int16_t(vyn_core::to_u8(e.job_id.topic))),
                            p_i16(int16_t(vyn_core::to_u8(e.job_id.circuit_type))),
                            p_i64(e.checkpoint_id),
                            p_i64(e.duration),
                            p_json(metadata),
                            p_time(e.timestamp),
                            p_text(e.event_id)};
  VYN_CO_TRY(r, co_await pool_.query(CREATE_WORKER_EVENT, std::move(params)));
  // No row means a duplicate only if the event has an id, since a null id doesn't conflict under
  // the default unique rules. Otherwise the missing row is an error.
  if (r.rows() == 0 && e.event_id) co_return std::optional<WorkerEvent>{};
  if (r.rows() != 1) co_return std::unexpected(DbError{DbErrorKind::Decode, "expected one row", {}});
  // Built from the returned row and not from e, so the result carries the id and timestamps the
  // database assigned.
  VYN_CO_TRY(stored, worker_event_from_row(r.row(0)));
  co_return std::optional<WorkerEvent>(std::move(stored));
}

awaitable<DbResult<std::vector<WorkerEvent>>> WorkerEventRepository::list(
    std::optional<int64_t> realm_id, std::optional<WorkerEventStatus> status, std::optional<WorkerEventSource> source,
    std::optional<int16_t> topic, std::optional<int16_t> circuit_type, std::optional<int64_t> from_checkpoint_id,
    std::optional<int64_t> to_checkpoint_id, int64_t limit, int64_t offset) const {
  // An unset filter is sent as null, which the SQL reads as "don't filter".
  std::vector<Param> params{p_i64(realm_id),
                            repo::enum_param(repo::enum_text(status)),
                            repo::enum_param(repo::enum_text(source)),
                            p_i16(topic),
                            p_i16(circuit_type),
                            p_i64(from_checkpoint_id),
                            p_i64(to_checkpoint_id),
                            p_i64(limit),
                            p_i64(offset)};
  VYN_CO_TRY(r, co_await pool_.query(LIST_WORKER_EVENTS, std::move(params)));
  // The true argument keeps an event with a null or unreadable job id in the list under a
  // substitute id instead of failing on it.
  co_return repo::read_rows<WorkerEvent>(r, [](const Row& row) { return worker_event_from_row(row, true); });
}

awaitable<DbResult<int64_t>> WorkerEventRepository::count(std::optional<int64_t> realm_id,
                                                          std::optional<WorkerEventStatus> status,
                                                          std::optional<WorkerEventSource> source,
                                                          std::optional<int16_t> topic,
                                                          std::optional<int16_t> circuit_type,
                                                          std::optional<UtcTime> start_time,
                                                          std::optional<UtcTime> end_time) const {
  std::vector<Param> params{p_i64(realm_id),     repo::enum_param(repo::enum_text(status)),
                            repo::enum_param(repo::enum_text(source)),
                            p_i16(topic),        p_i16(circuit_type),
                            p_time(start_time),  p_time(end_time)};
  VYN_CO_TRY(r, co_await pool_.query(COUNT_WORKER_EVENTS, std::move(params)));
  co_return repo::count_or_zero(r, "count");
}

awaitable<DbResult<std::optional<int64_t>>> WorkerEventRepository::get_max_checkpoint() const {
  VYN_CO_TRY(r, co_await pool_.query(MAX_CHECKPOINT));
  // MAX over an empty table still returns one row, holding null. An empty table thus gives an
  // empty optional, not this error.
  if (r.rows() != 1) co_return std::unexpected(DbError{DbErrorKind::Decode, "expected one row", {}});
  co_return r.row(0).opt_i64("max_checkpoint");
}

// Both checkpoint bounds are inclusive and the result is in ascending order. An empty
// circuit_types matches nothing, because ANY over an empty array is false.
awaitable<DbResult<std::vector<RewardCandidate>>> WorkerEventRepository::get_reward_candidates(
    const std::vector<int16_t>& circuit_types, int64_t from, int64_t to) const {
  std::vector<Param> params{p_i16_array(circuit_types), p_i64(from), p_i64(to)};
  VYN_CO_TRY(r, co_await pool_.query(REWARD_CANDIDATES, std::move(params)));
  co_return repo::read_rows<RewardCandidate>(r, [](const Row& row) -> DbResult<RewardCandidate> {
    RewardCandidate c;
    VYN_TRY_ROW(c.checkpoint_id, row.i64("checkpoint_id"));
    VYN_TRY_ROW(c.unrewarded, row.i64("unrewarded"));
    // Null when reward_checkpoints has no row for the checkpoint, which stays distinct from a
    // stored zero.
    VYN_TRY_ROW(c.late_events_logged, row.opt_i64("late_events"));
    return c;
  });
}

// The caller must hold mu_. With newest_ at 10, checkpoints up to 11 are admitted and 12 is not:
// old ones may still arrive, but a gap may not open.
bool NewestCheckpoint::admits_locked(int64_t checkpoint) const {
  // Past the first test newest_ < checkpoint, so newest_ + 1 does not overflow.
  return checkpoint <= newest_ || checkpoint == newest_ + 1;
}

// An empty optional means the checkpoint is admitted; otherwise the result is the newest
// checkpoint known, for the caller to report.
awaitable<DbResult<std::optional<int64_t>>> NewestCheckpoint::refuses(const PgPool& pool, int64_t checkpoint) {
  {
    // This scope ends before the query on purpose. A std::mutex held across co_await would block
    // other threads during the query and might be unlocked on a different thread, which is
    // undefined.
    std::lock_guard lk(mu_);
    if (admits_locked(checkpoint)) co_return std::optional<int64_t>{};
  }
  VYN_CO_TRY(max, co_await WorkerEventRepository(pool).get_max_checkpoint());
  std::lock_guard lk(mu_);
  // newest_ may have risen while the lock was free, so the larger value wins. With 10 cached and
  // checkpoint 14 asked for, a stored maximum of 13 admits it, while 12 refuses it and returns 12.
  // An empty table leaves the number as it was.
  if (max) newest_ = std::max(newest_, *max);
  if (admits_locked(checkpoint)) co_return std::optional<int64_t>{};
  co_return std::optional<int64_t>(newest_);
}

void NewestCheckpoint::stored(int64_t checkpoint) {
  std::lock_guard lk(mu_);
  // Taking the maximum makes the order of calls irrelevant: 11 reported after 12 leaves 12.
  newest_ = std::max(newest_, checkpoint);
}

}  // namespace vyn_api_services
