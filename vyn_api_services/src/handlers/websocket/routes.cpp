/*
 * Sets up three WebSocket routes: two that feed user and worker events to subscribers, and one
 * that pushes throughput figures on a timer. For the event feeds, opening registers the connection
 * with its manager under a fresh id, text messages replace its filters, and closing removes it.
 * The throughput route instead starts one coroutine per connection, which queries the database and
 * sends until the close flag is set or a send fails. The callbacks of an endpoint share their
 * state through shared pointers, so it lives as long as they do.
 */
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "handlers/http.hpp"
#include "util/log_text.hpp"
#include "vyn_api_services/handlers.hpp"

namespace vyn_api_services::handlers {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;

namespace {

// Server connection number -> the feed's connection id.
class ConnectionIds {
 public:
  std::string make(const WsConnectionPtr& c) {
    std::string id = models::Uuid::random_v4().to_string();
    std::lock_guard lk(mu_);
    // The server's number is the key, so later callbacks, which receive only the connection, can
    // find the id given at open.
    ids_[c->id()] = id;
    return id;
  }
  // Leaves the entry in place; an unknown connection gives an empty id.
  std::string get(const WsConnectionPtr& c) const {
    std::lock_guard lk(mu_);
    auto it = ids_.find(c->id());
    return it == ids_.end() ? std::string() : it->second;
  }
  // Finds and erases under one lock, so only the first call for a connection gets the id and a
  // second one gets an empty text.
  std::string take(const WsConnectionPtr& c) {
    std::lock_guard lk(mu_);
    auto it = ids_.find(c->id());
    if (it == ids_.end()) return {};
    std::string id = std::move(it->second);
    ids_.erase(it);
    return id;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::string> ids_;
};

rpc::WsEndpoint worker_event_endpoint(const ApiService& state) {
  auto ids = std::make_shared<ConnectionIds>();
  auto manager = state.worker_event_manager;
  rpc::WsEndpoint ep;
  ep.on_open = [ids, manager](const WsConnectionPtr& c) {
    const std::string id = ids->make(c);
    spdlog::debug("New worker event WebSocket connection established: {}", id);
    // Starts with empty filters, so the connection receives every worker event until its first
    // valid filter message.
    manager->add_connection(id, WorkerEventConnection{std::nullopt, {}, c});
    spdlog::debug("Started worker event outgoing message handler for connection: {}", id);
    spdlog::debug("Started worker event incoming message handler for connection: {}", id);
  };
  // The captures stay in the handler object and c is a reference, so both must live until the
  // returned awaitable has finished. The bounds are copied from the state when the endpoint is
  // built.
  ep.on_message = [ids, manager, bounds = state.feed_filters](const WsConnectionPtr& c,
                                                               std::string text) -> asio::awaitable<void> {
    const std::string id = ids->get(c);
    spdlog::debug("Received worker event text message from connection {} ({} bytes)", id, text.size());
    spdlog::debug("Text message from worker event connection {}: {}", id, util::log_text(text));
    auto filters = parse_worker_event_configuration(text, bounds);
    // A message that fails to parse changes nothing: the earlier filters stay in force and the
    // client gets no reply.
    if (!filters) {
      spdlog::debug("Failed to parse worker event filter configuration from connection {}: {}", id,
                    util::log_text(filters.error()));
      co_return;
    }
    // Held for the session's life: in its account, handed back as it closes.
    c->keep(held_bytes(*filters));
    // Moves the filters away, so their size has to be taken before this step.
    manager->update_filters(id, std::move(*filters));
    spdlog::debug("Updated worker event filters for connection {}", id);
  };
  ep.on_binary = [ids](const WsConnectionPtr& c) {
    spdlog::debug("Received other message type from worker event connection {}", ids->get(c));
  };
  ep.on_close = [ids, manager](const WsConnectionPtr& c) {
    // Takes the id out of the map for good; the removal below needs it to find the manager's
    // record.
    const std::string id = ids->take(c);
    spdlog::debug("Closing worker event connection {}", id);
    manager->remove_connection(id);
    spdlog::debug("Worker event outgoing message handler ended for connection: {}", id);
    spdlog::debug("Removed worker event connection {}", id);
  };
  return ep;
}

// Mirrors the worker endpoint with its own id map and the user event manager, so the ids of the
// two feeds never mix.
rpc::WsEndpoint user_event_endpoint(const ApiService& state) {
  auto ids = std::make_shared<ConnectionIds>();
  auto manager = state.user_event_manager;
  rpc::WsEndpoint ep;
  ep.on_open = [ids, manager](const WsConnectionPtr& c) {
    const std::string id = ids->make(c);
    spdlog::debug("New user event WebSocket connection established: {}", id);
    manager->add_connection(id, UserEventConnection{std::nullopt, {}, c});
    spdlog::debug("Started user event outgoing message handler for connection: {}", id);
    spdlog::debug("Started user event incoming message handler for connection: {}", id);
  };
  ep.on_message = [ids, manager, bounds = state.feed_filters](const WsConnectionPtr& c,
                                                               std::string text) -> asio::awaitable<void> {
    const std::string id = ids->get(c);
    spdlog::debug("Received user event text message from connection {} ({} bytes)", id, text.size());
    spdlog::debug("Text message from user event connection {}: {}", id, util::log_text(text));
    // Only user_id is read here, under the same bounds object as the worker feed.
    auto filters = parse_user_event_configuration(text, bounds);
    if (!filters) {
      spdlog::debug("Failed to parse user event filter configuration from connection {}: {}", id,
                    util::log_text(filters.error()));
      co_return;
    }
    // Held for the session's life: in its account, handed back as it closes.
    c->keep(held_bytes(*filters));
    manager->update_filters(id, std::move(*filters));
    spdlog::debug("Updated user event filters for connection {}", id);
  };
  ep.on_binary = [ids](const WsConnectionPtr& c) {
    spdlog::debug("Received other message type from user event connection {}", ids->get(c));
  };
  ep.on_close = [ids, manager](const WsConnectionPtr& c) {
    const std::string id = ids->take(c);
    spdlog::debug("Closing user event connection {}", id);
    manager->remove_connection(id);
    spdlog::debug("User event outgoing message handler ended for connection: {}", id);
    spdlog::debug("Removed user event connection {}", id);
  };
  return ep;
}

// One throughput connection: its timer lives on its own strand, where the close cancels it.
struct TpsConnection {
  // The timer is built from the strand, and members are initialised in the order of declaration,
  // so strand must stay declared before timer.
  explicit TpsConnection(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  // Atomic because the close callback sets it without going through the strand on which the
  // coroutine reads it.
  std::atomic<bool> closed{false};
  std::string id;
};

constexpr auto TPS_PERIOD = std::chrono::seconds(12);

asio::awaitable<void> handle_tps_socket(WsConnectionPtr conn, std::shared_ptr<TpsConnection> tc, PgPool pool,
                                        std::shared_ptr<std::atomic<int>> background) {
  struct Running {
    std::shared_ptr<std::atomic<int>> n;
    // Runs on every way out of the coroutine, exceptions included, and balances the increment made
    // in on_open.
    ~Running() { --*n; }
  } running{background};
  TpsRepository repo(std::move(pool));
  // The first deadline is now, so a new connection gets its first figure without waiting a period.
  auto next = std::chrono::steady_clock::now();
  while (!tc->closed) {
    tc->timer.expires_at(next);
    // as_tuple returns a cancelled wait as an error code and does not throw. The code is not
    // examined; the closed flag alone decides whether to stop.
    co_await tc->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (tc->closed) break;
    // Counts from the planned time, not from the end of the query, so the schedule does not drift:
    // a 3-second query still leaves the next update at 12 s. After a 30-second query the deadlines
    // at 12 and 24 s have passed, and two rounds follow without waiting.
    next += TPS_PERIOD;
    auto data = co_await repo.calculate_current_tps();
    // The connection may have closed while the query was running.
    if (tc->closed) break;
    if (!data) {
      spdlog::error("Failed to calculate TPS for connection {}: {}", tc->id, data.error().message);
      // A failed query costs this one update; the loop goes on to the next deadline.
      continue;
    }
    nlohmann::json value;
    try {
      value = models::to_sorted_json(to_json(*data));
    } catch (const std::exception&) {
      value = nullptr;
    }
    if (!conn->send(websocket_event_text(EventType::TpsUpdate, value, data->timestamp))) {
      spdlog::debug("Failed to send TPS update to connection {}: {}", tc->id, "connection closed");
      // Ends only the coroutine. The registry entry stays until on_close removes it.
      break;
    }
    spdlog::debug("Sent TPS update to connection {}: TPS = {:.2f}", tc->id, data->tps);
  }
  spdlog::debug("TPS WebSocket connection ended: {}", tc->id);
}

rpc::WsEndpoint tps_endpoint(const ApiService& state) {
  struct Registry {
    std::mutex mu;
    std::unordered_map<uint64_t, std::shared_ptr<TpsConnection>> open;
  };
  auto reg = std::make_shared<Registry>();
  rpc::WsEndpoint ep;
  ep.on_open = [reg, state](const WsConnectionPtr& c) {
    auto tc = std::make_shared<TpsConnection>(state.executor);
    tc->id = models::Uuid::random_v4().to_string();
    spdlog::debug("New TPS WebSocket connection established: {}", tc->id);
    {
      std::lock_guard lk(reg->mu);
      // Registered before the coroutine starts, so that a close always finds the entry it has to
      // stop.
      reg->open[c->id()] = tc;
    }
    // Raised before the spawn, since the coroutine lowers it when it ends and might do so at once.
    ++*state.background;
    // The coroutine holds its own pointers to the connection and its timer, so both outlive the
    // registry entry if a query is still running at close.
    asio::co_spawn(tc->strand, handle_tps_socket(c, tc, state.pool, state.background), asio::detached);
  };
  // Whatever the client sends is only noted.
  auto received = [reg](const WsConnectionPtr& c) {
    std::shared_ptr<TpsConnection> tc;
    {
      std::lock_guard lk(reg->mu);
      auto it = reg->open.find(c->id());
      // Copies the pointer so that logging happens after the lock is released.
      if (it != reg->open.end()) tc = it->second;
    }
    if (tc) spdlog::trace("Received message from TPS connection: {}", tc->id);
  };
  ep.on_message = [received](const WsConnectionPtr& c, std::string) -> asio::awaitable<void> {
    received(c);
    co_return;
  };
  ep.on_binary = received;
  ep.on_close = [reg](const WsConnectionPtr& c) {
    std::shared_ptr<TpsConnection> tc;
    {
      std::lock_guard lk(reg->mu);
      auto it = reg->open.find(c->id());
      // An unknown or already closed connection has nothing to stop.
      if (it == reg->open.end()) return;
      tc = std::move(it->second);
      reg->open.erase(it);
    }
    spdlog::debug("TPS WebSocket connection closed: {}", tc->id);
    // Set before the cancel is posted. If the coroutine is inside a query there is no wait to
    // cancel, and the flag is what stops it afterwards.
    tc->closed = true;
    // A timer must not be used from two threads at once, so the cancel runs on the strand the
    // coroutine uses. The captured pointer keeps the timer alive until then.
    asio::post(tc->strand, [tc] { tc->timer.cancel(); });
  };
  return ep;
}

}  // namespace

std::expected<void, std::string> create_websocket_router(Router& router, const ApiService& state) {
  // All three endpoints are built before the first is added. The elements of the braced list are
  // const, so each pass works on a copy, which may then be moved from.
  for (auto [path, ep] : {std::pair{"/ws/user_event", user_event_endpoint(state)},
                          std::pair{"/ws/worker_event", worker_event_endpoint(state)},
                          std::pair{"/ws/tps", tps_endpoint(state)}}) {
    auto r = router.add_websocket(path, std::move(ep));
    // Stops at the first route that cannot be added and takes back none of those added before it.
    if (!r) return std::unexpected(r.error().message);
  }
  return {};
}

}  // namespace vyn_api_services::handlers
