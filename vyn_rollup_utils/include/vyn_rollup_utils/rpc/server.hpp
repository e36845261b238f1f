#pragma once
// The HTTP/1.1 server: keep-alive connections on Asio coroutines, a body limit (413
// beyond it), read time-outs, a connection limit, CORS and an authorisation hook. It
// answers JSON-RPC over POST, plain HTTP routes and WebSocket upgrades (JSON-RPC or raw
// endpoints) on one port. Every body and every WebSocket text message goes through the
// admission pass (admission.hpp) under `ServerConfig::admission` before a method, a route
// or an endpoint sees it.
//
// Order rule: the method table's handlers may own I/O objects of the server's
// io_context, so a server is stopped and destroyed (handlers first) before that
// io_context. `BackgroundServer` owns its io_context and keeps that order itself.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_rollup_utils/rpc/websocket.hpp"

namespace vyn_rollup_utils::rpc {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A preflight is answered with these and no cache age: each browser keeps its own default.
struct CorsConfig {
  std::string allow_origin = "*";
  std::string allow_headers = "content-type, authorization";
  std::string allow_methods = "POST, OPTIONS";
};

// What an authorisation hook answers for a refused request.
struct Rejection {
  unsigned status = 401;
  std::optional<ErrorObject> error;  // a JSON-RPC error body, else an empty body
};

// Runs on every request but CORS preflights, before the body is decoded.
using AuthHook = std::function<std::optional<Rejection>(const HttpRequest&)>;

// The token of an "Authorization: Bearer <token>" header; none without the header.
std::optional<std::string> bearer_token(const HttpRequest& req);
// A hook that checks bearer tokens with `accept`; a request without the header passes
// only when `allow_missing`.
AuthHook bearer_auth(std::function<bool(std::string_view token)> accept, bool allow_missing);

// The path of a request target, without its query.
std::string_view request_path(const HttpRequest& req);
// The query of a request target (after '?'), empty without one.
std::string_view request_query(const HttpRequest& req);

// What a route answers. Content-Length is set by the server; a HEAD request gets the
// headers of the GET answer without its body.
struct RouteReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using RouteHandler = std::function<boost::asio::awaitable<RouteReply>(const HttpRequest&)>;

// For a JSON-RPC route that dispatches its body itself: the meter of the request's
// connection account, to pass to `detail::dispatch_admitted`, so that the batch's results
// and reply are charged as they are made and the batch stops once its connection is reset.
// Valid while the route's handler runs; none outside it.
const detail::ReplyMeter* route_meter(const HttpRequest& req);
// For the same route: its connection's context, to pass to `detail::dispatch_admitted`, so
// that the methods it starts may vouch for their caller. Valid while the handler runs.
std::shared_ptr<CallContext> route_call_context(const HttpRequest& req);

// What a route's body is, for its admission. A JSON body over a bound is answered 400 with
// {"error": "<the bound's sentence>"}; one that is not JSON goes on to the route, which
// answers it as it answers any other bad body (the route's parser stops where the text
// stops being JSON, within the bounds the pass checked up to there). A JSON-RPC route
// (one that dispatches the body itself) is answered as JSON-RPC over POST is: -32700 or
// -32600 naming the bound. An opaque body is not JSON and is not admitted.
enum class RouteBody { Json, JsonRpc, Opaque };

// Plain HTTP routes and WebSocket paths of one server. A pattern is an exact path or a
// prefix ending in "/*" ("/api/jobs/*" matches "/api/jobs/7", not "/api/jobs"). On a
// server with routes, a path that no route matches answers 404 unless the method table
// is non-empty (JSON-RPC is then served there); a path that matches only under other
// methods answers 405 with Allow. Both answers have an empty body. A GET route also
// answers HEAD.
class Routes {
 public:
  std::expected<void, TableError> add(boost::beast::http::verb method, std::string pattern, RouteHandler handler,
                                      RouteBody body = RouteBody::Json);
  // A raw WebSocket endpoint.
  std::expected<void, TableError> add_websocket(std::string pattern, WsEndpoint endpoint);
  // JSON-RPC over WebSocket through the server's method table: each text message is a
  // request or a batch, answered on the same connection.
  std::expected<void, TableError> add_websocket_rpc(std::string pattern);
  bool empty() const { return http_.empty() && ws_.empty(); }

  struct HttpRoute {
    boost::beast::http::verb method;
    std::string pattern;
    RouteHandler handler;
    RouteBody body = RouteBody::Json;
  };
  struct WsRoute {
    std::string pattern;
    std::optional<WsEndpoint> endpoint;  // none: JSON-RPC
  };
  const std::vector<HttpRoute>& http_routes() const { return http_; }
  const std::vector<WsRoute>& ws_routes() const { return ws_; }

 private:
  std::vector<HttpRoute> http_;
  std::vector<WsRoute> ws_;
};

bool path_matches(std::string_view pattern, std::string_view path);

inline constexpr size_t DEFAULT_WS_RPC_IN_FLIGHT = 16;  // JSON-RPC requests of one WebSocket answered at once
inline constexpr size_t DEFAULT_BODY_BUDGET = 192 * 1024 * 1024;     // bodies being handled, per server
inline constexpr size_t DEFAULT_WS_BODY_BYTES = 96 * 1024 * 1024;    // the same, per WebSocket connection
inline constexpr size_t DEFAULT_WS_REPLY_BUDGET = 32 * 1024 * 1024;  // WebSocket replies held, per server
inline constexpr size_t DEFAULT_WS_REPLY_BYTES = 40 * 1024 * 1024;   // the same, per connection
inline constexpr size_t DEFAULT_WS_MAX_SESSIONS = 64;
inline constexpr size_t DEFAULT_WS_SESSIONS_PER_ADDRESS = 16;
// What a WebSocket session holds in its account whatever it does: its stream, its state and
// coroutine frames (a thousand quiet sessions held some 15 KiB each beyond their buffers),
// and the room of its first read.
inline constexpr size_t WS_SESSION_BYTES = 16 * 1024;
inline constexpr size_t WS_FIRST_READ_BYTES = 4 * 1024;
inline constexpr size_t WS_SESSION_LEAST_BYTES = WS_SESSION_BYTES + WS_FIRST_READ_BYTES;
// What a connection makes the server hold, counted where the bytes enter a buffer.
inline constexpr size_t DEFAULT_HEADER_LIMIT = 64 * 1024;       // a header section, chunk-size line or trailer section
inline constexpr size_t DEFAULT_MAX_HEADER_FIELDS = 256;
// Each lane more answers one more client at once, and lets one more call hold what it builds
// before it is charged: with one a core (15) an edge's 1,008 never-read largest replies took
// it past its ceiling plus 100 MB, with 8 they kept it within.
inline constexpr size_t DEFAULT_LANES = 8;
inline constexpr size_t DEFAULT_READ_BUFFER_LIMIT = 64 * 1024;  // bytes read and not yet parsed, per connection
// Per connection: the largest legitimate request (a 10 MiB body, its value tree) and reply
// fit under it; past it the connection is not read until it falls.
inline constexpr size_t DEFAULT_CONNECTION_HIGH_WATERMARK = 128 * 1024 * 1024;
// Per server: a small multiple of the largest request and reply, well under a machine's memory.
inline constexpr size_t DEFAULT_MEMORY_CEILING = 512 * 1024 * 1024;
inline constexpr size_t DEFAULT_MAX_CONNECTIONS = 4096;
// A sixteenth of the slots: many addresses together cannot take them all, while the roles
// and the user tool of a local network, which all connect from 127.0.0.1, hold a few dozen
// of one server at their peak.
inline constexpr size_t DEFAULT_MAX_CONNECTIONS_PER_ADDRESS = DEFAULT_MAX_CONNECTIONS / 16;
// Connections answered and closing (refused ones, and those answered 413 and the like) whose
// client's last bytes are read and dropped, so that it sees the answer rather than a reset.
inline constexpr size_t DEFAULT_MAX_DRAINING = 1024;
inline constexpr size_t DEFAULT_MAX_BYTES_PER_ADDRESS = 384 * 1024 * 1024;
inline constexpr size_t DEFAULT_MIN_TRANSFER_RATE = 16 * 1024;  // bytes per second, over `rate_window`

struct ServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  size_t body_limit = DEFAULT_BODY_LIMIT;  // 413 beyond, with a -32600 error when JSON-RPC is served
  // JSON-RPC over POST and over WebSocket alike: batch length, reply size, work budget,
  // deadline. Its `admission` is replaced by the one below.
  DispatchLimits rpc_limits;
  // What any body or WebSocket text message may hold: nesting depth, members per object,
  // elements per array (a JSON-RPC batch: `rpc_limits.batch_limit`), string bytes. The
  // defaults are in admission.hpp.
  JsonBounds admission;
  // A plain route's reply body over this is answered 500 {"error": "response too large"}.
  size_t route_reply_limit = DEFAULT_REPLY_LIMIT;
  std::chrono::milliseconds read_timeout{30'000};  // per request, headers and body
  // Connections at once. An idle one costs a descriptor and a few KiB, so the bound is
  // the memory account's and the descriptors' (a role fits it under its descriptor limit,
  // descriptors.hpp), not a slot count: when it is reached, a client from another address
  // still gets in, in place of one that gives its slot (`slot_yield_after`).
  size_t max_connections = DEFAULT_MAX_CONNECTIONS;
  // Connections drained at once after their last answer, each a descriptor beside those
  // served; past it an answered connection is closed at once (its client may see it reset).
  size_t max_draining = DEFAULT_MAX_DRAINING;
  // Connections are served on this many threads of the server's own, each with an
  // io_context of its own, in turn: a connection stays on one thread and waits only for those
  // on it, and at most this many handlers run at once. What a call builds between two waits
  // before its result is charged (the result, a store reply being decoded into it) is so held
  // by at most this many calls; requests in flight are more (a call waiting on a read lets
  // others of its thread run), and what they hold across a wait is not bounded by the lanes.
  size_t lanes = DEFAULT_LANES;
  // What a connection over a limit (the server's, its address's, or accepted while the
  // server is near `memory_ceiling` or out of descriptors) gets: an answer with this status
  // (503, say), or, without one, closed unanswered.
  std::optional<unsigned> over_limit_status;

  // --- What connections make the server hold ---------------------------------------------
  // Each connection has one account of every byte the server holds for it, counted as the
  // bytes enter a buffer: its read buffer, the body received so far (never the length it
  // declares), the WebSocket message being assembled (frame by frame), the value tree,
  // the reply being built, queued and written (POST and WebSocket alike), and whatever is
  // queued for it. The server's account sums them.
  //
  // A header section, a chunk-size line with its extensions, or a trailer section longer
  // than `header_limit` is refused (431 for a header section, else 400; with a -32600
  // error where JSON-RPC is served) and the connection closed.
  size_t header_limit = DEFAULT_HEADER_LIMIT;
  // The fields a header section may have (431 past it): each parsed field is held as an
  // allocation of its own, many times its bytes on the wire, and is in the account.
  size_t max_header_fields = DEFAULT_MAX_HEADER_FIELDS;
  // The most a connection's read buffer holds unparsed (at least `header_limit`).
  size_t read_buffer_limit = DEFAULT_READ_BUFFER_LIMIT;
  // Past this a connection is not read (its client waits) until its account falls below.
  size_t connection_high_watermark = DEFAULT_CONNECTION_HIGH_WATERMARK;
  // The server's account: from seven eighths of it no connection is accepted; past it the
  // connections holding the most are reset, largest first, until it is under seven
  // eighths again, so that a client holding little is still served.
  size_t memory_ceiling = DEFAULT_MEMORY_CEILING;
  // What the process holds for its requests beyond its connections' own buffers (a store
  // client's replies being read for them), added to the server's account wherever it is
  // weighed against `memory_ceiling`: resetting the connections holding the most stops
  // the calls that make it.
  std::function<size_t()> held_outside;
  // Per client address: connections at once (one past it is refused as over the limit)
  // and bytes held (past it its connections are not read until it falls).
  size_t max_connections_per_address = DEFAULT_MAX_CONNECTIONS_PER_ADDRESS;
  size_t max_bytes_per_address = DEFAULT_MAX_BYTES_PER_ADDRESS;
  // WebSocket sessions per client address (an upgrade past it gets 503, as past
  // `ws_max_sessions`).
  size_t ws_max_sessions_per_address = DEFAULT_WS_SESSIONS_PER_ADDRESS;
  // Which connection gives its slot to a newcomer from another address when the server's
  // connections or WebSocket sessions are all taken: the one that uses it least for what it
  // serves, whatever it is doing. First one that is slow (its request, header or body, or
  // the frames of a WebSocket message without a whole message since, arriving for longer
  // than this at less than `min_body_rate`); else one of the address holding the most
  // slots, when it holds more than the newcomer's: its quiet WebSocket sessions last, else
  // the one whose requests (messages) a second of its slot are fewest.
  std::chrono::milliseconds slot_yield_after{1'000};
  // Whether a request's header carries a credential the server accepts (a token `authorize`
  // accepted counts too): its connection's caller is then known, and up to a quarter of the
  // slots held by known callers are never given to a stranger.
  std::function<bool(const HttpRequest&)> known_caller;

  // --- Slow clients -----------------------------------------------------------------------
  // A request's header section must arrive within `header_timeout` of its first byte (of
  // the connection, for its first request). A body and a reply (a POST reply or a
  // WebSocket message) move at `min_body_rate` and `min_reply_rate` bytes per second at
  // least, measured over each `rate_window`; a connection that falls below is closed. A
  // keep-alive connection waits `idle_timeout` for its next request; a WebSocket session
  // from which nothing arrives for `ws_idle_timeout` is closed.
  std::chrono::milliseconds header_timeout{5'000};
  size_t min_body_rate = DEFAULT_MIN_TRANSFER_RATE;
  size_t min_reply_rate = DEFAULT_MIN_TRANSFER_RATE;
  std::chrono::milliseconds rate_window{5'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds ws_idle_timeout{300'000};
  std::optional<CorsConfig> cors;
  AuthHook authorize;  // also runs on WebSocket upgrades
  // WebSocket: the largest message taken (1009 closes a connection that sends a larger
  // one), the outgoing queue bound per connection in messages and in bytes, the number
  // of WebSocket connections at once (an upgrade past it gets 503), and how long a close
  // may take before the socket is cut. On a JSON-RPC path at most `ws_rpc_in_flight`
  // requests of one connection are answered at once, and its next message is read only
  // when its queued replies are under `ws_queue_bytes`: a client that does not read its
  // replies is made to wait, and the queue holds at most `ws_queue_bytes` plus the replies
  // of the requests in flight (each within `rpc_limits.reply_limit`).
  size_t ws_message_limit = DEFAULT_BODY_LIMIT;
  size_t ws_queue_limit = DEFAULT_WS_QUEUE_LIMIT;
  size_t ws_queue_bytes = DEFAULT_WS_QUEUE_BYTES;
  size_t ws_rpc_in_flight = DEFAULT_WS_RPC_IN_FLIGHT;
  std::optional<size_t> ws_max_sessions = DEFAULT_WS_MAX_SESSIONS;
  std::chrono::milliseconds ws_close_timeout{5'000};
  // What the bodies being handled hold at once, in bytes: each body's text and its value
  // tree as admission estimates it. Past the server's `body_budget` a request is answered
  // "busy" (-32000, or 503 on a plain route) before anything acts on it; a WebSocket
  // connection's next request waits while its own hold `ws_body_bytes`. A request is always
  // taken when nothing else is held, so a budget below one body slows, never stops, a server.
  size_t body_budget = DEFAULT_BODY_BUDGET;
  size_t ws_body_bytes = DEFAULT_WS_BODY_BYTES;
  // WebSocket JSON-RPC replies being built or queued, in bytes. Within a connection a
  // request in flight counts twice `rpc_limits.reply_limit` (its reply and the result being
  // written into it) until its reply is queued, which then counts its own size until it is
  // written: its next request waits while these reach `ws_reply_bytes`. The server's
  // `ws_reply_budget` weighs replies as far as they are built, queued ones, and each batch in
  // flight at twice `rpc_limits.reply_limit` less what it has built (a batch holds its reply
  // so far call after call): a batch past it is answered "busy" unless nothing is held, and
  // a single call only when its connection holds an eighth of the budget or more (one that
  // holds less is answered whatever others hold). A message its client takes slower than
  // `min_reply_rate` over each `rate_window` ends the connection, as a POST reply does.
  size_t ws_reply_bytes = DEFAULT_WS_REPLY_BYTES;
  size_t ws_reply_budget = DEFAULT_WS_REPLY_BUDGET;
};

// The WebSocket sessions a server with `cfg`'s account holds: as many as fit, each at what a
// session holds whatever it does, under the mark past which the server accepts nothing, and
// at most half its connections, the rest left to plain calls (a session is a connection, and
// a full server's newcomer takes the connection slot that is used least, a quiet session's
// among them). Filling them so takes a stranger as many connections as the account and the
// connections allow, not a few addresses' worth.
inline size_t ws_sessions_the_account_holds(const ServerConfig& cfg) {
  return std::max<size_t>(1, std::min(cfg.memory_ceiling / 8 * 7 / WS_SESSION_LEAST_BYTES, cfg.max_connections / 2));
}

struct ServerError {
  std::string message;
  const std::string& what() const { return message; }
};

class Server {
 public:
  // Binds and starts accepting on `ex` (on a strand's own executor when `ex` is a strand);
  // connections are served in parallel on the server's lanes (`ServerConfig::lanes`), and
  // a method that waits on the role's own objects resumes there.
  static std::expected<std::shared_ptr<Server>, ServerError> start(boost::asio::any_io_executor ex, ServerConfig config,
                                                                   MethodTable table, Routes routes = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Stops accepting and closes every connection (WebSocket ones with 1001); requests in
  // flight finish. Idempotent, callable from any thread.
  void stop();
  // After `stop`: waits until every connection has ended, or until `until`; true when they
  // all did. Destroying the server cuts those still open.
  bool wait_closed(std::chrono::steady_clock::time_point until);
  size_t open_connections() const;
  // The server's account: every byte its connections make it hold now.
  size_t held_bytes() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A server with its own io_context and threads: `threads` run its accept loop and what its
// methods wait on, and at most that many lanes serve its connections.
class BackgroundServer {
 public:
  static std::expected<std::unique_ptr<BackgroundServer>, ServerError> start(ServerConfig config, MethodTable table,
                                                                             unsigned threads = 2);
  static std::expected<std::unique_ptr<BackgroundServer>, ServerError> start(ServerConfig config, MethodTable table,
                                                                             Routes routes, unsigned threads = 2);
  ~BackgroundServer();

  boost::asio::ip::tcp::endpoint local_endpoint() const { return server_->local_endpoint(); }
  uint16_t port() const { return local_endpoint().port(); }
  std::string url() const;  // "http://127.0.0.1:<port>"
  boost::asio::io_context& context() { return ioc_; }
  size_t open_connections() const { return server_->open_connections(); }
  size_t held_bytes() const { return server_->held_bytes(); }
  void stop();

 private:
  BackgroundServer() = default;
  // Declared first, destroyed last.
  boost::asio::io_context ioc_;
  std::shared_ptr<Server> server_;
  std::vector<std::thread> threads_;
  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  size_t exited_ = 0;
};

}  // namespace vyn_rollup_utils::rpc
