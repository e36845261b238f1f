#pragma once
// The API service: its configuration, shared state, start-up and shutdown, and the reward
// task.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vyn_api_services/db/pg.hpp"
#include "vyn_api_services/feeds.hpp"
#include "vyn_api_services/repositories.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_api_services {

struct ServerConfig {
  std::string host;
  uint16_t port = 0;
};

struct DatabaseConfig {
  std::string url;
  uint32_t max_connections = 10;
  // How long one statement may run (0: no limit).
  std::chrono::milliseconds statement_timeout{10'000};
};

inline constexpr size_t DEFAULT_FEED_QUEUE_BYTES = 8 * 1024 * 1024;
inline constexpr size_t DEFAULT_MAX_FEED_SUBSCRIBERS = 1000;
// Open connections at once, the live feeds' included; the next is answered 503.
inline constexpr size_t DEFAULT_MAX_HTTP_CONNECTIONS = 2048;
// Of them one client address holds at most a sixteenth, so that many addresses together
// leave others room; a local network's dashboards and watchers hold a few.
inline constexpr size_t DEFAULT_MAX_HTTP_CONNECTIONS_PER_ADDRESS = DEFAULT_MAX_HTTP_CONNECTIONS / 16;
// What all connections together may make the service hold: bodies, replies, the feed
// messages queued for every subscriber. Near it the connections holding the most (a feed
// subscriber that stopped reading, first of all) are cut.
inline constexpr size_t DEFAULT_API_MEMORY_CEILING = 512 * 1024 * 1024;
// How long after a checkpoint's commit is stored its payment waits for the events the
// commit names; then what is there is paid, and what comes later is late.
inline constexpr std::chrono::seconds DEFAULT_REWARD_DEADLINE{600};

struct Config {
  ServerConfig server;
  DatabaseConfig database;
  // The bearer token of the administrative refresh route; without one the route refuses
  // every request.
  std::optional<std::string> admin_token;
  // The bearer token that the network's watchers post telemetry with. Without one the
  // service starts only when `telemetry_open` says that anyone may post (a local test
  // network).
  std::optional<std::string> telemetry_token;
  bool telemetry_open = false;
  // A live-feed subscriber whose unsent messages pass this many bytes is disconnected;
  // subscribers past the count are refused with 503.
  size_t feed_queue_bytes = DEFAULT_FEED_QUEUE_BYTES;
  size_t max_feed_subscribers = DEFAULT_MAX_FEED_SUBSCRIBERS;
  // What one feed subscriber's filters may hold; a filter message past it is refused.
  FeedFilterBounds feed_filters;
  size_t max_http_connections = DEFAULT_MAX_HTTP_CONNECTIONS;
  size_t max_http_connections_per_address = DEFAULT_MAX_HTTP_CONNECTIONS_PER_ADDRESS;
  size_t memory_ceiling = DEFAULT_API_MEMORY_CEILING;
  // The network's newest checkpoint while the database holds no worker event (0: a new
  // network). Telemetry for a checkpoint beyond the newest known + 1 is refused.
  int64_t newest_known_checkpoint = 0;
  std::chrono::milliseconds reward_deadline = DEFAULT_REWARD_DEADLINE;
};

// The listening server's limits for `config`: its body bound, its connections' and its
// own accounts, its feeds' messages and queues.
void set_server_limits(vyn_rollup_utils::rpc::ServerConfig& cfg, const Config& config);

// Multi-line debug form; the URL's password and the tokens are masked.
std::string debug_string(const Config& c);

struct ApiError {
  std::string message;
  const std::string& what() const { return message; }
};

// The state of every route; copies share the pool and the registries.
struct ApiService {
  PgPool pool;
  std::shared_ptr<UserEventManager> user_event_manager;
  std::shared_ptr<WorkerEventManager> worker_event_manager;
  std::shared_ptr<NewestCheckpoint> newest_checkpoint;
  std::shared_ptr<const std::optional<std::string>> admin_token;
  // None: ingestion is open to anyone.
  std::shared_ptr<const std::optional<std::string>> telemetry_token;
  boost::asio::any_io_executor executor;
  // Coroutines of the feeds still running; the service waits for them at shutdown.
  std::shared_ptr<std::atomic<int>> background;
  FeedFilterBounds feed_filters;

  // The tokens, the feeds' filter bounds and the newest known checkpoint come from `config`.
  static ApiService create(PgPool pool, boost::asio::any_io_executor ex, const Config& config);
};

boost::asio::awaitable<DbResult<PgPool>> create_database_pool(const DatabaseConfig& config);

// Completes on SIGINT or SIGTERM.
boost::asio::awaitable<void> shutdown_signal();

// Serves until a shutdown signal (or, when given, until `until` completes), then drains
// open requests and returns. Without a telemetry token or the open flag it returns an
// error at once. `on_listening`, when given, is called with the bound port
// once the server accepts connections; `on_state`, when given, with the routes' state before.
boost::asio::awaitable<std::expected<void, ApiError>> run(Config config,
                                                         std::function<void(uint16_t)> on_listening = {},
                                                         std::function<boost::asio::awaitable<void>()> until = {},
                                                         std::function<void(const ApiService&)> on_state = {});

inline constexpr std::chrono::seconds REWARD_PROCESSING_INTERVAL{10};
// The GUTA circuit types whose completed events earn rewards, in the order bound.
inline const std::vector<int16_t> GUTA_REWARD_CIRCUIT_TYPES = {14, 12, 7, 8, 9, 10, 11, 13, 15, 55, 56};

class RewardService;
// The task and one run on a service of their own (kept in the coroutine, so the caller
// may pass these straight to co_spawn).
boost::asio::awaitable<void> run_reward_task(PgPool pool, std::chrono::milliseconds deadline = DEFAULT_REWARD_DEADLINE);
boost::asio::awaitable<DbResult<void>> run_reward_pass(PgPool pool,
                                                       std::chrono::milliseconds deadline = DEFAULT_REWARD_DEADLINE);

// A checkpoint is payable once complete: every job its commit names has a stored
// completion, and the GUTA user events of its pool are as many as the aggregates the next
// checkpoint's commit took; or once `deadline` has passed since its commit was stored (a
// checkpoint without a stored commit: since the first worker event of a later one).
class RewardService {
 public:
  explicit RewardService(PgPool pool, std::chrono::milliseconds deadline = DEFAULT_REWARD_DEADLINE)
      : pool_(std::move(pool)), deadline_(deadline) {}
  // Runs every REWARD_PROCESSING_INTERVAL at a fixed rate, first at once, until cancelled.
  boost::asio::awaitable<void> start_reward_processing_task() const;
  // One run: each payable checkpoint that is not paid yet is paid, and worker events of
  // paid checkpoints that came too late are logged once. A cancellation lands between
  // checkpoints.
  boost::asio::awaitable<DbResult<void>> process_pending_rewards() const;
  // Pays one checkpoint in one transaction: the pool split over all its rewardable events,
  // their rewards and its paid marker, or nothing. The number of rewards written (0 when
  // the checkpoint has no GUTA user events, or is paid already).
  boost::asio::awaitable<DbResult<uint64_t>> process_checkpoint_rewards(int64_t checkpoint_id) const;

 private:
  // Whether the checkpoint may be paid now; logs why not, or that its deadline pays it.
  boost::asio::awaitable<DbResult<bool>> payable(int64_t checkpoint_id) const;

  PgPool pool_;
  std::chrono::milliseconds deadline_;
};

}  // namespace vyn_api_services
