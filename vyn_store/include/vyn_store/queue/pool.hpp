#pragma once
// The shared pool of Redis connections of one component. A user checks a connection
// out, runs its commands and gives it back when the handle goes out of scope.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "vyn_store/queue/connection.hpp"
#include "vyn_store/queue/error.hpp"

namespace vyn_store::queue {

struct RedisPoolSettings {
  uint32_t max_size = 1;
  // Connections opened when the pool is built and kept open by the reaper.
  uint32_t min_idle = 0;
  std::chrono::milliseconds max_lifetime{30 * 60 * 1000};
  std::chrono::milliseconds idle_timeout{10 * 60 * 1000};
  // How long a check-out waits for a free connection, retrying failed connects.
  std::chrono::milliseconds connection_timeout{30 * 1000};
  std::chrono::milliseconds reaper_interval{30 * 1000};
  std::chrono::milliseconds connect_retry_pause{100};
  // Each command's deadline (blocking reads give their own), the longest bulk string and
  // the most one reply may hold.
  RedisConnectionLimits limits;
  RedisConnectOptions connect;

  // The standard settings with the given maximum.
  static RedisPoolSettings with_max_size(uint32_t max_size) {
    RedisPoolSettings s;
    s.max_size = max_size;
    return s;
  }
};

namespace detail {
struct PoolState;
}

// A checked-out connection; going out of scope gives it back (or drops it when it broke).
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::shared_ptr<RedisConnection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
      release();
      pool_ = std::move(other.pool_);
      conn_ = std::move(other.conn_);
    }
    return *this;
  }
  ~PooledConnection() { release(); }

  RedisConnection& operator*() const { return *conn_; }
  RedisConnection* operator->() const { return conn_.get(); }
  // Gives the connection back now.
  void release();

 private:
  std::shared_ptr<detail::PoolState> pool_;
  std::shared_ptr<RedisConnection> conn_;
};

struct RedisPoolStatus {
  uint32_t connections = 0;  // open or being opened
  uint32_t idle = 0;
  uint32_t waiters = 0;
};

// A shareable handle: copies share the connections, which close with the last copy.
class RedisPool {
 public:
  // Builds a pool on the executor; opens `min_idle` connections first, each of which
  // must succeed. No client name, no log record (see new_redis_async_pool).
  static RedisTask<RedisPool> build(boost::asio::any_io_executor ex, const RedisUrl& url,
                                    const RedisPoolSettings& settings);

  // Hands out an idle connection (oldest first, checked by a poll of its socket) or
  // opens one while below the maximum; else waits for one to come back. Fails after
  // the connection time-out.
  RedisTask<PooledConnection> get() const;

  const RedisUrl& url() const;
  const RedisPoolSettings& settings() const;
  RedisPoolStatus status() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
};

// The short name of the pool component: it begins the client name and the log text.
inline constexpr std::string_view POOL_COMPONENT_NAME = "vyn";

// Builds a component's pool on the current executor (max `pool_size`, the standard
// settings otherwise) and, when VYN_ROLE is set, names one connection
// "vyn-<role>-pool" (a failure to do so is ignored).
RedisTask<RedisPool> new_redis_async_pool(const std::string& redis_url, size_t pool_size);
// The same with every setting given (tests shorten the waits); `max_size` is taken
// from `pool_size`.
RedisTask<RedisPool> new_redis_async_pool(const std::string& redis_url, size_t pool_size, RedisPoolSettings settings);

// A pool_size as the pool's maximum: at least 1 and at most 2^32 - 1.
RedisResult<uint32_t> checked_pool_size(size_t pool_size);

}  // namespace vyn_store::queue
