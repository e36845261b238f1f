/*
 * Keeps a bounded set of Redis connections that coroutines borrow and give back. get() takes an
 * idle connection, opens a new one while total is below max_size, or queues a Waiter;
 * PoolState::release() passes a returned connection to the longest waiter or parks it in idle. A
 * spawned reaper coroutine drops stale idle connections and refills to the idle minimum. Once the
 * reaper runs, idle, total and waiters are touched only under the mutex, and no lock is held
 * across a co_await.
 */
#include "vyn_store/queue/pool.hpp"

#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "queue/text.hpp"
#include "queue/use_tuple.hpp"
#include "varnak2/util/timing.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {
using detail::use_tuple;

spdlog::logger& pool_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::pool");
  return *logger;
}

}  // namespace

namespace detail {

// Decodes each sequence instead of only checking its shape, so overlong forms, surrogates and
// values above 0x10FFFF are turned down too. The bytes E2 82 AC give extra = 2 and cp = 2, then
// 0x82, then 0x20AC, which passes. An empty string is valid.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      extra = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      extra = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads up to s[i + extra]. The two bytes E2 82 alone give 0
    // + 2 >= 2 and stop here.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point that needs each length, indexed by the number of continuation bytes. C0
    // 80 decodes to 0, which is below least[1] = 0x80, and is refused as overlong.
    static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<RedisConnection>)>;

struct Waiter {
  // Capacity 1 lets try_send succeed before anyone is receiving: get() queues the waiter under the
  // lock and starts to await the channel only later.
  explicit Waiter(const asio::any_io_executor& ex) : channel(ex, 1) {}
  Channel channel;
};

struct Idle {
  std::shared_ptr<RedisConnection> conn;
  // Set anew at each return to the pool, so idle_timeout measures the latest idle stretch, not the
  // connection's age.
  Clock::time_point since;
};

struct PoolState {
  asio::any_io_executor ex;
  RedisUrl url;
  RedisPoolSettings settings;
  std::shared_ptr<asio::ssl::context> tls;
  // Null until build() has opened the idle minimum, which is why the destructor tests it.
  std::shared_ptr<asio::steady_timer> reaper_timer;

  mutable std::mutex mutex;
  std::deque<Idle> idle;
  uint32_t total = 0;  // open connections, checked out or idle, and those being opened
  std::deque<std::shared_ptr<Waiter>> waiters;

  ~PoolState() {
    // The lambda holds its own reference to the timer, so the cancel can run on the executor after
    // this object is gone. It wakes a sleeping reaper, which then ends instead of waiting out its
    // interval.
    if (reaper_timer) asio::post(ex, [t = reaper_timer] { t->cancel(); });
  }

  bool expired(const RedisConnection& c, Clock::time_point idle_since, Clock::time_point now) const {
    return now - c.created_at() >= settings.max_lifetime || now - idle_since >= settings.idle_timeout;
  }

  RedisTask<std::shared_ptr<RedisConnection>> open(Clock::time_point deadline) {
    return RedisConnection::open(ex, url, tls, deadline, settings.limits);
  }

  // Under the lock: hands `conn` (null: a free slot) to the longest waiter, if any.
  bool hand_to_waiter(std::shared_ptr<RedisConnection>& conn) {
    while (!waiters.empty()) {
      auto w = std::move(waiters.front());
      waiters.pop_front();
      // A waiter whose channel refuses the send is dropped and the next one tried. Pop and send
      // happen under one lock, and get() relies on that: a waiter no longer in the queue has
      // already been sent its item.
      if (w->channel.try_send(boost::system::error_code{}, conn)) {
        conn.reset();
        return true;
      }
    }
    return false;
  }

  // Takes back a checked-out connection, which must not be null. total stays the same when the
  // connection lives on, since it counts borrowed and idle ones alike.
  void release(std::shared_ptr<RedisConnection> conn) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (conn->is_broken() || now - conn->created_at() >= settings.max_lifetime) {
      conn.reset();
      --total;
      std::shared_ptr<RedisConnection> slot;
      // The null slot is a nudge, not a reservation: total is already lowered, and the waiter
      // raises it again in its next round of get().
      hand_to_waiter(slot);
      return;
    }
    if (hand_to_waiter(conn)) return;
    idle.push_back({std::move(conn), now});
  }

  void reap() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it->conn, it->since, now) || !it->conn->is_usable()) {
        it = idle.erase(it);
        --total;
      } else {
        ++it;
      }
    }
  }

  // Opens connections up to the idle minimum; failures are left for the next pass.
  asio::awaitable<void> replenish() {
    for (;;) {
      {
        // The inner braces end the lock before the co_await below. A coroutine suspended with the
        // mutex held would block the pool's other users and could resume on a different thread.
        std::lock_guard lock(mutex);
        if (idle.size() >= settings.min_idle || total >= settings.max_size) co_return;
        // Claims the place before opening, so get() calls running meanwhile cannot take the pool
        // past max_size.
        ++total;
      }
      auto c = co_await open(Clock::now() + settings.connection_timeout);
      std::lock_guard lock(mutex);
      if (!c) {
        --total;
        co_return;
      }
      std::shared_ptr<RedisConnection> conn = std::move(*c);
      if (!hand_to_waiter(conn)) idle.push_back({std::move(conn), Clock::now()});
    }
  }
};

// Holds the state weakly so that a dropped pool is not kept alive, and owns the timer separately
// because it sleeps on it while holding no state.
asio::awaitable<void> reaper(std::weak_ptr<PoolState> weak, std::shared_ptr<asio::steady_timer> timer,
                             std::chrono::milliseconds interval) {
  for (;;) {
    timer->expires_after(interval);
    auto [ec] = co_await timer->async_wait(use_tuple);
    if (ec) co_return;
    // Locked afresh for each pass and let go at the end of the loop body, so the state cannot
    // vanish while replenish() is suspended.
    auto state = weak.lock();
    if (!state) co_return;
    state->reap();
    co_await state->replenish();
  }
}

}  // namespace detail

// Clears both members on every path, so a second call, or one on an empty handle, does nothing.
void PooledConnection::release() {
  if (pool_ && conn_) pool_->release(std::move(conn_));
  pool_.reset();
  conn_.reset();
}

// Refuses instead of narrowing: 4294967296 would become 0 in the cast, a size that lets no
// connection be opened.
RedisResult<uint32_t> checked_pool_size(size_t pool_size) {
  if (pool_size == 0) return redis_error(RedisErrorKind::InvalidSetting, "Redis pool size must be at least 1");
  if (pool_size > std::numeric_limits<uint32_t>::max())
    return redis_error(RedisErrorKind::InvalidSetting,
                       "Redis pool size " + std::to_string(pool_size) + " is above 4294967295");
  return static_cast<uint32_t>(pool_size);
}

RedisTask<RedisPool> RedisPool::build(asio::any_io_executor ex, const RedisUrl& url, const RedisPoolSettings& settings) {
  if (settings.max_size == 0)
    co_return redis_error(RedisErrorKind::InvalidSetting, "Redis pool size must be at least 1");
  if (settings.min_idle > settings.max_size)
    co_return redis_error(RedisErrorKind::InvalidSetting, "Redis pool idle minimum is above its maximum");
  auto state = std::make_shared<detail::PoolState>();
  state->ex = ex;
  state->url = url;
  state->settings = settings;
  if (url.tls) {
    auto tls = make_tls_context(settings.connect);
    if (!tls) co_return std::unexpected(std::move(tls.error()));
    state->tls = std::move(*tls);
  }
  // Needs no lock, as the state is not shared yet. Each open gets a full connection_timeout of its
  // own, so three idle connections may take about three timeouts. The first failure fails the
  // whole build.
  for (uint32_t i = 0; i < settings.min_idle; ++i) {
    auto c = co_await state->open(Clock::now() + settings.connection_timeout);
    if (!c) co_return std::unexpected(std::move(c.error()));
    state->idle.push_back({std::move(*c), Clock::now()});
    ++state->total;
  }
  state->reaper_timer = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(ex, detail::reaper(state, state->reaper_timer, settings.reaper_interval), asio::detached);
  RedisPool pool;
  pool.state_ = std::move(state);
  co_return pool;
}

// One deadline covers all rounds of the loop, so retries and pauses do not extend it. The
// RedisPool object must outlive the awaited call, because state_ is read through it after
// suspensions.
RedisTask<PooledConnection> RedisPool::get() const {
  auto& s = *state_;
  const auto deadline = Clock::now() + s.settings.connection_timeout;
  std::optional<RedisError> last_error;
  auto timeout = [&] {
    std::string text = "timed out waiting for a Redis connection";
    if (last_error) text += ": " + last_error->message;
    return redis_error(RedisErrorKind::Timeout, std::move(text));
  };
  for (;;) {
    std::shared_ptr<RedisConnection> conn;
    std::shared_ptr<detail::Waiter> waiter;
    bool may_open = false;
    {
      const auto now = Clock::now();
      std::lock_guard lock(s.mutex);
      // Takes the connection that has been idle longest. Stale ones met on the way leave total,
      // which can make room to open a new one in this same round.
      while (!s.idle.empty()) {
        auto e = std::move(s.idle.front());
        s.idle.pop_front();
        if (s.expired(*e.conn, e.since, now) || !e.conn->is_usable()) {
          --s.total;
          continue;
        }
        conn = std::move(e.conn);
        break;
      }
      if (!conn) {
        if (s.total < s.settings.max_size) {
          ++s.total;
          may_open = true;
        } else {
          waiter = std::make_shared<detail::Waiter>(s.ex);
          // Queued under the same lock that found the pool full, so a release cannot slip in
          // between and go unnoticed.
          s.waiters.push_back(waiter);
        }
      }
    }
    if (conn) co_return PooledConnection(state_, std::move(conn));

    if (may_open) {
      auto opened = co_await s.open(deadline);
      if (opened) co_return PooledConnection(state_, std::move(*opened));
      // A connect cut short by the deadline says less than the failure before it.
      if (!last_error || opened.error().kind != RedisErrorKind::Timeout) last_error = std::move(opened.error());
      {
        std::lock_guard lock(s.mutex);
        // Gives the claimed place back and wakes a waiter that may have queued while this attempt
        // held it.
        --s.total;
        std::shared_ptr<RedisConnection> slot;
        s.hand_to_waiter(slot);
      }
      const auto now = Clock::now();
      if (now >= deadline) co_return timeout();
      asio::steady_timer pause(co_await asio::this_coro::executor,
                               std::min<Clock::time_point>(deadline, now + s.settings.connect_retry_pause));
      co_await pause.async_wait(use_tuple);
      continue;
    }

    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // Ends when either side finishes and cancels the other. use_tuple returns errors as values, so
    // index 0 alone does not prove a delivery and the error code is tested as well.
    auto got = co_await (waiter->channel.async_receive(use_tuple) || timer.async_wait(use_tuple));
    bool handed = false;
    std::shared_ptr<RedisConnection> received;
    if (got.index() == 0 && !std::get<0>(std::get<0>(got))) {
      handed = true;
      received = std::move(std::get<1>(std::get<0>(got)));
    } else {
      std::lock_guard lock(s.mutex);
      auto it = std::find(s.waiters.begin(), s.waiters.end(), waiter);
      // Still queued means nothing was sent, and erasing the entry keeps hand_to_waiter() from
      // giving a connection to a caller that has left.
      if (it != s.waiters.end()) {
        s.waiters.erase(it);
      } else {
        // Handed something just as the wait ended.
        handed = waiter->channel.try_receive([&](boost::system::error_code, std::shared_ptr<RedisConnection> c) {
          received = std::move(c);
        });
      }
    }
    if (!handed) co_return timeout();
    if (received) {
      if (received->is_usable()) co_return PooledConnection(state_, std::move(received));
      std::lock_guard lock(s.mutex);
      --s.total;
      continue;
    }
    // A slot was freed: go round again and open a connection in it.
    if (Clock::now() >= deadline) co_return timeout();
  }
}

const RedisUrl& RedisPool::url() const { return state_->url; }
const RedisPoolSettings& RedisPool::settings() const { return state_->settings; }

RedisPoolStatus RedisPool::status() const {
  // The lock makes the three numbers belong to the same moment.
  std::lock_guard lock(state_->mutex);
  return {state_->total, static_cast<uint32_t>(state_->idle.size()), static_cast<uint32_t>(state_->waiters.size())};
}

RedisTask<RedisPool> new_redis_async_pool(const std::string& redis_url, size_t pool_size) {
  return new_redis_async_pool(redis_url, pool_size, RedisPoolSettings{});
}

RedisTask<RedisPool> new_redis_async_pool(const std::string& redis_url, size_t pool_size, RedisPoolSettings settings) {
  auto url = parse_redis_url(redis_url);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto max = checked_pool_size(pool_size);
  if (!max) co_return std::unexpected(std::move(max.error()));
  settings.max_size = *max;
  // The caller's max_size and min_idle are both overridden. With no idle minimum build() opens
  // nothing, so an unreachable server shows up only at the first get().
  settings.min_idle = 0;
  auto pool = co_await RedisPool::build(co_await asio::this_coro::executor, *url, settings);
  if (!pool) co_return pool;

  // Without VYN_ROLE no connection is opened here. With it, get() can delay the return by up to
  // about connection_timeout when the server does not answer, and only the one connection borrowed
  // gets the name.
  const char* role = std::getenv("VYN_ROLE");
  if (role && detail::valid_utf8(role)) {
    // Naming is a courtesy to whoever reads CLIENT LIST: its failure changes nothing.
    auto conn = co_await pool->get();
    if (conn) {
      const std::string name = std::string(POOL_COMPONENT_NAME) + "-" + role + "-pool";
      auto r = co_await (*conn)->command(std::move(RedisCommand("CLIENT").arg("SETNAME").arg(name)));
      (void)r;
    }
  }
  SPDLOG_LOGGER_INFO(&pool_log(), "✅ Created {}-redis connection pool with size {}", POOL_COMPONENT_NAME, pool_size);
  co_return pool;
}

}  // namespace vyn_store::queue
