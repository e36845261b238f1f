#pragma once
// One Redis connection over Asio: plain TCP or TLS, commands through hiredis's encoder,
// replies through a bounded reader, sent one at a time or pipelined. A connection serves one user at a
// time (the pool hands it out exclusively).

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "vyn_store/queue/error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace vyn_store::queue {

namespace detail {
class RespReader;
}

// redis://[user[:password]@]host[:port][/db] and rediss:// for TLS. User and password
// are percent-decoded; an IPv6 host is written in square brackets.
struct RedisUrl {
  bool tls = false;
  std::string username;  // empty: the default user
  std::string password;  // empty: no AUTH
  std::string host = "127.0.0.1";
  bool ipv6 = false;
  uint16_t port = 6379;
  uint32_t db = 0;

  // The host as a URL writes it: IPv6 in brackets.
  std::string host_text() const { return ipv6 ? "[" + host + "]" : host; }
  // The URL without its password, for messages.
  std::string redacted() const;
};

// `max_db` bounds the database number (the message queues allow 0 to 255).
RedisResult<RedisUrl> parse_redis_url(std::string_view text, uint32_t max_db = 1u << 30);

// One command: borrowed arguments must outlive the send; numbers and moved-in
// strings are owned by the command.
class RedisCommand {
 public:
  explicit RedisCommand(std::string_view name) { arg(name); }
  RedisCommand(RedisCommand&&) = default;
  RedisCommand& operator=(RedisCommand&&) = default;
  RedisCommand(const RedisCommand&) = delete;
  RedisCommand& operator=(const RedisCommand&) = delete;
  RedisCommand& arg(std::string_view s) {
    args_.push_back(s);
    return *this;
  }
  RedisCommand& arg(const char* s) { return arg(std::string_view(s)); }
  RedisCommand& arg(const std::string& s) { return arg(std::string_view(s)); }
  RedisCommand& arg(std::string&& s) {
    owned_.push_back(std::move(s));
    return arg(std::string_view(owned_.back()));
  }
  RedisCommand& arg(std::span<const uint8_t> b) {
    return arg(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  RedisCommand& arg(uint64_t v) { return arg(std::to_string(v)); }
  RedisCommand& arg(int64_t v) { return arg(std::to_string(v)); }
  RedisCommand& arg(uint32_t v) { return arg(static_cast<uint64_t>(v)); }
  RedisCommand& arg(int v) { return arg(static_cast<int64_t>(v)); }

  const std::vector<std::string_view>& args() const { return args_; }
  // RESP form, appended to `out`.
  void format_into(std::string& out) const;

 private:
  std::vector<std::string_view> args_;
  std::deque<std::string> owned_;
};

struct RedisReply {
  enum class Type { Nil, Status, Error, Integer, String, Array };
  Type type = Type::Nil;
  int64_t integer = 0;
  std::string str;  // status, error or bulk string (binary-safe)
  std::vector<RedisReply> elements;

  bool is_nil() const { return type == Type::Nil; }
  bool is_error() const { return type == Type::Error; }
  // The reply's shape for messages: "string", "integer", ...
  std::string type_name() const;
};

// Readers of reply shapes; a reply of another shape is an UnexpectedReply error (an
// error reply gives its own text).
RedisResult<int64_t> reply_integer(const RedisReply& r);
// A bulk string, or nothing for nil.
RedisResult<std::optional<std::string>> reply_optional_string(const RedisReply& r);
// A bulk string; nil reads as the empty string.
RedisResult<std::string> reply_string_or_empty(const RedisReply& r);
RedisResult<void> reply_ok(const RedisReply& r);
// An integer, or a decimal bulk string, as u64 (TIME, HGET of counters, ...).
RedisResult<uint64_t> reply_u64(const RedisReply& r);
RedisResult<int64_t> reply_i64(const RedisReply& r);

// A message the server pushed to a subscribed connection: "message" (channel and
// payload) or "pmessage" (also the pattern that matched).
struct RedisPushMessage {
  std::string kind;
  std::string pattern;
  std::string channel;
  std::string payload;
};

struct RedisConnectOptions {
  // Extra CA certificates for rediss:// (PEM file); the system store is always used.
  std::optional<std::string> tls_ca_file;
};

// What one server may make a connection wait for or hold.
struct RedisConnectionLimits {
  // Each command's deadline unless the caller gives one (blocking reads give theirs).
  std::chrono::milliseconds command_timeout{60 * 1000};
  // A bulk string announced longer than this is refused at its header.
  uint64_t max_bulk_length = 512ull << 20;
  // One reply's strings in bytes and its aggregates' elements, summed over all levels:
  // the header that would cross either ends the exchange and closes the connection.
  uint64_t max_reply_bytes = 1ull << 30;
  uint64_t max_reply_elements = 64ull << 20;
  // What one reply may take in memory once read (`reply_memory`): the element count
  // alone lets a reply of empty elements take many times its wire size.
  uint64_t max_reply_memory = 1ull << 30;
};

// The memory a reply takes once read: a node per element and each string's heap, as the
// reader counts it against `max_reply_memory` (the top-level node not included).
uint64_t reply_memory(const RedisReply& reply);

// What every connection of this process holds for replies from its servers: each reader's
// buffer and the reply it is assembling, counted as they are allocated. A server of the
// process counts it toward its own ceiling: its requests make these reads.
uint64_t reply_bytes_held();

// The TLS context of one pool: the system's trust store, the extra CA file, peer check on.
RedisResult<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const RedisConnectOptions& options);

class RedisConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects, completes the TLS handshake (peer and host name checked), sends AUTH when
  // the URL has a password and SELECT when it names a database other than 0. Fails by
  // the deadline at the latest.
  static RedisTask<std::shared_ptr<RedisConnection>> open(boost::asio::any_io_executor ex, const RedisUrl& url,
                                                          std::shared_ptr<boost::asio::ssl::context> tls,
                                                          Clock::time_point deadline,
                                                          const RedisConnectionLimits& limits = {});

  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Every exchange ends by its deadline (now + the command time-out unless given): past
  // it the call fails with a Timeout error and the connection is broken. So is one whose
  // server sent more than the replies asked for, or anything that is not valid RESP.

  // One command; an error reply is a Server error.
  RedisTask<RedisReply> command(const RedisCommand& cmd);
  RedisTask<RedisReply> command(const RedisCommand& cmd, Clock::time_point deadline);
  // Several commands in one write; the replies in order, error replies among them.
  RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds);
  RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds, Clock::time_point deadline);
  // MULTI, the commands, EXEC in one write: the replies of the commands. A command
  // refused while queueing aborts the whole transaction with its error.
  RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds);
  RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds, Clock::time_point deadline);

  // Subscription mode. After `subscribe` the connection carries only pushed messages and
  // serves nothing else (keep it out of pools). SUBSCRIBE to the channels, waiting for
  // each confirmation by the deadline.
  RedisTask<void> subscribe(std::span<const std::string> channels, Clock::time_point deadline);
  // The next pushed message, waiting as long as it takes; nothing once the peer has
  // closed the connection. Confirmations and other push kinds are skipped.
  RedisTask<std::optional<RedisPushMessage>> next_push_message();

  // Whether the connection can still serve: not broken by an earlier failure, the
  // peer has not closed it and no unread bytes wait on it. One poll, no round trip.
  bool is_usable() const;
  // Broken by a failure, or left in the middle of a command (its caller went away).
  bool is_broken() const { return broken_ || in_flight_; }
  Clock::time_point created_at() const { return created_at_; }

 private:
  struct Stream;
  RedisConnection(std::unique_ptr<Stream> stream, const RedisConnectionLimits& limits);
  // AUTH and SELECT of a new connection: not the caller's commands, so never counted by the fault seam.
  static RedisTask<std::shared_ptr<RedisConnection>> open_session(std::shared_ptr<RedisConnection> conn,
                                                                  const RedisUrl& url);
  RedisTask<std::vector<RedisReply>> pipeline_of(std::span<const RedisCommand> cmds, Clock::time_point deadline,
                                                 bool counted);
  Clock::time_point default_deadline() const { return Clock::now() + limits_.command_timeout; }
  boost::asio::awaitable<RedisResult<void>> write_all(const std::string& bytes, Clock::time_point deadline);
  RedisTask<RedisReply> read_reply(Clock::time_point deadline);
  // Ends an exchange: a connection with bytes beyond the replies read is not reused.
  void finish_exchange();
  RedisError fail(RedisErrorKind kind, std::string message);

  std::unique_ptr<Stream> stream_;
  RedisConnectionLimits limits_;
  std::unique_ptr<detail::RespReader> reader_;
  std::string write_buffer_;
  bool broken_ = false;
  bool in_flight_ = false;
  bool just_written_ = false;  // nothing read since the last write
  Clock::time_point created_at_;
};

}  // namespace vyn_store::queue
