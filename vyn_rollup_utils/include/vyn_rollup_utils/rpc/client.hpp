#pragma once
// The HTTP and JSON-RPC client over libcurl. All clients of a process share one pool of
// connections, TLS sessions and DNS entries. Every call has a blocking form, which runs
// on the caller's thread, and an awaitable form, run by the one multi handle of the
// process on a thread of its own; it resumes on the caller's executor and is cancellable
// (a cancelled call ends its transfer and answers `Cancelled`). A call whose execution
// context is destroyed first ends its transfer, and its coroutine goes with the context.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_rollup_utils::rpc {

enum class ClientErrorKind {
  InvalidUrl,        // not http:// or https://
  RequestTooLarge,   // "request body exceeds N bytes"
  Transport,         // connection, TLS, DNS
  Timeout,
  HttpStatus,        // a status other than 200 with no JSON-RPC reply
  ReplyTooLarge,     // "response body exceeds N bytes"
  BadReply,          // not a JSON-RPC 2.0 reply
  WrongId,           // a reply to another request
  Rpc,               // the server's error object
  Cancelled,         // the awaiting operation was cancelled
};

struct ClientError {
  ClientErrorKind kind;
  std::string message;
  std::optional<ErrorObject> rpc;  // for Rpc
  long http_status = 0;
  // No byte of the request left: no connection was made (refused, unresolved, not set up).
  bool not_sent = false;
  const std::string& what() const { return message; }
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

struct ClientConfig {
  std::chrono::milliseconds timeout{60'000};  // whole call
  size_t max_request_bytes = DEFAULT_BODY_LIMIT;
  size_t max_reply_bytes = DEFAULT_REPLY_LIMIT;
  std::vector<std::pair<std::string, std::string>> headers;
  // For tests against a local TLS server only; production never turns it off.
  bool verify_tls = true;
};

// The node roles' clients: replies up to 10 MiB.
ClientConfig node_client_config();

struct HttpReply {
  long status = 0;
  std::string body;
  // The reply's header lines in order, names as sent (the final reply's only).
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// One plain HTTP request (the S3 client's form): any method, headers and body; the
// reply's body is bounded by `max_reply_bytes` (a Content-Length over it fails before
// the body is read) and must be as long as its Content-Length. Redirects are not followed.
struct HttpCall {
  std::string method = "GET";  // GET, HEAD, PUT, POST, DELETE, ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t max_reply_bytes = DEFAULT_REPLY_LIMIT;
  std::chrono::milliseconds timeout{60'000};  // whole call
  bool verify_tls = true;
  // libcurl's request signing ("aws:amz:<region>:s3") with `user_password` as
  // "<access key>:<secret key>".
  std::optional<std::string> aws_sigv4;
  std::optional<std::string> user_password;
};

ClientResult<HttpReply> http_request(const HttpCall& call);
boost::asio::awaitable<ClientResult<HttpReply>> async_http_request(HttpCall call);

class HttpClient {
 public:
  static ClientResult<HttpClient> create(std::string url, ClientConfig config = {});

  ClientResult<HttpReply> post(std::string_view body, std::string_view content_type = "application/json") const;
  // `timeout` shortens the client's own time-out for this call.
  boost::asio::awaitable<ClientResult<HttpReply>> async_post(
      std::string body, std::string content_type = "application/json",
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  const std::string& url() const { return shared_->url; }
  const ClientConfig& config() const { return shared_->config; }

 private:
  struct Shared {
    std::string url;
    ClientConfig config;
  };
  explicit HttpClient(std::shared_ptr<const Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<const Shared> shared_;
};

// A JSON-RPC 2.0 client of one URL. Copies share the connection pool and the id counter.
// A reply is admitted under `bounds`, what the method's result may hold (by default any
// reply within the byte cap, `reply_bounds`), before its tree is built.
class RpcClient {
 public:
  static ClientResult<RpcClient> create(std::string url, ClientConfig config = {});

  ClientResult<Json> call(std::string_view method, Json params, std::optional<JsonBounds> bounds = std::nullopt) const;
  // `timeout` shortens the client's own time-out for this call (a caller's deadline).
  boost::asio::awaitable<ClientResult<Json>> async_call(std::string method, Json params,
                                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                                        std::optional<JsonBounds> bounds = std::nullopt) const;
  // The same call with the params' text written by the caller (as a value's dump writes
  // it) and the result's JSON text given back, for values too large for a value tree.
  boost::asio::awaitable<ClientResult<std::string>> async_call_text(
      std::string method, std::string params, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
      std::optional<JsonBounds> bounds = std::nullopt) const;
  const std::string& url() const { return http_.url(); }

  // The body of one request and the check of its reply (exposed for tests and fuzzing).
  static std::string request_body(std::string_view method, const Json& params, uint64_t id);
  static ClientResult<Json> read_reply(const HttpReply& reply, uint64_t id,
                                       const JsonBounds& bounds = reply_bounds(DEFAULT_REPLY_LIMIT));
  // Their text forms: the same body, and the same checks with the result's text.
  static std::string request_body_text(std::string_view method, std::string_view params, uint64_t id);
  static ClientResult<std::string> read_reply_text(const HttpReply& reply, uint64_t id,
                                                   const JsonBounds& bounds = reply_bounds(DEFAULT_REPLY_LIMIT));

 private:
  RpcClient(HttpClient http, std::shared_ptr<std::atomic<uint64_t>> ids) : http_(std::move(http)), ids_(std::move(ids)) {}
  JsonBounds bounds_or_default(const std::optional<JsonBounds>& b) const {
    return b ? *b : reply_bounds(http_.config().max_reply_bytes);
  }
  HttpClient http_;
  std::shared_ptr<std::atomic<uint64_t>> ids_;
};

}  // namespace vyn_rollup_utils::rpc
