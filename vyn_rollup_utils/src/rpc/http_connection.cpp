// An HTTP connection: its requests read within the account and the slow-client bounds,
// answered (JSON-RPC over POST and the plain routes), or handed to a WebSocket session.

#include "server_parts.hpp"

namespace vyn_rollup_utils::rpc {

namespace {
// The meters and connections' contexts of the JSON-RPC route requests being answered, by request.
struct RouteCall {
  const detail::ReplyMeter* meter;
  std::shared_ptr<CallContext> context;
};
std::mutex route_meters_mu;
std::unordered_map<const HttpRequest*, RouteCall> route_meters;
}  // namespace

const detail::ReplyMeter* route_meter(const HttpRequest& req) {
  std::lock_guard lock(route_meters_mu);
  auto it = route_meters.find(&req);
  return it == route_meters.end() ? nullptr : it->second.meter;
}

std::shared_ptr<CallContext> route_call_context(const HttpRequest& req) {
  std::lock_guard lock(route_meters_mu);
  auto it = route_meters.find(&req);
  return it == route_meters.end() ? nullptr : it->second.context;
}

namespace serving {

void add_cors(const ServerConfig& config, Response& res) {
  if (config.cors) res.set(http::field::access_control_allow_origin, config.cors->allow_origin);
}

Response plain(unsigned status, unsigned version, std::string body, std::string_view type) {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

std::string json_error_body(std::string_view what) { return Json{{"error", what}}.dump(); }

Admission admit(const Server::State& st, std::string_view body, RouteBody kind) {
  if (kind == RouteBody::Opaque) return {};
  const auto top = kind == RouteBody::JsonRpc ? std::optional<size_t>(st.rpc_limits.batch_limit) : std::nullopt;
  auto admitted = admit_json(body, st.config.admission, top);
  if (admitted) return {std::nullopt, admitted->tree_bytes};
  if (kind == RouteBody::Json && admitted.error().fault == AdmissionFault::NotJson)
    return {std::nullopt, admitted.error().tree_bytes};
  return {admitted.error(), 0};
}

void log_refusal(std::string_view address, std::string_view where, const AdmissionError& e) {
  if (e.fault != AdmissionFault::NotJson) warn_for(address, "{}: body refused: {}", util::log_text(where), e.what());
}

struct RouteMeterEntry {
  const HttpRequest* req;
  RouteMeterEntry(const HttpRequest* r, const detail::ReplyMeter* m, std::shared_ptr<CallContext> context) : req(r) {
    std::lock_guard lock(route_meters_mu);
    route_meters[r] = RouteCall{m, std::move(context)};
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
// `call`: the connection's context, which the methods it starts may take.
asio::awaitable<Response> handle(Server::State& st, const HttpRequest& req, size_t unheld_body, size_t& tree_bytes,
                                 ConnectionAccount* account, const std::shared_ptr<CallContext>& call) {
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
      if (hit->body == RouteBody::JsonRpc) metered.emplace(&req, &meter, call);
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
    reply = co_await detail::dispatch_admitted(st.table, req.body(), st.rpc_limits, &meter, call);
    release_after_building(req.body(), reply_charge);
    tree_bytes = admitted.tree_bytes;
  }
  Response res = reply ? plain(200, version, std::move(*reply), "application/json")
                       : Response{http::status::no_content, version};
  add_cors(st.config, res);
  co_return res;
}

// What refused connections drain into, one for all of them: only the kernel writes it and
// nothing reads it. A buffer of each one's own held 64 KiB a refusal, uncounted, for its
// drain's time (a stream of refused connections took an API service +591 MB).
std::array<char, 16 * 1024> drain_sink;

// Sends `res` as the connection's last answer, then reads and drops what the client
// still sends (bounded in time and bytes), so that it sees the answer rather than a
// reset connection.
asio::awaitable<void> answer_and_close(Server::State& st, beast::tcp_stream& stream, Response& res, size_t drain_bytes,
                                       std::chrono::seconds drain_time) {
  res.keep_alive(false);
  res.prepare_payload();
  const bool sent = co_await write_message(stream, res);
  if (!sent) co_return;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Drains at once are bounded, each a descriptor: past the bound a refused connection is
  // closed after its answer, which its client may then see reset.
  if (st.draining.fetch_add(1, std::memory_order_relaxed) >= st.config.max_draining) {
    st.draining.fetch_sub(1, std::memory_order_relaxed);
    co_return;
  }
  struct Leave {
    std::atomic<size_t>& n;
    ~Leave() { n.fetch_sub(1, std::memory_order_relaxed); }
  } leave{st.draining};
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
  co_await answer_and_close(st, stream, res, 4 * st.config.body_limit + (1 << 20), std::chrono::seconds(5));
}

// 503 before the body is read, when the bodies being handled hold the server's budget; a
// JSON-RPC server says why in a -32000 error.
asio::awaitable<void> refuse_busy(Server::State& st, beast::tcp_stream& stream, unsigned version, size_t body_bytes) {
  Response res = st.table.empty() ? plain(503, version, json_error_body("busy"), "application/json")
                                  : plain(503, version, make_error_reply(nullptr, busy_bodies(st)), "application/json");
  add_cors(st.config, res);
  co_await answer_and_close(st, stream, res, body_bytes + (1 << 20), std::chrono::seconds(5));
}

// The least bytes a transfer must move in each `rate_window`.
size_t least_per_window(const ServerConfig& cfg, size_t rate) {
  return static_cast<size_t>(static_cast<double>(rate) * std::chrono::duration<double>(cfg.rate_window).count());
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
  co_await answer_and_close(st, stream, res, 1 << 20, std::chrono::seconds(1));
}

// What an idle connection's read buffer keeps: a request line and a small call's header and
// body come whole into it; a larger body is read in pieces of the buffer's limit.
constexpr size_t IDLE_READ_BUFFER = 4 * 1024;

// Reads what comes next into `buffer`, whose room is charged (with `beside`) before the read
// that may fill it: a full buffer grows by doubling up to `max`, in charged steps. A read
// composed of many grew it to its maximum while a header or a chunk line trickled in, and the
// account learnt of it only when the read returned (4,096 slow headers held 277 MiB so, 16 MiB
// of it charged).
asio::awaitable<std::tuple<beast::error_code, size_t>> read_charged(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                                   size_t max, const ConnectionAccount& account,
                                                                   Charge& received, size_t beside) {
  constexpr size_t LEAST_READ = 512;
  // A connection the server shed reads nothing more while its close is on its way.
  if (account.reset.load(std::memory_order_relaxed))
    co_return std::tuple{beast::error_code(asio::error::connection_reset), size_t(0)};
  if (buffer.capacity() - buffer.size() < LEAST_READ) {
    if (buffer.size() >= max) co_return std::tuple{beast::error_code(http::error::buffer_overflow), size_t(0)};
    buffer.reserve(std::min(max, std::max(buffer.size() + LEAST_READ, 2 * buffer.capacity())));
  }
  received.set(buffer.capacity() + beside);
  auto [ec, n] =
      co_await stream.async_read_some(buffer.prepare(buffer.capacity() - buffer.size()), asio::as_tuple(asio::use_awaitable));
  buffer.commit(n);
  co_return std::tuple{ec, n};
}

// Gives the parser what the buffer holds, as far as it takes it (the header, or with `eager`
// the body too); what it leaves is the start of something still to come.
void parse_buffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer, beast::error_code& ec) {
  while (!parser.is_done() && buffer.size() > 0) {
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      break;
    }
    if (ec || used == 0 || (!parser.eager() && parser.is_header_done())) break;
  }
}

// The end of the client's stream where more was to come: a message cut short, or none begun.
void ended_early(http::request_parser<http::string_body>& parser, beast::error_code& ec) {
  ec = {};
  if (parser.got_some())
    parser.put_eof(ec);
  else
    ec = http::error::end_of_stream;
}

// One charged read and what the parser takes of it; the bytes that came.
asio::awaitable<std::tuple<beast::error_code, size_t>> read_and_parse(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                                     size_t max, const ConnectionAccount& account,
                                                                     Charge& received, size_t beside,
                                                                     http::request_parser<http::string_body>& parser) {
  auto [rec, n] = co_await read_charged(stream, buffer, max, account, received, beside);
  beast::error_code ec;
  if (rec == asio::error::eof)
    ended_early(parser, ec);
  else if (rec)
    ec = rec;
  else
    parse_buffered(parser, buffer, ec);
  co_return std::tuple{ec, n};
}

// What a parsed header holds: each field an allocation of its own beside its text.
constexpr size_t PARSED_FIELD_BYTES = 96;
size_t header_fields(const HttpRequest& req) { return static_cast<size_t>(std::distance(req.begin(), req.end())); }
size_t parsed_header_bytes(const HttpRequest& req) {
  size_t bytes = PARSED_FIELD_BYTES + req.target().size();
  for (const auto& f : req) bytes += PARSED_FIELD_BYTES + f.name_string().size() + f.value().size();
  return bytes;
}

// One timer for every time-out of a connection's requests (its idle wait, its header, its
// body's and its reply's windows): setting a deadline is a store, and the timer is re-armed
// in place only when it fires, or when a deadline comes before it is due. A timer armed and
// cancelled around each read and write cost every request two more handlers and a change of
// the lane's timer queue. It wakes at least every `step` (the shortest of those time-outs),
// so that a deadline set that far ahead or more never needs it re-armed. Past its deadline
// it closes the socket: what waits on it ends with an error.
class ConnectionClock : public std::enable_shared_from_this<ConnectionClock> {
 public:
  using Clock = std::chrono::steady_clock;
  ConnectionClock(asio::any_io_executor ex, std::weak_ptr<beast::tcp_stream> stream, Clock::duration step)
      : timer_(std::move(ex)), stream_(std::move(stream)), step_(std::max<Clock::duration>(step, std::chrono::milliseconds(1))) {}
  void start() {
    timer_.expires_after(step_);
    wait();
  }
  void after(Clock::duration d) { at(Clock::now() + d); }
  void at(Clock::time_point t) {
    deadline_ = t;
    if (!stopped_ && t < timer_.expiry()) {
      timer_.expires_at(t);
      wait();
    }
  }
  // No deadline while the connection waits on nothing of its client's (a method being
  // answered, a share of the server's memory, an answer written under its own bound).
  void never() { deadline_ = Clock::time_point::max(); }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void wait() {
    timer_.async_wait([self = shared_from_this(), turn = ++turn_](beast::error_code) { self->fired(turn); });
  }
  void fired(uint64_t turn) {
    if (stopped_ || turn != turn_) return;  // stopped, or re-armed since
    const auto now = Clock::now();
    if (now >= deadline_) {
      stopped_ = true;
      if (auto s = stream_.lock()) {
        beast::error_code ignored;
        s->socket().close(ignored);
      }
      return;
    }
    timer_.expires_at(std::min(deadline_, now + step_));
    wait();
  }
  asio::steady_timer timer_;
  std::weak_ptr<beast::tcp_stream> stream_;
  Clock::duration step_;
  Clock::time_point deadline_ = Clock::time_point::max();
  uint64_t turn_ = 0;
  bool stopped_ = false;
};

// Writes a reply at the least rate: a client that takes less than its share of a window
// (`min_reply_rate` over `rate_window`) is given up on. False when it was not written.
asio::awaitable<bool> write_reply(const Server::State& st, beast::tcp_stream& stream, ConnectionClock& clock,
                                  Response& res) {
  http::response_serializer<http::string_body> sr{res};
  const size_t least = least_per_window(st.config, st.config.min_reply_rate);
  auto window_start = std::chrono::steady_clock::now();
  size_t in_window = 0;
  while (!sr.is_done()) {
    clock.after(st.config.rate_window);
    auto [ec, n] = co_await http::async_write_some(stream, sr, asio::as_tuple(asio::use_awaitable));
    clock.never();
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
  const size_t body_reads = std::min<size_t>(64 * 1024, buffer_max);
  beast::flat_buffer buffer(buffer_max);
  buffer.reserve(IDLE_READ_BUFFER);
  // The read buffer's room (what it holds from the moment it is reserved, not its fill) and
  // the body received so far.
  Charge received(account.get());
  received.set(buffer.capacity());
  size_t freed = 0;  // since the connection last handed back what it freed
  const auto call = std::make_shared<ConnectionCall>(st, account);
  bool first = true;
  const auto start_clock = [&] {
    auto c = std::make_shared<ConnectionClock>(stream->get_executor(), stream,
                                               std::min({cfg.header_timeout, cfg.rate_window, cfg.idle_timeout}));
    c->start();
    return c;
  };
  auto clock = start_clock();
  struct StopClock {
    std::shared_ptr<ConnectionClock>& c;
    ~StopClock() { c->stop(); }
  } stop_clock{clock};
  for (;;) {
    if (st->stopped.load(std::memory_order_acquire)) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(cfg.body_limit);
    parser.header_limit(static_cast<uint32_t>(std::min<size_t>(cfg.header_limit, UINT32_MAX)));
    beast::error_code ec;
    // A keep-alive connection waits for its next request's first byte; from there (from
    // its opening, for the first) its header section has `header_timeout`.
    if (buffer.size() == 0) {
      // Idle, it keeps a small buffer and hands back what its last request made.
      if (buffer.capacity() > IDLE_READ_BUFFER) {
        freed += buffer.capacity();
        buffer = beast::flat_buffer(buffer_max);
        buffer.reserve(IDLE_READ_BUFFER);
        received.set(buffer.capacity());
      }
      // Summed here first: a shared count touched on every request costs more than it saves.
      if (freed >= IDLE_READ_BUFFER * 16) release_after_connection(std::exchange(freed, 0));
      clock->after(first ? cfg.header_timeout : cfg.idle_timeout);
      auto [rec, n] = co_await stream->async_read_some(
          buffer.prepare(std::max<size_t>(512, std::min(buffer.capacity(), buffer_max))), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      buffer.commit(n);
    }
    if (!first) clock->after(cfg.header_timeout);
    first = false;
    account->arrived.store(0, std::memory_order_relaxed);
    account->arriving_since.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
    const auto request_deadline = std::chrono::steady_clock::now() + cfg.read_timeout;
    received.set(buffer.capacity());
    // A header that came whole is parsed here, with no further read operation.
    parse_buffered(parser, buffer, ec);
    while (!ec && !parser.is_header_done())
      ec = std::get<0>(co_await read_and_parse(*stream, buffer, buffer_max, *account, received, 0, parser));
    // What follows until the body is read waits on the server or is written under its own bound.
    clock->never();
    received.set(buffer.capacity());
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
      co_await answer_and_close(*st, *stream, res, 1 << 20, std::chrono::seconds(1));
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
        co_await answer_and_close(*st, *stream, res, 1 << 20, std::chrono::seconds(2));
        break;
      }
      // A token the hook accepted: the caller is known.
      if (const auto token = bearer_token(header); !account->known.load(std::memory_order_relaxed) && token && !token->empty())
        vouch_for(*st, *account);
    }
    if (!account->known.load(std::memory_order_relaxed) && st->config.known_caller && st->config.known_caller(header))
      vouch_for(*st, *account);
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, header.version()};
      const bool sent = co_await write_message(*stream, cont);
      if (!sent) break;
    }
    // A small request's body usually came with its header: parsed here, it needs no
    // read operation (whose immediate completion is a post, a thread hop per request).
    parser.eager(true);
    parse_buffered(parser, buffer, ec);
    // Beast reserves a declared length as the body's first bytes come: past a read's room it
    // is given back at once, and the body grows as it arrives (64 connections that each sent
    // 64 KiB behind a declared 8 MiB mapped 416 MiB). Once a request: then it grows by
    // doubling, its room never more than what came.
    bool body_sized = false;
    const auto body_received = [&] {
      auto& body = parser.get().body();
      if (!body_sized && body.capacity() > body.size() + body_reads) {
        body.shrink_to_fit();
        body_sized = true;
      }
      return body.size();
    };
    // The body is charged as it arrives, at the least rate over each window; a connection
    // over its share is read no further until it falls.
    received.set(buffer.capacity() + body_received());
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
      clock->after(std::min<std::chrono::steady_clock::duration>(cfg.rate_window, request_deadline - now));
      auto [rec, n] = co_await read_and_parse(*stream, buffer, buffer_max, *account, received, body_received(), parser);
      clock->never();
      ec = rec;
      // A body that fills its reads is read in large pieces; one declared and not sent
      // reserves nothing more.
      if (!ec && 2 * n >= buffer.capacity() && buffer.capacity() < body_reads) buffer.reserve(body_reads);
      received.set(buffer.capacity() + body_received());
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
    if (websocket::is_upgrade(req) && !st->routes.ws_routes().empty()) {
      // The session keeps its own time-outs.
      clock->stop();
      // What the upgrade carried is no part of the session.
      std::string().swap(req.body());
      // Nor is the read buffer, which the session's stream replaces (a thousand sessions each
      // kept 4 KiB for nothing); read again only if no route takes the upgrade.
      if (buffer.size() == 0) buffer = beast::flat_buffer(buffer_max);
      received.set(buffer.capacity());
      const bool upgraded = co_await upgrade(st, stream, id, req, account, parsed);
      if (upgraded) {
        // What the upgrade's body and the connection's requests freed is handed back with
        // others' (a thousand upgrades carrying 1 MiB each left 120 MB in the arenas).
        release_after_connection(freed + received.peak());
        co_return;
      }
      clock = start_clock();
    }
    const bool head = req.method() == http::verb::head;
    size_t tree_bytes = 0;
    Response res = co_await handle(*st, req, req.body().size(), tree_bytes, account.get(), call);
    const bool keep = req.keep_alive() && !st->stopped.load(std::memory_order_acquire);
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
    const bool written = !account->reset.load(std::memory_order_relaxed) && co_await write_reply(*st, *stream, *clock, res);
    // What the request made is freed here and handed back, its reply's bytes included.
    const size_t made = req.body().size() + res.body().size();
    req = HttpRequest{};
    res = Response{};
    reply.set(0);
    parsed.set(0);
    received.set(buffer.capacity());
    if (made >= RELEASE_AFTER_BYTES || tree_bytes >= RELEASE_AFTER_TREE_BYTES)
      release_freed_memory(made, tree_bytes);
    else
      freed += made + tree_bytes;
    if (written) account->served.fetch_add(1, std::memory_order_relaxed);
    if (!written || !keep) break;
    *busy = false;
    account->engaged.store(false, std::memory_order_relaxed);
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->close();
  // What it held, whichever way it left (mid-body included), is handed back with others'.
  release_after_connection(freed + received.peak());
}

// Whether the client has left: the socket failed, or it has closed its end and is not there
// to read an answer. The end of its stream alone may be a half-close (a client that sent its
// request and shut its sending side waits for the answer): an HTTP/1.1 client is then sent an
// interim 100 answer, which every such client reads past, once (`probed`), and has left only
// when that makes its socket reset; an HTTP/1.0 one is taken as waiting. Bytes of a next
// request are a client still there.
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
  // An HTTP/1.0 client has no interim answer to read past: its half-close is taken as one
  // that waits for the answer (a batch it sent so was worked and never answered).
  if (!http11) return false;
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
    account->set_cut([weak, ex, held = std::weak_ptr<ConnectionAccount>(account)] {
      asio::post(ex, [weak, held] {
        if (auto s = weak.lock()) {
          beast::error_code ignored;
          s->socket().close(ignored);
        }
        if (auto a = held.lock()) a->drop_building();
      });
    });
  }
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
  const ConnectionSlot slot = take_connection_slot(*st, account, std::move(stop_one));
  if (slot.stopped) {
    stream->close();
    co_return;
  }
  const uint64_t id = slot.id;
  if (slot.refused) {
    warn_for(account->address_text, "connection from {} refused: {} at their bound", account->address_text, slot.refused);
    if (!st->config.over_limit_status) {
      stream->close();
      co_return;
    }
    // Answered, so the client learns why; it holds no slot.
    Response res = plain(*st->config.over_limit_status, 11, "too many connections");
    add_cors(st->config, res);
    try {
      co_await answer_and_close(*st, *stream, res, 1 << 20, std::chrono::seconds(1));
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
  give_back_connection_slot(*st, id, *account);
}

void spawn_connection(const std::shared_ptr<Server::State>& st, tcp::socket sock) {
  beast::error_code ignored;
  // Taken as the server stopped: its lane may already have ended.
  if (st->stopped.load(std::memory_order_acquire)) {
    sock.close(ignored);
    return;
  }
  sock.set_option(tcp::no_delay(true), ignored);
  auto ex = sock.get_executor();
  asio::co_spawn(ex, run_connection(st, std::move(sock)), asio::detached);
}

}  // namespace serving

}  // namespace vyn_rollup_utils::rpc
