#pragma once
// WebSocket connections of the server (see `Routes::add_websocket`). A connection handle
// may be kept in a registry and used from any thread: `send` only queues, so a
// broadcaster never waits for a slow client. A connection whose queue is full (in
// messages or in bytes) is closed with 1008 and a warning rather than left to grow. A handle owns I/O objects of the server's io_context: a
// registry drops it in `on_close` (always called for an opened connection while the
// server runs) and never keeps it past that io_context.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vyn_rollup_utils::rpc {

namespace ws_close {
inline constexpr uint16_t NORMAL = 1000;
inline constexpr uint16_t GOING_AWAY = 1001;  // server stop
inline constexpr uint16_t POLICY = 1008;
inline constexpr uint16_t TOO_BIG = 1009;
inline constexpr uint16_t INTERNAL = 1011;
}  // namespace ws_close

inline constexpr size_t DEFAULT_WS_QUEUE_LIMIT = 4096;  // messages
inline constexpr size_t DEFAULT_WS_QUEUE_BYTES = 8 * 1024 * 1024;

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Queues one text message. False once the connection is closing or closed; a full
  // queue closes the connection and answers false. One message is always taken into an
  // empty queue, whatever its size.
  bool send(std::string text) { return send(std::make_shared<const std::string>(std::move(text))); }
  // The same, for a text that many connections are sent (a feed's event): each queue holds
  // the one text, and counts its whole size against its bounds.
  virtual bool send(std::shared_ptr<const std::string> text) = 0;
  // Sends what is queued, then a close frame with `code`. Idempotent.
  virtual void close(uint16_t code = ws_close::NORMAL, std::string reason = {}) = 0;
  virtual bool is_open() const = 0;
  virtual size_t queued() const = 0;
  // Unique within the server.
  virtual uint64_t id() const = 0;
  // The request target of the upgrade ("/ws/feed?x=1").
  virtual const std::string& target() const = 0;
  // What an endpoint keeps for the connection while it is open (a subscriber's filters), in
  // the connection's account in place of what was kept before; handed back as it closes.
  virtual void keep(size_t /*bytes*/) {}
};

using WsConnectionPtr = std::shared_ptr<WsConnection>;

// Callbacks of one raw WebSocket path. They run on the connection's strand; text messages
// of one connection reach `on_message` one at a time, in order; a binary message is only
// reported to `on_binary` (when set), never read. `on_close` runs once, after the last
// message, for every connection that saw `on_open`. Text messages are admitted as JSON
// bodies are (see `RouteBody::Json`): one over a bound is dropped with a warning, as the
// feeds drop a message they cannot read; `json_messages` false takes them unadmitted.
struct WsEndpoint {
  std::function<void(const WsConnectionPtr&)> on_open;
  std::function<boost::asio::awaitable<void>(const WsConnectionPtr&, std::string message)> on_message;
  std::function<void(const WsConnectionPtr&)> on_binary;
  std::function<void(const WsConnectionPtr&)> on_close;
  bool json_messages = true;
};

}  // namespace vyn_rollup_utils::rpc
