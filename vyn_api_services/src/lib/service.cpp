/*
 * Brings the service up, keeps it running until a signal or the caller's own condition ends it,
 * and shuts it down in order. Startup opens the database pool, builds the state that the handlers
 * share, spawns the reward task, registers the routes and only then binds the port. Shutdown goes
 * the other way: the server stops, open connections drain, and the background coroutines end
 * before the server is released. Once the reward task is spawned, each way out of run that returns
 * a result first awaits stop_background.
 */
#include "vyn_api_services/service.hpp"

#include <algorithm>
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "vyn_api_services/handlers.hpp"
#include "../handlers/http.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"

namespace vyn_api_services {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;

// Goes to the log at startup, so secrets are kept out of it: the database URL has its password
// masked, and a token shows only whether it is set. A new secret member needs the same treatment
// here.
std::string debug_string(const Config& c) {
  using models::DebugStruct;
  using models::DebugStyle;
  return DebugStruct("Config", DebugStyle::Pretty)
      .field("server", DebugStruct("ServerConfig", DebugStyle::Pretty)
                           .field("host", models::debug_quoted(c.server.host))
                           .field("port", std::to_string(c.server.port))
                           .finish())
      .field("database", DebugStruct("DatabaseConfig", DebugStyle::Pretty)
                             .field("url", models::debug_quoted(db::mask_url_password(c.database.url)))
                             .field("max_connections", std::to_string(c.database.max_connections))
                             .field("statement_timeout_ms", std::to_string(c.database.statement_timeout.count()))
                             .finish())
      .field("admin_token", c.admin_token ? "Some(\"***\")" : "None")
      .field("telemetry_token", c.telemetry_token ? "Some(\"***\")" : "None")
      .field("telemetry_open", c.telemetry_open ? "true" : "false")
      .field("feed_queue_bytes", std::to_string(c.feed_queue_bytes))
      .field("max_feed_subscribers", std::to_string(c.max_feed_subscribers))
      .field("feed_filter_keys", std::to_string(c.feed_filters.max_keys))
      .field("feed_filter_bytes", std::to_string(c.feed_filters.max_bytes))
      .field("max_http_connections", std::to_string(c.max_http_connections))
      .field("max_http_connections_per_address", std::to_string(c.max_http_connections_per_address))
      .field("memory_ceiling", std::to_string(c.memory_ceiling))
      .field("newest_known_checkpoint", std::to_string(c.newest_known_checkpoint))
      .field("reward_deadline_ms", std::to_string(c.reward_deadline.count()))
      .finish();
}

ApiService ApiService::create(PgPool pool, asio::any_io_executor ex, const Config& config) {
  spdlog::info("Initializing ApiService with database pool");
  // The values are matched to the members by position, so their order has to follow the
  // declaration. What must be common to all copies of the state, such as the event managers and
  // the counter of background coroutines, sits behind shared pointers: a copy then refers to the
  // same objects.
  return ApiService{std::move(pool),
                    std::make_shared<UserEventManager>(),
                    std::make_shared<WorkerEventManager>(),
                    std::make_shared<NewestCheckpoint>(config.newest_known_checkpoint),
                    std::make_shared<const std::optional<std::string>>(config.admin_token),
                    std::make_shared<const std::optional<std::string>>(config.telemetry_token),
                    std::move(ex),
                    std::make_shared<std::atomic<int>>(0),
                    config.feed_filters};
}

// Fails only when the pool can't be opened. The trial query afterwards is a diagnosis: if it
// fails, a warning is logged and the pool is returned all the same.
asio::awaitable<DbResult<PgPool>> create_database_pool(const DatabaseConfig& config) {
  spdlog::info("Creating database connection pool {} with max_connections={}", db::mask_url_password(config.url),
               config.max_connections);
  db::PoolSettings settings;
  settings.max_connections = config.max_connections;
  settings.statement_timeout = config.statement_timeout;
  auto ex = co_await asio::this_coro::executor;
  auto pool = co_await PgPool::open(ex, config.url, settings);
  if (!pool) {
    spdlog::error("Failed to create database pool: {}", pool.error().message);
    co_return std::unexpected(pool.error());
  }
  spdlog::info("Database connection pool created successfully");
  auto test = co_await pool->query("SELECT 1");
  if (test) spdlog::info("Database connection test successful");
  else spdlog::warn("Database connection test failed: {}", test.error().message);
  co_return std::move(*pool);
}

namespace {

// A process that can't hear its stop signals would never shut down in order, so a failed
// registration aborts instead of returning an error.
void add_shutdown_signals(asio::signal_set& signals) {
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) {
    spdlog::critical("failed to install Ctrl+C handler");
    std::abort();
  }
  signals.add(SIGTERM, ec);
  if (ec) {
    spdlog::critical("failed to install signal handler");
    std::abort();
  }
}

}  // namespace

// An awaitable starts only when it is awaited, so signals are caught from that moment on. run
// therefore registers a set of its own before its slower startup steps.
asio::awaitable<void> shutdown_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  add_shutdown_signals(signals);
  co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  spdlog::info("Received shutdown signal, starting graceful shutdown");
}

std::expected<void, std::string> handlers::create_routes(Router& router, const ApiService& state) {
  // The routers are added in this order and the first error ends the loop, with the earlier routes
  // already in the router; run gives up on the whole router in that case.
  for (auto add : {create_router, create_telemetry_router, create_websocket_router})
    if (auto r = add(router, state); !r) return r;
  return {};
}

// Every limit of what a client may make the service hold, none left to the layer's
// defaults, which serve other servers too.
void set_server_limits(rpc::ServerConfig& cfg, const Config& config) {
  using namespace std::chrono_literals;
  // Called anew for each address that is tried, on a fresh configuration. The memory ceiling, the
  // connection counts and the feed sizes come from the operator's settings; the rest is fixed here
  // or taken by name from the layer's constants.
  cfg.body_limit = BODY_LIMIT;
  cfg.route_reply_limit = rpc::DEFAULT_REPLY_LIMIT;
  cfg.read_timeout = 30s;
  cfg.header_limit = 64 * 1024;
  cfg.read_buffer_limit = 64 * 1024;
  cfg.connection_high_watermark = 128 * 1024 * 1024;
  cfg.memory_ceiling = config.memory_ceiling;
  cfg.max_connections = config.max_http_connections;
  // The limit for one address can't exceed the limit for all: with 100 connections in total and
  // 200 per address, 100 applies to both.
  cfg.max_connections_per_address = std::min(config.max_http_connections, config.max_http_connections_per_address);
  cfg.over_limit_status = 503;
  // Three quarters of the ceiling, which leaves a quarter that a single address can't use up.
  // Multiplying first keeps small values exact: 1000 gives 750, and 3 gives 2, where dividing
  // first would give 0.
  cfg.max_bytes_per_address = config.memory_ceiling * 3 / 4;
  cfg.header_timeout = 5s;
  cfg.min_body_rate = 16 * 1024;
  cfg.min_reply_rate = 16 * 1024;
  cfg.rate_window = 5s;
  cfg.idle_timeout = 60s;
  // A feed subscriber sends nothing once its filters are set, for as long as it watches;
  // their number is bounded.
  cfg.ws_idle_timeout = 24h;
  // A feed client only sends its filters: a message is at most their bound, written as
  // JSON. A session assembling one holds that much, not a request body's worth.
  cfg.ws_message_limit = 2 * config.feed_filters.max_bytes + 4096;
  cfg.ws_queue_limit = rpc::DEFAULT_WS_QUEUE_LIMIT;
  cfg.ws_queue_bytes = config.feed_queue_bytes;
  cfg.ws_rpc_in_flight = rpc::DEFAULT_WS_RPC_IN_FLIGHT;
  cfg.lanes = rpc::DEFAULT_LANES;
  // The feeds' subscribers at most, and no more than the account holds.
  cfg.ws_max_sessions = std::min(config.max_feed_subscribers, rpc::ws_sessions_the_account_holds(cfg));
  cfg.body_budget = rpc::DEFAULT_BODY_BUDGET;
  cfg.ws_body_bytes = rpc::DEFAULT_WS_BODY_BYTES;
  cfg.ws_reply_bytes = rpc::DEFAULT_WS_REPLY_BYTES;
  cfg.ws_reply_budget = rpc::DEFAULT_WS_REPLY_BUDGET;
}

namespace {

// The listening server: the text host:port resolved, each address tried in order.
std::expected<std::shared_ptr<rpc::Server>, ApiError> bind_server(asio::any_io_executor ex, const Config& config,
                                                                   rpc::Routes routes, rpc::DescriptorFit& fit) {
  const ServerConfig& sc = config.server;
  asio::ip::tcp::resolver resolver(ex);
  boost::system::error_code ec;
  // The port is passed as digits, and numeric_service keeps the resolver from looking it up as a
  // service name. One host name may yield several addresses, for example an IPv6 and an IPv4 one.
  auto results = resolver.resolve(sc.host, std::to_string(sc.port), asio::ip::tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) return std::unexpected(ApiError{"could not resolve to any address"});
  std::string last_error;
  // The first address that can be bound wins and the rest are not tried, so the server listens on
  // one address only. If none works, the caller gets the error of the last one.
  for (const auto& entry : results) {
    rpc::ServerConfig cfg;
    cfg.host = entry.endpoint().address().to_string();
    cfg.port = entry.endpoint().port();
    set_server_limits(cfg, config);
    cfg.cors = rpc::CorsConfig{"*", "*", "*"};
    // A telemetry event's metadata is free-form: one of its strings may take the whole body.
    cfg.admission.max_string_bytes = BODY_LIMIT;
    // The watchers posting telemetry and the admin keep their slots against strangers.
    cfg.known_caller = [admin = config.admin_token.value_or(""),
                        telemetry = config.telemetry_token.value_or("")](const rpc::HttpRequest& req) {
      // A request without the Authorization header is a stranger right away; with one, either of
      // the two tokens is enough. The lambda holds copies of the tokens, because it outlives the
      // reference to the configuration.
      if (req.find(boost::beast::http::field::authorization) == req.end()) return false;
      return http::bearer_matches(req, telemetry) || http::bearer_matches(req, admin);
    };
    // Its database connections beside its own files.
    fit = rpc::fit_descriptors(cfg, rpc::DEFAULT_OWN_DESCRIPTORS + config.database.max_connections);
    // The routes are passed on without a move, since a failed start must leave them whole for the
    // next address.
    auto server = rpc::Server::start(ex, cfg, rpc::MethodTable{}, routes);
    if (server) return std::move(*server);
    last_error = server.error().message;
  }
  return std::unexpected(ApiError{last_error});
}

}  // namespace

// Takes its arguments by value, so that they live in the coroutine's frame for as long as it runs.
// When until is given, it decides the end and no signal handlers are installed; otherwise SIGINT
// or SIGTERM does.
asio::awaitable<std::expected<void, ApiError>> run(Config config, std::function<void(uint16_t)> on_listening,
                                                  std::function<asio::awaitable<void>()> until,
                                                  std::function<void(const ApiService&)> on_state) {
  spdlog::info("config: {}", debug_string(config));
  // An empty token counts as none, so a variable that is set but blank meets the same refusal
  // below as one that is not set.
  if (config.telemetry_token && config.telemetry_token->empty()) config.telemetry_token.reset();
  if (!config.telemetry_token) {
    if (!config.telemetry_open)
      co_return std::unexpected(ApiError{
          "no telemetry token: set --telemetry-token (TELEMETRY_TOKEN) to the token the watchers post with, or "
          "--telemetry-open on a local test network where anyone may post"});
    spdlog::warn("Telemetry ingestion is open: any client that reaches the port may post events (--telemetry-open)");
  }
  auto ex = co_await asio::this_coro::executor;
  // Installed first, so that a signal that arrives once the port is open is never lost.
  std::optional<asio::signal_set> signals;
  if (!until) {
    signals.emplace(ex);
    add_shutdown_signals(*signals);
  }
  auto pool = co_await create_database_pool(config.database);
  if (!pool) co_return std::unexpected(ApiError{pool.error().message});
  const ApiService state = ApiService::create(*pool, ex, config);
  // The caller sees the state before the reward task starts and before any request can arrive.
  if (on_state) on_state(state);

  spdlog::info("Starting reward processing background task");
  // The task runs on a strand of its own, where its cancellation is emitted when the
  // service stops, so that the runtime can finish; the signal lives as long as the task.
  auto reward_strand = asio::make_strand(ex);
  // A cancellation signal must not be emitted while another thread uses its slot, which is why the
  // emission below is posted to the task's strand. The completion handler holds a reference too,
  // so the slot outlives the task.
  auto reward_cancel = std::make_shared<asio::cancellation_signal>();
  auto reward_done = std::make_shared<std::atomic<bool>>(false);
  // The handler ignores the exception pointer: whether the task returns or ends by throwing, the
  // flag is set and the shutdown doesn't wait in vain.
  asio::co_spawn(reward_strand, run_reward_task(*pool, config.reward_deadline),
                 asio::bind_cancellation_slot(reward_cancel->slot(), [reward_done, reward_cancel](std::exception_ptr) {
                   *reward_done = true;
                 }));
  // Shared by both polling loops below, which is possible because they run one after the other and
  // never wait at the same time.
  asio::steady_timer wait(ex);
  // Captures run's locals by reference, so it must be awaited inside run and not spawned.
  auto stop_background = [&]() -> asio::awaitable<void> {
    asio::post(reward_strand, [reward_cancel] { reward_cancel->emit(asio::cancellation_type::all); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 20 ms until the reward task is done and the background counter is at 0, but
    // gives up after 60 s, so that a stuck coroutine can delay the exit and not prevent it.
    while ((!*reward_done || *state.background > 0) && std::chrono::steady_clock::now() < deadline) {
      wait.expires_after(std::chrono::milliseconds(20));
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };

  rpc::Routes routes;
  if (auto r = handlers::create_routes(routes, state); !r) {
    // The reward task is running already, so even a failed startup has to end it before the error
    // is returned.
    co_await stop_background();
    co_return std::unexpected(ApiError{r.error()});
  }
  rpc::DescriptorFit fit;
  auto server = bind_server(ex, config, std::move(routes), fit);
  if (!server) {
    co_await stop_background();
    co_return std::unexpected(server.error());
  }
  spdlog::info("Server starting on {}:{}{}", config.server.host, (*server)->local_endpoint().port(), fit.note());
  // Reports the port really bound, which matters when port 0 was configured and the system picked
  // a free one.
  if (on_listening) on_listening((*server)->local_endpoint().port());

  if (until) {
    co_await until();
  } else {
    // The set was registered at the start, so a signal that came during startup is still queued in
    // it and this wait ends at once.
    co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    spdlog::info("Received shutdown signal, starting graceful shutdown");
  }
  (*server)->stop();
  // Requests in progress finish; connections close as they complete.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Together with the wait in stop_background, which has a limit of its own, the shutdown's two
  // waits take about 120 s at the longest.
  while ((*server)->open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    wait.expires_after(std::chrono::milliseconds(20));
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The feeds' and the reward task's coroutines end before the runtime may be stopped.
  co_await stop_background();
  // The arrow reaches through the expected to the shared pointer, so this drops run's reference to
  // the server; it does not call a reset of the server itself.
  server->reset();
  co_return std::expected<void, ApiError>{};
}

}  // namespace vyn_api_services
