#pragma once
// The developer tool's own Redis pool: a fixed set of clients, every one connected when
// the pool is built and kept connected (re-opened with back-off after a drop, without a
// limit of attempts). Commands are dealt to the clients in turn; each client writes the
// commands of all tasks that wait on it in one pipeline and hands each task its replies.
// A transaction travels as one unit. Commands sent while a client is re-opening wait for
// it until their deadline.
//
//   auto pool = co_await new_rilo_pool("redis://127.0.0.1:6379", 8);
//   auto reply = co_await pool->command(std::move(RedisCommand("PING")));

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "vyn_store/queue/commands.hpp"
#include "vyn_store/queue/connection.hpp"
#include "vyn_store/queue/error.hpp"

namespace vyn_store::queue {

struct RiloPoolSettings {
  std::chrono::milliseconds connect_timeout{10 * 1000};
  // Re-open attempt n waits first_delay * 2^(n-1) plus 0 to jitter-1 ms, at most max_delay.
  std::chrono::milliseconds first_reconnect_delay{100};
  std::chrono::milliseconds max_reconnect_delay{30 * 1000};
  uint32_t reconnect_jitter_ms = 100;
  // Each exchange's deadline and the longest bulk string.
  RedisConnectionLimits limits;
  RedisConnectOptions connect;
  // The most commands one client writes in one pipeline.
  size_t max_batch = 512;
};

// The delay before re-open attempt `attempt` (from 1), given its jitter.
std::chrono::milliseconds rilo_reconnect_delay(const RiloPoolSettings& s, uint32_t attempt, uint32_t jitter_ms);

namespace detail {
struct RiloPoolState;
}

struct RiloClientStatus {
  bool connected = false;
  uint64_t reconnects = 0;  // connections re-opened after a drop
};

// A shareable handle: copies share the clients, which close with the last copy.
class RiloPool {
 public:
  // Builds `size` clients on the executor and connects every one (the first failure
  // ends the call). Size 0 is refused.
  static RedisTask<RiloPool> build(boost::asio::any_io_executor ex, RedisUrl url, size_t size,
                                   RiloPoolSettings settings = {});

  // Commands on the next client in turn.
  RedisTask<RedisReply> command(const RedisCommand& cmd) const;
  RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds) const;
  RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds) const;
  // A command on one chosen client.
  RedisTask<RedisReply> command_on(size_t client, const RedisCommand& cmd) const;

  size_t size() const;
  RiloClientStatus status(size_t client) const;
  // The pool as the store interface (shares the clients).
  std::shared_ptr<const RedisCommands> commands() const;

 private:
  std::shared_ptr<detail::RiloPoolState> state_;
};

// The fixed word at the head of every client name.
inline constexpr std::string_view RILO_CLIENT_NAME_WORD = "vyn";

// Parses the URL, builds and connects `pool_size` clients (standard settings: 10 s to
// connect, unlimited re-opens) and names client i "vyn-<role>-client-<i>" with CLIENT
// SETNAME on that client, the role being VYN_ROLE or "unknown-role".
RedisTask<RiloPool> new_rilo_pool(std::string redis_url, size_t pool_size);
RedisTask<RiloPool> new_rilo_pool(std::string redis_url, size_t pool_size, RiloPoolSettings settings);

}  // namespace vyn_store::queue
