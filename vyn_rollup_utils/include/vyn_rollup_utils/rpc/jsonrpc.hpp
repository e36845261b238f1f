#pragma once
// JSON-RPC 2.0: error objects, method tables and the dispatch of one request body.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_rollup_utils::rpc {

// The longest batch answered: longer ones get one error in place of their replies.
inline constexpr size_t DEFAULT_BATCH_LIMIT = 1000;
// Units of work the calls of one body may cost together (a call costs 1 unless its method
// names its cost): a batch of calls that each pass their own cap cannot add up to more.
inline constexpr size_t DEFAULT_WORK_LIMIT = 4096;

namespace error_code {
inline constexpr int64_t PARSE_ERROR = -32700;
inline constexpr int64_t INVALID_REQUEST = -32600;
inline constexpr int64_t METHOD_NOT_FOUND = -32601;
inline constexpr int64_t INVALID_PARAMS = -32602;
inline constexpr int64_t INTERNAL_ERROR = -32603;
}  // namespace error_code

struct ErrorObject {
  int64_t code = error_code::INTERNAL_ERROR;
  std::string message;
  std::optional<Json> data;

  static ErrorObject parse_error() { return {error_code::PARSE_ERROR, "Parse error", std::nullopt}; }
  static ErrorObject invalid_request() { return {error_code::INVALID_REQUEST, "Invalid Request", std::nullopt}; }
  static ErrorObject method_not_found() { return {error_code::METHOD_NOT_FOUND, "Method not found", std::nullopt}; }
  static ErrorObject invalid_params(std::string detail = "Invalid params") {
    return {error_code::INVALID_PARAMS, std::move(detail), std::nullopt};
  }
  static ErrorObject internal(std::string detail = "Internal error") {
    return {error_code::INTERNAL_ERROR, std::move(detail), std::nullopt};
  }
  static ErrorObject batch_too_large(size_t limit);
  // A body the admission pass refused: -32700 for text that is not JSON, else -32600
  // naming the bound ("batch too large", "nesting too deep", "too many members", "too
  // many elements", "string too long") with its sentence as data.
  static ErrorObject not_admitted(const AdmissionError& e);
  static ErrorObject response_too_large(size_t limit);
  static ErrorObject work_too_large(size_t cost, size_t limit);
  static ErrorObject deadline_passed(std::chrono::milliseconds deadline);
  // -32000 "busy": a budget of the server is held by other requests; `why` is its data.
  static ErrorObject busy(std::string why);
  friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

Json to_json(const ErrorObject& e);
// {"code": integer, "message": string, "data"?: any}.
std::optional<ErrorObject> error_object_from_json(const Json& j);

// What a method may ask of the connection its call came on: made by a server for each
// connection, none for a body dispatched outside one.
class CallContext {
 public:
  virtual ~CallContext() = default;
  // Whether the server knows the connection's caller already.
  virtual bool known() const = 0;
  // Marks the connection's caller known (a credential the method accepted): within the
  // server's reserved share its slot is not given to a stranger. A connection gone is left.
  virtual void vouch() = 0;
  // A batch's reply as far as it is built, held while its calls run one after another: the
  // connection drops it once it is cut to bring its server under its ceiling, whatever the
  // call under way waits for, until `stop_building`. Both on the connection's executor.
  virtual void building(std::string*) {}
  virtual void stop_building(std::string*) {}
};

// The context of the call being started, taken (a second take in the same start is
// null): the dispatcher sets it as it starts each method, so a method takes it before it
// first suspends. Null for a call outside a server's connection.
std::shared_ptr<CallContext> take_call_context();

using MethodResult = std::expected<Json, ErrorObject>;
// `params` is the request's "params" member, or null when it had none.
using AsyncMethod = std::function<boost::asio::awaitable<MethodResult>(const Json& params)>;
using SyncMethod = std::function<MethodResult(const Json& params)>;

// A method's fast form for parameters and results too large for a value tree (proofs,
// byte arrays): it reads the text of the request's "params" (an array or an object) and
// answers its result's text as a value's dump writes it. It may decline a text (no value),
// before acting on it: the method's tree form then answers the call. A request on its own
// is read in place; a request of a batch hands its parameters' text as a value's dump
// writes it, so that its result is never a value tree either.
using TextResult = std::expected<std::string, ErrorObject>;
using TextMethod = std::function<boost::asio::awaitable<std::optional<TextResult>>(std::string_view params)>;

// What one call of a method costs its server, from its parameters, in units of work
// (jobs, ids, store reads): at least 1. Run on the call's parameters before any call of
// the body runs; it must not fail and must be cheap (it reads lengths).
using CostFn = std::function<size_t(const Json& params)>;

struct TableError {
  std::string message;  // "method already registered: <name>"
  const std::string& what() const { return message; }
};

// Finds a method by the name's view: a look-up per call allocates nothing.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// Methods by name, in registration order. A name is registered once; merging two tables
// that share a name fails and leaves the target unchanged.
class MethodTable {
 public:
  std::expected<void, TableError> add(std::string name, AsyncMethod method);
  std::expected<void, TableError> add_sync(std::string name, SyncMethod method);
  // Both forms of one method, which must answer alike.
  std::expected<void, TableError> add_text(std::string name, AsyncMethod method, TextMethod text_method);
  std::expected<void, TableError> merge(MethodTable other);
  // Names the cost of a registered method's calls; a method without one costs 1 a call.
  // A method with a cost is answered through its tree form only.
  std::expected<void, TableError> set_cost(std::string_view name, CostFn cost);
  size_t cost(std::string_view name, const Json& params) const;
  bool has_cost(std::string_view name) const;

  const AsyncMethod* find(std::string_view name) const;
  const TextMethod* find_text(std::string_view name) const;
  const std::vector<std::string>& names() const { return order_; }
  bool empty() const { return order_.empty(); }

 private:
  NameMap<AsyncMethod> methods_;
  NameMap<TextMethod> text_methods_;
  NameMap<CostFn> costs_;
  std::vector<std::string> order_;
};

// One parameter of a call, by position (array params) or by key (object params, with
// alternative keys). Null when absent.
const Json* param(const Json& params, size_t index, std::initializer_list<std::string_view> keys);

// What one body may cost its server.
struct DispatchLimits {
  size_t batch_limit = DEFAULT_BATCH_LIMIT;  // requests in one batch
  size_t reply_limit = DEFAULT_REPLY_LIMIT;  // bytes of the whole reply, a batch's included
  size_t work_limit = DEFAULT_WORK_LIMIT;    // the summed cost of a body's calls
  // A batch starts no call after this much time from its start: the calls left are
  // answered with an error. None: no bound beyond each method's own.
  std::optional<std::chrono::milliseconds> deadline;
  // What the body's text may hold (its top-level array bounded by `batch_limit`). A server
  // admits every body with its own bounds (`ServerConfig::admission`) in place of these.
  JsonBounds admission;
};

// Answers one HTTP body: a request, a notification or a batch. No value when nothing is
// to be answered (only notifications). A method that throws answers -32603. A body the
// admission pass refuses (a batch over the limit among them) is answered with one error,
// unparsed. A reply that would pass the byte limit carries an error in place of that
// result and of every later one in its batch (those error elements are small, but they
// echo the requests' ids); an error reply is bounded as a result is. A body whose calls
// cost more than the work limit together is refused whole with one -32600 error before
// any call runs.
boost::asio::awaitable<std::optional<std::string>> dispatch(const MethodTable& table, std::string_view body,
                                                            DispatchLimits limits = {});

namespace detail {
// Told the bytes a reply holds as it is built: a batch's reply as it grows and each call's
// result as the call hands it back, before it is written in; a single request's result,
// then the result with its reply beside it before that copy is made. False stops it (its
// connection is gone): no later call of a batch runs, and a single request is answered
// nothing.
using ReplyMeter = std::function<bool(size_t reply_bytes)>;
// `dispatch` for a body already admitted under `limits.admission` (the server's paths);
// `context`, the connection's, is what each method it starts takes (`take_call_context`).
boost::asio::awaitable<std::optional<std::string>> dispatch_admitted(const MethodTable& table, std::string_view body,
                                                                     const DispatchLimits& limits,
                                                                     const ReplyMeter* meter = nullptr,
                                                                     std::shared_ptr<CallContext> context = nullptr);
}  // namespace detail

// The reply to one request id.
std::string make_result_reply(const Json& id, const Json& result);
// The same with the result's text as a value's dump writes it.
std::string make_result_reply_text(const Json& id, std::string_view result);
std::string make_error_reply(const Json& id, const ErrorObject& error);

}  // namespace vyn_rollup_utils::rpc
