/*
 * Runs CQL requests over a pool of connections, with many requests in flight on each. A Session
 * picks a connection, encodes a body, awaits the answering frame and decodes it under its limits
 * on bytes, rows and memory. A Connection keeps its state on a strand: do_request takes a stream
 * id and sleeps on a timer, write_loop sends the queued frames, and read_loop passes answers to
 * deliver, which wakes the sleeper. When a connection fails, fail_all wakes everyone waiting on
 * it, and pick later has the slot reopened. The pool and the cache of prepared statements are
 * shared between callers and have a mutex each, neither held across a co_await.
 */
#include "vyn_store/store/scylla/cql/session.hpp"

#include <charconv>
#include <deque>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vyn_store::store::scylla::cql {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
CqlError client_error(std::string message) { return {-1, std::move(message), {}}; }
// Ids 0 to 32767, the non-negative half of int16_t. Negative ids are not given out, as deliver
// treats them as events.
constexpr int STREAMS = 32768;
// A node that lets this many requests in a row time out, or holds this few free stream
// ids with late answers, gets a new connection: the old one may never answer again.
constexpr int MAX_TIMEOUTS_IN_A_ROW = 16;
// Looked at when a request times out: the connection is given up once 1023 or fewer ids are free,
// that is, 31745 or more are taken.
constexpr size_t MIN_FREE_STREAMS = 1024;
constexpr size_t READ_START = 1 << 16;
}  // namespace

// Accepts "host", "host:port", "[address]" and "[address]:port". "[::1]:9043" gives "::1" and
// 9043; "db" and "db:" both give "db" and the default port 9042.
CqlResult<std::pair<std::string, uint16_t>> parse_contact_point(std::string_view uri) {
  std::string host;
  std::string_view port_text;
  if (!uri.empty() && uri.front() == '[') {
    auto close = uri.find(']');
    if (close == std::string_view::npos) return std::unexpected(client_error("invalid contact point: " + std::string(uri)));
    host = std::string(uri.substr(1, close - 1));
    auto rest = uri.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected(client_error("invalid contact point: " + std::string(uri)));
      port_text = rest.substr(1);
    }
  } else {
    // The last colon splits host from port, so an IPv6 address has to be in brackets: a bare
    // "fe80::1" would be read as host "fe80:" and port 1.
    auto colon = uri.rfind(':');
    if (colon == std::string_view::npos) {
      host = std::string(uri);
    } else {
      host = std::string(uri.substr(0, colon));
      port_text = uri.substr(colon + 1);
    }
  }
  uint16_t port = 9042;
  if (!port_text.empty()) {
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be a number that fits: "90x" leaves a rest, 70000 is out of range for
    // uint16_t, and 0 is refused.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0)
      return std::unexpected(client_error("invalid port in contact point: " + std::string(uri)));
  }
  // Catches an empty text, ":9042" and "[]", all of which get this far with no host.
  if (host.empty()) return std::unexpected(client_error("invalid contact point: " + std::string(uri)));
  return std::pair{host, port};
}

struct Frame {
  FrameHeader header;
  Bytes body;
};

namespace {

// Gathered by the frames of one call so far.
struct Gathered {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  uint64_t memory = 0;
};

// Decodes one response frame of a call within the session's bounds, over what the call's
// earlier frames gathered (this one's added on return). Every response is read here.
CqlResult<ResultMessage> decode_within_bounds(const SessionOptions& o, const Frame& frame, Gathered& gathered) {
  // Counted before decoding, so a frame that turns out to be an error uses up the byte allowance
  // too.
  gathered.bytes += frame.body.size();
  if (gathered.bytes > o.max_result_bytes)
    return std::unexpected(client_error("result larger than " + std::to_string(o.max_result_bytes) + " bytes"));
  // The min keeps the unsigned subtraction from wrapping. With max_rows 1000 and 400 rows
  // gathered, this frame may bring 600.
  const uint64_t rows_left = o.max_rows - std::min(o.max_rows, gathered.rows);
  const uint64_t memory_left = o.max_result_memory - std::min(o.max_result_memory, gathered.memory);
  auto result = decode_response(frame.header.opcode, frame.body, frame.header.flags, rows_left, memory_left);
  // The decoder knows only what was left and would name 600 as the limit in that example. The
  // message is rebuilt with the session's own figure of 1000; the memory error below is treated
  // the same way.
  if (!result && result.error().message.starts_with(ROWS_BOUND_TEXT))
    return std::unexpected(client_error(std::string(ROWS_BOUND_TEXT) + std::to_string(o.max_rows) + " rows"));
  if (!result && result.error().message.starts_with(MEMORY_BOUND_TEXT))
    return std::unexpected(
        client_error(std::string(MEMORY_BOUND_TEXT) + std::to_string(o.max_result_memory) + " bytes of memory"));
  if (result) {
    gathered.rows += result->rows.rows.size();
    gathered.memory += rows_memory(result->rows);
  }
  return result;
}

}  // namespace

// One connection. Its state lives on a strand: requests hop onto it, register a stream
// id, queue their frame and wait on a timer that the reader cancels when the response
// arrives (or that expires at the time-out).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  // The socket is built on the strand, so its handlers run there. Ids are pushed from high to low
  // because they are taken from the back: 0 goes out first, and an id just given back is the next
  // one used.
  explicit Connection(asio::any_io_executor ex) : strand_(asio::make_strand(ex)), socket_(strand_) {
    slots_.assign(STREAMS, nullptr);
    orphans_.assign(STREAMS, false);
    free_.reserve(STREAMS);
    for (int i = STREAMS - 1; i >= 0; --i) free_.push_back(static_cast<int16_t>(i));
  }

  Awaitable<void> open(std::string host, uint16_t port, std::chrono::milliseconds timeout) {
    // Set before anything runs on the strand, as read_loop relies on it. A time-out of zero or
    // less becomes 30 seconds here, so a half-received frame always has a deadline.
    frame_timeout_ = timeout.count() > 0 ? timeout : std::chrono::milliseconds(30000);
    co_return co_await asio::co_spawn(strand_, do_open(shared_from_this(), std::move(host), port, timeout),
                                      asio::use_awaitable);
  }

  // May be called from any executor. The work hops onto the strand, and the shared pointer passed
  // along keeps the connection alive until the request ends.
  Awaitable<Frame> request(Opcode op, Bytes body, std::chrono::milliseconds timeout) {
    co_return co_await asio::co_spawn(strand_, do_request(shared_from_this(), op, std::move(body), timeout),
                                      asio::use_awaitable);
  }

  // Called off the strand, which is why closed_ is atomic. The answer is only a hint, since the
  // connection may close right after; do_request checks again on the strand.
  bool is_open() const { return !closed_.load(std::memory_order_relaxed); }

  void close() {
    // Only posted, so close() returns before the socket is closed and can be called under the
    // session's lock.
    asio::post(strand_, [self = shared_from_this()] { self->fail_all("connection closed"); });
  }

 private:
  // Lives inside the coroutine of the waiting do_request, with slots_ pointing at it. The timer
  // serves as time-out and as wake-up call, and the two flags tell why it ended.
  struct Pending {
    explicit Pending(const Strand& s) : timer(s) {}
    asio::steady_timer timer;
    bool done = false;
    bool failed = false;
    Frame frame;
    std::string error;
  };

  static Awaitable<void> do_open(std::shared_ptr<Connection> self, std::string host, uint16_t port,
                                 std::chrono::milliseconds timeout) {
    tcp::resolver resolver(self->strand_);
    boost::system::error_code ec;
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(client_error("cannot resolve " + host + ": " + ec.message()));
    asio::steady_timer timer(self->strand_);
    timer.expires_after(timeout.count() > 0 ? timeout : std::chrono::milliseconds(30000));
    // Whichever finishes first cancels the other, and index 1 means the timer won. redirect_error
    // matters here: a failed connect thrown as an exception would not end the race, and the wait
    // would go on until the time-out.
    auto outcome = co_await (asio::async_connect(self->socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec)) ||
                             timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1)
      co_return std::unexpected(client_error("connection to " + host + ":" + std::to_string(port) + " timed out"));
    if (ec)
      co_return std::unexpected(client_error("cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message()));
    self->socket_.set_option(tcp::no_delay(true));
    // Must be running before the first request below, since nothing else would deliver its answer.
    asio::co_spawn(self->strand_, read_loop(self), asio::detached);

    auto supported = co_await do_request(self, Opcode::Options, {}, timeout);
    if (!supported) co_return std::unexpected(supported.error());
    if (supported->header.opcode == static_cast<uint8_t>(Opcode::Error))
      co_return std::unexpected(decode_error_body(supported->body));
    // Used when the node's answer names no CQL version. A list that breaks off halfway is not an
    // error; what was found up to there counts.
    std::string cql_version = "3.0.0";
    {
      BodyReader r(supported->body);
      auto n = r.short_();
      for (uint16_t i = 0; n && i < *n; ++i) {
        auto key = r.string();
        auto values = r.string_list();
        if (!key || !values) break;
        if (*key == "CQL_VERSION" && !values->empty()) cql_version = values->front();
      }
    }
    BodyWriter w;
    w.string_map({{"CQL_VERSION", cql_version}});
    auto ready = co_await do_request(self, Opcode::Startup, std::move(w).take(), timeout);
    if (!ready) co_return std::unexpected(ready.error());
    if (ready->header.opcode == static_cast<uint8_t>(Opcode::Error)) co_return std::unexpected(decode_error_body(ready->body));
    if (ready->header.opcode == static_cast<uint8_t>(Opcode::Authenticate))
      co_return std::unexpected(client_error("the node requires authentication, which this client does not offer"));
    if (ready->header.opcode != static_cast<uint8_t>(Opcode::Ready))
      co_return std::unexpected(client_error("unexpected answer to STARTUP"));
    co_return CqlResult<void>{};
  }

  // Must run on the strand: the ids, slots and queue have no lock. Up to the co_await nothing else
  // on the strand can come between, so taking the id and registering it are one step.
  static Awaitable<Frame> do_request(std::shared_ptr<Connection> self, Opcode op, Bytes body,
                                     std::chrono::milliseconds timeout) {
    if (self->closed_) co_return std::unexpected(client_error("connection closed: " + self->close_reason_));
    if (self->free_.empty()) co_return std::unexpected(client_error("too many requests in flight on one connection"));
    const int16_t id = self->free_.back();
    self->free_.pop_back();
    Pending p(self->strand_);
    // Registered before the frame is queued, so that the answer finds its waiter. The pointer
    // leads into this coroutine and has to be cleared before it returns.
    self->slots_[id] = &p;
    // The timer must always be set, because cancelling it is how the waiter is woken. No time-out
    // therefore becomes a year.
    p.timer.expires_after(timeout.count() > 0 ? timeout : std::chrono::hours(24 * 365));
    self->enqueue(encode_frame(REQUEST_VERSION, id, op, body));
    boost::system::error_code ec;
    // Expiry and cancellation both end the wait, so ec says too little. done and failed decide,
    // and with neither set the request timed out.
    co_await p.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    self->slots_[id] = nullptr;
    if (p.done) {
      // The id goes back only now that its answer is in. After a failure it is not returned, as
      // the connection is closed and takes no more requests.
      self->free_.push_back(id);
      co_return std::move(p.frame);
    }
    if (p.failed) co_return std::unexpected(client_error(p.error));
    // A late answer frees the id.
    self->orphans_[id] = true;
    ++self->late_;
    // An answer to any request sets this count back to 0, so only an unbroken run of time-outs
    // closes the connection. In the second message, 1023 free ids and 700 late ones leave 32768 -
    // 1023 - 700 = 31045 requests in flight.
    if (++self->timeouts_in_a_row_ >= MAX_TIMEOUTS_IN_A_ROW)
      self->fail_all(std::to_string(self->timeouts_in_a_row_) + " requests in a row timed out");
    else if (self->free_.size() < MIN_FREE_STREAMS)
      self->fail_all("free stream ids ran out (" + std::to_string(STREAMS - self->free_.size() - self->late_) +
                     " requests in flight, " + std::to_string(self->late_) + " timed out without an answer)");
    co_return std::unexpected(client_error("request timed out after " + std::to_string(timeout.count()) + " ms"));
  }

  void enqueue(Bytes frame) {
    outbox_.push_back(std::move(frame));
    // At most one write loop runs at a time. Two overlapping async_write calls on one socket could
    // mix the bytes of their frames.
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
    std::vector<Bytes> batch;
    std::vector<asio::const_buffer> buffers;
    while (!self->outbox_.empty() && !self->closed_) {
      batch.clear();
      buffers.clear();
      // Takes everything queued so far and sends it in a single gathered write; frames queued
      // meanwhile wait for the next round. batch owns the bytes that buffers points at, so it has
      // to stay unchanged until the write is over.
      while (!self->outbox_.empty()) {
        batch.push_back(std::move(self->outbox_.front()));
        self->outbox_.pop_front();
      }
      for (const auto& b : batch) buffers.emplace_back(b.data(), b.size());
      boost::system::error_code ec;
      co_await asio::async_write(self->socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->fail_all("write failed: " + ec.message());
        break;
      }
    }
    // There is no co_await between the last look at the outbox and this line, so no frame can be
    // queued in between and left without a writer.
    self->writing_ = false;
  }

  // Frames in, handed to their requests. The buffer grows only as bytes arrive, and the
  // rest of a frame whose start came in must follow within the time-out.
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self) {
    Bytes buf(READ_START);
    // The unread bytes are those from start up to end. Frames are taken off at start, new data is
    // added at end.
    size_t start = 0, end = 0;
    asio::steady_timer frame_timer(self->strand_);
    std::optional<std::chrono::steady_clock::time_point> frame_deadline;
    while (!self->closed_) {
      if (start == end) {
        start = end = 0;
        frame_deadline.reset();
        // After a large frame the buffer goes back to 64 KiB once it exceeds 1 MiB, but only here,
        // where no unread bytes could be lost.
        if (buf.size() > 16 * READ_START) {
          buf.resize(READ_START);
          buf.shrink_to_fit();
        }
      }
      if (end == buf.size()) {
        // A full buffer is first compacted, and doubled only if the unread part already begins at
        // 0. A frame of 200 KiB thus takes it from 64 to 128 to 256 KiB.
        if (start > 0) {
          std::copy(buf.begin() + static_cast<std::ptrdiff_t>(start), buf.begin() + static_cast<std::ptrdiff_t>(end), buf.begin());
          end -= start;
          start = 0;
        } else {
          buf.resize(buf.size() * 2);
        }
      }
      boost::system::error_code ec;
      size_t n = 0;
      const auto into = asio::buffer(buf.data() + end, buf.size() - end);
      // With no part of a frame pending, the read waits without limit: an idle connection is not a
      // failure, and requests have their own timers.
      if (!frame_deadline) {
        n = co_await self->socket_.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
      } else {
        // The deadline is a fixed point in time, so a node that sends a few bytes now and then
        // does not extend it.
        frame_timer.expires_at(*frame_deadline);
        boost::system::error_code tec;
        auto outcome = co_await (self->socket_.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec)) ||
                                 frame_timer.async_wait(asio::redirect_error(asio::use_awaitable, tec)));
        if (outcome.index() == 1) {
          self->fail_all("a frame from the node did not arrive within " + std::to_string(self->frame_timeout_.count()) +
                         " ms");
          co_return;
        }
        n = std::get<0>(outcome);
      }
      if (ec) {
        self->fail_all(ec == asio::error::eof ? "closed by the node" : "read failed: " + ec.message());
        co_return;
      }
      end += n;
      bool delivered = false;
      while (end - start >= HEADER_SIZE) {
        FrameHeader h = decode_header(buf.data() + start);
        // Tested as soon as the header is in, before waiting for the body, so a wrong length
        // cannot make the buffer grow to hold it.
        if (h.length > MAX_BODY || h.version != RESPONSE_VERSION) {
          self->fail_all("malformed frame from the node");
          co_return;
        }
        if (end - start < HEADER_SIZE + h.length) break;
        const uint8_t* body = buf.data() + start + HEADER_SIZE;
        // The body is copied out because the buffer is reused, compacted or resized on the next
        // round.
        self->deliver(h, Bytes(body, body + h.length));
        start += HEADER_SIZE + h.length;
        delivered = true;
      }
      // Bytes left after a finished frame belong to a new one, which gets the full time again.
      if (delivered) frame_deadline.reset();
      if (start != end && !frame_deadline) frame_deadline = std::chrono::steady_clock::now() + self->frame_timeout_;
    }
  }

  void deliver(const FrameHeader& h, Bytes body) {
    if (h.stream < 0) return;  // events
    // Late answers count as well: they show that the node is still answering.
    timeouts_in_a_row_ = 0;
    // An answer that comes in after the timer expired but before the waiter resumed is still
    // accepted, since the waiter looks at done first. An id with neither a waiter nor an orphan
    // mark is ignored.
    if (Pending* p = slots_[h.stream]) {
      p->done = true;
      p->frame = Frame{h, std::move(body)};
      p->timer.cancel();
    } else if (orphans_[h.stream]) {
      orphans_[h.stream] = false;
      --late_;
      free_.push_back(h.stream);
    }
  }

  // May be called repeatedly: the socket is closed once, and close_reason_ keeps the first reason.
  // Closing also ends a read or write still pending. The waiters clear their own slots when they
  // wake up, so the pointers are left in place here.
  void fail_all(const std::string& reason) {
    if (!closed_) {
      closed_ = true;
      close_reason_ = reason;
      boost::system::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    for (auto& slot : slots_) {
      if (slot && !slot->done && !slot->failed) {
        slot->failed = true;
        slot->error = "connection closed: " + reason;
        slot->timer.cancel();
      }
    }
  }

  // Declared before socket_, which is built from it; members are initialised in this order.
  Strand strand_;
  tcp::socket socket_;
  // Indexed by stream id and not owning: each entry points into a waiting do_request, or is null.
  std::vector<Pending*> slots_;
  std::vector<bool> orphans_;
  std::vector<int16_t> free_;
  size_t late_ = 0;  // ids held for answers that came too late
  std::deque<Bytes> outbox_;
  bool writing_ = false;
  int timeouts_in_a_row_ = 0;
  std::chrono::milliseconds frame_timeout_{30000};
  std::atomic<bool> closed_{false};
  std::string close_reason_;
};

// ---- Session ----------------------------------------------------------------------------

Awaitable<std::shared_ptr<Session>> Session::connect(asio::any_io_executor executor, SessionOptions options) {
  std::shared_ptr<Session> s(new Session(options));
  s->executor_ = executor;
  const uint32_t n = options.pool_size == 0 ? 1 : options.pool_size;
  // Connections are opened one after the other, and the first failure gives up the whole session,
  // closing those already open.
  for (uint32_t i = 0; i < n; ++i) {
    auto conn = std::make_shared<Connection>(executor);
    auto r = co_await conn->open(options.host, options.port, options.timeout);
    if (!r) {
      conn->close();
      s->close();
      co_return std::unexpected(r.error());
    }
    s->connections_.push_back(std::move(conn));
  }
  s->reconnecting_.assign(s->connections_.size(), false);
  co_return s;
}

Session::~Session() { close(); }

void Session::close() {
  std::lock_guard lock(connections_mutex_);
  // Set under the lock, so a reconnect that finishes later sees it and closes its new connection
  // instead of storing it.
  closing_ = true;
  for (auto& c : connections_) c->close();
}

// Round robin over the connections, passing over ones the node has closed; a closed
// one is opened again in the background (the request that finds no open connection
// fails at once).
std::shared_ptr<Connection> Session::pick() {
  std::lock_guard lock(connections_mutex_);
  const size_t n = connections_.size();
  // Each call starts one slot further on. With 3 connections and a count of 7, slots 1, 2 and 0
  // are tried in that order.
  const uint64_t start = next_.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<Connection> chosen;
  for (size_t i = 0; i < n; ++i) {
    const size_t slot = (start + i) % n;
    const auto& c = connections_[slot];
    if (c->is_open()) {
      chosen = c;
      break;
    }
    reconnect(slot);
  }
  // With none open, a closed connection is returned and not null. Its do_request then reports
  // "connection closed" with the reason.
  return chosen ? chosen : connections_[start % n];
}

// The caller must hold connections_mutex_, which guards both flags. reconnecting_ keeps a slot
// from being reopened twice at once, however many requests pass over it.
void Session::reconnect(size_t slot) {
  if (closing_ || reconnecting_[slot]) return;
  reconnecting_[slot] = true;
  // Posted, so that nothing of it runs under the caller's lock.
  asio::post(executor_, [self = shared_from_this(), slot] {
    asio::co_spawn(
        self->executor_,
        [self, slot]() -> asio::awaitable<void> {
        auto conn = std::make_shared<Connection>(self->executor_);
        auto r = co_await conn->open(self->options_.host, self->options_.port, self->options_.timeout);
        // Taken only after the open has ended, so requests are not held up meanwhile. On failure
        // the closed connection stays in its slot, and with the flag cleared the next pick that
        // meets it tries again.
        std::lock_guard lock(self->connections_mutex_);
        if (r && !self->closing_)
          self->connections_[slot] = std::move(conn);
        else
          conn->close();
        self->reconnecting_[slot] = false;
        },
        asio::detached);
  });
}

// Sends plain text with no values and a page size of 0, which leaves paging out of the request.
// One frame is the whole answer, so the limits start from zero.
Awaitable<ResultMessage> Session::query(std::string text) {
  BodyWriter w;
  w.long_string(text);
  encode_query_parameters(w, options_.consistency, {}, 0, std::nullopt);
  auto frame = co_await pick()->request(Opcode::Query, std::move(w).take(), options_.timeout);
  if (!frame) co_return std::unexpected(frame.error());
  Gathered gathered;
  co_return decode_within_bounds(options_, *frame, gathered);
}

Awaitable<PreparedPtr> Session::prepare_on(std::shared_ptr<Connection> conn, std::string text, bool force,
                                           std::chrono::milliseconds timeout) {
  // The cache is keyed by the statement's text. `force` passes it by for a node that no longer
  // knows the id. The lock ends with this block, as it must not be held while the request is
  // awaited.
  if (!force) {
    std::lock_guard lock(mutex_);
    if (auto it = prepared_.find(text); it != prepared_.end()) co_return it->second;
  }
  BodyWriter w;
  w.long_string(text);
  auto frame = co_await conn->request(Opcode::Prepare, std::move(w).take(), timeout);
  if (!frame) co_return std::unexpected(frame.error());
  Gathered gathered;
  auto result = decode_within_bounds(options_, *frame, gathered);
  if (!result) co_return std::unexpected(result.error());
  if (result->kind != ResultKind::Prepared) co_return std::unexpected(client_error("PREPARE answered without a prepared id"));
  auto prepared = std::make_shared<const Prepared>(Prepared{text, std::move(result->prepared_id)});
  std::lock_guard lock(mutex_);
  // Two callers may prepare the same text at once; the later answer replaces the earlier one.
  // Holders of the old entry are not affected, since they share ownership of it.
  prepared_.insert_or_assign(std::move(text), prepared);
  co_return prepared;
}

Awaitable<PreparedPtr> Session::prepare(std::string text) {
  co_return co_await prepare_on(pick(), std::move(text), false, options_.timeout);
}

std::optional<std::chrono::milliseconds> Session::call_timeout() const {
  // Longer than this is no time-out at all (and would overflow a deadline).
  constexpr std::chrono::milliseconds NONE_ABOVE = std::chrono::hours(24 * 365 * 100);
  if (options_.call_timeout.count() > 0) {
    if (options_.call_timeout > NONE_ABOVE) return std::nullopt;
    return options_.call_timeout;
  }
  // Without a limit of its own a call gets four times the request time-out: 5000 ms gives 20000
  // ms. Comparing with a quarter of the bound comes first, so the multiplication cannot overflow.
  if (options_.timeout.count() <= 0 || options_.timeout > NONE_ABOVE / 4) return std::nullopt;
  return 4 * options_.timeout;
}

// Fetches all pages into one Rows. `values` is encoded again for every page, so the memory behind
// it must stay valid until the coroutine ends. All requests use one connection, so a repeated
// PREPARE reaches the node that asked for it.
Awaitable<Rows> Session::execute(PreparedPtr statement, std::span<const BytesView> values) {
  using Clock = std::chrono::steady_clock;
  const auto budget = call_timeout();
  const std::optional<Clock::time_point> deadline =
      budget ? std::optional(Clock::now() + *budget) : std::nullopt;
  auto timed_out = [&] {
    return std::unexpected(client_error("statement timed out after " + std::to_string(budget->count()) + " ms"));
  };
  // A request that failed once the deadline had passed failed for it.
  auto failed = [&](CqlError error) {
    return deadline && Clock::now() >= *deadline ? timed_out() : std::unexpected(std::move(error));
  };
  auto conn = pick();
  Rows all;
  std::optional<Bytes> paging_state;
  std::set<std::string> states_seen;  // the paging states given so far
  std::optional<size_t> width;  // cells per row, from the first page
  uint32_t pages = 0;
  Gathered gathered;
  bool reprepared = false;
  const bool paged = options_.page_size > 0;
  for (;;) {
    // Each request waits its own time-out, cut short by the call's deadline.
    auto wait = options_.timeout;
    if (deadline) {
      // Rounded up, so a remainder of 0.4 ms becomes 1 ms and does not count as expired. With a
      // time-out of 5000 ms and 1200 ms left, the request waits 1200 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) co_return timed_out();
      if (wait.count() <= 0 || left < wait) wait = left;
    }
    BodyWriter w;
    w.short_bytes(statement->id);
    encode_query_parameters(w, options_.consistency, values, options_.page_size, paging_state);
    auto frame = co_await conn->request(Opcode::Execute, std::move(w).take(), wait);
    if (!frame) co_return failed(std::move(frame.error()));
    auto result = decode_within_bounds(options_, *frame, gathered);
    if (!result) {
      // Allowed once per call; a second such answer is returned as the error. The paging state is
      // kept, so the retry asks for the same page and rows already gathered are not fetched twice.
      if (result.error().code == UNPREPARED && !reprepared) {
        reprepared = true;
        auto again = co_await prepare_on(conn, statement->text, true, wait);
        if (!again) co_return failed(std::move(again.error()));
        statement = *again;
        continue;
      }
      co_return std::unexpected(result.error());
    }
    // A statement that yields no rows ends here, with an empty result.
    if (result->kind != ResultKind::Rows) co_return all;
    ++pages;
    Rows& page = result->rows;
    std::optional<size_t> page_width;
    // The width comes from the metadata, or else from the first row. An empty page without
    // metadata has none and is not compared.
    if (!page.columns.empty()) page_width = page.columns.size();
    else if (!page.rows.empty()) page_width = page.rows.front().size();
    // The first page settles the column names, and later ones must agree in names and width
    // wherever both sides know them. Otherwise rows of different shapes would end up in one
    // result.
    if (pages == 1) {
      all.columns = std::move(page.columns);
      width = page_width;
    } else if ((!page.columns.empty() && !all.columns.empty() && page.columns != all.columns) ||
               (width && page_width && *width != *page_width)) {
      co_return std::unexpected(client_error("the node changed the result's columns between pages"));
    } else if (!width) {
      // Reached when the pages so far were empty and had no metadata; the first page that shows a
      // width sets it.
      width = page_width;
    }
    if (all.rows.empty())
      all.rows = std::move(page.rows);
    else
      for (auto& row : page.rows) all.rows.push_back(std::move(row));
    if (!page.paging_state) co_return all;
    if (!paged) co_return std::unexpected(client_error("the node paged a request that asked for no paging"));
    // Tested after the check for the last page: with max_pages 3, a result of exactly three pages
    // is returned, and a third page that announces more is an error.
    if (pages >= options_.max_pages)
      co_return std::unexpected(client_error("result of more than " + std::to_string(options_.max_pages) + " pages"));
    // A state seen before would lead through the same pages again, so the call stops instead of
    // going round until another limit ends it.
    if (!states_seen.emplace(page.paging_state->begin(), page.paging_state->end()).second)
      co_return std::unexpected(client_error("the node repeated a paging state"));
    paging_state = std::move(page.paging_state);
  }
}

Awaitable<void> Session::batch(BatchType type, std::span<const BatchEntry> entries) {
  auto conn = pick();
  std::vector<PreparedPtr> statements;
  statements.reserve(entries.size());
  // Working copies of the pointers, so that statements prepared again can be swapped in while the
  // caller's entries stay as they are.
  for (const auto& e : entries) statements.push_back(e.statement);
  bool reprepared = false;
  for (;;) {
    BodyWriter w;
    w.byte(static_cast<uint8_t>(type));
    w.short_(static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      // 1 says that a prepared id follows and not the statement's text.
      w.byte(1);
      w.short_bytes(statements[i]->id);
      w.short_(static_cast<uint16_t>(entries[i].values.size()));
      for (const auto& v : entries[i].values) w.bytes(v);
    }
    w.short_(static_cast<uint16_t>(options_.consistency));
    w.byte(0);
    auto frame = co_await conn->request(Opcode::Batch, std::move(w).take(), options_.timeout);
    if (!frame) co_return std::unexpected(frame.error());
    Gathered gathered;
    auto result = decode_within_bounds(options_, *frame, gathered);
    if (result) co_return CqlResult<void>{};
    // One retry only. Whichever id the node named, all statements are prepared again, as others
    // may be unknown too and there is no second chance.
    if (result.error().code != UNPREPARED || reprepared) co_return std::unexpected(result.error());
    reprepared = true;
    // Keyed by text, so each distinct statement is prepared once: 100 entries with 2 different
    // texts cost 2 requests. All of them go to the connection that the batch is sent on again.
    std::map<std::string, PreparedPtr> fresh;
    for (auto& s : statements) {
      auto it = fresh.find(s->text);
      if (it == fresh.end()) {
        auto again = co_await prepare_on(conn, s->text, true, options_.timeout);
        if (!again) co_return std::unexpected(again.error());
        it = fresh.emplace(s->text, *again).first;
      }
      s = it->second;
    }
  }
}

}  // namespace vyn_store::store::scylla::cql
