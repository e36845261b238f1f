// The server: its routes, the accept loop, its start and stop.

#include "server_parts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace vyn_rollup_utils::rpc {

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

using namespace serving;

// Connections taken at a turn of the accept loop beyond the first, below the mark.
constexpr size_t ACCEPTED_TOGETHER = 16;

// Once out of descriptors: how long the loop waits before it tries again, and the newcomers
// it takes through the spare descriptor at a turn, at most.
constexpr auto OUT_OF_DESCRIPTORS_PAUSE = std::chrono::milliseconds(50);
constexpr size_t REFUSED_AT_A_TURN = 64;

// An accept that leaves its newcomer waiting because the process, or the system, has no
// descriptor or buffer to give it.
bool out_of_descriptors(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// Answers a newcomer taken through the spare descriptor and closes it, without a wait.
void refuse_at_once(const Server::State& st, int fd) {
  // What has come is read first: closed with unread bytes, a socket is reset, and its client
  // may lose the answer.
  for (int i = 0; i < 4 && ::recv(fd, drain_sink.data(), drain_sink.size(), MSG_DONTWAIT) > 0; ++i) {
  }
  const std::string& answer = st.out_of_descriptors_answer;
  if (!answer.empty()) {
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}

// Out of descriptors, the listening socket stays readable and an accept tried again fails at
// once: retried without a pause, the loop took a core and answered nobody. The newcomers
// waiting are taken one by one through the spare descriptor, each answered as a refused one
// is, and the loop waits a moment for descriptors to be freed.
asio::awaitable<void> refuse_while_out_of_descriptors(Server::State& st, asio::steady_timer& pause,
                                                      const beast::error_code& why) {
  log_gated(spdlog::level::warn, {}, "out of descriptors ({}): newcomers are refused until some are freed", why.message());
  beast::error_code ec;
  st.acceptor.non_blocking(true, ec);
  st.reserve.take();
  for (size_t n = 0; !ec && n < REFUSED_AT_A_TURN && st.reserve.let_go(); ++n) {
    const int fd = ::accept4(st.acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) refuse_at_once(st, fd);
    // Another open may take the freed place first: the spare is then had again at a later turn.
    const bool kept = st.reserve.take();
    if (fd < 0 || !kept) break;
  }
  st.acceptor.non_blocking(false, ec);
  pause.expires_after(OUT_OF_DESCRIPTORS_PAUSE);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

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
    auto r = co_await st->acceptor.async_accept(st->lanes.upcoming(), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(r);
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
    if (ec) {
      if (out_of_descriptors(ec)) co_await refuse_while_out_of_descriptors(*st, pause, ec);
      continue;  // else a connection reset before it was taken
    }
    st->lanes.taken();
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
      tcp::socket more(st->lanes.upcoming());
      st->acceptor.accept(more, ec);
      if (ec) break;
      st->lanes.taken();
      spawn_connection(st, std::move(more));
    }
    beast::error_code ignored;
    st->acceptor.non_blocking(false, ignored);
  }
}

}  // namespace

bool ReserveDescriptor::take() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool ReserveDescriptor::let_go() {
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  return true;
}

// The allocator raises its thresholds after each large free (up to 32 MiB for a chunk of
// its own mapping, 64 MiB for trimming) and then keeps what large buffers freed at the top of
// each thread's arena, where a trim does not reach: an edge kept over 100 MB after 64 sessions
// that each held most of a 10 MiB message had gone. Fixed thresholds: a buffer of 1 MiB or
// more is its own mapping, handed back when it is freed; an arena's top is trimmed past
// 16 MiB (at 1 MiB a proof's reply paid for a trim and its pages again, 16 % a request). Each
// serving lane's thread keeps an arena: at 32 MiB, eight lanes that all build large replies kept
// up to 256 MiB beside what the account holds (an edge's peak passed its ceiling by 280 MiB).
void hand_back_large_buffers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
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
  // The accept loop on the pool itself; connections on the lanes: what they share is locked where it is.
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
  if (st->config.over_limit_status) {
    serving::Response res = serving::plain(*st->config.over_limit_status, 11, "too many connections");
    serving::add_cors(st->config, res);
    res.keep_alive(false);
    res.prepare_payload();
    std::ostringstream text;
    text << res;
    st->out_of_descriptors_answer = text.str();
  }
  asio::co_spawn(st->acceptor.get_executor(), accept_loop(st), asio::detached);
  return std::shared_ptr<Server>(new Server(std::move(st)));
}

ServingLanes::ServingLanes(size_t count) {
  running_ = count;
  for (size_t i = 0; i < count; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->guard.emplace(lane->ctx.get_executor());
    lanes_.push_back(std::move(lane));
  }
  for (auto& lane : lanes_)
    lane->thread = std::thread([this, ctx = &lane->ctx] {
      ctx->run();
      std::lock_guard lock(mu_);
      --running_;
      exited_cv_.notify_all();
    });
}

ServingLanes::~ServingLanes() { halt(); }

bool ServingLanes::finish(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  for (auto& lane : lanes_) lane->guard.reset();
  return exited_cv_.wait_until(lock, until, [&] { return running_ == 0; });
}

bool ServingLanes::on_lane_thread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& lane : lanes_)
    if (lane->thread.get_id() == self) return true;
  return false;
}

void ServingLanes::halt() {
  {
    std::lock_guard lock(mu_);
    if (halted_) return;
    halted_ = true;
    for (auto& lane : lanes_) lane->guard.reset();
  }
  for (auto& lane : lanes_) lane->ctx.stop();
  for (auto& lane : lanes_) {
    if (lane->thread.get_id() == std::this_thread::get_id()) {
      // Ended from its own thread (the last of a connection's handlers let the server go):
      // that thread returns when its handler does.
      lane->thread.detach();
      continue;
    }
    if (lane->thread.joinable()) lane->thread.join();
    lane->ctx.shutdown();
  }
}

// A moment for the coroutines of connections just cut to see their sockets closed.
constexpr auto CUT_GRACE = std::chrono::seconds(2);

Server::~Server() {
  stop();
  // What is still open when the server goes is cut: its caller has given requests in flight
  // their time (a role's drain, a background server's grace).
  std::vector<std::shared_ptr<ConnectionAccount>> open;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [id, c] : state_->connections) open.push_back(c.account);
  }
  for (auto& account : open)
    if (account) account->cut();
  state_->lanes.finish(std::chrono::steady_clock::now() + CUT_GRACE);
  state_->lanes.halt();
}

bool Server::wait_closed(std::chrono::steady_clock::time_point until) { return state_->lanes.finish(until); }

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
  // Its connections are served by as many threads as it is given, at most.
  config.lanes = std::min<size_t>(config.lanes, std::max(1u, threads));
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
  // Without a work guard the threads return once the accept loop has ended and every
  // connection has; requests in flight get a grace period, then whatever still waits is cut off.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  server_->wait_closed(until);
  {
    std::unique_lock lock(exit_mu_);
    if (!exit_cv_.wait_until(lock, until, [&] { return exited_ == threads_.size(); })) ioc_.stop();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The handlers go before the io_context whose I/O objects they may own.
  server_.reset();
}

BackgroundServer::~BackgroundServer() { stop(); }

}  // namespace vyn_rollup_utils::rpc
