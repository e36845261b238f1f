#pragma once
// The language-server framework: base-protocol framing, JSON-RPC 2.0 dispatch, the
// lifecycle gate and the client handle for server notifications.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "vyn_common/memory_account.hpp"

namespace vyn_lsp {

namespace asio = boost::asio;
using json = nlohmann::json;

// ---- base protocol ---------------------------------------------------------------------

struct FrameEvent {
  enum class Kind : std::uint8_t {
    Message,    // `body` holds one whole message body
    BadHeader,  // a header block without a usable Content-Length; `reason` says why
    Oversized,  // a body above the limit, refused at its header, then read through and dropped; `length` its size
  };
  Kind kind = Kind::Message;
  std::string body;
  std::string reason;
  std::uint64_t length = 0;
};

// Splits a byte stream into frames: header blocks ended by an empty line, then the body
// whose size Content-Length gives. A body above the limit, or above what the account given
// has room for, is refused as soon as its header is read, and never held. After a
// bad header block the body it announced is skipped when its length could be read;
// otherwise reading goes on at the next "Content-Length:", so one bad frame never costs
// the frames after it.
class FrameReader {
 public:
  static constexpr std::uint64_t kMaxBody = 64ull << 20;
  // Read whatever room is left: an exit, a shutdown, an initialize always get through.
  static constexpr std::uint64_t kAlwaysRead = 64ull << 10;
  static constexpr std::size_t kMaxHeaderBlock = 64 << 10;

  explicit FrameReader(std::uint64_t max_body = kMaxBody, const vyn_common::MemoryAccount* account = nullptr)
      : max_body_(max_body), account_(account) {}

  void feed(std::string_view bytes, std::vector<FrameEvent>& out);
  // Whether the stream stopped inside a frame (header block or body).
  bool mid_frame() const { return state_ != State::Header || !header_.empty(); }

 private:
  enum class State : std::uint8_t { Header, DiscardHeader, Body, DiscardBody, SkipBody, Resync };
  void finish_header(std::string_view block, std::vector<FrameEvent>& out);
  void bad_header(std::string reason, std::optional<std::uint64_t> length, std::vector<FrameEvent>& out);

  std::uint64_t max_body_;
  const vyn_common::MemoryAccount* account_;
  State state_ = State::Header;
  std::string header_;
  std::string body_;
  std::uint64_t remaining_ = 0;
  std::uint64_t length_ = 0;
};

// The header block's Content-Length, or why there is none.
std::expected<std::uint64_t, std::string> content_length_of(std::string_view block);

// One frame: the header block and the body.
std::string encode_frame(const json& message);
// As encode_frame, or nothing when the body would be longer than `limit` bytes.
std::optional<std::string> encode_frame_at_most(const json& message, std::uint64_t limit);

// ---- JSON-RPC --------------------------------------------------------------------------

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;
}  // namespace rpc

struct RpcError {
  int code = rpc::kInternalError;
  std::string message;
};

using RpcResult = std::expected<json, RpcError>;

// A message as the dispatcher sees it.
struct Incoming {
  enum class Kind : std::uint8_t { Request, Notification, Invalid };
  Kind kind = Kind::Invalid;
  json id;  // null unless a valid id was given
  std::string method;
  json params;  // null when absent
  std::string problem;  // Invalid: why
};

// Classifies one parsed body.
Incoming classify(json body);

// ---- the serving loop -------------------------------------------------------------------

enum class Lifecycle : std::uint8_t { Uninitialized, Initializing, Initialized, ShutDown, Exited };

class Output;

// The editor as the server sees it: notifications towards it. Diagnostics published while
// initialize is answered are held and sent right after the answer (a refusal found by the
// first check would otherwise never reach the editor); before that and after a failed
// initialize they are dropped. Log messages go in every state.
class Client {
 public:
  explicit Client(std::shared_ptr<Output> output) : output_(std::move(output)) {}
  asio::awaitable<void> publish_diagnostics(const std::string& uri, json diagnostics,
                                            std::optional<std::int64_t> version = std::nullopt);
  asio::awaitable<void> log_message(int type, std::string text);

 private:
  asio::awaitable<void> notify(std::string method, json params, bool needs_initialized);
  std::shared_ptr<Output> output_;
};

// Writes whole frames to the protocol stream; remembers the lifecycle for the client.
class Output {
 public:
  // Notifications held while initialize is answered; past this the oldest give way.
  static constexpr std::size_t kMaxHeld = 16;

  explicit Output(int fd) : fd_(fd) {}
  void write(const json& message);
  // Writes an answer whose body fits `limit`; false (nothing written) when it does not.
  bool write_at_most(const json& message, std::uint64_t limit);
  void hold(json message);
  // Writes the held notifications (or drops them) and holds no more.
  void release_held(bool send);
  std::atomic<Lifecycle> lifecycle{Lifecycle::Uninitialized};

 private:
  void write_frame(const std::string& frame);
  int fd_;
  bool broken_ = false;
  std::mutex held_mutex_;
  std::deque<json> held_;
};

using RequestHandler = std::function<asio::awaitable<RpcResult>(json params)>;
using NotificationHandler = std::function<asio::awaitable<void>(json params)>;

struct Handlers {
  RequestHandler initialize;
  RequestHandler shutdown;
  std::unordered_map<std::string, RequestHandler> requests;
  std::unordered_map<std::string, NotificationHandler> notifications;
  // Called as soon as an exit arrives while initialize is still being answered (the exit
  // itself waits its turn): work that may keep the answer long, a fetch, is ended.
  std::function<void()> exit_coming;
};

// Reads frames from `in_fd` and answers on `out_fd` until `exit` or the end of input.
// Runs the loop on the calling thread; at most `max_in_flight` messages are in progress.
// Whether work handed off the serving loop (a check) is still running: serving then ends
// without waiting for it, and the process without waiting for its thread.
bool work_off_loop();

class Server {
 public:
  static constexpr int kMaxInFlight = 4;

  Server(int in_fd, int out_fd);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::shared_ptr<Client> client() const { return client_; }
  // Returns when serving ends.
  void serve(Handlers handlers);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Output> output_;
  std::shared_ptr<Client> client_;
  int in_fd_;
};

}  // namespace vyn_lsp
