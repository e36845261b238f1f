#include "vyn_api_services/db/pg.hpp"

#include <charconv>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <libpq-fe.h>

#include "fault/hook.hpp"

namespace vyn_api_services::db {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// ---- parameters ----

Param p_i64(std::optional<int64_t> v) { return {oid::INT8, v ? std::optional(std::to_string(*v)) : std::nullopt}; }
Param p_i16(std::optional<int16_t> v) { return {oid::INT2, v ? std::optional(std::to_string(*v)) : std::nullopt}; }
Param p_text(std::optional<std::string_view> v, Oid type) {
  return {type, v ? std::optional<std::string>(std::string(*v)) : std::nullopt};
}
Param p_time(std::optional<models::UtcTime> v) {
  return {oid::TIMESTAMPTZ, v ? std::optional(models::format_rfc3339(*v)) : std::nullopt};
}
Param p_json(const models::Json& v) { return {oid::JSONB, v.dump()}; }
Param p_uuid(const models::Uuid& v) { return {oid::UUID, v.to_string()}; }
Param p_i16_array(const std::vector<int16_t>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return {oid::INT2_ARRAY, s + "}"};
}
Param p_uuid_array(const std::vector<models::Uuid>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i].to_string();
  return {oid::UUID_ARRAY, s + "}"};
}

// ---- results ----

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}
PgResult::~PgResult() {
  if (r_) PQclear(r_);
}
int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }
int PgResult::column_index(std::string_view name) const {
  const int n = r_ ? PQnfields(r_) : 0;
  for (int i = 0; i < n; ++i)
    if (name == PQfname(r_, i)) return i;
  return -1;
}
Oid PgResult::column_type(int col) const { return PQftype(r_, col); }
bool PgResult::is_null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
std::string_view PgResult::value(int row, int col) const {
  return std::string_view(PQgetvalue(r_, row, col), size_t(PQgetlength(r_, row, col)));
}
uint64_t PgResult::affected() const {
  const char* s = r_ ? PQcmdTuples(r_) : "";
  uint64_t v = 0;
  std::from_chars(s, s + std::strlen(s), v);
  return v;
}

namespace {

DbError decode_error(std::string message) { return DbError{DbErrorKind::Decode, std::move(message), {}}; }

std::string trim_message(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.rfind("ERROR:  ", 0) == 0) s.erase(0, 8);
  return s;
}

// Text of a TIMESTAMPTZ in the ISO date style: "2025-06-15 08:30:00.12+00".
std::expected<models::UtcTime, std::string> parse_pg_time(std::string_view v) {
  std::string s(v);
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  const auto sign = s.find_last_of("+-");
  if (sign != std::string::npos && sign > 18) {
    const std::string off = s.substr(sign);
    if (off.size() == 3) s += ":00";
    else if (off.size() == 9) s.resize(sign + 6);  // seconds of a historical offset
  }
  return models::parse_rfc3339(s);
}

}  // namespace

DbResult<int> Row::column(std::string_view col) const {
  const int c = result_->column_index(col);
  if (c < 0) return std::unexpected(decode_error(fmt::format("no column found for name: {}", col)));
  return c;
}

namespace {

DbError type_mismatch(std::string_view col, Oid got, std::string_view want) {
  return decode_error(fmt::format("error occurred while decoding column \"{}\": mismatched types; the column's type "
                                  "(oid {}) is not compatible with {}",
                                  col, got, want));
}
DbError unexpected_null(std::string_view col) {
  return decode_error(fmt::format("error occurred while decoding column \"{}\": unexpected null", col));
}

}  // namespace

DbResult<std::optional<int64_t>> Row::opt_i64(std::string_view col) const {
  auto c = column(col);
  if (!c) return std::unexpected(c.error());
  const Oid t = result_->column_type(*c);
  if (t != oid::INT8 && t != oid::INT4 && t != oid::INT2 && t != oid::NUMERIC) return std::unexpected(type_mismatch(col, t, "BIGINT"));
  if (result_->is_null(row_, *c)) return std::optional<int64_t>{};
  const auto s = result_->value(row_, *c);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size())
    return std::unexpected(decode_error(fmt::format("error occurred while decoding column \"{}\": {} is not a 64-bit integer", col, s)));
  return std::optional<int64_t>(v);
}

DbResult<int64_t> Row::i64(std::string_view col) const {
  auto v = opt_i64(col);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(unexpected_null(col));
  return **v;
}

DbResult<std::optional<std::string>> Row::opt_text(std::string_view col) const {
  auto c = column(col);
  if (!c) return std::unexpected(c.error());
  const Oid t = result_->column_type(*c);
  if (t != oid::TEXT && t != oid::VARCHAR) return std::unexpected(type_mismatch(col, t, "TEXT"));
  if (result_->is_null(row_, *c)) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(result_->value(row_, *c)));
}

DbResult<std::string> Row::text(std::string_view col) const {
  auto v = opt_text(col);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(unexpected_null(col));
  return std::move(**v);
}

DbResult<models::UtcTime> Row::time(std::string_view col) const {
  auto c = column(col);
  if (!c) return std::unexpected(c.error());
  const Oid t = result_->column_type(*c);
  if (t != oid::TIMESTAMPTZ) return std::unexpected(type_mismatch(col, t, "TIMESTAMPTZ"));
  if (result_->is_null(row_, *c)) return std::unexpected(unexpected_null(col));
  auto v = parse_pg_time(result_->value(row_, *c));
  if (!v) return std::unexpected(decode_error(fmt::format("error occurred while decoding column \"{}\": {}", col, v.error())));
  return *v;
}

DbResult<models::Uuid> Row::uuid(std::string_view col) const {
  auto c = column(col);
  if (!c) return std::unexpected(c.error());
  const Oid t = result_->column_type(*c);
  if (t != oid::UUID) return std::unexpected(type_mismatch(col, t, "UUID"));
  if (result_->is_null(row_, *c)) return std::unexpected(unexpected_null(col));
  auto u = models::Uuid::parse(result_->value(row_, *c));
  if (!u) return std::unexpected(decode_error(fmt::format("error occurred while decoding column \"{}\": bad UUID", col)));
  return *u;
}

DbResult<std::optional<models::Json>> Row::opt_json(std::string_view col) const {
  auto c = column(col);
  if (!c) return std::unexpected(c.error());
  const Oid t = result_->column_type(*c);
  if (t != oid::JSONB) return std::unexpected(type_mismatch(col, t, "JSONB"));
  if (result_->is_null(row_, *c)) return std::optional<models::Json>{};
  auto j = models::parse_json_text(result_->value(row_, *c));
  if (!j) return std::unexpected(decode_error(fmt::format("error occurred while decoding column \"{}\": {}", col, j.error().error.text())));
  return std::optional<models::Json>(std::move(*j));
}

// ---- one connection ----

class PgConnection {
 public:
  PgConnection(asio::any_io_executor ex, PGconn* c) : conn_(c), sock_(ex) {}
  ~PgConnection() {
    if (sock_.is_open()) sock_.release();
    if (conn_) PQfinish(conn_);
  }

  static asio::awaitable<DbResult<std::shared_ptr<PgConnection>>> connect(asio::any_io_executor ex, std::string url,
                                                                          const PoolSettings& settings) {
    // The service reads and writes every instant in UTC, whatever the server's default.
    const std::string options = fmt::format("-c TimeZone=UTC -c DateStyle=ISO,MDY -c statement_timeout={}",
                                            settings.statement_timeout.count());
    const auto timeout = settings.connect_timeout;
    const char* keys[] = {"dbname", "options", "client_encoding", nullptr};
    const char* values[] = {url.c_str(), options.c_str(), "UTF8", nullptr};
    PGconn* raw = PQconnectStartParams(keys, values, 1);
    if (!raw) co_return std::unexpected(DbError{DbErrorKind::Connect, "out of memory", {}});
    auto c = std::make_shared<PgConnection>(ex, raw);
    if (PQstatus(raw) == CONNECTION_BAD)
      co_return std::unexpected(DbError{DbErrorKind::Connect, trim_message(PQerrorMessage(raw)), {}});
    const auto deadline = Clock::now() + timeout;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (true) {
      if (st == PGRES_POLLING_OK) break;
      if (st == PGRES_POLLING_FAILED)
        co_return std::unexpected(DbError{DbErrorKind::Connect, trim_message(PQerrorMessage(raw)), {}});
      // libpq may open another socket while it tries the next address.
      if (!c->attach()) co_return std::unexpected(DbError{DbErrorKind::Connect, "no socket", {}});
      const bool ok = co_await c->wait(st == PGRES_POLLING_READING, deadline);
      if (!ok) co_return std::unexpected(DbError{DbErrorKind::Connect, "connection timed out", {}});
      st = PQconnectPoll(raw);
    }
    if (!c->attach() || PQsetnonblocking(raw, 1) != 0)
      co_return std::unexpected(DbError{DbErrorKind::Connect, trim_message(PQerrorMessage(raw)), {}});
    c->created = Clock::now();
    c->last_used = c->created;
    co_return c;
  }

  // One statement with parameters, or (params == nullptr) a parameterless script.
  asio::awaitable<DbResult<PgResult>> run(const std::string& sql, const std::vector<Param>* params) {
    if (params)
      for (size_t i = 0; i < params->size(); ++i)
        if (const auto& t = (*params)[i].text; t && t->find('\0') != std::string::npos)
          co_return std::unexpected(DbError{DbErrorKind::Query,
                                            fmt::format("parameter ${} holds a NUL character, which a text value cannot", i + 1),
                                            "22021"});
    if (broken_) co_return std::unexpected(DbError{DbErrorKind::Query, "connection broken", {}});
    // The tests' seam: this statement refused, or applied with its reply lost.
    const auto strike = vyn_store::fault::detail::next_command();
    if (strike == vyn_store::fault::detail::Strike::Refuse)
      co_return std::unexpected(DbError{DbErrorKind::Query, "statement refused (test fault)", {}});
    busy_ = true;
    int sent;
    if (params) {
      std::vector<Oid> types;
      std::vector<const char*> values;
      types.reserve(params->size());
      values.reserve(params->size());
      for (const auto& p : *params) {
        types.push_back(p.type);
        values.push_back(p.text ? p.text->c_str() : nullptr);
      }
      sent = PQsendQueryParams(conn_, sql.c_str(), int(params->size()), types.data(), values.data(), nullptr, nullptr, 0);
    } else {
      sent = PQsendQuery(conn_, sql.c_str());
    }
    if (!sent) co_return std::unexpected(connection_error());
    while (true) {
      const int f = PQflush(conn_);
      if (f == 0) break;
      if (f < 0) co_return std::unexpected(connection_error());
      const bool ok = co_await wait(false, std::nullopt);
      if (!ok) co_return std::unexpected(connection_error());
    }
    std::optional<PgResult> last;
    std::optional<DbError> failure;
    while (true) {
      if (!PQconsumeInput(conn_)) co_return std::unexpected(connection_error());
      bool done = false;
      while (!PQisBusy(conn_)) {
        PGresult* r = PQgetResult(conn_);
        if (!r) {
          done = true;
          break;
        }
        PgResult res(r);
        const auto st = PQresultStatus(r);
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
          last = std::move(res);
        } else if (!failure) {
          const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
          failure = DbError{DbErrorKind::Query, trim_message(PQresultErrorMessage(r)), state ? state : ""};
        }
      }
      if (done) break;
      const bool ok = co_await wait(true, std::nullopt);
      if (!ok) co_return std::unexpected(connection_error());
    }
    busy_ = false;
    last_used = Clock::now();
    if (strike == vyn_store::fault::detail::Strike::LoseReply) {
      // As a connection lost after the server answered: closed when it goes back.
      broken_ = true;
      co_return std::unexpected(DbError{DbErrorKind::Query, "reply lost (test fault)", {}});
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    if (!last) co_return std::unexpected(DbError{DbErrorKind::Query, "statement returned no result", {}});
    co_return std::move(*last);
  }

  // Fit to hand out: open, idle, and nothing unread on the socket but notices.
  bool healthy() {
    if (busy_ || broken_ || PQstatus(conn_) != CONNECTION_OK) return false;
    if (!PQconsumeInput(conn_)) return false;
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }
  // Fit to go back to the pool: idle, open and outside any transaction.
  bool reusable() const {
    return !busy_ && !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

  Clock::time_point created, last_used;

 private:
  DbError connection_error() {
    return DbError{DbErrorKind::Query, trim_message(PQerrorMessage(conn_)), {}};
  }

  bool attach() {
    const int fd = PQsocket(conn_);
    if (fd < 0) return false;
    if (sock_.is_open() && sock_.native_handle() == fd) return true;
    if (sock_.is_open()) sock_.release();
    boost::system::error_code ec;
    sock_.assign(fd, ec);
    return !ec;
  }

  asio::awaitable<bool> wait(bool read, std::optional<Clock::time_point> deadline) {
    const auto type = read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
    if (!deadline) {
      auto [ec] = co_await sock_.async_wait(type, asio::as_tuple(asio::use_awaitable));
      co_return !ec;
    }
    asio::steady_timer timer(sock_.get_executor());
    timer.expires_at(*deadline);
    auto op = sock_.async_wait(type, asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto r = co_await std::move(op);
    co_return r.index() == 0 && !std::get<0>(std::get<0>(r));
  }

  PGconn* conn_;
  asio::posix::stream_descriptor sock_;
  bool busy_ = false;
  bool broken_ = false;
};

// ---- the pool ----

namespace detail {

struct Waiter {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
  bool granted = false;
  explicit Waiter(asio::any_io_executor ex) : signal(ex, 1) {}
};

struct PoolState {
  asio::any_io_executor ex;
  std::string url;
  PoolSettings settings;
  std::mutex mu;
  std::deque<std::shared_ptr<PgConnection>> idle;
  std::deque<std::shared_ptr<Waiter>> waiters;
  uint32_t permits = 0;  // check-outs still allowed
  uint32_t open = 0;

  // Gives a check-out permit back, to the longest waiter if there is one.
  void give_permit_locked() {
    if (!waiters.empty()) {
      auto w = std::move(waiters.front());
      waiters.pop_front();
      w->granted = true;
      w->signal.try_send(boost::system::error_code{});
    } else {
      ++permits;
    }
  }

  void release(std::shared_ptr<PgConnection> c) {
    std::deque<std::shared_ptr<PgConnection>> dropped;
    {
      std::lock_guard lk(mu);
      if (c && c->reusable()) {
        idle.push_back(std::move(c));
      } else if (c) {
        // A connection that broke most often means the server went away (a restart): the
        // idle ones would each fail one statement, so they go too.
        dropped.swap(idle);
        open -= uint32_t(dropped.size()) + 1;
      }
      give_permit_locked();
    }
    // Closed outside the lock.
    dropped.clear();
    c.reset();
  }
};

}  // namespace detail

namespace {

struct Checkout {
  std::shared_ptr<detail::PoolState> pool;
  std::shared_ptr<PgConnection> conn;
  Checkout(std::shared_ptr<detail::PoolState> p, std::shared_ptr<PgConnection> c)
      : pool(std::move(p)), conn(std::move(c)) {}
  Checkout(const Checkout&) = delete;
  ~Checkout() {
    if (pool) pool->release(std::move(conn));
  }
};

asio::awaitable<DbResult<std::shared_ptr<PgConnection>>> acquire(std::shared_ptr<detail::PoolState> s) {
  std::shared_ptr<detail::Waiter> waiter;
  {
    std::lock_guard lk(s->mu);
    if (s->permits > 0) {
      --s->permits;
    } else {
      waiter = std::make_shared<detail::Waiter>(s->ex);
      s->waiters.push_back(waiter);
    }
  }
  if (waiter) {
    asio::steady_timer timer(s->ex);
    timer.expires_after(s->settings.acquire_timeout);
    auto op = waiter->signal.async_receive(asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(op);
    // The flag, set under the lock, says whether a permit was handed over.
    std::lock_guard lk(s->mu);
    if (!waiter->granted) {
      std::erase(s->waiters, waiter);
      co_return std::unexpected(
          DbError{DbErrorKind::PoolTimeout, "pool timed out while waiting for an open connection", {}});
    }
  }
  // Holding a permit: reuse the newest idle connection that is still fit.
  const auto now = Clock::now();
  while (true) {
    std::shared_ptr<PgConnection> c;
    {
      std::lock_guard lk(s->mu);
      if (s->idle.empty()) {
        ++s->open;
        break;
      }
      c = std::move(s->idle.back());
      s->idle.pop_back();
    }
    const bool stale = now - c->created > s->settings.max_lifetime || now - c->last_used > s->settings.idle_timeout;
    if (!stale && c->healthy()) co_return c;
    std::lock_guard lk(s->mu);
    --s->open;
  }
  auto c = co_await PgConnection::connect(s->ex, s->url, s->settings);
  if (!c) {
    std::lock_guard lk(s->mu);
    --s->open;
    s->give_permit_locked();
    co_return std::unexpected(c.error());
  }
  co_return std::move(*c);
}

}  // namespace

asio::awaitable<DbResult<PgPool>> PgPool::open(asio::any_io_executor ex, std::string url, PoolSettings settings) {
  auto s = std::make_shared<detail::PoolState>();
  s->ex = ex;
  s->url = std::move(url);
  s->settings = settings;
  s->permits = std::max<uint32_t>(settings.max_connections, 1);
  auto c = co_await acquire(s);
  if (!c) co_return std::unexpected(c.error());
  s->release(std::move(*c));
  PgPool p;
  p.state_ = std::move(s);
  co_return p;
}

asio::awaitable<DbResult<PgResult>> PgPool::query(std::string_view sql, std::vector<Param> params) const {
  auto c = co_await acquire(state_);
  if (!c) co_return std::unexpected(c.error());
  Checkout guard(state_, std::move(*c));
  const std::string text(sql);
  co_return co_await guard.conn->run(text, &params);
}

asio::awaitable<DbResult<void>> PgPool::execute_script(std::string_view sql) const {
  auto c = co_await acquire(state_);
  if (!c) co_return std::unexpected(c.error());
  Checkout guard(state_, std::move(*c));
  const std::string text(sql);
  auto r = co_await guard.conn->run(text, nullptr);
  if (!r) co_return std::unexpected(r.error());
  co_return DbResult<void>{};
}

asio::awaitable<DbResult<void>> PgPool::run_transaction(std::shared_ptr<detail::PoolState> s, TransactionBody body) {
  auto c = co_await acquire(s);
  if (!c) co_return std::unexpected(c.error());
  Checkout guard(s, std::move(*c));
  static const std::string begin = "BEGIN", commit = "COMMIT", rollback = "ROLLBACK";
  auto begun = co_await guard.conn->run(begin, nullptr);
  if (!begun) co_return std::unexpected(begun.error());
  PgTransaction tx(guard.conn);
  DbResult<void> r = co_await body(tx);
  if (r && tx.failed_) r = std::unexpected(*tx.failed_);
  auto ended = co_await guard.conn->run(r && !tx.rollback_ ? commit : rollback, nullptr);
  if (!r) co_return r;
  if (!ended) co_return std::unexpected(ended.error());
  co_return DbResult<void>{};
}

asio::awaitable<DbResult<PgResult>> PgTransaction::query(std::string_view sql, std::vector<Param> params) {
  const std::string text(sql);
  auto r = co_await conn_->run(text, &params);
  if (!r && !failed_) failed_ = r.error();
  co_return r;
}

asio::awaitable<DbResult<void>> PgPool::transaction(TransactionBody body) const {
  // A coroutine of its own, spawned without the caller's cancellation slot.
  co_return co_await asio::co_spawn(state_->ex, run_transaction(state_, std::move(body)),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

const PoolSettings& PgPool::settings() const { return state_->settings; }

uint32_t PgPool::open_connections() const {
  std::lock_guard lk(state_->mu);
  return state_->open;
}

std::string mask_url_password(std::string_view url) {
  // scheme://user:password@host... ; a key=value string's password=... too.
  std::string s(url);
  const auto scheme = s.find("://");
  if (scheme != std::string::npos) {
    const auto start = scheme + 3;
    const auto at = s.find('@', start);
    const auto slash = s.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const auto colon = s.find(':', start);
      if (colon != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
    }
  }
  for (size_t pos = 0; (pos = s.find("password=", pos)) != std::string::npos;) {
    const auto begin = pos + 9;
    auto end = s.find_first_of(" &", begin);
    if (end == std::string::npos) end = s.size();
    s.replace(begin, end - begin, "***");
    pos = begin + 3;
  }
  return s;
}

}  // namespace vyn_api_services::db
