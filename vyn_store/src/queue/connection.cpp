/*
 * Speaks the Redis protocol to one server over a plain or TLS socket, from parsing the URL to
 * checking reply types. Opening resolves, connects, does the handshake and logs in. An exchange
 * then formats its commands into the shared write buffer, writes it, reads one reply per command
 * through the shared reader and ends with finish_exchange, so a connection carries one exchange at
 * a time. Transport and protocol errors go through fail, which closes the socket for good. After
 * subscribe the connection serves next_push_message instead of exchanges.
 */
#include "vyn_store/queue/connection.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fault/hook.hpp"
#include "queue/use_tuple.hpp"
#include "resp_reader.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

using detail::use_tuple;

// Turns %XX into the byte it names and copies the rest, '+' included. "p%40ss" becomes "p@ss": the
// digits 4 and 0 give 4 * 16 + 0 = 64, which is '@'.
RedisResult<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must exist. In "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // refused; in "%41" 0 + 2 is still inside.
    if (i + 2 >= s.size()) return redis_error(RedisErrorKind::InvalidUrl, "invalid percent-encoding in Redis URL");
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return redis_error(RedisErrorKind::InvalidUrl, "invalid percent-encoding in Redis URL");
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment skips the sign.
    i += 2;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Rebuilds the URL with the password replaced by asterisks. A password without a username gives
// ":***@", and a username without a password gives "name@". The username appears in its decoded
// form.
std::string RedisUrl::redacted() const {
  std::string out = tls ? "rediss://" : "redis://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":***";
    out += '@';
  }
  out += host_text() + ":" + std::to_string(port) + "/" + std::to_string(db);
  return out;
}

RedisResult<RedisUrl> parse_redis_url(std::string_view text, uint32_t max_db) {
  auto bad = [&](std::string why) { return redis_error(RedisErrorKind::InvalidUrl, "invalid Redis URL: " + why); };
  RedisUrl url;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  const std::string scheme = lower(text.substr(0, sep));
  if (scheme == "rediss") url.tls = true;
  else if (scheme != "redis") return bad("unsupported scheme \"" + scheme + "\"");
  std::string_view rest = text.substr(sep + 3);
  // The query and fragment carry nothing that this client reads.
  if (size_t q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  // The last '@' ends the user info, so "u:a@b@h" has password "a@b" and host "h". The first ':'
  // ends the username, so a password may hold further colons. Decoding comes after the split,
  // which keeps an encoded delimiter from being taken for a real one.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    if (!user) return std::unexpected(user.error());
    url.username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto pass = percent_decode(userinfo.substr(colon + 1));
      if (!pass) return std::unexpected(pass.error());
      url.password = std::move(*pass);
    }
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    // The host is kept without its brackets, the form that make_address_v6 and the resolver
    // accept.
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v6(url.host, ec);
    if (ec) return bad("invalid IPv6 address \"" + url.host + "\"");
    (void)addr;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("unexpected text after the IPv6 address");
      port_text = after.substr(1);
      if (port_text.empty()) return bad("empty port");
    }
  } else {
    // Splitting at the last colon also exposes a bare IPv6 address: "::1" leaves ":" as the host
    // and "1" as the port, and the colon still in the host is what gets it refused below.
    const size_t colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return bad("empty port");
    }
    if (host.find(':') != std::string_view::npos) return bad("an IPv6 host must be written in brackets");
    if (!host.empty()) url.host = std::string(host);
  }
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // too: "63x" would otherwise pass as 63. The unsigned is wider than a port, so 70000 parses
    // and is refused by the range test.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return bad("invalid port \"" + std::string(port_text) + "\"");
    url.port = static_cast<uint16_t>(port);
  }

  // No path, or a lone "/", keeps the default database.
  if (path.size() > 1) {
    std::string_view digits = path.substr(1);
    // from_chars takes no plus sign, so one is removed here and "/+3" selects 3. A lone "/+"
    // leaves no digits and is turned into an invalid_argument result, which the check below
    // refuses. The limit max_db is itself allowed.
    if (digits.front() == '+') digits.remove_prefix(1);
    uint64_t db = 0;
    auto [p, ec] = digits.empty() ? std::from_chars_result{digits.data(), std::errc::invalid_argument}
                                  : std::from_chars(digits.data(), digits.data() + digits.size(), db);
    if (ec != std::errc{} || p != digits.data() + digits.size() || db > max_db)
      return bad("invalid database number \"" + std::string(path.substr(1)) + "\"");
    url.db = static_cast<uint32_t>(db);
  }
  return url;
}

// ---- commands and replies --------------------------------------------------------------

void RedisCommand::format_into(std::string& out) const {
  // Lengths are passed beside the pointers, so an argument may contain NUL bytes or binary data
  // without being cut short.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args_.size());
  lens.reserve(args_.size());
  for (auto a : args_) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* target = nullptr;
  const int n = redisFormatCommandArgv(&target, static_cast<int>(argv.size()), argv.data(), lens.data());
  // Appending, not assigning, lets the callers put a whole pipeline into one buffer by formatting
  // one command after another.
  if (n > 0 && target) out.append(target, static_cast<size_t>(n));
  // hiredis allocated the text, so its own function has to release it; the bytes wanted are
  // already copied into out.
  redisFreeCommand(target);
}

std::string RedisReply::type_name() const {
  switch (type) {
    case Type::Nil: return "nil";
    case Type::Status: return "status";
    case Type::Error: return "error";
    case Type::Integer: return "integer";
    case Type::String: return "string";
    case Type::Array: return "array";
  }
  return "unknown";
}

namespace {

// Builds the error for a reply of the wrong type. An error reply keeps the server's own text and
// becomes a Server error, which is why the helpers below can test for the type they want without
// looking for errors first.
std::unexpected<RedisError> unexpected_reply(const RedisReply& r, std::string_view wanted) {
  if (r.is_error()) return redis_error(RedisErrorKind::Server, r.str);
  return redis_error(RedisErrorKind::UnexpectedReply,
                     "unexpected Redis reply: expected " + std::string(wanted) + ", got " + r.type_name());
}

}  // namespace

RedisResult<int64_t> reply_integer(const RedisReply& r) {
  if (r.type != RedisReply::Type::Integer) return unexpected_reply(r, "integer");
  return r.integer;
}

// Nil becomes an empty optional and stays distinct from an empty string, which comes back as an
// optional holding "". Use reply_string_or_empty where that difference does not matter.
RedisResult<std::optional<std::string>> reply_optional_string(const RedisReply& r) {
  if (r.is_nil()) return std::optional<std::string>{};
  if (r.type != RedisReply::Type::String && r.type != RedisReply::Type::Status) return unexpected_reply(r, "string");
  return std::optional<std::string>{r.str};
}

RedisResult<std::string> reply_string_or_empty(const RedisReply& r) {
  if (r.is_nil()) return std::string{};
  if (r.type != RedisReply::Type::String && r.type != RedisReply::Type::Status) return unexpected_reply(r, "string");
  return r.str;
}

// Accepts whatever is not an error, nil included; it does not compare the text with "OK".
RedisResult<void> reply_ok(const RedisReply& r) {
  if (r.is_error()) return redis_error(RedisErrorKind::Server, r.str);
  return {};
}

// Reads a count sent either as an integer or as decimal text. Text can carry values above the
// signed 64-bit limit of an integer reply, up to 18446744073709551615. Negative numbers are
// refused in both forms, as from_chars does not accept a minus sign for an unsigned type.
RedisResult<uint64_t> reply_u64(const RedisReply& r) {
  if (r.type == RedisReply::Type::Integer) {
    if (r.integer < 0) return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply: negative integer");
    return static_cast<uint64_t>(r.integer);
  }
  if (r.type == RedisReply::Type::String) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(r.str.data(), r.str.data() + r.str.size(), v);
    // The whole string must be digits: "12a" stops before the 'a' and is refused, and so is a
    // number too large for 64 bits.
    if (ec != std::errc{} || p != r.str.data() + r.str.size() || r.str.empty())
      return redis_error(RedisErrorKind::UnexpectedReply,
                         "unexpected Redis reply: \"" + r.str + "\" is not an unsigned integer");
    return v;
  }
  return unexpected_reply(r, "integer");
}

// The signed counterpart of reply_u64: "-5" is accepted as text, while "+5" and "5 " are refused.
RedisResult<int64_t> reply_i64(const RedisReply& r) {
  if (r.type == RedisReply::Type::Integer) return r.integer;
  if (r.type == RedisReply::Type::String) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(r.str.data(), r.str.data() + r.str.size(), v);
    if (ec != std::errc{} || p != r.str.data() + r.str.size() || r.str.empty())
      return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply: \"" + r.str + "\" is not an integer");
    return v;
  }
  return unexpected_reply(r, "integer");
}

// ---- TLS ------------------------------------------------------------------------------

RedisResult<std::shared_ptr<asio::ssl::context>> make_tls_context(const RedisConnectOptions& options) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                   ec);
  ctx->set_default_verify_paths(ec);  // SSL_CERT_FILE / SSL_CERT_DIR are honoured here
  if (options.tls_ca_file) {
    ctx->load_verify_file(*options.tls_ca_file, ec);
    if (ec)
      return redis_error(RedisErrorKind::InvalidSetting,
                         "cannot load TLS CA file " + *options.tls_ca_file + ": " + ec.message());
  }
  // Makes the handshake fail when the server's certificate does not chain to a loaded CA. Whether
  // the certificate belongs to the host is a separate check that open installs on each stream.
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  return ctx;
}

// ---- the connection -------------------------------------------------------------------

struct RedisConnection::Stream {
  // The deadline of an exchange on a plain connection: the timer is armed when the exchange
  // first has to wait and serves its later waits; its handler may run on another thread,
  // so it and the exchange take `m` around a pending operation's start and cancel.
  struct Watch {
    std::mutex m;
    tcp::socket* socket = nullptr;  // null once the connection is gone
    uint64_t arming = 0;            // which arming a firing timer belongs to
    // Set by the first wait of an exchange and cleared only by disarm, so it stays set after the
    // timer has fired.
    bool armed = false;
    bool waiting = false;  // a read or write is pending on the socket
    // Stays set until disarm, so that later waits of the same exchange fail at once.
    bool expired = false;
  };

  // Declared before the stream so that it is destroyed after it.
  std::shared_ptr<asio::ssl::context> tls_context;
  // Starts as the plain socket; open switches to the TLS alternative before connecting. Index 1 is
  // what is_tls tests.
  std::variant<tcp::socket, asio::ssl::stream<tcp::socket>> s;
  // Empty until the connection's constructor creates it on the socket's executor.
  std::optional<asio::steady_timer> timer;  // the deadline of the exchange under way
  // Shared with the timer's handler, which may still be queued when the stream is already
  // destroyed.
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();

  // The TCP socket beneath either kind of stream. Options, polling and closing act on it directly,
  // so closing a TLS connection does not send a TLS shutdown.
  tcp::socket& socket() {
    if (auto* p = std::get_if<tcp::socket>(&s)) return *p;
    return std::get<1>(s).next_layer();
  }
  const tcp::socket& socket() const { return const_cast<Stream*>(this)->socket(); }
  bool is_tls() const { return s.index() == 1; }

  // One pending read or write on the plain socket, started by `start(handler)`, against
  // `deadline`: timed_out once it has passed.
  template <class Start>
  asio::awaitable<std::pair<boost::system::error_code, size_t>> plain_wait(Clock::time_point deadline, Start start);
  // Ends the exchange's deadline.
  void disarm() {
    std::lock_guard lock(watch->m);
    // An exchange that never had to wait did not arm the timer, so there is nothing to cancel.
    if (!watch->armed) return;
    watch->armed = false;
    watch->expired = false;
    // Cancelling cannot recall a handler that is already queued with success. The new number makes
    // it stale: a handler holding 7 finds 8 here and returns without expiring the next exchange.
    ++watch->arming;
    timer->cancel();
  }
};

// The first call of an exchange arms the timer and later calls share it, so the exchange as a
// whole has one deadline. The deadline passed to a later call serves only the clock test at the
// top. Each exchange must therefore end in disarm, or the next one would run against the old
// timer.
template <class Start>
asio::awaitable<std::pair<boost::system::error_code, size_t>> RedisConnection::Stream::plain_wait(
    Clock::time_point deadline, Start start) {
  bool late = false;
  {
    std::lock_guard lock(watch->m);
    // An expiry already recorded, or a deadline already in the past, fails the wait before it
    // touches the socket.
    late = watch->expired || Clock::now() >= deadline;
    if (!late && !watch->armed) {
      watch->armed = true;
      watch->expired = false;
      const uint64_t arming = ++watch->arming;
      timer->expires_at(deadline);
      // The handler captures the Watch and not the stream, so it can run after the connection is
      // gone and then finds a null socket.
      timer->async_wait([w = watch, arming](const boost::system::error_code& ec) {
        if (ec) return;  // cancelled: the exchange ended
        std::lock_guard lock(w->m);
        if (w->arming != arming) return;
        w->expired = true;
        boost::system::error_code ignored;
        // With no operation pending there is nothing to cancel; the expired flag alone makes the
        // next wait fail.
        if (w->waiting && w->socket) w->socket->cancel(ignored);
      });
    }
  }
  if (late) co_return std::pair{boost::system::error_code(asio::error::timed_out), size_t{0}};
  auto initiate = [this, &start](auto handler) {
    // Holding the mutex across the start keeps the timer's handler, perhaps on another thread,
    // from cancelling on the socket at the same moment.
    std::lock_guard lock(watch->m);
    watch->waiting = true;
    start(std::move(handler));
  };
  auto [ec, n] = co_await asio::async_initiate<decltype(use_tuple), void(boost::system::error_code, size_t)>(
      initiate, use_tuple);
  // Copied under the mutex because the timer's handler writes the flag. It tells a cancellation by
  // the deadline, reported as timed_out, from other errors, which pass through unchanged.
  bool expired = false;
  {
    std::lock_guard lock(watch->m);
    watch->waiting = false;
    expired = watch->expired;
  }
  // A read that completed as the deadline passed keeps its bytes; the next wait fails.
  if (ec && expired) ec = asio::error::timed_out;
  co_return std::pair{ec, n};
}

// Takes over a stream that is already connected and, for TLS, past its handshake.
RedisConnection::RedisConnection(std::unique_ptr<Stream> stream, const RedisConnectionLimits& limits)
    : stream_(std::move(stream)), limits_(limits),
      reader_(std::make_unique<detail::RespReader>(limits)), created_at_(Clock::now()) {
  stream_->timer.emplace(stream_->socket().get_executor());
  // Only plain connections use the Watch; TLS reads and writes race the timer directly. The
  // pointer stays valid because the Stream lives on the heap and does not move, and the destructor
  // clears it.
  if (!stream_->is_tls()) stream_->watch->socket = &stream_->socket();
  // Writes that fit the socket buffer go out at once, without a timed wait.
  boost::system::error_code ec;
  // A failure here is harmless: write_all and read_reply ask non_blocking() and go straight to a
  // timed wait when it is off.
  if (!stream_->is_tls()) stream_->socket().non_blocking(true, ec);
}

// The socket pointer is cleared under the mutex, before the stream is destroyed, so a timer
// handler that runs later does not touch a dead socket.
RedisConnection::~RedisConnection() {
  std::lock_guard lock(stream_->watch->m);
  stream_->watch->socket = nullptr;
  boost::system::error_code ec;
  stream_->socket().close(ec);
}

// Ends the connection and hands back the error for the caller to return. Closing matters after a
// timeout: the late reply would otherwise be read as the answer to the next command.
RedisError RedisConnection::fail(RedisErrorKind kind, std::string message) {
  broken_ = true;
  stream_->disarm();
  // Taken only after disarm has returned, as disarm locks the same non-recursive mutex.
  std::lock_guard lock(stream_->watch->m);
  boost::system::error_code ec;
  stream_->socket().close(ec);
  return RedisError{kind, std::move(message)};
}

// To be called once the last expected reply is read. Bytes left in the reader mean the server sent
// more than was asked for, so the connection is closed before they can answer a later command. The
// error is dropped because the current exchange did get its replies.
void RedisConnection::finish_exchange() {
  in_flight_ = false;
  stream_->disarm();
  if (reader_->has_unread()) (void)fail(RedisErrorKind::Protocol, "");
}

namespace {

// Runs `op` until the deadline; nothing when the deadline came first (the operation
// is cancelled).
template <class T>
asio::awaitable<std::optional<T>> race_deadline(asio::awaitable<T> op, std::chrono::steady_clock::time_point deadline) {
  // The || operator starts both, cancels the one that loses and resumes only when both have ended,
  // so the operation no longer runs when this returns. Index 0 is the operation, index 1 the
  // timer.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto r = co_await (std::move(op) || timer.async_wait(use_tuple));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// Racing operations may complete on any thread of a pool of threads; on a strand of
// their own, one completing cannot overlap the group's launch of the other.
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> body) {
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  // The body runs on the strand, while the caller resumes on its own executor. The strand wraps
  // that same executor, so no other threads come into play.
  auto r = co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  co_return r;
}

template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::chrono::steady_clock::time_point deadline) {
  return on_own_strand(race_deadline(std::move(op), deadline));
}

// One read or write of `s` against the connection's timer: the timer's expiry cancels it.
template <class Op>
asio::awaitable<std::pair<boost::system::error_code, size_t>> race_timer(asio::steady_timer& timer, Op op) {
  // The caller must have set the timer's expiry beforehand. The group cancels the slower side and
  // completes when both have finished.
  auto [order, ec, n, tec] = co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
                                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)tec;
  // order[0] is the index of the side that finished first, 0 for the operation and 1 for the
  // timer. Bytes moved by an operation that lost are not reported, so the callers close the
  // connection on timed_out instead of carrying on.
  if (order[0] == 1) co_return std::pair{boost::system::error_code(asio::error::timed_out), size_t{0}};
  co_return std::pair{ec, n};
}

template <class Op>
asio::awaitable<std::pair<boost::system::error_code, size_t>> timed(asio::steady_timer& timer, Op op) {
  return on_own_strand(race_timer(timer, std::move(op)));
}

}  // namespace

// Logs in and selects the database in one round trip, before anyone else sees the connection. On
// an error the connection is not returned, and its last reference going away closes the socket.
RedisTask<std::shared_ptr<RedisConnection>> RedisConnection::open_session(std::shared_ptr<RedisConnection> conn,
                                                                          const RedisUrl& url) {
  std::vector<RedisCommand> hello;
  // A password alone gives "AUTH password", and with a username "AUTH username password". A
  // username without a password sends no AUTH at all.
  if (!url.password.empty()) {
    RedisCommand auth("AUTH");
    if (!url.username.empty()) auth.arg(url.username);
    auth.arg(url.password);
    hello.push_back(std::move(auth));
  }
  if (url.db != 0) hello.push_back(std::move(RedisCommand("SELECT").arg(static_cast<uint64_t>(url.db))));
  if (!hello.empty()) {
    // Passing false keeps these commands out of the fault count, so opening a connection does not
    // shift the position of the command a test has armed.
    auto replies = co_await conn->pipeline_of(hello, conn->default_deadline(), false);
    if (!replies) co_return std::unexpected(std::move(replies.error()));
    // A pipeline returns error replies among the others, so a refused AUTH or SELECT shows up only
    // by looking at each one.
    for (const auto& r : *replies)
      if (r.is_error()) co_return redis_error(RedisErrorKind::Connect, "Redis refused the session: " + r.str);
  }
  co_return conn;
}

// Runs the whole attempt, from name lookup to login, as one operation against the deadline.
// Running out of time gives a Timeout error; failures to resolve, connect, do the handshake or log
// in give a Connect error with the address in it or the server's text.
RedisTask<std::shared_ptr<RedisConnection>> RedisConnection::open(asio::any_io_executor ex, const RedisUrl& url,
                                                                  std::shared_ptr<asio::ssl::context> tls,
                                                                  Clock::time_point deadline,
                                                                  const RedisConnectionLimits& limits) {
  const std::string where = url.host_text() + ":" + std::to_string(url.port);
  // The attempt captures nothing and takes its inputs by value, because a coroutine copies such
  // parameters into its own frame, where they last across every suspension.
  auto attempt = [](asio::any_io_executor ex, RedisUrl url, std::shared_ptr<asio::ssl::context> tls,
                    std::string where, RedisConnectionLimits limits) -> RedisTask<std::shared_ptr<RedisConnection>> {
    // Hides the member function of the same name: this one only builds an error, as there is no
    // connection to close yet.
    auto fail = [&](const std::string& what) {
      return redis_error(RedisErrorKind::Connect, "failed to connect to Redis at " + where + ": " + what);
    };
    tcp::resolver resolver(ex);
    auto [rec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
    if (rec) co_return fail(rec.message());
    auto stream = std::make_unique<Stream>(Stream{tls, tcp::socket(ex), std::nullopt});
    if (url.tls) {
      if (!tls) co_return fail("no TLS context");
      stream->s.emplace<1>(ex, *tls);
    }
    // Tries the resolved addresses in turn until one accepts, so a host name with several
    // addresses survives one of them being down.
    auto [cec, ep] = co_await asio::async_connect(stream->socket(), endpoints, use_tuple);
    if (cec) co_return fail(cec.message());
    boost::system::error_code ec;
    // Turns off Nagle's algorithm, which could hold back a small command until earlier data is
    // acknowledged. An error is ignored because it would cost only latency.
    stream->socket().set_option(tcp::no_delay(true), ec);
    if (url.tls) {
      auto& ssl = std::get<1>(stream->s);
      boost::system::error_code addr_ec;
      asio::ip::make_address(url.host, addr_ec);
      // addr_ec is set when the host is a name and not an IP literal. Server name indication
      // carries names only, so for a literal it is left out.
      if (addr_ec && !SSL_set_tlsext_host_name(ssl.native_handle(), url.host.c_str()))
        co_return fail("cannot set the TLS server name");
      // Must be set before the handshake. Without it, a valid certificate issued for some other
      // host would be accepted.
      ssl.set_verify_callback(asio::ssl::host_name_verification(url.host), ec);
      auto [hec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, use_tuple);
      if (hec) co_return fail("TLS handshake failed: " + hec.message());
    }
    auto conn = std::shared_ptr<RedisConnection>(new RedisConnection(std::move(stream), limits));
    co_return co_await open_session(std::move(conn), url);
  };
  auto r = co_await with_deadline(attempt(ex, url, std::move(tls), where, limits), deadline);
  // An empty optional means the deadline won; otherwise the optional holds the attempt's own
  // result, success or error, which is passed on as it is.
  if (!r) co_return redis_error(RedisErrorKind::Timeout, "failed to connect to Redis at " + where + ": timed out");
  co_return std::move(*r);
}

// Checks an idle connection without suspending or sending anything: a poll with zero timeout, then
// a look at one byte when something is readable. It can tell that the peer has closed, but not
// that the server would still answer.
bool RedisConnection::is_usable() const {
  if (is_broken()) return false;
  const int fd = stream_->socket().native_handle();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  if (n < 0) return false;
  if (n == 0) return true;  // nothing to read: open and idle
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  char c;
  // MSG_PEEK leaves the byte in the socket, so TLS data seen here still reaches the next read
  // intact.
  const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return false;  // closed by the peer
  // Having nothing to read after all is no fault of the connection; other errors make it unusable.
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  // Bytes on an idle plain connection are a reply nobody asked for; on TLS they may be
  // the server's session tickets, which the next read consumes.
  return stream_->is_tls();
}

// Writes all the bytes or fails and closes the connection, as a command sent in part cannot be
// taken back. The bytes are held by reference and must stay unchanged until the task ends, which
// is why callers pass write_buffer_.
asio::awaitable<RedisResult<void>> RedisConnection::write_all(const std::string& bytes, Clock::time_point deadline) {
  if (stream_->is_tls()) {
    auto& timer = *stream_->timer;
    timer.expires_at(deadline);
    // async_write repeats until everything is sent, so one timer covers the whole buffer.
    auto r = co_await timed(timer, asio::async_write(std::get<1>(stream_->s), asio::buffer(bytes), asio::deferred));
    if (r.first == asio::error::timed_out)
      co_return std::unexpected(fail(RedisErrorKind::Timeout, "Redis command timed out"));
    if (r.first) co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: " + r.first.message()));
    co_return RedisResult<void>{};
  }
  // Whatever fits the socket buffer goes out at once; only a full buffer waits.
  auto& socket = std::get<0>(stream_->s);
  size_t done = 0;
  while (done < bytes.size()) {
    // Preset so that a socket not in non-blocking mode skips the direct write and falls through to
    // the timed wait.
    boost::system::error_code ec = asio::error::would_block;
    if (socket.non_blocking()) done += socket.write_some(asio::buffer(bytes) + done, ec);
    if (done == bytes.size()) break;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
      co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: " + ec.message()));
    // Continues where the last write stopped: if 60 of 100 bytes were accepted, this covers the
    // remaining 40. The timed write may again take only a part, in which case the loop goes round
    // once more.
    const auto rest = asio::buffer(bytes) + done;
    auto start = [&socket, rest](auto handler) { socket.async_write_some(rest, std::move(handler)); };
    auto r = co_await stream_->plain_wait(deadline, start);
    if (r.first == asio::error::timed_out)
      co_return std::unexpected(fail(RedisErrorKind::Timeout, "Redis command timed out"));
    if (r.first) co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: " + r.first.message()));
    done += r.second;
  }
  // Tells the next read_reply to skip its first direct read, which would almost surely find
  // nothing.
  just_written_ = true;
  co_return RedisResult<void>{};
}

// Returns the next reply in order. The reader is asked before the socket, because one read may
// bring in several replies of a pipeline, and those are then handed out without further system
// calls.
RedisTask<RedisReply> RedisConnection::read_reply(Clock::time_point deadline) {
  RedisReply reply;
  for (;;) {
    const auto status = reader_->next(reply);
    if (status == detail::RespReader::Status::Reply) co_return reply;
    if (status == detail::RespReader::Status::Error)
      co_return std::unexpected(fail(RedisErrorKind::Protocol, "Redis protocol error: " + reader_->error()));
    // The reader lends its own free space and the socket fills it directly. The bytes count only
    // after commit below, which is given the number actually read.
    const auto space = reader_->space();
    const auto into = asio::buffer(space.data(), space.size());
    std::pair<boost::system::error_code, size_t> r;
    if (stream_->is_tls()) {
      auto& timer = *stream_->timer;
      timer.expires_at(deadline);
      r = co_await timed(timer, std::get<1>(stream_->s).async_read_some(into, asio::deferred));
    } else {
      // Bytes already received are read without waiting, so without the timer; right
      // after a write the reply cannot be there yet.
      auto& socket = std::get<0>(stream_->s);
      if (!just_written_ && socket.non_blocking()) r.second = socket.read_some(into, r.first);
      else r.first = asio::error::would_block;
      // Only the first read after a write skips the direct attempt; when a long reply needs more
      // reads, they try it first.
      just_written_ = false;
      if (r.first == asio::error::would_block || r.first == asio::error::try_again) {
        auto start = [&socket, into](auto handler) { socket.async_read_some(into, std::move(handler)); };
        r = co_await stream_->plain_wait(deadline, start);
      }
    }
    if (r.first == asio::error::timed_out)
      co_return std::unexpected(fail(RedisErrorKind::Timeout, "Redis command timed out"));
    // A peer that closes arrives here as the eof error, so a closed connection cannot make the
    // loop spin on empty reads.
    if (r.first) co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: " + r.first.message()));
    reader_->commit(r.second);
  }
}

namespace {
// Marks a connection busy for one exchange; a caller that goes away mid-way leaves it
// marked, so that the pool drops it instead of handing out its unread replies.
struct InFlight {
  // Has no destructor that clears the flag; finish_exchange clears it, after the last reply has
  // been read.
  explicit InFlight(bool& f) { f = true; }
};
}  // namespace

// Not coroutines themselves: a frame of their own would cost every command a second
// allocation and resumption. The deadline starts here, as the caller awaits at once.
RedisTask<RedisReply> RedisConnection::command(const RedisCommand& cmd) { return command(cmd, default_deadline()); }

RedisTask<std::vector<RedisReply>> RedisConnection::pipeline(std::span<const RedisCommand> cmds) {
  return pipeline(cmds, default_deadline());
}

RedisTask<std::vector<RedisReply>> RedisConnection::transaction(std::span<const RedisCommand> cmds) {
  return transaction(cmds, default_deadline());
}

namespace {
constexpr const char* FAULT_TEXT = "Redis connection error: connection lost (injected fault)";
}  // namespace

// Sends one command and waits for its reply. A refused strike fails before anything is written, so
// the server does not see the command; a lost reply fails after the answer is read, so the command
// was applied although the caller gets an error.
RedisTask<RedisReply> RedisConnection::command(const RedisCommand& cmd, Clock::time_point deadline) {
  if (is_broken()) co_return redis_error(RedisErrorKind::Io, "Redis connection error: connection is broken");
  // Asked after the broken check, so a command turned away there does not use up a position in the
  // fault count.
  const auto strike = fault::detail::next_command();
  if (strike == fault::detail::Strike::Refuse) co_return std::unexpected(fail(RedisErrorKind::Io, FAULT_TEXT));
  InFlight busy(in_flight_);
  write_buffer_.clear();
  cmd.format_into(write_buffer_);
  if (auto w = co_await write_all(write_buffer_, deadline); !w) co_return std::unexpected(std::move(w.error()));
  auto reply = co_await read_reply(deadline);
  if (!reply) co_return reply;
  // Comes before the test for an error reply: the server's refusal is a complete exchange, and the
  // connection stays fit for the next command.
  finish_exchange();
  if (strike == fault::detail::Strike::LoseReply) co_return std::unexpected(fail(RedisErrorKind::Io, FAULT_TEXT));
  if (reply->is_error()) co_return redis_error(RedisErrorKind::Server, std::move(reply->str));
  co_return reply;
}

RedisTask<std::vector<RedisReply>> RedisConnection::pipeline(std::span<const RedisCommand> cmds,
                                                             Clock::time_point deadline) {
  return pipeline_of(cmds, deadline, true);
}

// Sends the commands in a single write and reads their replies in the same order, so reply i
// belongs to command i. Error replies stay in the vector for the caller to check, unlike in
// command, which turns one into an error result.
RedisTask<std::vector<RedisReply>> RedisConnection::pipeline_of(std::span<const RedisCommand> cmds,
                                                                Clock::time_point deadline, bool counted) {
  if (is_broken()) co_return redis_error(RedisErrorKind::Io, "Redis connection error: connection is broken");
  // A struck command of a pipeline: those before it are sent and applied, as when the connection
  // drops part-way; a lost reply's command is applied too.
  const auto struck = counted ? fault::detail::next_commands(cmds.size()) : fault::detail::BatchStrike{cmds.size()};
  // With five commands and a strike at index 2, a refusal sends the two before it and a lost reply
  // sends three. With no strike, at equals the number of commands and all of them go out.
  const size_t sent = struck.strike == fault::detail::Strike::LoseReply ? struck.at + 1 : struck.at;
  InFlight busy(in_flight_);
  write_buffer_.clear();
  for (size_t i = 0; i < sent; ++i) cmds[i].format_into(write_buffer_);
  // A strike on the first command, or an empty span, leaves nothing to write or read.
  if (sent > 0)
    if (auto w = co_await write_all(write_buffer_, deadline); !w) co_return std::unexpected(std::move(w.error()));
  std::vector<RedisReply> replies;
  replies.reserve(cmds.size());
  for (size_t i = 0; i < sent; ++i) {
    auto r = co_await read_reply(deadline);
    if (!r) co_return std::unexpected(std::move(r.error()));
    replies.push_back(std::move(*r));
  }
  finish_exchange();
  // The replies that did arrive are dropped, so the caller learns only that the connection was
  // lost and not which commands took effect.
  if (struck.strike != fault::detail::Strike::None) co_return std::unexpected(fail(RedisErrorKind::Io, FAULT_TEXT));
  co_return replies;
}

// Wraps the commands in MULTI and EXEC and returns the elements of the EXEC reply, one per
// command. An element can itself be an error, when a command failed while it ran; that is left to
// the caller. MULTI and EXEC are not counted as commands for fault positions.
RedisTask<std::vector<RedisReply>> RedisConnection::transaction(std::span<const RedisCommand> cmds,
                                                                Clock::time_point deadline) {
  if (is_broken()) co_return redis_error(RedisErrorKind::Io, "Redis connection error: connection is broken");
  // A transaction is applied whole or not at all: a refused command keeps all of it back.
  const auto struck = fault::detail::next_commands(cmds.size());
  if (struck.strike == fault::detail::Strike::Refuse) co_return std::unexpected(fail(RedisErrorKind::Io, FAULT_TEXT));
  InFlight busy(in_flight_);
  write_buffer_.clear();
  RedisCommand("MULTI").format_into(write_buffer_);
  for (const auto& c : cmds) c.format_into(write_buffer_);
  RedisCommand("EXEC").format_into(write_buffer_);
  if (auto w = co_await write_all(write_buffer_, deadline); !w) co_return std::unexpected(std::move(w.error()));
  std::optional<RedisError> queue_error;
  // Reads the answer to MULTI and one queueing answer per command: for three commands that is four
  // replies, and EXEC's is the fifth. After an error the rest are still read, so the connection
  // stays in step with the server.
  for (size_t i = 0; i < cmds.size() + 1; ++i) {
    auto r = co_await read_reply(deadline);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (r->is_error() && !queue_error) queue_error = RedisError{RedisErrorKind::Server, r->str};
  }
  auto exec = co_await read_reply(deadline);
  if (!exec) co_return std::unexpected(std::move(exec.error()));
  finish_exchange();
  if (struck.strike == fault::detail::Strike::LoseReply)
    co_return std::unexpected(fail(RedisErrorKind::Io, FAULT_TEXT));
  // Reported ahead of EXEC's own error, which would only say that the transaction was discarded,
  // while this one tells why.
  if (queue_error) co_return std::unexpected(std::move(*queue_error));
  if (exec->is_error()) co_return redis_error(RedisErrorKind::Server, exec->str);
  // Redis answers EXEC with nil when a watched key has changed; nothing was applied then.
  if (exec->type != RedisReply::Type::Array)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "Redis transaction was aborted");
  co_return std::move(exec->elements);
}

// ---- subscription mode -------------------------------------------------------------------

RedisTask<void> RedisConnection::subscribe(std::span<const std::string> channels, Clock::time_point deadline) {
  if (is_broken()) co_return redis_error(RedisErrorKind::Io, "Redis connection error: connection is broken");
  // Returns before the connection is marked busy, so an empty list leaves it usable for commands.
  if (channels.empty()) co_return RedisResult<void>{};
  InFlight busy(in_flight_);
  RedisCommand cmd("SUBSCRIBE");
  for (const auto& c : channels) cmd.arg(c);
  write_buffer_.clear();
  cmd.format_into(write_buffer_);
  if (auto w = co_await write_all(write_buffer_, deadline); !w) co_return std::unexpected(std::move(w.error()));
  for (size_t confirmed = 0; confirmed < channels.size();) {
    auto r = co_await read_reply(deadline);
    if (!r) co_return std::unexpected(std::move(r.error()));
    // The connection is closed even for a plain server error, as it may be subscribed to only some
    // of the channels.
    if (r->is_error()) co_return std::unexpected(fail(RedisErrorKind::Server, r->str));
    if (r->type != RedisReply::Type::Array || r->elements.empty())
      co_return std::unexpected(fail(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to SUBSCRIBE"));
    // The server writes every confirmation of one SUBSCRIBE before any message.
    if (r->elements[0].str != "subscribe")
      co_return std::unexpected(fail(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to SUBSCRIBE"));
    ++confirmed;
  }
  // Without this, the deadline of the subscription would stay armed and later cancel a read that
  // waits for a message.
  stream_->disarm();
  // Pushed messages are not replies: the connection stays marked busy (kept out of pools).
  co_return RedisResult<void>{};
}

// Waits for the next message and has three outcomes: a message, an empty optional when the peer
// has closed the connection, or an error. The connection is closed in the last two, so a caller
// has to open and subscribe a new one.
RedisTask<std::optional<RedisPushMessage>> RedisConnection::next_push_message() {
  // Tests broken_ alone; the busy mark that subscribe leaves behind is expected here.
  if (broken_) co_return redis_error(RedisErrorKind::Io, "Redis connection error: connection is broken");
  in_flight_ = true;
  for (;;) {
    RedisReply reply;
    const auto status = reader_->next(reply);
    if (status == detail::RespReader::Status::Error)
      co_return std::unexpected(fail(RedisErrorKind::Protocol, "Redis protocol error: " + reader_->error()));
    if (status == detail::RespReader::Status::Reply) {
      if (reply.is_error()) co_return std::unexpected(fail(RedisErrorKind::Server, reply.str));
      if (reply.type != RedisReply::Type::Array || reply.elements.empty())
        co_return std::unexpected(fail(RedisErrorKind::UnexpectedReply, "unexpected pushed Redis message"));
      auto& e = reply.elements;
      // A message holds its kind, channel and payload; a pmessage has the matching pattern before
      // the channel, hence four elements. The pattern is left empty for the first kind.
      if (e[0].str == "message" && e.size() == 3)
        co_return RedisPushMessage{"message", "", std::move(e[1].str), std::move(e[2].str)};
      if (e[0].str == "pmessage" && e.size() == 4)
        co_return RedisPushMessage{"pmessage", std::move(e[1].str), std::move(e[2].str), std::move(e[3].str)};
      continue;  // confirmations, pongs
    }
    const auto space = reader_->space();
    const auto into = asio::buffer(space.data(), space.size());
    // No deadline: the read waits in this coroutine, where a cancellation ends it.
    std::pair<boost::system::error_code, size_t> r;
    if (stream_->is_tls()) {
      auto [ec, n] = co_await std::get<1>(stream_->s).async_read_some(into, use_tuple);
      r = {ec, n};
    } else {
      auto [ec, n] = co_await std::get<0>(stream_->s).async_read_some(into, use_tuple);
      r = {ec, n};
    }
    // A cancelled wait also closes the connection, so it cannot be resumed by calling again.
    if (r.first == asio::error::operation_aborted)
      co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: cancelled"));
    // A TLS peer that drops the connection without a closing alert shows up as stream_truncated;
    // it counts as an ordinary close, like eof and a reset.
    if (r.first == asio::error::eof || r.first == asio::ssl::error::stream_truncated ||
        r.first == asio::error::connection_reset) {
      (void)fail(RedisErrorKind::Io, "");
      co_return std::optional<RedisPushMessage>{};
    }
    if (r.first) co_return std::unexpected(fail(RedisErrorKind::Io, "Redis connection error: " + r.first.message()));
    reader_->commit(r.second);
  }
}

}  // namespace vyn_store::queue
