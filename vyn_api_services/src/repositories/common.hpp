#pragma once
// Shared by the repositories' sources.

#include <fmt/format.h>

#include "vyn_api_services/repositories.hpp"

// Ends the coroutine with the error of a failed result, else binds its value.
#define VYN_CO_TRY(name, expr)                                   \
  auto name##_r = (expr);                                        \
  if (!name##_r) co_return std::unexpected(name##_r.error());    \
  auto name = std::move(*name##_r)

#define VYN_TRY_ROW(lhs, expr)                                   \
  do {                                                           \
    auto _v = (expr);                                            \
    if (!_v) return std::unexpected(std::move(_v.error()));      \
    lhs = std::move(*_v);                                        \
  } while (0)

// The job of the stored job id of row `t`: the id but for which of the job's data it names
// (its input or its output). An id that is no object (the service writes none) is taken whole.
#define VYN_JOB_OF(t) \
  "(CASE WHEN jsonb_typeof(" t ".job_id) = 'object' THEN " t ".job_id - 'data_type' - 'data_index' ELSE " t ".job_id END)"

// A completed worker event `we` that a newer completion (later `timestamp`, then higher id)
// of the same job supersedes: a block rebuilt after a restart publishes its jobs again, and
// only the newest completion is the job's for payment. The same job: of the same
// checkpoint, source and realm.
#define VYN_SUPERSEDED_COMPLETION                                                                                  \
  "EXISTS (SELECT 1 FROM worker_events nw WHERE nw.status = 'COMPLETED' AND nw.circuit_type = we.circuit_type "  \
  "AND nw.checkpoint_id = we.checkpoint_id AND nw.source = we.source AND nw.realm_id IS NOT DISTINCT FROM we.realm_id " \
  "AND (nw.\"timestamp\", nw.id) > (we.\"timestamp\", we.id) AND " VYN_JOB_OF("nw") " = " VYN_JOB_OF("we") ")"
namespace vyn_api_services::repo {

// Reads every row of a result with `read` before returning any.
template <class T, class F>
DbResult<std::vector<T>> read_rows(const db::PgResult& r, F&& read) {
  std::vector<T> out;
  out.reserve(size_t(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    auto v = read(r.row(i));
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// The one row of an aggregate; a NULL count is 0.
inline DbResult<int64_t> count_or_zero(const db::PgResult& r, std::string_view col) {
  if (r.rows() < 1) return std::unexpected(DbError{db::DbErrorKind::Decode, "no rows returned by a query that expected to return at least one row", {}});
  auto v = r.row(0).opt_i64(col);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}

// Two's-complement product: counts beyond the unit's range wrap instead of overflowing.
inline int64_t wrapping_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

template <class E>
DbResult<E> enum_column(const db::Row& row, std::string_view col) {
  auto t = row.text(col);
  if (!t) return std::unexpected(t.error());
  auto e = models::enum_from_text<E>(*t);
  if (!e)
    return std::unexpected(DbError{db::DbErrorKind::Decode,
                                   fmt::format("error occurred while decoding column \"{}\": {}", col,
                                               models::invalid_db_enum_text<E>(*t)),
                                   {}});
  return *e;
}

inline db::Param enum_param(std::optional<std::string_view> text) { return db::p_text(text, db::oid::VARCHAR); }

template <class E>
std::optional<std::string_view> enum_text(const std::optional<E>& e) {
  if (!e) return std::nullopt;
  return models::to_text(*e);
}

}  // namespace vyn_api_services::repo
