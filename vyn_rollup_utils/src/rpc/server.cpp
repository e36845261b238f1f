#include "vyn_rollup_utils/rpc/server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <array>
#include <deque>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

namespace vyn_rollup_utils::rpc::ws_write {
// Counts what a write hands to the socket, for the least rate of a WebSocket's messages.
template <class Handler>
struct Counted {
  Handler inner;
  size_t* written;
  void operator()(boost::beast::error_code ec, std::size_t n) {
    *written += n;
    std::move(inner)(ec, n);
  }
};
}  // namespace vyn_rollup_utils::rpc::ws_write

// The counted write completes as the write it wraps would: on its executor, with its
// allocator and its cancellation slot.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, vyn_rollup_utils::rpc::ws_write::Counted<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const vyn_rollup_utils::rpc::ws_write::Counted<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.inner);
  }
  static auto get(const vyn_rollup_utils::rpc::ws_write::Counted<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.inner, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.inner, c);
  }
};

namespace vyn_rollup_utils::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string_view request_path(const HttpRequest& req) {
  std::string_view t(req.target().data(), req.target().size());
  return t.substr(0, t.find('?'));
}

std::string_view request_query(const HttpRequest& req) {
  std::string_view t(req.target().data(), req.target().size());
  const size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with("/*")) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);  // keeps the '/'
    return path.size() > prefix.size() && path.starts_with(prefix);
  }
  return pattern == path;
}

namespace {
std::expected<void, TableError> check_pattern(std::string_view pattern) {
  if (!pattern.starts_with('/')) return std::unexpected(TableError{fmt::format("route pattern must start with '/': {}", pattern)});
  return {};
}
}  // namespace

std::expected<void, TableError> Routes::add(http::verb method, std::string pattern, RouteHandler handler,
                                            RouteBody body) {
  if (auto ok = check_pattern(pattern); !ok) return ok;
  for (const auto& r : http_)
    if (r.method == method && r.pattern == pattern)
      return std::unexpected(TableError{fmt::format("route already registered: {} {}", http::to_string(method), pattern)});
  http_.push_back(HttpRoute{method, std::move(pattern), std::move(handler), body});
  return {};
}

std::expected<void, TableError> Routes::add_websocket(std::string pattern, WsEndpoint endpoint) {
  if (auto ok = check_pattern(pattern); !ok) return ok;
  for (const auto& r : ws_)
    if (r.pattern == pattern) return std::unexpected(TableError{fmt::format("WebSocket path already registered: {}", pattern)});
  ws_.push_back(WsRoute{std::move(pattern), std::move(endpoint)});
  return {};
}

std::expected<void, TableError> Routes::add_websocket_rpc(std::string pattern) {
  if (auto ok = check_pattern(pattern); !ok) return ok;
  for (const auto& r : ws_)
    if (r.pattern == pattern) return std::unexpected(TableError{fmt::format("WebSocket path already registered: {}", pattern)});
  ws_.push_back(WsRoute{std::move(pattern), std::nullopt});
  return {};
}

namespace {
// The meters of the JSON-RPC route requests being answered, by request.
std::mutex route_meters_mu;
std::unordered_map<const HttpRequest*, const detail::ReplyMeter*> route_meters;
}  // namespace

const detail::ReplyMeter* route_meter(const HttpRequest& req) {
  std::lock_guard lock(route_meters_mu);
  auto it = route_meters.find(&req);
  return it == route_meters.end() ? nullptr : it->second;
}

std::optional<std::string> bearer_token(const HttpRequest& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view v(it->value().data(), it->value().size());
  constexpr std::string_view PREFIX = "Bearer ";
  if (v.size() < PREFIX.size()) return std::string();
  for (size_t i = 0; i < PREFIX.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(v[i])) != std::tolower(static_cast<unsigned char>(PREFIX[i])))
      return std::string();
  return std::string(v.substr(PREFIX.size()));
}

AuthHook bearer_auth(std::function<bool(std::string_view token)> accept, bool allow_missing) {
  return [accept = std::move(accept), allow_missing](const HttpRequest& req) -> std::optional<Rejection> {
    auto token = bearer_token(req);
    if (!token) {
      if (allow_missing) return std::nullopt;
      return Rejection{401, ErrorObject{-32001, "missing bearer token", std::nullopt}};
    }
    if (token->empty() || !accept(*token)) return Rejection{401, ErrorObject{-32001, "invalid bearer token", std::nullopt}};
    return std::nullopt;
  };
}

namespace {
// A server's warnings about a client repeat for as long as the client does (a refusal a
// connection, a cut a message): each kind at most once a second for each client address,
// what is held back counted into the next one logged. (Tiny frames and refused connections
// made servers log many times the bytes they were sent.)
constexpr auto LOG_INTERVAL = std::chrono::seconds(1);
constexpr size_t LOG_GATE_ENTRIES = 4096;
struct LogGateEntry {
  std::chrono::steady_clock::time_point last;
  size_t held_back = 0;
};
std::mutex log_gate_mu;
std::unordered_map<std::string, LogGateEntry> log_gate;

// Whether a line of `kind` for `address` is logged now; `held_back` is set to the lines of
// its kind held back since the last one.
bool log_gate_pass(const char* kind, std::string_view address, size_t& held_back) {
  const auto now = std::chrono::steady_clock::now();
  std::string key = fmt::format("{}|{}", static_cast<const void*>(kind), address);
  std::lock_guard lock(log_gate_mu);
  if (log_gate.size() >= LOG_GATE_ENTRIES && !log_gate.contains(key))
    std::erase_if(log_gate, [&](const auto& e) { return now - e.second.last >= LOG_INTERVAL; });
  if (log_gate.size() >= LOG_GATE_ENTRIES) return false;
  auto [it, fresh] = log_gate.try_emplace(std::move(key));
  if (!fresh && now - it->second.last < LOG_INTERVAL) {
    ++it->second.held_back;
    return false;
  }
  held_back = std::exchange(it->second.held_back, 0);
  it->second.last = now;
  return true;
}

// spdlog's warning, held to the gate above for the client at `address`.
template <class... Args>
void warn_for(std::string_view address, fmt::format_string<Args...> format, Args&&... args) {
  size_t held_back = 0;
  if (!log_gate_pass(fmt::string_view(format).data(), address, held_back)) return;
  if (held_back == 0) {
    spdlog::warn(format, std::forward<Args>(args)...);
    return;
  }
  spdlog::warn("{} ({} more like it held back)", fmt::format(format, std::forward<Args>(args)...), held_back);
}
}  // namespace

// What one client address holds of the server: connections and bytes.
struct AddressShare {
  size_t connections = 0;  // under the server's `mu`
  size_t ws_sessions = 0;  // the same
  std::atomic<size_t> held{0};
};

// One connection's account of every byte the server holds for it. Its bytes are summed
// into its address's share and the server's account as they change.
struct ConnectionAccount {
  Server::State* st = nullptr;
  std::shared_ptr<AddressShare> address;
  std::string address_text;
  std::atomic<size_t> bytes{0};
  // Reset to bring the server under its ceiling: what it is doing stops at the next check.
  std::atomic<bool> reset{false};
  // A request or a WebSocket session is under way: it is not taken for a newcomer's slot
  // unless it is slow or idle (`yields`).
  std::atomic<bool> engaged{false};
  // Since when (steady ticks) the current request has been arriving, 0 once it is read;
  // the bytes of its body so far; whether it is a WebSocket session, and when its last
  // bytes arrived.
  std::atomic<int64_t> arriving_since{0};
  std::atomic<size_t> arrived{0};
  std::atomic<bool> ws{false};
  std::atomic<int64_t> last_arrival{0};
  // The request under way is HTTP/1.1 (its client reads past an interim answer).
  std::atomic<bool> http11{false};
  static int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  // Whether it gives its slot to a newcomer whatever it is doing: its request arrives
  // slower than `min_rate` for longer than `after`, or, a WebSocket session, nothing has
  // arrived from it for `after`.
  bool yields(int64_t now, std::chrono::milliseconds after, size_t min_rate) const {
    const int64_t span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(after).count();
    if (ws.load(std::memory_order_relaxed)) return now - last_arrival.load(std::memory_order_relaxed) >= span;
    const int64_t since = arriving_since.load(std::memory_order_relaxed);
    if (since == 0 || now - since < span) return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::duration(now - since)).count();
    return static_cast<double>(arrived.load(std::memory_order_relaxed)) < seconds * static_cast<double>(min_rate);
  }
  // Ends the connection at once: posts to its strand the close of its socket (the HTTP
  // stream's, then the WebSocket session's).
  void cut() {
    std::lock_guard lock(cut_mu);
    if (cut_fn) cut_fn();
  }
  // Whether what it is doing should stop: it was reset, or its client has closed its end
  // (checked before each call of a batch, so a client that sent a costly batch and left
  // is worked for no further; a thousand such clients kept an edge busy, and holding what
  // their batches made, for as long as answering nobody took).
  bool gone() {
    if (reset.load(std::memory_order_relaxed)) return true;
    if (!departed || !departed()) return false;
    reset.store(true, std::memory_order_relaxed);
    return true;
  }
  // Set on the connection's strand before its first request; called there only.
  std::function<bool()> departed;
  void set_cut(std::function<void()> f) {
    std::lock_guard lock(cut_mu);
    cut_fn = std::move(f);
  }

  // `server` false: the bytes are the connection's and its address's, but the server's
  // account holds them once for every connection (a text that many are sent).
  void add(size_t n, bool server = true);
  void sub(size_t n, bool server = true);

 private:
  std::mutex cut_mu;
  std::function<void()> cut_fn;
};

struct Server::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor e, ServerConfig c, MethodTable t, Routes r)
      : ex(std::move(e)),
        config(std::move(c)),
        rpc_limits(config.rpc_limits),
        table(std::move(t)),
        routes(std::move(r)),
        acceptor(asio::make_strand(ex)) {
    rpc_limits.admission = config.admission;
    for (size_t i = 0; i < std::max<size_t>(1, config.lanes); ++i) lanes.push_back(asio::make_strand(ex));
  }

  // The strands connections are served on, in turn: each connection's handlers one at a
  // time, at most `config.lanes` of them at once, so that what the calls in flight hold
  // beside the account (their results before they are charged, the store's reads) is
  // bounded by the lanes, not by the pool's threads.
  std::vector<asio::strand<asio::any_io_executor>> lanes;
  std::atomic<size_t> next_lane{0};
  asio::any_io_executor lane() {
    return lanes[next_lane.fetch_add(1, std::memory_order_relaxed) % lanes.size()];
  }

  asio::any_io_executor ex;
  ServerConfig config;
  DispatchLimits rpc_limits;  // the configured ones with the server's admission bounds
  MethodTable table;
  Routes routes;
  tcp::acceptor acceptor;
  tcp::endpoint endpoint;

  std::mutex mu;
  bool stopped = false;
  uint64_t next_id = 0;
  // How `stop` ends a connection (closes an idle HTTP connection, closes a WebSocket one
  // with 1001; called under `mu`, it only posts) and its account.
  struct Open {
    std::function<void()> stop;
    std::shared_ptr<ConnectionAccount> account;
  };
  std::unordered_map<uint64_t, Open> connections;
  std::unordered_map<std::string, std::shared_ptr<AddressShare>> addresses;
  size_t ws_sessions = 0;

  // Bytes held for requests, against `config.body_budget` and `config.ws_reply_budget`.
  std::atomic<size_t> bodies_held{0};
  std::atomic<size_t> ws_replies_held{0};
  // What the WebSocket requests in flight have still to build, each weighed at what one
  // request may hold before its reply is charged (`ws_call_weight`) less what it has built.
  std::atomic<size_t> ws_replies_pending{0};
  // The server's account: the sum of its connections' accounts.
  std::atomic<size_t> held{0};
  std::atomic<bool> shedding{false};

  size_t accept_mark() const { return config.memory_ceiling / 8 * 7; }
  size_t outside() const { return config.held_outside ? config.held_outside() : 0; }
  // The account weighed against the ceiling.
  size_t load() const { return held.load(std::memory_order_relaxed) + outside(); }

  // A text that WebSocket sessions share is made once: the server's account holds it once,
  // from its first queue until the last session has sent or dropped it.
  std::mutex texts_mu;
  std::unordered_map<const std::string*, size_t> text_holders;
  void hold_text(const std::string& text);
  void release_text(const std::string& text);

  // Resets the connections holding the most, largest first, until what the others hold
  // is at most `target`. One pass at a time; a connection already reset counts as gone.
  void shed(size_t target) {
    if (shedding.exchange(true, std::memory_order_acq_rel)) return;
    std::vector<std::shared_ptr<ConnectionAccount>> open;
    {
      std::lock_guard lock(mu);
      open.reserve(connections.size());
      for (auto& [id, c] : connections)
        if (c.account) open.push_back(c.account);
    }
    size_t left = load();
    for (const auto& a : open)
      if (a->reset.load(std::memory_order_relaxed)) left -= std::min(left, a->bytes.load(std::memory_order_relaxed));
    std::erase_if(open, [](const auto& a) { return a->reset.load(std::memory_order_relaxed); });
    std::sort(open.begin(), open.end(), [](const auto& x, const auto& y) {
      return x->bytes.load(std::memory_order_relaxed) > y->bytes.load(std::memory_order_relaxed);
    });
    for (const auto& a : open) {
      if (left <= target) break;
      const size_t bytes = a->bytes.load(std::memory_order_relaxed);
      if (bytes == 0) break;
      a->reset.store(true, std::memory_order_relaxed);
      left -= std::min(left, bytes);
      warn_for(a->address_text, "connection from {} reset: it held {} bytes, the server's connections {} (and {} outside) of at most {}",
                   a->address_text, bytes, held.load(std::memory_order_relaxed), outside(), config.memory_ceiling);
      a->cut();
    }
    shedding.store(false, std::memory_order_release);
  }
};

void ConnectionAccount::add(size_t n, bool server) {
  if (n == 0) return;
  bytes.fetch_add(n, std::memory_order_relaxed);
  address->held.fetch_add(n, std::memory_order_relaxed);
  if (!server) return;
  const size_t now = st->held.fetch_add(n, std::memory_order_relaxed) + n + st->outside();
  if (now > st->config.memory_ceiling) st->shed(st->accept_mark());
}

void ConnectionAccount::sub(size_t n, bool server) {
  if (n == 0) return;
  bytes.fetch_sub(n, std::memory_order_relaxed);
  address->held.fetch_sub(n, std::memory_order_relaxed);
  if (server) st->held.fetch_sub(n, std::memory_order_relaxed);
}

void Server::State::hold_text(const std::string& text) {
  {
    std::lock_guard lock(texts_mu);
    if (text_holders[&text]++ != 0) return;
  }
  const size_t now = held.fetch_add(text.size(), std::memory_order_relaxed) + text.size() + outside();
  if (now > config.memory_ceiling) shed(accept_mark());
}

void Server::State::release_text(const std::string& text) {
  {
    std::lock_guard lock(texts_mu);
    auto it = text_holders.find(&text);
    if (it == text_holders.end() || --it->second != 0) return;
    text_holders.erase(it);
  }
  held.fetch_sub(text.size(), std::memory_order_relaxed);
}

namespace {

using Response = http::response<http::string_body>;
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);

void add_cors(const ServerConfig& config, Response& res) {
  if (config.cors) res.set(http::field::access_control_allow_origin, config.cors->allow_origin);
}

Response plain(unsigned status, unsigned version, std::string body, std::string_view type = "text/plain") {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

std::string json_error_body(std::string_view what) { return Json{{"error", what}}.dump(); }

// Admits a body (or a WebSocket message) of the given kind; the fault when it is refused.
// A plain route's text that is not JSON goes on: the route answers it.
// What admission found in a body: a refusal, or the bytes a value tree of it takes (for
// a JSON body that is not JSON, what its parser builds before it stops).
struct Admission {
  std::optional<AdmissionError> refused;
  size_t tree_bytes = 0;
};

Admission admit(const Server::State& st, std::string_view body, RouteBody kind) {
  if (kind == RouteBody::Opaque) return {};
  const auto top = kind == RouteBody::JsonRpc ? std::optional<size_t>(st.rpc_limits.batch_limit) : std::nullopt;
  auto admitted = admit_json(body, st.config.admission, top);
  if (admitted) return {std::nullopt, admitted->tree_bytes};
  if (kind == RouteBody::Json && admitted.error().fault == AdmissionFault::NotJson)
    return {std::nullopt, admitted.error().tree_bytes};
  return {admitted.error(), 0};
}

// A share of one of the server's byte budgets, handed back when dropped.
class Hold {
 public:
  Hold() = default;
  // Takes `bytes` unless the budget would be passed; anything is taken while nothing but
  // the request's own `own` bytes is held, so that a request larger than the budget is
  // slowed, never refused for ever.
  static std::optional<Hold> take(std::atomic<size_t>& held, size_t bytes, size_t budget, size_t own = 0) {
    size_t now = held.load(std::memory_order_relaxed);
    do {
      if (now > own && (bytes > budget || now > budget - bytes)) return std::nullopt;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    Hold h;
    h.held_ = &held;
    h.bytes_ = bytes;
    return h;
  }
  Hold(Hold&& o) noexcept : held_(std::exchange(o.held_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  Hold& operator=(Hold&& o) noexcept {
    if (this != &o) {
      release();
      held_ = std::exchange(o.held_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  ~Hold() { release(); }
  void release() {
    if (held_) held_->fetch_sub(bytes_, std::memory_order_relaxed);
    held_ = nullptr;
    bytes_ = 0;
  }
  size_t bytes() const { return bytes_; }

 private:
  std::atomic<size_t>* held_ = nullptr;
  size_t bytes_ = 0;
};

// What one buffer of a connection holds, kept in its account: `set` as the buffer grows
// and shrinks, handed back when dropped.
class Charge {
 public:
  Charge() = default;
  explicit Charge(ConnectionAccount* account) : account_(account) {}
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { set(0); }
  void set(size_t bytes) {
    if (!account_ || bytes == bytes_) return;
    if (bytes > bytes_)
      account_->add(bytes - bytes_);
    else
      account_->sub(bytes_ - bytes);
    bytes_ = bytes;
    peak_ = std::max(peak_, bytes);
  }
  size_t bytes() const { return bytes_; }
  size_t peak() const { return peak_; }

 private:
  ConnectionAccount* account_ = nullptr;
  size_t bytes_ = 0;
  size_t peak_ = 0;
};

ErrorObject busy_bodies(const Server::State& st) {
  return ErrorObject::busy(fmt::format("the bodies being handled hold {} bytes, at most {}",
                                       st.bodies_held.load(std::memory_order_relaxed), st.config.body_budget));
}

// What a WebSocket batch is weighed at in the server's reply budget until its reply is
// built: call after call it holds its reply so far, grown to its bound, and each call's
// result before that is charged. Weighed at nothing, every session's batches were taken at
// once and four never-read streams held twice to four times what one at a time did. A
// single call holds its one result, charged as it comes.
size_t ws_call_weight(const Server::State& st, std::string_view message) {
  const size_t at = message.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || message[at] != '[') return 0;
  return std::min(2 * st.rpc_limits.reply_limit, st.config.ws_reply_budget);
}

// The WebSocket replies as far as they are built, those queued, and what the batches in
// flight have yet to build.
size_t weighed_replies(const Server::State& st) {
  return st.ws_replies_held.load(std::memory_order_relaxed) + st.ws_replies_pending.load(std::memory_order_relaxed);
}

// Takes `weight` of the server's WebSocket reply budget for a request, or says it is over:
// within the budget, or when nothing at all is held (a budget below one batch slows, never
// stops, a server), or for a single call of a session that holds little (`small_holder`),
// whatever others hold.
bool take_ws_reply_room(Server::State& st, size_t weight, bool small_holder) {
  const size_t budget = st.config.ws_reply_budget;
  size_t pending = st.ws_replies_pending.load(std::memory_order_relaxed);
  for (;;) {
    const size_t held = st.ws_replies_held.load(std::memory_order_relaxed);
    const bool room = held + pending + weight <= budget || held + pending == 0 || (weight == 0 && small_holder);
    if (!room) return false;
    if (st.ws_replies_pending.compare_exchange_weak(pending, pending + weight, std::memory_order_relaxed)) return true;
  }
}

// A large body's value tree or a large reply is millions of small blocks or a few large
// ones, which the allocator keeps in the arena of the thread that freed them: handed back
// once they are freed, whatever the request that made them, or every thread that answers
// one keeps its own (an edge grew by a GB over a few dozen bodies). One trim at a time: a
// trim already under way hands back what others freed meanwhile.
// A tree is counted from 8 MiB: below, a body's text form often builds none, and a trim
// per mid-sized request (some ms) would cost more than the arena keeps for reuse.
constexpr size_t RELEASE_AFTER_BYTES = size_t(1) << 20;
constexpr size_t RELEASE_AFTER_TREE_BYTES = size_t(8) << 20;
std::atomic<unsigned> trims_asked{0};
void release_freed_memory(size_t text_bytes, size_t tree_bytes = 0) {
  if ((text_bytes < RELEASE_AFTER_BYTES && tree_bytes < RELEASE_AFTER_TREE_BYTES) ||
      trims_asked.fetch_add(1, std::memory_order_acq_rel) != 0)
    return;
  // The trim under way goes again for what was freed while it ran.
  for (unsigned seen = 1;;) {
    ::malloc_trim(0);
    unsigned now = seen;
    if (trims_asked.compare_exchange_strong(now, 0, std::memory_order_acq_rel)) return;
    seen = now;
  }
}

// A large batch reply was built in pieces (each result, the values it came from, the
// reply's text as it grew) and freed all but the last before it is written. A large buffer
// comes from an arena's free room where there is some rather than from a mapping of its
// own, and stays resident there once freed until a trim: trimmed before the write, which a
// client that never reads holds for as long as it may. (A single reply is written into
// room taken once, and trimmed for after its write.)
void release_after_building(std::string_view body, const Charge& built) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (built.peak() >= RELEASE_AFTER_BYTES && first != std::string_view::npos && body[first] == '[')
    release_freed_memory(built.peak());
}

// What WebSocket sessions freed as they ended, since the last trim they asked for: a
// thousand feed sessions that end together free their buffers in pieces of a few hundred
// KiB, each too small to ask for a trim, and the arenas kept a hundred MB after them.
std::atomic<size_t> freed_by_ended_sessions{0};
void release_after_session(size_t freed) {
  if (freed_by_ended_sessions.fetch_add(freed, std::memory_order_acq_rel) + freed < RELEASE_AFTER_BYTES) return;
  if (freed_by_ended_sessions.exchange(0, std::memory_order_acq_rel) >= RELEASE_AFTER_BYTES)
    release_freed_memory(RELEASE_AFTER_BYTES);
}

void log_refusal(std::string_view address, std::string_view where, const AdmissionError& e) {
  if (e.fault != AdmissionFault::NotJson) warn_for(address, "{}: body refused: {}", util::log_text(where), e.what());
}

struct RouteMeterEntry {
  const HttpRequest* req;
  RouteMeterEntry(const HttpRequest* r, const detail::ReplyMeter* m) : req(r) {
    std::lock_guard lock(route_meters_mu);
    route_meters[r] = m;
  }
  RouteMeterEntry(const RouteMeterEntry&) = delete;
  RouteMeterEntry& operator=(const RouteMeterEntry&) = delete;
  ~RouteMeterEntry() {
    std::lock_guard lock(route_meters_mu);
    route_meters.erase(req);
  }
};

// `unheld_body`: the body's bytes when they were not taken from the budget as it was read.
// `tree_bytes`: set to what the body's value tree took, for the trim after the answer.
// `account`: the connection's, charged with the tree and the reply as it is built.
asio::awaitable<Response> handle(Server::State& st, const HttpRequest& req, size_t unheld_body, size_t& tree_bytes,
                                 ConnectionAccount* account) {
  const unsigned version = req.version();
  if (req.method() == http::verb::options && st.config.cors) {
    Response res{http::status::no_content, version};
    add_cors(st.config, res);
    res.set(http::field::access_control_allow_methods, st.config.cors->allow_methods);
    res.set(http::field::access_control_allow_headers, st.config.cors->allow_headers);
    co_return res;
  }
  if (!st.routes.http_routes().empty() || !st.routes.ws_routes().empty()) {
    const std::string_view path = request_path(req);
    const bool head = req.method() == http::verb::head;
    const Routes::HttpRoute* hit = nullptr;
    std::string allow;
    for (const auto& r : st.routes.http_routes()) {
      if (!path_matches(r.pattern, path)) continue;
      if (r.method == req.method()) hit = &r;
      const std::string_view name = http::to_string(r.method);
      if (allow.find(name) == std::string::npos) {
        if (!allow.empty()) allow += ", ";
        allow += name;
        if (r.method == http::verb::get) allow += ", HEAD";
      }
    }
    if (!hit && head)
      for (const auto& r : st.routes.http_routes())
        if (r.method == http::verb::get && path_matches(r.pattern, path)) {
          hit = &r;
          break;
        }
    if (hit) {
      const Admission admitted = admit(st, req.body(), hit->body);
      if (admitted.refused) {
        const AdmissionError& refused = *admitted.refused;
        log_refusal(account ? account->address_text : "", fmt::format("HTTP {} {}", std::string(http::to_string(req.method())), path),
                    refused);
        Response res = hit->body == RouteBody::JsonRpc
                           ? plain(200, version, make_error_reply(nullptr, ErrorObject::not_admitted(refused)),
                                   "application/json")
                           : plain(400, version, json_error_body(refused.what()), "application/json");
        add_cors(st.config, res);
        co_return res;
      }
      const auto tree = Hold::take(st.bodies_held, admitted.tree_bytes + unheld_body, st.config.body_budget,
                                   req.body().size() - unheld_body);
      if (!tree) {
        Response res = hit->body == RouteBody::JsonRpc
                           ? plain(200, version, make_error_reply(nullptr, busy_bodies(st)), "application/json")
                           : plain(503, version, json_error_body("busy"), "application/json");
        add_cors(st.config, res);
        co_return res;
      }
      Charge tree_charge(account), reply_charge(account);
      tree_charge.set(admitted.tree_bytes);
      RouteReply reply;
      // A JSON-RPC route's results and reply are charged as the server's own are.
      const detail::ReplyMeter meter = [&](size_t bytes) {
        reply_charge.set(bytes);
        return !account || !account->gone();
      };
      std::optional<RouteMeterEntry> metered;
      if (hit->body == RouteBody::JsonRpc) metered.emplace(&req, &meter);
      try {
        reply = co_await hit->handler(req);
      } catch (const std::exception& e) {
        spdlog::error("HTTP route {} {} failed: {}", std::string(http::to_string(req.method())), util::log_text(path),
                      e.what());
        reply = RouteReply{500, {}, {}};
      }
      release_after_building(req.body(), reply_charge);
      tree_bytes = admitted.tree_bytes;
      if (reply.body.size() > st.config.route_reply_limit) {
        spdlog::error("HTTP route {} {}: reply of {} bytes, over the {} allowed", std::string(http::to_string(req.method())),
                      util::log_text(path), reply.body.size(), st.config.route_reply_limit);
        reply = RouteReply{500, {{"Content-Type", "application/json"}}, json_error_body("response too large")};
      }
      Response res{static_cast<http::status>(reply.status), version};
      for (auto& [k, v] : reply.headers) res.insert(k, v);
      add_cors(st.config, res);
      if (head) {
        res.content_length(reply.body.size());
      } else {
        res.body() = std::move(reply.body);
        res.prepare_payload();
      }
      co_return res;
    }
    if (!allow.empty()) {
      Response res{http::status::method_not_allowed, version};
      if (st.config.cors) allow += ", OPTIONS";
      res.set(http::field::allow, allow);
      add_cors(st.config, res);
      co_return res;
    }
    if (st.table.empty()) {
      Response res{http::status::not_found, version};
      add_cors(st.config, res);
      co_return res;
    }
  }
  if (req.method() != http::verb::post) {
    Response res = plain(405, version, "method not allowed");
    res.set(http::field::allow, st.config.cors ? "POST, OPTIONS" : "POST");
    add_cors(st.config, res);
    co_return res;
  }
  std::optional<std::string> reply;
  const Admission admitted = admit(st, req.body(), RouteBody::JsonRpc);
  if (admitted.refused) {
    log_refusal(account ? account->address_text : "", fmt::format("JSON-RPC over POST {}", request_path(req)),
                *admitted.refused);
    reply = make_error_reply(nullptr, ErrorObject::not_admitted(*admitted.refused));
  } else if (auto tree = Hold::take(st.bodies_held, admitted.tree_bytes + unheld_body, st.config.body_budget,
                                    req.body().size() - unheld_body);
             !tree) {
    reply = make_error_reply(nullptr, busy_bodies(st));
  } else {
    Charge tree_charge(account), reply_charge(account);
    tree_charge.set(admitted.tree_bytes);
    const detail::ReplyMeter meter = [&](size_t bytes) {
      reply_charge.set(bytes);
      return !account || !account->gone();
    };
    reply = co_await detail::dispatch_admitted(st.table, req.body(), st.rpc_limits, &meter);
    release_after_building(req.body(), reply_charge);
    tree_bytes = admitted.tree_bytes;
  }
  Response res = reply ? plain(200, version, std::move(*reply), "application/json")
                       : Response{http::status::no_content, version};
  add_cors(st.config, res);
  co_return res;
}

template <class Msg>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, Msg& msg) {
  stream.expires_after(WRITE_TIMEOUT);
  auto r = co_await http::async_write(stream, msg, asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(r);
}

// What refused connections drain into, one for all of them: only the kernel writes it and
// nothing reads it. A buffer of each one's own held 64 KiB a refusal, uncounted, for its
// drain's time (a stream of refused connections took an API service +591 MB).
std::array<char, 16 * 1024> drain_sink;
constexpr size_t MAX_DRAINING = 1024;
std::atomic<size_t> draining{0};

// Sends `res` as the connection's last answer, then reads and drops what the client
// still sends (bounded in time and bytes), so that it sees the answer rather than a
// reset connection.
asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, Response& res, size_t drain_bytes,
                                       std::chrono::seconds drain_time) {
  res.keep_alive(false);
  res.prepare_payload();
  const bool sent = co_await write_message(stream, res);
  if (!sent) co_return;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Drains at once are bounded: past the bound a refused connection is closed after its
  // answer, which its client may then see reset.
  if (draining.fetch_add(1, std::memory_order_relaxed) >= MAX_DRAINING) {
    draining.fetch_sub(1, std::memory_order_relaxed);
    co_return;
  }
  struct Leave {
    ~Leave() { draining.fetch_sub(1, std::memory_order_relaxed); }
  } leave;
  size_t drained = 0;
  stream.expires_after(drain_time);
  while (drained < drain_bytes) {
    auto r = co_await stream.async_read_some(asio::buffer(drain_sink), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(r)) break;
    drained += std::get<1>(r);
  }
}

// 413; a JSON-RPC server says why in a -32600 error.
asio::awaitable<void> refuse_too_large(Server::State& st, beast::tcp_stream& stream, unsigned version) {
  Response res = st.table.empty()
                     ? plain(413, version, "payload too large")
                     : plain(413, version,
                             make_error_reply(nullptr, ErrorObject{error_code::INVALID_REQUEST,
                                                                   fmt::format("request body exceeds {} bytes",
                                                                               st.config.body_limit),
                                                                   std::nullopt}),
                             "application/json");
  add_cors(st.config, res);
  co_await answer_and_close(stream, res, 4 * st.config.body_limit + (1 << 20), std::chrono::seconds(5));
}


// 503 before the body is read, when the bodies being handled hold the server's budget; a
// JSON-RPC server says why in a -32000 error.
asio::awaitable<void> refuse_busy(Server::State& st, beast::tcp_stream& stream, unsigned version, size_t body_bytes) {
  Response res = st.table.empty() ? plain(503, version, json_error_body("busy"), "application/json")
                                  : plain(503, version, make_error_reply(nullptr, busy_bodies(st)), "application/json");
  add_cors(st.config, res);
  co_await answer_and_close(stream, res, body_bytes + (1 << 20), std::chrono::seconds(5));
}

// Whether a connection must wait before more is read from it: it, or its address, holds
// past its bound.
bool over_share(const Server::State& st, const ConnectionAccount& a) {
  return a.bytes.load(std::memory_order_relaxed) > st.config.connection_high_watermark ||
         a.address->held.load(std::memory_order_relaxed) > st.config.max_bytes_per_address;
}

// Waits while the connection is over its share, until `deadline`; false when the
// connection was reset or the deadline passed first.
asio::awaitable<bool> wait_for_share(const Server::State& st, const ConnectionAccount& a,
                                     std::chrono::steady_clock::time_point deadline) {
  if (!over_share(st, a)) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (over_share(st, a)) {
    if (a.reset.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return !a.reset.load(std::memory_order_relaxed);
}

// The least bytes a transfer must move in each `rate_window`.
size_t least_per_window(const ServerConfig& cfg, size_t rate) {
  return static_cast<size_t>(static_cast<double>(rate) * std::chrono::duration<double>(cfg.rate_window).count());
}

// --- WebSocket ---------------------------------------------------------------------------

// The TCP stream under a server WebSocket. Its teardown (after a close, or after Beast
// fails a connection, as for a message over the limit) reads what the peer still sends
// until it closes, so that the peer reads the close frame instead of a reset. Beast's own
// teardown stops after the first read.
// It also counts the bytes its writes have handed to the socket.
class WsTcpStream : public beast::tcp_stream {
 public:
  explicit WsTcpStream(beast::tcp_stream&& s) : beast::tcp_stream(std::move(s)) {}

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return beast::tcp_stream::async_write_some(
        buffers, ws_write::Counted<std::decay_t<WriteHandler>>{std::forward<WriteHandler>(handler), &written_});
  }
  // On the connection's strand.
  size_t written() const { return written_; }

 private:
  size_t written_ = 0;
};

asio::awaitable<beast::error_code> drain_and_close(WsTcpStream& stream, beast::role_type role) {
  beast::error_code ec;
  if (role == beast::role_type::server) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(5));
  for (;;) {
    auto r = co_await stream.async_read_some(asio::buffer(drain_sink), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(r)) break;
  }
  stream.expires_never();
  beast::error_code ignored;
  if (role == beast::role_type::client) stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
  co_return beast::error_code{};
}

template <class Handler>
void async_teardown(beast::role_type role, WsTcpStream& stream, Handler&& handler) {
  asio::co_spawn(stream.get_executor(), drain_and_close(stream, role),
                 [h = std::forward<Handler>(handler)](std::exception_ptr, beast::error_code ec) mutable { h(ec); });
}

class WsSession final : public WsConnection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Server::State> st, beast::tcp_stream&& stream, uint64_t id, std::string target,
            const WsEndpoint* endpoint, std::shared_ptr<ConnectionAccount> account)
      : st_(std::move(st)),
        account_(std::move(account)),
        ws_(std::move(stream)),
        ex_(ws_.get_executor()),
        id_(id),
        target_(std::move(target)),
        endpoint_(endpoint),
        counted_(endpoint == nullptr),
        wake_(ex_),
        close_timer_(ex_),
        write_timer_(ex_) {}

  using WsConnection::send;
  bool send(std::shared_ptr<const std::string> text) override {
    const auto& cfg = st_->config;
    bool full = false, start = false;
    size_t queued = 0, queued_bytes = 0;
    {
      std::lock_guard lock(mu_);
      if (closing_) return false;
      full = queue_.size() >= cfg.ws_queue_limit || (!queue_.empty() && queued_bytes_ + text->size() > cfg.ws_queue_bytes);
      if (full) {
        queued = queue_.size();
        queued_bytes = queued_bytes_;
        // What the peer has not read is dropped: the close frame goes out next.
        drop_queue_locked();
        start = close_locked(ws_close::POLICY, "send queue full");
      } else {
        queued_bytes_ += text->size();
        account_->add(text->size(), false);
        st_->hold_text(*text);
        queue_.push_back({std::move(text), true});
        start = !writing_;
        writing_ = true;
      }
    }
    if (full) {
      warn_for(account_->address_text, "WebSocket connection {} ({}): send queue full at {} messages, {} bytes; closing the connection",
                   id_, util::log_text(target_), queued, queued_bytes);
      closing_started(start);
      return false;
    }
    if (start) start_writer();
    return true;
  }

  void close(uint16_t code, std::string reason) override {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      if (closing_) return;
      start = close_locked(code, std::move(reason));
    }
    closing_started(start);
  }

  bool is_open() const override {
    std::lock_guard lock(mu_);
    return !closing_;
  }
  size_t queued() const override {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  uint64_t id() const override { return id_; }
  // `cut` from any thread.
  void cut_soon() {
    asio::post(ex_, [self = shared_from_this()] { self->cut(); });
  }
  const std::string& target() const override { return target_; }

  // `parsed`: the request's charge, handed back once the session is open and the request gone.
  asio::awaitable<void> run(HttpRequest req, Charge& parsed) {
    auto self = shared_from_this();
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = st_->config.ws_idle_timeout;
    ws_.set_option(timeouts);
    ws_.read_message_max(st_->config.ws_message_limit);
    ws_.auto_fragment(false);
    auto accepted = co_await ws_.async_accept(req, asio::as_tuple(asio::use_awaitable));
    // The upgrade's header is no part of the session: a thousand sessions each kept one.
    req = HttpRequest{};
    parsed.set(0);
    if (std::get<0>(accepted)) {
      cut();
      co_return;
    }
    if (endpoint_ && endpoint_->on_open) endpoint_->on_open(self);
    try {
      co_await read_loop();
    } catch (const std::exception& e) {
      spdlog::error("WebSocket connection {} ({}) failed: {}", id_, util::log_text(target_), e.what());
      close(ws_close::INTERNAL, "internal error");
    }
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    // Requests in flight answer into a closed connection; they keep the session alive.
    if (endpoint_ && endpoint_->on_close) endpoint_->on_close(self);
    // A peer that does not answer the close frame is cut off after the close time-out.
    while (writer_running()) {
      wake_.expires_after(std::chrono::milliseconds(50));
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    close_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    size_t freed = 0;
    {
      std::lock_guard lock(mu_);
      drop_queue_locked();
      freed += freed_bytes_;
    }
    release_after_session(freed);
  }

 private:
  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    for (;;) {
      // The message being assembled is charged frame by frame, as it arrives; a session
      // over its share is read no further until it falls.
      beast::flat_buffer buffer;
      Charge assembling(account_.get());
      // A session that ends mid-message frees what it assembled: the session's end trims for it.
      struct FreedOnExit {
        WsSession& s;
        const beast::flat_buffer& b;
        ~FreedOnExit() {
          if (b.capacity() == 0) return;
          std::lock_guard lock(s.mu_);
          s.freed_bytes_ += b.capacity();
        }
      } freed_on_exit{*this, buffer};
      beast::error_code ec;
      do {
        if (!co_await wait_for_share(*st_, *account_, std::chrono::steady_clock::time_point::max())) co_return;
        auto r = co_await ws_.async_read_some(buffer, 64 * 1024, asio::as_tuple(asio::use_awaitable));
        ec = std::get<0>(r);
        account_->last_arrival.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
        assembling.set(buffer.capacity());
        if (account_->reset.load(std::memory_order_relaxed)) co_return;
      } while (!ec && !ws_.is_message_done());
      if (ec) {
        if (ec == websocket::error::message_too_big)
          warn_for(account_->address_text, "WebSocket connection {} ({}): message over {} bytes, closing", id_, util::log_text(target_),
                       st_->config.ws_message_limit);
        co_return;
      }
      if (endpoint_) {
        if (!ws_.got_text()) {
          if (endpoint_->on_binary) endpoint_->on_binary(self);
          continue;
        }
        std::string message = beast::buffers_to_string(buffer.data());
        buffer = {};
        assembling.set(message.size());
        if (auto refused = admit(*st_, message, endpoint_->json_messages ? RouteBody::Json : RouteBody::Opaque).refused) {
          log_refusal(account_->address_text, fmt::format("WebSocket connection {} ({})", id_, target_), *refused);
          continue;
        }
        const size_t size = message.size();
        if (endpoint_->on_message) co_await endpoint_->on_message(self, std::move(message));
        release_freed_memory(size);
        continue;
      }
      std::string message = beast::buffers_to_string(buffer.data());
      buffer = {};
      assembling.set(message.size());
      const Admission admitted = admit(*st_, message, RouteBody::JsonRpc);
      if (admitted.refused) {
        log_refusal(account_->address_text, fmt::format("WebSocket connection {} ({})", id_, target_), *admitted.refused);
        queue_reply(make_error_reply(nullptr, ErrorObject::not_admitted(*admitted.refused)));
      } else {
        const auto& cfg = st_->config;
        const size_t body_bytes = message.size() + admitted.tree_bytes;
        const size_t reply_bytes = 2 * st_->rpc_limits.reply_limit;
        // The connection's own budgets: its requests wait for its earlier ones.
        while (in_flight_ > 0 &&
               (body_held_ + body_bytes > cfg.ws_body_bytes || reply_held_ + queued_bytes() + reply_bytes > cfg.ws_reply_bytes)) {
          if (!is_open()) co_return;
          wake_.expires_after(std::chrono::seconds(1));
          co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // The server's: past them the request is answered busy, and nothing runs. The replies
        // are weighed as they are, built or queued, not at their bound; a session holding less
        // than its share of them is answered whatever others hold (the ceiling bounds them all).
        auto body = Hold::take(st_->bodies_held, body_bytes, cfg.body_budget);
        const size_t weight = ws_call_weight(*st_, message);
        const bool reply =
            !body || take_ws_reply_room(*st_, weight,
                                        queued_bytes() + building_.load(std::memory_order_relaxed) + pending_.load(std::memory_order_relaxed) <
                                            cfg.ws_reply_budget / 8);
        if (!body) {
          queue_reply(make_error_reply(nullptr, busy_bodies(*st_)));
        } else if (!reply) {
          queue_reply(make_error_reply(
              nullptr, ErrorObject::busy(fmt::format("the WebSocket replies being made or sent hold {} bytes, at most {}",
                                                     weighed_replies(*st_), cfg.ws_reply_budget))));
        } else {
          ++in_flight_;
          body_held_ += body_bytes;
          reply_held_ += reply_bytes;
          pending_.fetch_add(weight, std::memory_order_relaxed);
          asio::co_spawn(ex_, answer(self, std::move(message), std::move(*body), reply_bytes, weight), asio::detached);
        }
      }
      // The next message waits for room: a client that does not read its replies is not read.
      while (in_flight_ >= st_->config.ws_rpc_in_flight || !reply_room()) {
        if (!is_open()) co_return;
        wake_.expires_after(std::chrono::seconds(1));
        co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      }
    }
  }

  // `reply_room`: what the request holds of its connection's own reply bytes until its reply is queued.
  // `weight`: what it was weighed at in the server's pending replies, given back as it builds.
  static asio::awaitable<void> answer(std::shared_ptr<WsSession> self, std::string message, Hold body, size_t reply_room,
                                      size_t weight) {
    std::optional<std::string> reply;
    // The message and its tree, and the reply as it is built (in the server's reply budget too).
    Charge held(self->account_.get()), building(self->account_.get());
    held.set(body.bytes());
    size_t built = 0;
    size_t pending = weight;
    const auto build_to = [&](size_t bytes) {
      building.set(bytes);
      const size_t left = bytes >= weight ? 0 : weight - bytes;
      if (left != pending) {
        if (left > pending) {
          self->st_->ws_replies_pending.fetch_add(left - pending, std::memory_order_relaxed);
          self->pending_.fetch_add(left - pending, std::memory_order_relaxed);
        } else {
          self->st_->ws_replies_pending.fetch_sub(pending - left, std::memory_order_relaxed);
          self->pending_.fetch_sub(pending - left, std::memory_order_relaxed);
        }
        pending = left;
      }
      if (bytes >= built) {
        self->building_.fetch_add(bytes - built, std::memory_order_relaxed);
        if (self->counted_) self->st_->ws_replies_held.fetch_add(bytes - built, std::memory_order_relaxed);
      } else {
        self->building_.fetch_sub(built - bytes, std::memory_order_relaxed);
        if (self->counted_) self->st_->ws_replies_held.fetch_sub(built - bytes, std::memory_order_relaxed);
      }
      built = bytes;
    };
    const detail::ReplyMeter meter = [&](size_t bytes) {
      build_to(bytes);
      return !self->account_->reset.load(std::memory_order_relaxed);
    };
    try {
      reply = co_await detail::dispatch_admitted(self->st_->table, message, self->st_->rpc_limits, &meter);
    } catch (const std::exception&) {
      reply = make_error_reply(nullptr, ErrorObject::internal());
    }
    const size_t message_bytes = message.size();
    message = {};
    self->body_held_ -= body.bytes();
    self->reply_held_ -= reply_room;
    // The tree and what made the reply are gone; the reply, queued, holds its own bytes
    // from here.
    const size_t tree = body.bytes() - message_bytes;
    body.release();
    build_to(0);
    self->st_->ws_replies_pending.fetch_sub(pending, std::memory_order_relaxed);
    self->pending_.fetch_sub(pending, std::memory_order_relaxed);
    release_freed_memory(message_bytes + (reply ? reply->size() : 0), tree);
    if (reply) self->queue_reply(std::move(*reply));
    --self->in_flight_;
    self->wake_.cancel();
  }

  size_t queued_bytes() const {
    std::lock_guard lock(mu_);
    return queued_bytes_;
  }

  // Under `mu_`: the queue emptied, its bytes handed back to the server's budget.
  void drop_queue_locked() {
    if (counted_) st_->ws_replies_held.fetch_sub(queued_bytes_, std::memory_order_relaxed);
    for (const Outgoing& o : queue_) {
      account_->sub(o.text->size(), !o.shared);
      if (o.shared) st_->release_text(*o.text);
      // A text other sessions still hold is not freed with this queue.
      if (!o.shared || o.text.use_count() == 1) freed_bytes_ += o.text->size();
    }
    queue_.clear();
    queued_bytes_ = 0;
  }

  // Under the queue's bounds in messages and bytes.
  bool reply_room() const {
    std::lock_guard lock(mu_);
    return queue_.size() < st_->config.ws_queue_limit && queued_bytes_ < st_->config.ws_queue_bytes;
  }

  // A JSON-RPC reply is queued whatever the queue holds: the read loop keeps the queue
  // bounded by reading no more requests while it is full.
  void queue_reply(std::string text) {
    // A reply written piece by piece has room to grow that it holds until it is sent.
    if (text.size() >= RELEASE_AFTER_BYTES && text.capacity() > text.size() + text.size() / 8) text.shrink_to_fit();
    bool start = false;
    {
      std::lock_guard lock(mu_);
      if (closing_) return;
      if (counted_) st_->ws_replies_held.fetch_add(text.size(), std::memory_order_relaxed);
      queued_bytes_ += text.size();
      account_->add(text.size());
      queue_.push_back({std::make_shared<const std::string>(std::move(text)), false});
      start = !writing_;
      writing_ = true;
    }
    if (start) start_writer();
  }

  bool writer_running() const {
    std::lock_guard lock(mu_);
    return writing_;
  }

  void start_writer() { asio::co_spawn(ex_, write_loop(shared_from_this()), asio::detached); }

  // One writer at a time (`writing_`): the queued messages in order, then the close frame.
  static asio::awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
    for (;;) {
      Outgoing next;
      std::optional<websocket::close_reason> close;
      {
        std::lock_guard lock(self->mu_);
        if (self->queue_.empty()) {
          if (!self->close_reason_ || self->close_sent_) {
            self->writing_ = false;
            co_return;
          }
          close = self->close_reason_;
          self->close_sent_ = true;
        } else {
          next = std::move(self->queue_.front());
          self->queue_.pop_front();
          self->queued_bytes_ -= next.text->size();
        }
      }
      // Its bytes stay the server's until the write is done; a large text that no other
      // session holds is then handed back.
      struct Sent {
        WsSession& s;
        Outgoing o;
        ~Sent() {
          if (!o.text) return;
          const size_t n = o.text->size();
          if (s.counted_) s.st_->ws_replies_held.fetch_sub(n, std::memory_order_relaxed);
          s.account_->sub(n, !o.shared);
          if (o.shared) s.st_->release_text(*o.text);
          const bool last = o.text.use_count() == 1;
          o.text.reset();
          if (last) release_freed_memory(n);
        }
      } sent{*self, std::move(next)};
      // A JSON-RPC read loop waiting for room in the queue may go on.
      if (!self->endpoint_) self->wake_.cancel();
      if (close) {
        auto r = co_await self->ws_.async_close(*close, asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(r)) self->cut();
        continue;
      }
      self->ws_.text(true);
      // A peer that takes a message slower than the least rate is cut off: what it is sent
      // is held for it meanwhile.
      ++self->write_seq_;
      self->in_write_ = true;
      self->watch_write(self->write_seq_, self->ws_.next_layer().written());
      auto r = co_await self->ws_.async_write(asio::buffer(*sent.o.text), asio::as_tuple(asio::use_awaitable));
      self->in_write_ = false;
      self->write_timer_.cancel();
      if (std::get<0>(r)) {
        {
          std::lock_guard lock(self->mu_);
          self->closing_ = true;
          self->drop_queue_locked();
          self->writing_ = false;
        }
        self->cut();
        co_return;
      }
    }
  }

  // On the strand: each `rate_window` of a message's write must hand the socket
  // `min_reply_rate` of it, as a POST reply must.
  void watch_write(uint64_t seq, size_t mark) {
    write_timer_.expires_after(st_->config.rate_window);
    write_timer_.async_wait([weak = weak_from_this(), seq, mark](beast::error_code ec) {
      auto s = weak.lock();
      if (!s || ec || !s->in_write_ || s->write_seq_ != seq) return;
      const size_t now = s->ws_.next_layer().written();
      // A window that moved nothing ends it even without a least rate, as a POST reply's.
      if (now - mark < std::max<size_t>(1, least_per_window(s->st_->config, s->st_->config.min_reply_rate))) {
        warn_for(s->account_->address_text, "WebSocket connection {} ({}): reply read slower than {} bytes/s, closed", s->id_,
                     util::log_text(s->target_), s->st_->config.min_reply_rate);
        s->cut();
        return;
      }
      s->watch_write(seq, now);
    });
  }

  // Under `mu_`: the close frame follows what is queued; true when the writer must start.
  bool close_locked(uint16_t code, std::string reason) {
    closing_ = true;
    close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    const bool start = !writing_;
    writing_ = true;
    return start;
  }

  // A peer that does not take the close frame is cut off after the close time-out.
  void closing_started(bool start_writer_now) {
    asio::post(ex_, [self = shared_from_this()] {
      self->close_timer_.expires_after(self->st_->config.ws_close_timeout);
      self->close_timer_.async_wait([self](beast::error_code ec) {
        if (!ec) self->cut();
      });
    });
    if (start_writer_now) start_writer();
  }

  // Ends the connection at once; the read and the write in progress fail.
  void cut() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<Server::State> st_;
  std::shared_ptr<ConnectionAccount> account_;
  websocket::stream<WsTcpStream> ws_;
  asio::any_io_executor ex_;
  const uint64_t id_;
  const std::string target_;
  const WsEndpoint* endpoint_;  // none: JSON-RPC
  const bool counted_;  // JSON-RPC: its replies count against the server's budget
  asio::steady_timer wake_;
  asio::steady_timer close_timer_;
  asio::steady_timer write_timer_;
  // On the strand: the requests being answered and what they hold of the connection's budgets.
  size_t in_flight_ = 0;
  size_t body_held_ = 0;
  size_t reply_held_ = 0;
  // The replies of its requests in flight as far as they are built.
  std::atomic<size_t> building_{0};
  // What its batches in flight are weighed at beyond that (`ws_call_weight`).
  std::atomic<size_t> pending_{0};
  // The message being written, for its rate's watch.
  uint64_t write_seq_ = 0;
  bool in_write_ = false;

  mutable std::mutex mu_;
  // A queued message: its own text (a reply), or one that other sessions may hold too.
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    bool shared = false;
  };
  std::deque<Outgoing> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  size_t freed_bytes_ = 0;  // dropped queues and a message cut short, for the trim at its end
  std::optional<websocket::close_reason> close_reason_;
};

const Routes::WsRoute* find_ws_route(const Server::State& st, std::string_view path) {
  for (const auto& r : st.routes.ws_routes())
    if (path_matches(r.pattern, path)) return &r;
  return nullptr;
}

std::shared_ptr<ConnectionAccount> slot_to_take(Server::State& st, const std::string& address, bool ws);

// Hands the connection over to a WebSocket session; true when it did.
asio::awaitable<bool> upgrade(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> stream, uint64_t id,
                              HttpRequest& req, std::shared_ptr<ConnectionAccount> account, Charge& parsed) {
  const Routes::WsRoute* route = find_ws_route(*st, request_path(req));
  if (!route) co_return false;
  bool full = false;
  size_t bound = 0;
  {
    std::lock_guard lock(st->mu);
    if (account->address->ws_sessions >= st->config.ws_max_sessions_per_address) {
      full = true;
      bound = st->config.ws_max_sessions_per_address;
    } else if (st->config.ws_max_sessions && st->ws_sessions >= *st->config.ws_max_sessions) {
      // A slow or idle session of another address gives its place.
      if (auto taken = slot_to_take(*st, account->address_text, true)) {
        taken->reset.store(true, std::memory_order_relaxed);
        taken->cut();
      } else {
        full = true;
        bound = *st->config.ws_max_sessions;
      }
    }
    if (!full) {
      ++st->ws_sessions;
      ++account->address->ws_sessions;
      account->ws.store(true, std::memory_order_relaxed);
      account->last_arrival.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
    }
  }
  if (full) {
    warn_for(account->address_text, "WebSocket upgrade to {} refused: {} connections open, the most allowed",
                 util::log_text(request_path(req)), bound);
    Response res = plain(503, req.version(), "too many WebSocket connections");
    add_cors(st->config, res);
    res.keep_alive(false);
    res.prepare_payload();
    co_await write_message(*stream, res);
    co_return true;
  }
  struct Leave {
    Server::State& st;
    AddressShare& share;
    ~Leave() {
      std::lock_guard lock(st.mu);
      --st.ws_sessions;
      --share.ws_sessions;
    }
  } leave{*st, *account->address};
  auto session = std::make_shared<WsSession>(st, std::move(*stream), id, std::string(req.target()),
                                             route->endpoint ? &*route->endpoint : nullptr, account);
  bool stopped;
  {
    std::lock_guard lock(st->mu);
    stopped = st->stopped;
    std::weak_ptr<WsSession> weak = session;
    st->connections[id].stop = [weak] {
      if (auto s = weak.lock()) s->close(ws_close::GOING_AWAY, "server shutting down");
    };
  }
  {
    std::weak_ptr<WsSession> weak = session;
    account->set_cut([weak] {
      if (auto s = weak.lock()) s->cut_soon();
    });
  }
  if (stopped) session->close(ws_close::GOING_AWAY, "server shutting down");
  co_await session->run(std::move(req), parsed);
  co_return true;
}

// 400 for a chunk-size line or trailer section past the header limit; a JSON-RPC server
// says why in a -32600 error.
asio::awaitable<void> refuse_long_line(Server::State& st, beast::tcp_stream& stream, unsigned version,
                                       std::string_view address) {
  const std::string why = fmt::format("a chunk-size line or trailer section exceeds {} bytes", st.config.header_limit);
  warn_for(address, "HTTP request from {} refused: {}", address, why);
  Response res = st.table.empty()
                     ? plain(400, version, "bad request")
                     : plain(400, version,
                             make_error_reply(nullptr, ErrorObject{error_code::INVALID_REQUEST, why, std::nullopt}),
                             "application/json");
  add_cors(st.config, res);
  co_await answer_and_close(stream, res, 1 << 20, std::chrono::seconds(1));
}

// What a parsed header holds: each field an allocation of its own beside its text.
constexpr size_t PARSED_FIELD_BYTES = 96;
size_t header_fields(const HttpRequest& req) { return static_cast<size_t>(std::distance(req.begin(), req.end())); }
size_t parsed_header_bytes(const HttpRequest& req) {
  size_t bytes = PARSED_FIELD_BYTES + req.target().size();
  for (const auto& f : req) bytes += PARSED_FIELD_BYTES + f.name_string().size() + f.value().size();
  return bytes;
}

// Writes a reply at the least rate: a client that takes less than its share of a window
// (`min_reply_rate` over `rate_window`) is given up on. False when it was not written.
asio::awaitable<bool> write_reply(const Server::State& st, beast::tcp_stream& stream, Response& res) {
  http::response_serializer<http::string_body> sr{res};
  const size_t least = least_per_window(st.config, st.config.min_reply_rate);
  auto window_start = std::chrono::steady_clock::now();
  size_t in_window = 0;
  while (!sr.is_done()) {
    stream.expires_after(st.config.rate_window);
    auto [ec, n] = co_await http::async_write_some(stream, sr, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    in_window += n;
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start >= st.config.rate_window) {
      if (in_window < least && !sr.is_done()) co_return false;
      window_start = now;
      in_window = 0;
    }
  }
  co_return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> stream,
                                       std::shared_ptr<bool> busy, uint64_t id,
                                       std::shared_ptr<ConnectionAccount> account) {
  const ServerConfig& cfg = st->config;
  // The reads take what the buffer can hold beside its data, and never less than 512
  // bytes: from an empty buffer a proof's body came in 512-byte reads, each its own
  // completion (about 30 ms for a 2^13-row proof). Its maximum bounds what a line or a
  // section that never ends can make it hold.
  const size_t buffer_max = std::max(cfg.read_buffer_limit, cfg.header_limit + 4096);
  beast::flat_buffer buffer(buffer_max);
  buffer.reserve(std::min<size_t>(64 * 1024, buffer_max));
  // The read buffer's bytes and the body received so far.
  Charge received(account.get());
  bool first = true;
  for (;;) {
    {
      std::lock_guard lock(st->mu);
      if (st->stopped) break;
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(cfg.body_limit);
    parser.header_limit(static_cast<uint32_t>(std::min<size_t>(cfg.header_limit, UINT32_MAX)));
    beast::error_code ec;
    // A keep-alive connection waits for its next request's first byte; from there (from
    // its opening, for the first) its header section has `header_timeout`.
    if (buffer.size() == 0) {
      stream->expires_after(first ? cfg.header_timeout : cfg.idle_timeout);
      auto [rec, n] = co_await stream->async_read_some(
          buffer.prepare(std::max<size_t>(512, std::min(buffer.capacity(), buffer_max))), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      buffer.commit(n);
    }
    if (!first) stream->expires_after(cfg.header_timeout);
    first = false;
    account->arrived.store(0, std::memory_order_relaxed);
    account->arriving_since.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
    const auto request_deadline = std::chrono::steady_clock::now() + cfg.read_timeout;
    received.set(buffer.size());
    // A header that came whole is parsed here, with no further read operation.
    while (!parser.is_header_done() && buffer.size() > 0) {
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    if (!ec && !parser.is_header_done()) {
      auto hr = co_await http::async_read_header(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      ec = std::get<0>(hr);
    }
    received.set(buffer.size());
    if (ec == http::error::body_limit) {
      co_await refuse_too_large(*st, *stream, 11);
      break;
    }
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        Response res = plain(ec == http::error::header_limit || ec == http::error::buffer_overflow ? 431 : 400, 11,
                             "bad request");
        res.keep_alive(false);
        res.prepare_payload();
        co_await write_message(*stream, res);
      }
      break;
    }
    // The parsed header is held until the request's answer is written (for an upgrade, until
    // the session is open): in the account, its fields bounded in number as its bytes are.
    // An empty field is 4 bytes sent and some 80 held.
    if (header_fields(parser.get()) > cfg.max_header_fields) {
      warn_for(account->address_text, "HTTP connection from {}: header of more than {} fields, refused", account->address_text,
                   cfg.max_header_fields);
      Response res = plain(431, parser.get().version(), "too many header fields");
      // The fields go before the answer's drain, not after it.
      (void)parser.release();
      co_await answer_and_close(*stream, res, 1 << 20, std::chrono::seconds(1));
      break;
    }
    Charge parsed(account.get());
    parsed.set(parsed_header_bytes(parser.get()));
    account->http11.store(parser.get().version() == 11, std::memory_order_relaxed);
    *busy = true;
    account->engaged.store(true, std::memory_order_relaxed);
    auto& header = parser.get();
    const auto length = parser.content_length();
    if (length && *length > cfg.body_limit) {
      co_await refuse_too_large(*st, *stream, header.version());
      break;
    }
    // The key is checked on the header alone: a request refused is neither waited for nor
    // read, so a stranger's declared or endless body costs nothing.
    if (st->config.authorize && !(header.method() == http::verb::options && st->config.cors)) {
      if (auto rej = st->config.authorize(header)) {
        Response res = rej->error
                           ? plain(rej->status, header.version(), make_error_reply(nullptr, *rej->error), "application/json")
                           : plain(rej->status, header.version(), "");
        add_cors(st->config, res);
        co_await answer_and_close(*stream, res, 1 << 20, std::chrono::seconds(2));
        break;
      }
    }
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, header.version()};
      const bool sent = co_await write_message(*stream, cont);
      if (!sent) break;
    }
    // A small request's body usually came with its header: parsed here, it needs no
    // read operation (whose immediate completion is a post, a thread hop per request).
    parser.eager(true);
    while (!parser.is_done() && buffer.size() > 0) {
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) ec = {};
      if (ec || used == 0) break;
    }
    // The body is charged as it arrives, at the least rate over each window; a connection
    // over its share is read no further until it falls.
    received.set(buffer.size() + parser.get().body().size());
    const size_t least = least_per_window(cfg, cfg.min_body_rate);
    auto window_start = std::chrono::steady_clock::now();
    size_t in_window = 0;
    bool slow = false;
    while (!ec && !parser.is_done()) {
      if (over_share(*st, *account)) {
        if (!co_await wait_for_share(*st, *account, request_deadline)) {
          ec = beast::error::timeout;
          break;
        }
        window_start = std::chrono::steady_clock::now();
        in_window = 0;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= request_deadline) {
        ec = beast::error::timeout;
        break;
      }
      stream->expires_after(std::min<std::chrono::steady_clock::duration>(cfg.rate_window, request_deadline - now));
      auto [rec, n] = co_await http::async_read_some(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      ec = rec;
      received.set(buffer.size() + parser.get().body().size());
      account->arrived.store(parser.get().body().size(), std::memory_order_relaxed);
      if (account->reset.load(std::memory_order_relaxed)) {
        ec = asio::error::connection_reset;
        break;
      }
      in_window += n;
      const auto after = std::chrono::steady_clock::now();
      if (!ec && after - window_start >= cfg.rate_window) {
        if (in_window < least && !parser.is_done()) {
          slow = true;
          break;
        }
        window_start = after;
        in_window = 0;
      }
    }
    if (slow) {
      warn_for(account->address_text, "HTTP connection from {}: body slower than {} bytes/s, closed", account->address_text,
                   cfg.min_body_rate);
      break;
    }
    if (ec == http::error::body_limit) {
      co_await refuse_too_large(*st, *stream, header.version());
      break;
    }
    if (ec == http::error::buffer_overflow || ec == http::error::header_limit) {
      co_await refuse_long_line(*st, *stream, header.version(), account->address_text);
      break;
    }
    if (ec) break;
    account->arriving_since.store(0, std::memory_order_relaxed);
    HttpRequest req = parser.release();
    stream->expires_never();
    if (websocket::is_upgrade(req) && !st->routes.ws_routes().empty()) {
      // What the upgrade carried is no part of the session.
      std::string().swap(req.body());
      received.set(buffer.size());
      const bool upgraded = co_await upgrade(st, stream, id, req, account, parsed);
      if (upgraded) co_return;
    }
    const bool head = req.method() == http::verb::head;
    size_t tree_bytes = 0;
    Response res = co_await handle(*st, req, req.body().size(), tree_bytes, account.get());
    bool keep = req.keep_alive();
    {
      std::lock_guard lock(st->mu);
      if (st->stopped) keep = false;
    }
    res.keep_alive(keep);
    if (head) {
      // The headers of the answer, its body left out.
      if (!res.has_content_length()) res.content_length(res.body().size());
      res.body().clear();
    } else {
      res.prepare_payload();
    }
    Charge reply(account.get());
    reply.set(res.body().size());
    const bool written = !account->reset.load(std::memory_order_relaxed) && co_await write_reply(*st, *stream, res);
    // What the request made is freed here and handed back, its reply's bytes included.
    const size_t made = req.body().size() + res.body().size();
    req = HttpRequest{};
    res = Response{};
    reply.set(0);
    parsed.set(0);
    received.set(buffer.size());
    release_freed_memory(made, tree_bytes);
    if (!written || !keep) break;
    *busy = false;
    account->engaged.store(false, std::memory_order_relaxed);
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->close();
}

// Under `st.mu`, for a newcomer from `address` to a full server: a connection of another
// address that is slow or idle (`yields`), of the address holding the most such first;
// else the newest connection without a request under way of the address holding the most
// connections, when that is another address that holds more than the newcomer's. Its slot
// goes to the newcomer. `ws`: a WebSocket session's slot (only sessions are taken).
std::shared_ptr<ConnectionAccount> slot_to_take(Server::State& st, const std::string& address, bool ws) {
  const auto count = [&](const std::string& a) {
    const auto it = st.addresses.find(a);
    if (it == st.addresses.end()) return size_t(0);
    return ws ? it->second->ws_sessions : it->second->connections;
  };
  const int64_t now = ConnectionAccount::now_ticks();
  std::shared_ptr<ConnectionAccount> yielding;
  size_t yielding_count = 0;
  for (const auto& [id, c] : st.connections) {
    const auto& a = c.account;
    if (!a || a->address_text == address || a->reset.load(std::memory_order_relaxed)) continue;
    if (ws && !a->ws.load(std::memory_order_relaxed)) continue;
    if (!a->yields(now, st.config.slot_yield_after, st.config.min_body_rate)) continue;
    const size_t n = count(a->address_text);
    if (!yielding || n > yielding_count) {
      yielding = a;
      yielding_count = n;
    }
  }
  if (yielding || ws) return yielding;
  const size_t own = count(address);
  std::string most;
  size_t most_count = own;
  for (const auto& [a, share] : st.addresses)
    if (a != address && share->connections > most_count) {
      most = a;
      most_count = share->connections;
    }
  if (most.empty()) return nullptr;
  std::shared_ptr<ConnectionAccount> newest;
  uint64_t newest_id = 0;
  for (const auto& [id, c] : st.connections)
    if (c.account && c.account->address_text == most && !c.account->engaged.load(std::memory_order_relaxed) &&
        !c.account->reset.load(std::memory_order_relaxed) && (!newest || id > newest_id)) {
      newest = c.account;
      newest_id = id;
    }
  return newest;
}

// Whether the client has left: the socket failed, or it has closed its end and is not there
// to read an answer. The end of its stream alone may be a half-close (a client that sent its
// request and shut its sending side waits for the answer): an HTTP/1.1 client is then sent an
// interim 100 answer, which every such client reads past, once (`probed`), and has left only
// when that makes its socket reset. Bytes of a next request are a client still there.
bool peer_departed(tcp::socket& socket, bool& probed, bool http11) {
  const int fd = socket.native_handle();
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return false;
  if (n < 0) return true;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state != TCP_CLOSE_WAIT) return true;
  int error = 0;
  len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) return true;
  if (!http11) return true;
  if (!probed) {
    probed = true;
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(fd, CONTINUE.data(), CONTINUE.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return true;
  }
  return false;
}

asio::awaitable<void> run_connection(std::shared_ptr<Server::State> st, tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  auto busy = std::make_shared<bool>(false);
  beast::error_code aec;
  const auto remote = stream->socket().remote_endpoint(aec);
  auto account = std::make_shared<ConnectionAccount>();
  account->st = st.get();
  account->address_text = aec ? std::string("unknown") : remote.address().to_string();
  {
    std::weak_ptr<beast::tcp_stream> weak = stream;
    auto ex = stream->get_executor();
    account->departed = [weak, probed = false, account = account.get()]() mutable {
      auto s = weak.lock();
      return s && s->socket().is_open() &&
             peer_departed(s->socket(), probed, account->http11.load(std::memory_order_relaxed));
    };
    account->set_cut([weak, ex] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) {
          beast::error_code ignored;
          s->socket().close(ignored);
        }
      });
    });
  }
  uint64_t id = 0;
  bool over_limit = false;
  const char* why = "";
  {
    std::lock_guard lock(st->mu);
    if (st->stopped) {
      stream->close();
      co_return;
    }
    auto& share = st->addresses[account->address_text];
    if (!share) share = std::make_shared<AddressShare>();
    account->address = share;
    if (share->connections >= st->config.max_connections_per_address) {
      over_limit = true;
      why = "its address's connections";
    } else if (st->connections.size() >= st->config.max_connections) {
      if (auto taken = slot_to_take(*st, account->address_text, false)) {
        taken->reset.store(true, std::memory_order_relaxed);
        taken->cut();
      } else {
        over_limit = true;
        why = "the server's connections";
      }
    }
    if (!over_limit) {
      ++share->connections;
      id = st->next_id++;
      std::weak_ptr<beast::tcp_stream> weak = stream;
      // An idle connection is closed; a busy one, or one whose request has already
      // arrived unread, sends its reply and then closes itself.
      auto stop_one = [weak, busy] {
        auto s = weak.lock();
        if (!s) return;
        auto ex = s->get_executor();
        asio::post(ex, [weak, busy] {
          auto s = weak.lock();
          if (!s || *busy) return;
          beast::error_code ec;
          if (s->socket().available(ec) == 0 || ec) s->close();
        });
      };
      st->connections.emplace(id, Server::State::Open{std::move(stop_one), account});
    } else if (share->connections == 0) {
      st->addresses.erase(account->address_text);
    }
  }
  if (over_limit) {
    warn_for(account->address_text, "connection from {} refused: {} at their bound", account->address_text, why);
    if (!st->config.over_limit_status) {
      stream->close();
      co_return;
    }
    // Answered, so the client learns why; it holds no slot.
    Response res = plain(*st->config.over_limit_status, 11, "too many connections");
    add_cors(st->config, res);
    try {
      co_await answer_and_close(*stream, res, 1 << 20, std::chrono::seconds(1));
    } catch (const std::exception&) {
    }
    beast::error_code ignored;
    stream->socket().close(ignored);
    co_return;
  }
  try {
    co_await serve_connection(st, stream, busy, id, account);
  } catch (const std::exception&) {
    beast::error_code ignored;
    stream->socket().close(ignored);
  }
  std::lock_guard lock(st->mu);
  st->connections.erase(id);
  if (--account->address->connections == 0) st->addresses.erase(account->address_text);
}

void spawn_connection(const std::shared_ptr<Server::State>& st, tcp::socket sock) {
  beast::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  auto ex = sock.get_executor();
  asio::co_spawn(ex, run_connection(st, std::move(sock)), asio::detached);
}

// Connections taken at a turn of the accept loop beyond the first, below the mark.
constexpr size_t ACCEPTED_TOGETHER = 16;

asio::awaitable<void> accept_loop(std::shared_ptr<Server::State> st) {
  asio::steady_timer pause(st->acceptor.get_executor());
  for (;;) {
    // Near the ceiling nothing is taken for a moment; then the connections holding the
    // most make room, so that a newcomer holding little is served.
    bool pressed = false;
    if (st->load() >= st->accept_mark()) {
      pressed = true;
      auto [wec] = co_await st->acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
      if (wec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (st->load() >= st->accept_mark() && std::chrono::steady_clock::now() < until) {
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (st->load() >= st->accept_mark()) st->shed(st->config.memory_ceiling / 4 * 3);
    }
    auto r = co_await st->acceptor.async_accept(st->lane(), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(r);
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
    if (ec) continue;  // a connection reset before it was taken, or out of descriptors
    spawn_connection(st, std::move(std::get<1>(r)));
    // What else is queued is taken now, without a wait each: the kernel keeps the queue in
    // order, so a newcomer behind many attackers would wait for every one of their pauses,
    // or, while the server's threads are busy, for a turn of them each (a control request
    // behind a thousand connections waited 2.8 s so). Each is then served, refused or reset
    // by its own account. Unpressed, a few at a time, up to the mark: a thousand taken at
    // once, each reading its body, held their address past its share together.
    st->acceptor.non_blocking(true, ec);
    for (size_t n = 0; !ec && n < (pressed ? st->config.max_connections : ACCEPTED_TOGETHER); ++n) {
      if (!pressed && st->load() >= st->accept_mark()) break;
      tcp::socket more(st->lane());
      st->acceptor.accept(more, ec);
      if (ec) break;
      spawn_connection(st, std::move(more));
    }
    beast::error_code ignored;
    st->acceptor.non_blocking(false, ignored);
  }
}

}  // namespace

// The allocator raises its thresholds after each large free (up to 32 MiB for a chunk of
// its own mapping, 64 MiB for trimming) and then keeps what large buffers freed at the top of
// each thread's arena, where a trim does not reach: an edge kept over 100 MB after 64 sessions
// that each held most of a 10 MiB message had gone. Fixed thresholds: a buffer of 1 MiB or
// more is its own mapping, handed back when it is freed; an arena's top is trimmed past
// 32 MiB (at 1 MiB a proof's reply paid for a trim and its pages again, 16 % a request).
void hand_back_large_buffers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  });
}

namespace {
// The executor a strand runs on. A role runs on a strand of the program's pool and hands its
// executor to its server: strands made on that strand would all run one at a time, every
// connection on one core (a client waited seconds behind others' batches on an idle machine).
asio::any_io_executor beneath_strands(asio::any_io_executor ex) {
  for (;;) {
    if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>())
      ex = s->get_inner_executor();
    else if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
      ex = s->get_inner_executor();
    else
      return ex;
  }
}
}  // namespace

std::expected<std::shared_ptr<Server>, ServerError> Server::start(asio::any_io_executor ex, ServerConfig config,
                                                                  MethodTable table, Routes routes) {
  hand_back_large_buffers();
  // Each connection is a strand of its own on the pool: what they share is locked where it is.
  ex = beneath_strands(std::move(ex));
  auto st = std::make_shared<State>(ex, std::move(config), std::move(table), std::move(routes));
  beast::error_code ec;
  auto address = asio::ip::make_address(st->config.host, ec);
  if (ec) return std::unexpected(ServerError{fmt::format("invalid listen address {}: {}", st->config.host, ec.message())});
  tcp::endpoint ep(address, st->config.port);
  st->acceptor.open(ep.protocol(), ec);
  if (!ec) st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(ep, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ServerError{fmt::format("cannot listen on {}:{}: {}", st->config.host, st->config.port, ec.message())});
  st->endpoint = st->acceptor.local_endpoint();
  asio::co_spawn(st->acceptor.get_executor(), accept_loop(st), asio::detached);
  return std::shared_ptr<Server>(new Server(std::move(st)));
}

Server::~Server() { stop(); }

tcp::endpoint Server::local_endpoint() const { return state_->endpoint; }

size_t Server::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

size_t Server::held_bytes() const { return state_->held.load(std::memory_order_relaxed); }

void Server::stop() {
  std::vector<std::function<void()>> open;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    for (auto& [id, c] : state_->connections) open.push_back(c.stop);
  }
  asio::post(state_->acceptor.get_executor(), [st = state_] {
    beast::error_code ec;
    st->acceptor.close(ec);
  });
  for (auto& stop_one : open) stop_one();
}

std::expected<std::unique_ptr<BackgroundServer>, ServerError> BackgroundServer::start(ServerConfig config,
                                                                                    MethodTable table,
                                                                                    unsigned threads) {
  return start(std::move(config), std::move(table), Routes{}, threads);
}

std::expected<std::unique_ptr<BackgroundServer>, ServerError> BackgroundServer::start(ServerConfig config,
                                                                                    MethodTable table, Routes routes,
                                                                                    unsigned threads) {
  std::unique_ptr<BackgroundServer> bg(new BackgroundServer());
  auto server = Server::start(bg->ioc_.get_executor(), std::move(config), std::move(table), std::move(routes));
  if (!server) return std::unexpected(server.error());
  bg->server_ = std::move(*server);
  for (unsigned i = 0; i < std::max(1u, threads); ++i)
    bg->threads_.emplace_back([b = bg.get()] {
      b->ioc_.run();
      std::lock_guard lock(b->exit_mu_);
      ++b->exited_;
      b->exit_cv_.notify_all();
    });
  return bg;
}

std::string BackgroundServer::url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void BackgroundServer::stop() {
  if (!server_) return;
  server_->stop();
  // Without a work guard the threads return once the accept loop and every connection
  // have ended; requests in flight get a grace period, then whatever still waits is cut off.
  {
    std::unique_lock lock(exit_mu_);
    if (!exit_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return exited_ == threads_.size(); })) ioc_.stop();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The handlers go before the io_context whose I/O objects they may own.
  server_.reset();
}

BackgroundServer::~BackgroundServer() { stop(); }

}  // namespace vyn_rollup_utils::rpc
