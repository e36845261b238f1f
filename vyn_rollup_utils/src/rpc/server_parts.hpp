#pragma once
// What the server's pieces share: the account of what connections make the server hold and
// its cut (account.cpp), the HTTP connection (http_connection.cpp), the WebSocket session
// (ws_session.cpp); server.cpp accepts connections and runs the server. Connections and
// sessions charge and credit what they hold only through their `ConnectionAccount`, directly
// or through a `Charge`, and take and give back their slots through the account's functions.

#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <array>
#include <condition_variable>
#include <deque>
#include <thread>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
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

namespace vyn_rollup_utils::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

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
  // A request or a WebSocket session is under way.
  std::atomic<bool> engaged{false};
  // Since when (steady ticks) the current request (WebSocket message) has been arriving, 0
  // once it is read; the bytes of its body (the message) so far; whether it is a WebSocket session, when its last complete
  // message arrived (its opening, before one), and whether frames of one not yet complete
  // have come since.
  std::atomic<int64_t> arriving_since{0};
  std::atomic<size_t> arrived{0};
  std::atomic<bool> ws{false};
  std::atomic<int64_t> last_arrival{0};
  std::atomic<bool> assembling{false};
  // The request under way is HTTP/1.1 (its client reads past an interim answer).
  std::atomic<bool> http11{false};
  // What the slot has served: since when it is held, and its requests answered (its
  // messages taken, a WebSocket session's).
  std::atomic<int64_t> held_since{now_ticks()};
  std::atomic<uint64_t> served{0};
  // The messages a WebSocket session was sent (replies and a feed's events alike).
  std::atomic<uint64_t> sent{0};
  // A session opened from an address whose session was just given up for a newcomer.
  std::atomic<bool> returned{false};
  // A caller the server knows (a credential it accepted on this connection), set under the
  // server's `mu` while the slot is held (`in_slot`, under `mu`): within the server's
  // reserved share, its slot is not taken for a stranger. Read anywhere: a method may ask.
  std::atomic<bool> known{false};
  bool in_slot = false;
  static int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  static int64_t ticks(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
  }
  // Whether it gives its slot to a newcomer whatever it is doing: its request arrives
  // slower than `min_rate` for longer than `after`, or, a WebSocket session, the frames of
  // a message arrive so and no complete one has for `after` (a quiet session, which a
  // feed's subscriber is, does not yield: it is what the feed serves).
  bool yields(int64_t now, std::chrono::milliseconds after, size_t min_rate) const {
    const int64_t span = ticks(after);
    if (ws.load(std::memory_order_relaxed) &&
        (!assembling.load(std::memory_order_relaxed) || now - last_arrival.load(std::memory_order_relaxed) < span))
      return false;
    const int64_t since = arriving_since.load(std::memory_order_relaxed);
    if (since == 0 || now - since < span) return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::duration(now - since)).count();
    return static_cast<double>(arrived.load(std::memory_order_relaxed)) < seconds * static_cast<double>(min_rate);
  }
  // A WebSocket session that only listens: it has been sent something or has sent its one
  // subscription, and no message of its own is arriving or has come for `after`. A feed's
  // subscriber is one; a session whose use is calls, even small complete ones, is not.
  bool listening(int64_t now, std::chrono::milliseconds after) const {
    return ws.load(std::memory_order_relaxed) && !assembling.load(std::memory_order_relaxed) &&
           (sent.load(std::memory_order_relaxed) > 0 || served.load(std::memory_order_relaxed) > 0) &&
           now - last_arrival.load(std::memory_order_relaxed) >= ticks(after);
  }
  // What a WebSocket session has cost for its slot: its messages a second of holding it,
  // over the yield time at least (a newcomer's first message a moment after its opening is
  // one message, not a thousand a second), and nothing while they are as few as a listening
  // subscriber's (its subscription, or a client's first calls), so that a newcomer that
  // speaks at once stands as one that waits until it has cost more.
  static constexpr uint64_t NEWCOMER_MESSAGES = 4;
  double cost(int64_t now, std::chrono::milliseconds after) const {
    const uint64_t messages = served.load(std::memory_order_relaxed);
    if (messages <= NEWCOMER_MESSAGES) return 0;
    const int64_t held = std::max(now - held_since.load(std::memory_order_relaxed), ticks(after));
    return static_cast<double>(messages) /
           std::max(std::chrono::duration<double>(std::chrono::steady_clock::duration(held)).count(), 1e-3);
  }
  // What its slot has brought: requests (messages) a second of holding it.
  double use(int64_t now) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::duration(
                                          std::max<int64_t>(1, now - held_since.load(std::memory_order_relaxed))))
            .count();
    return static_cast<double>(served.load(std::memory_order_relaxed)) / std::max(seconds, 1e-3);
  }
  // Ends the connection at once: posts to its lane the close of its socket (the HTTP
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
  // Set on the connection's lane before its first request; called there only.
  std::function<bool()> departed;
  void set_cut(std::function<void()> f) {
    std::lock_guard lock(cut_mu);
    cut_fn = std::move(f);
  }

  // The batch replies its requests are building (`CallContext::building`), on the
  // connection's executor only: dropped there once the connection is reset, while their
  // calls may still wait. What dropped them then stops at its next call.
  std::vector<std::string*> building;
  void drop_building() {
    if (!reset.load(std::memory_order_relaxed)) return;
    for (std::string* reply : building) std::string().swap(*reply);
  }

  // `server` false: the bytes are the connection's and its address's, but the server's
  // account holds them once for every connection (a text that many are sent).
  void add(size_t n, bool server = true);
  void sub(size_t n, bool server = true);

 private:
  std::mutex cut_mu;
  std::function<void()> cut_fn;
};

// The threads connections are served on, each running an io_context of its own: a
// connection lives on one of them, its handlers one at a time on that thread, and no thread
// wakes another to run them (one io_context shared by a pool signalled a sleeping thread for
// nearly every handler, and strands on it added a hop each). At most as many handlers as
// lanes run at once, so that what a call builds between two waits before it is charged is
// held by at most that many calls.
class ServingLanes {
 public:
  explicit ServingLanes(size_t count);
  ~ServingLanes();
  ServingLanes(const ServingLanes&) = delete;
  ServingLanes& operator=(const ServingLanes&) = delete;

  // The lane the next connection goes to; `taken` moves the turn on once one has. An accept
  // that finds nothing takes no turn: with one taken per attempt, lone connections went to
  // every other lane only.
  asio::any_io_executor upcoming() const {
    return lanes_[next_.load(std::memory_order_relaxed) % lanes_.size()]->ctx.get_executor();
  }
  void taken() { next_.fetch_add(1, std::memory_order_relaxed); }
  // Lets each thread return once its connections have ended; true when all did by `until`.
  bool finish(std::chrono::steady_clock::time_point until);
  // Stops the threads whatever they still run and joins them; what was left on a lane (a
  // connection's coroutine) is destroyed, and anything posted to one later is dropped.
  void halt();
  bool on_lane_thread() const;

 private:
  // Its shutdown is reachable, so a lane's leftovers go at `halt` rather than with the
  // server's state they keep alive.
  struct Context : asio::io_context {
    Context() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };
  struct Lane {
    Context ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable exited_cv_;
  size_t running_ = 0;
  bool halted_ = false;
};

// One descriptor kept open for a moment without any: let go, it lets the accept loop take a
// waiting newcomer to answer and close, and is taken back at once. On the accept loop only.
class ReserveDescriptor {
 public:
  ReserveDescriptor() { take(); }
  ~ReserveDescriptor() { let_go(); }
  ReserveDescriptor(const ReserveDescriptor&) = delete;
  ReserveDescriptor& operator=(const ReserveDescriptor&) = delete;
  // False when it could not be had (another open took its place meanwhile).
  bool take();
  // False when it was not held.
  bool let_go();

 private:
  int fd_ = -1;
};

struct Server::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor e, ServerConfig c, MethodTable t, Routes r)
      : ex(std::move(e)),
        config(std::move(c)),
        rpc_limits(config.rpc_limits),
        table(std::move(t)),
        routes(std::move(r)),
        lanes(std::max<size_t>(1, config.lanes)),
        acceptor(asio::make_strand(ex)) {
    rpc_limits.admission = config.admission;
  }

  asio::any_io_executor ex;
  ServerConfig config;
  DispatchLimits rpc_limits;  // the configured ones with the server's admission bounds
  MethodTable table;
  Routes routes;
  // Connections are served on the lanes, in turn by connection; the accept loop runs on `ex`.
  ServingLanes lanes;
  tcp::acceptor acceptor;
  tcp::endpoint endpoint;

  std::mutex mu;
  // Set under `mu`; read without it where a request only asks whether to go on (every
  // request took the server's lock twice for it).
  std::atomic<bool> stopped{false};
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
  // Addresses whose session was given up for a newcomer, and when (under `mu`): one that
  // comes straight back costs the server a session's opening each round, and gives way first.
  std::unordered_map<std::string, int64_t> taken_from;
  // Connections of callers the server knows; up to `known_reserve()` of them keep their slots.
  size_t known = 0;
  size_t known_reserve() const { return config.max_connections / 4; }

  // Connections being drained after their last answer, against `config.max_draining`.
  std::atomic<size_t> draining{0};
  // For the accept loop once the process is out of descriptors: the spare one, and the
  // refusal it sends through it (none: the newcomer is closed unanswered).
  ReserveDescriptor reserve;
  std::string out_of_descriptors_answer;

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
  void shed(size_t target);
};

namespace serving {

using Response = http::response<http::string_body>;
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);

// spdlog's warning, held to the gate for the client at `address`.
template <class... Args>
void warn_for(std::string_view address, fmt::format_string<Args...> format, Args&&... args) {
  log_gated(spdlog::level::warn, address, format, std::forward<Args>(args)...);
}

void add_cors(const ServerConfig& config, Response& res);
Response plain(unsigned status, unsigned version, std::string body, std::string_view type = "text/plain");
std::string json_error_body(std::string_view what);

// Admits a body (or a WebSocket message) of the given kind; the fault when it is refused.
// A plain route's text that is not JSON goes on: the route answers it.
// What admission found in a body: a refusal, or the bytes a value tree of it takes (for
// a JSON body that is not JSON, what its parser builds before it stops).
struct Admission {
  std::optional<AdmissionError> refused;
  size_t tree_bytes = 0;
};
Admission admit(const Server::State& st, std::string_view body, RouteBody kind);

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

ErrorObject busy_bodies(const Server::State& st);
size_t ws_call_weight(const Server::State& st, std::string_view message);
size_t weighed_replies(const Server::State& st);
bool take_ws_reply_room(Server::State& st, size_t weight, bool small_holder);

inline constexpr size_t RELEASE_AFTER_BYTES = size_t(1) << 20;
inline constexpr size_t RELEASE_AFTER_TREE_BYTES = size_t(8) << 20;
void release_freed_memory(size_t text_bytes, size_t tree_bytes = 0);
void release_after_building(std::string_view body, const Charge& built);
void release_after_session(size_t freed);

void log_refusal(std::string_view address, std::string_view where, const AdmissionError& e);

template <class Msg>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, Msg& msg) {
  stream.expires_after(WRITE_TIMEOUT);
  auto r = co_await http::async_write(stream, msg, asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(r);
}

// What refused connections and closing WebSocket sessions drain into.
extern std::array<char, 16 * 1024> drain_sink;
asio::awaitable<void> answer_and_close(Server::State& st, beast::tcp_stream& stream, Response& res, size_t drain_bytes,
                                       std::chrono::seconds drain_time);

bool over_share(const Server::State& st, const ConnectionAccount& a);
asio::awaitable<bool> wait_for_share(const Server::State& st, const ConnectionAccount& a,
                                     std::chrono::steady_clock::time_point deadline);
size_t least_per_window(const ServerConfig& cfg, size_t rate);

std::shared_ptr<ConnectionAccount> slot_to_take(Server::State& st, const std::string& address, bool ws);

// A newly accepted connection's slot: within its address's share and the server's bound, or
// given up by a slow or idle connection of another address. `stop` is how the server's stop
// ends it. Not taken when the server has stopped or a bound refuses it (`refused` names it).
struct ConnectionSlot {
  uint64_t id = 0;
  bool stopped = false;
  const char* refused = nullptr;
};
ConnectionSlot take_connection_slot(Server::State& st, const std::shared_ptr<ConnectionAccount>& account,
                                    std::function<void()> stop);
void give_back_connection_slot(Server::State& st, uint64_t id, ConnectionAccount& account);
// A WebSocket session's slot for a connection being upgraded (a slow or idle session of
// another address gives its place when the server's are taken); the bound that refused it,
// if one did.
std::optional<size_t> take_ws_slot(Server::State& st, ConnectionAccount& account);
void give_back_ws_slot(Server::State& st, AddressShare& share);
// Marks the connection's caller known (once, while it holds its slot).
void vouch_for(Server::State& st, ConnectionAccount& account);

// What a method's call may ask of its connection: the connection's caller known, or made so.
class ConnectionCall final : public CallContext {
 public:
  ConnectionCall(const std::shared_ptr<Server::State>& st, const std::shared_ptr<ConnectionAccount>& account)
      : st_(st), account_(account) {}
  bool known() const override {
    const auto a = account_.lock();
    return a && a->known.load(std::memory_order_relaxed);
  }
  void vouch() override {
    const auto st = st_.lock();
    const auto a = account_.lock();
    if (st && a) vouch_for(*st, *a);
  }
  void building(std::string* reply) override {
    if (const auto a = account_.lock()) a->building.push_back(reply);
  }
  void stop_building(std::string* reply) override {
    if (const auto a = account_.lock()) std::erase(a->building, reply);
  }

 private:
  std::weak_ptr<Server::State> st_;
  std::weak_ptr<ConnectionAccount> account_;
};

// What a connection freed as it ended or went idle: handed back to the system once such
// frees add up to `RELEASE_AFTER_TREE_BYTES`, one trim for many of them.
void release_after_connection(size_t freed);

// Hands the connection over to a WebSocket session; true when it did.
asio::awaitable<bool> upgrade(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> stream, uint64_t id,
                              HttpRequest& req, std::shared_ptr<ConnectionAccount> account, Charge& parsed);

// Serves an accepted connection on the lane its socket was made on.
void spawn_connection(const std::shared_ptr<Server::State>& st, tcp::socket sock);

}  // namespace serving

}  // namespace vyn_rollup_utils::rpc
