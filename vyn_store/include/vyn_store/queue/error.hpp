#pragma once
// The error value of the Redis layer: the pool, the connections, the message queues.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vyn_store::queue {

enum class RedisErrorKind {
  InvalidUrl,       // a Redis URL that does not parse
  InvalidSetting,   // a pool setting out of range
  Connect,          // the server could not be reached or refused the session
  Io,               // the connection broke during a command
  Protocol,         // a reply that is no valid RESP
  Server,           // an error reply of the server, its text unchanged
  Timeout,          // no connection within the check-out time-out
  UnexpectedReply,  // a reply of another shape than the command gives
  QueueNotFound,
  QueueExists,
  MessageTooLong,
  InvalidValue,     // an argument out of range
  Decode,           // stored bytes that are no valid form of their value
};

inline constexpr const char* QUEUE_NOT_FOUND_TEXT = "Queue not found";
inline constexpr const char* QUEUE_EXISTS_TEXT = "Queue exists";
inline constexpr const char* MESSAGE_TOO_LONG_TEXT = "Message too long";

struct RedisError {
  RedisErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const RedisError&, const RedisError&) = default;
};

template <class T>
using RedisResult = std::expected<T, RedisError>;

template <class T>
using RedisTask = boost::asio::awaitable<RedisResult<T>>;

inline std::unexpected<RedisError> redis_error(RedisErrorKind kind, std::string message) {
  return std::unexpected(RedisError{kind, std::move(message)});
}

}  // namespace vyn_store::queue
