// A WebSocket session: JSON-RPC through the server's method table or a raw endpoint, its
// messages and replies in the connection's account.

#include "server_parts.hpp"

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

namespace vyn_rollup_utils::rpc::serving {

namespace {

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
        write_timer_(ex_),
        call_(std::make_shared<ConnectionCall>(st_, account_)) {}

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
        account_->sent.fetch_add(1, std::memory_order_relaxed);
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
  void keep(size_t bytes) override {
    std::lock_guard lock(mu_);
    if (kept_released_) return;
    if (bytes > kept_) account_->add(bytes - kept_);
    else account_->sub(kept_ - bytes);
    kept_ = bytes;
  }

  // `parsed`: the request's charge, handed back once the session is open and the request gone.
  asio::awaitable<void> run(HttpRequest req, Charge& parsed) {
    auto self = shared_from_this();
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = st_->config.ws_idle_timeout;
    ws_.set_option(timeouts);
    ws_.read_message_max(st_->config.ws_message_limit);
    ws_.auto_fragment(false);
    // What the session holds whatever it does, from its start: Beast's stream (its frame
    // buffer, timers and handlers), the session, and the coroutine frames of the connection
    // and the session.
    Charge fixed(account_.get());
    fixed.set(WS_SESSION_BYTES);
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
    {
      // What the endpoint kept is gone with it; the session's end trims for it.
      std::lock_guard lock(mu_);
      account_->sub(kept_);
      freed_bytes_ += kept_;
      kept_ = 0;
      kept_released_ = true;
    }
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
  static constexpr size_t WS_LEAST_READ = 512;
  static constexpr size_t WS_FIRST_READ = WS_FIRST_READ_BYTES;
  static constexpr size_t WS_MOST_READ = 64 * 1024;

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
        if (account_->reset.load(std::memory_order_relaxed)) co_return;
        // The room the read may fill is made and charged before it waits: left to the stream, a
        // full buffer doubled as the read began and was charged only once a frame's bytes came.
        if (buffer.capacity() - buffer.size() < WS_LEAST_READ)
          buffer.reserve(buffer.size() + std::clamp(buffer.capacity(), WS_FIRST_READ, WS_MOST_READ));
        assembling.set(buffer.capacity());
        auto r = co_await ws_.async_read_some(buffer, buffer.capacity() - buffer.size(), asio::as_tuple(asio::use_awaitable));
        ec = std::get<0>(r);
        assembling.set(buffer.capacity());
        if (account_->reset.load(std::memory_order_relaxed)) co_return;
        // Only a whole message is a use of the session: frames of one that never ends are not.
        if (!ec && !ws_.is_message_done()) {
          if (!account_->assembling.exchange(true, std::memory_order_relaxed))
            account_->arriving_since.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
          account_->arrived.store(buffer.size(), std::memory_order_relaxed);
        }
      } while (!ec && !ws_.is_message_done());
      if (!ec) {
        account_->last_arrival.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
        account_->assembling.store(false, std::memory_order_relaxed);
        account_->arriving_since.store(0, std::memory_order_relaxed);
        account_->served.fetch_add(1, std::memory_order_relaxed);
      }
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
      reply = co_await detail::dispatch_admitted(self->st_->table, message, self->st_->rpc_limits, &meter, self->call_);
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
      account_->sent.fetch_add(1, std::memory_order_relaxed);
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
    account_->drop_building();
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
  // What its calls may ask of the connection.
  const std::shared_ptr<CallContext> call_;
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
  size_t kept_ = 0;         // what the endpoint keeps for it (`keep`)
  bool kept_released_ = false;
  std::optional<websocket::close_reason> close_reason_;
};

const Routes::WsRoute* find_ws_route(const Server::State& st, std::string_view path) {
  for (const auto& r : st.routes.ws_routes())
    if (path_matches(r.pattern, path)) return &r;
  return nullptr;
}

}  // namespace

// Hands the connection over to a WebSocket session; true when it did.
asio::awaitable<bool> upgrade(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> stream, uint64_t id,
                              HttpRequest& req, std::shared_ptr<ConnectionAccount> account, Charge& parsed) {
  const Routes::WsRoute* route = find_ws_route(*st, request_path(req));
  if (!route) co_return false;
  if (const auto bound = take_ws_slot(*st, *account)) {
    warn_for(account->address_text, "WebSocket upgrade to {} refused: {} connections open, the most allowed",
                 util::log_text(request_path(req)), *bound);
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
    ~Leave() { give_back_ws_slot(st, share); }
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

}  // namespace vyn_rollup_utils::rpc::serving
