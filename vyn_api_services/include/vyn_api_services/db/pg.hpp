#pragma once
// PostgreSQL over libpq's asynchronous interface, driven by Asio: a connection waits on
// its socket instead of blocking a thread, and a shared pool hands connections out.
//
// Statements are fixed texts with positional parameters sent in text form with their
// declared types (unnamed statements, so each run is planned with its values). A text
// parameter holding a NUL character fails the statement: libpq would cut it there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vyn_api_services/models/json.hpp"
#include "vyn_api_services/models/time.hpp"
#include "vyn_api_services/models/uuid.hpp"

struct pg_conn;
struct pg_result;

namespace vyn_api_services::db {

using Oid = unsigned int;

// Type identifiers of the built-in types that statements declare and rows carry.
namespace oid {
inline constexpr Oid BOOL = 16, INT8 = 20, INT2 = 21, INT4 = 23, TEXT = 25, FLOAT8 = 701, VARCHAR = 1043,
                     TIMESTAMPTZ = 1184, NUMERIC = 1700, UUID = 2950, JSONB = 3802, INT2_ARRAY = 1005,
                     UUID_ARRAY = 2951;
}

enum class DbErrorKind { Connect, PoolTimeout, Query, Decode };

struct DbError {
  DbErrorKind kind;
  std::string message;
  std::string sqlstate;  // five characters when the server reported the error
  const std::string& what() const { return message; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

// One bound parameter: its declared type and its text, or SQL NULL.
struct Param {
  Oid type;
  std::optional<std::string> text;
};

Param p_i64(std::optional<int64_t> v);
Param p_i16(std::optional<int16_t> v);
Param p_text(std::optional<std::string_view> v, Oid type = oid::VARCHAR);
Param p_time(std::optional<models::UtcTime> v);
Param p_json(const models::Json& v);
Param p_uuid(const models::Uuid& v);
Param p_i16_array(const std::vector<int16_t>& v);
Param p_uuid_array(const std::vector<models::Uuid>& v);

class PgResult;

// One row of a result; typed readers find columns by name and check their types.
class Row {
 public:
  Row(const PgResult* r, int row) : result_(r), row_(row) {}
  DbResult<int64_t> i64(std::string_view col) const;  // INT2, INT4, INT8 or an integral NUMERIC
  DbResult<std::optional<int64_t>> opt_i64(std::string_view col) const;
  DbResult<std::string> text(std::string_view col) const;  // TEXT or VARCHAR
  DbResult<std::optional<std::string>> opt_text(std::string_view col) const;
  DbResult<models::UtcTime> time(std::string_view col) const;  // TIMESTAMPTZ
  DbResult<models::Uuid> uuid(std::string_view col) const;
  DbResult<std::optional<models::Json>> opt_json(std::string_view col) const;  // JSONB

 private:
  DbResult<int> column(std::string_view col) const;
  const PgResult* result_;
  int row_;
};

class PgResult {
 public:
  PgResult() : r_(nullptr) {}
  explicit PgResult(pg_result* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  ~PgResult();

  int rows() const;
  Row row(int i) const { return Row(this, i); }
  int column_index(std::string_view name) const;  // -1 when missing
  Oid column_type(int col) const;
  bool is_null(int row, int col) const;
  std::string_view value(int row, int col) const;
  uint64_t affected() const;  // rows changed by an INSERT/UPDATE/DELETE

 private:
  pg_result* r_;
};

class PgConnection;

struct PoolSettings {
  uint32_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // The server ends a statement that runs longer (0: no limit), so that one blocked on a
  // lock holds neither its request nor its connection for ever.
  std::chrono::milliseconds statement_timeout{10'000};
};

namespace detail {
struct PoolState;
}

// The statements of one transaction, on the one connection that holds it.
class PgTransaction {
 public:
  boost::asio::awaitable<DbResult<PgResult>> query(std::string_view sql, std::vector<Param> params = {});
  // Ends the transaction with ROLLBACK although the body succeeds.
  void rollback() { rollback_ = true; }

 private:
  friend class PgPool;
  explicit PgTransaction(std::shared_ptr<PgConnection> c) : conn_(std::move(c)) {}
  std::shared_ptr<PgConnection> conn_;
  bool rollback_ = false;
  std::optional<DbError> failed_;  // the first failed statement: the transaction rolls back
};

using TransactionBody = std::function<boost::asio::awaitable<DbResult<void>>(PgTransaction&)>;

// A shareable handle: copies use the same connections.
class PgPool {
 public:
  // Opens the first connection, so that a bad URL or an unreachable server fails here.
  static boost::asio::awaitable<DbResult<PgPool>> open(boost::asio::any_io_executor ex, std::string url,
                                                       PoolSettings settings);

  // Runs one statement on a connection of the pool and returns its result.
  boost::asio::awaitable<DbResult<PgResult>> query(std::string_view sql, std::vector<Param> params = {}) const;
  // Runs a text of one or more statements without parameters (schema set-up, tests).
  boost::asio::awaitable<DbResult<void>> execute_script(std::string_view sql) const;
  // Runs `body` between BEGIN and COMMIT on one connection; ROLLBACK when the body or any
  // of its statements fails, or when it asks for it. A commit section: cancelling the
  // caller does not cut it between its statements; the caller's wait ends with it.
  boost::asio::awaitable<DbResult<void>> transaction(TransactionBody body) const;

  const PoolSettings& settings() const;
  uint32_t open_connections() const;

 private:
  static boost::asio::awaitable<DbResult<void>> run_transaction(std::shared_ptr<detail::PoolState> s,
                                                                TransactionBody body);
  std::shared_ptr<detail::PoolState> state_;
};

// The URL with any password replaced by "***".
std::string mask_url_password(std::string_view url);

}  // namespace vyn_api_services::db
