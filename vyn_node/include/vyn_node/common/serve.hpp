#pragma once
// How an edge serves once it is up: until its stop flag is set, then no new connection is
// taken and the requests already being read or answered get a short time to finish.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_store/queue/connection.hpp"

namespace vyn_node {

inline constexpr std::chrono::milliseconds REQUEST_DRAIN{5000};

// What a client may make an edge hold, every limit named here rather than left to the
// layer's defaults, which serve other servers too. A request is at most 10 MiB and its
// reply at most 10 MiB; a connection's account holds one of each with the value tree
// between them, and the server's a few such connections, well under a node's memory. One
// address takes a sixteenth of the connections (a setting of each edge).
inline void set_edge_server_limits(vyn_rollup_utils::rpc::ServerConfig& cfg) {
  namespace rpc = vyn_rollup_utils::rpc;
  using namespace std::chrono_literals;
  cfg.body_limit = rpc::DEFAULT_BODY_LIMIT;
  cfg.rpc_limits.reply_limit = rpc::NODE_REPLY_LIMIT;
  cfg.route_reply_limit = rpc::NODE_REPLY_LIMIT;
  cfg.read_timeout = 30s;
  cfg.header_limit = 64 * 1024;
  cfg.read_buffer_limit = 64 * 1024;
  cfg.connection_high_watermark = 128 * 1024 * 1024;
  cfg.memory_ceiling = 512 * 1024 * 1024;
  // The store's replies being read for the edge's calls (up to a pool's worth of large
  // reads at once).
  cfg.held_outside = [] { return static_cast<size_t>(vyn_store::queue::reply_bytes_held()); };
  cfg.max_connections = 4096;
  cfg.max_connections_per_address = rpc::DEFAULT_MAX_CONNECTIONS_PER_ADDRESS;
  // A client refused a place is told so, not left to guess from a closed connection.
  cfg.over_limit_status = 503;
  cfg.max_bytes_per_address = 384 * 1024 * 1024;
  cfg.header_timeout = 5s;
  cfg.min_body_rate = 16 * 1024;
  cfg.min_reply_rate = 16 * 1024;
  cfg.rate_window = 5s;
  cfg.idle_timeout = 60s;
  cfg.ws_idle_timeout = 300s;
  cfg.ws_message_limit = rpc::DEFAULT_BODY_LIMIT;
  cfg.ws_queue_limit = rpc::DEFAULT_WS_QUEUE_LIMIT;
  cfg.ws_queue_bytes = rpc::DEFAULT_WS_QUEUE_BYTES;
  cfg.ws_rpc_in_flight = rpc::DEFAULT_WS_RPC_IN_FLIGHT;
  cfg.lanes = rpc::DEFAULT_LANES;
  cfg.ws_max_sessions = rpc::ws_sessions_the_account_holds(cfg);
  cfg.body_budget = rpc::DEFAULT_BODY_BUDGET;
  cfg.ws_body_bytes = rpc::DEFAULT_WS_BODY_BYTES;
  cfg.ws_reply_bytes = rpc::DEFAULT_WS_REPLY_BYTES;
  cfg.ws_reply_budget = rpc::DEFAULT_WS_REPLY_BUDGET;
}

// Without a flag it serves until the coroutine is dropped. Returns once every connection
// has closed or `drain` has passed, whichever comes first.
boost::asio::awaitable<void> serve_until_stopped(vyn_rollup_utils::rpc::Server& server,
                                                 std::shared_ptr<std::atomic<bool>> stop,
                                                 std::chrono::milliseconds drain = REQUEST_DRAIN);

}  // namespace vyn_node
