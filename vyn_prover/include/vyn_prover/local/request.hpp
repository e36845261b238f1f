#pragma once
// The JSON-RPC 2.0 envelope of every request the user side sends to a node or to the
// prove proxy, the reply it reads back, and the method tables with their parameter
// records (request_params.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vyn_prover/local/error.hpp"
#include "vyn_prover/local/request_params.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_prover::local {

// `Version`: the only value is "2.0".
struct Version {
  static constexpr std::string_view text = "2.0";
  friend bool operator==(const Version&, const Version&) = default;
};

// `Id`: a string, a signed 64-bit number or null, tried in that order when read.
struct Id {
  std::variant<std::string, int64_t, std::nullptr_t> value = int64_t{1};
  friend bool operator==(const Id&, const Id&) = default;
};

// `ErrorCode`: the five standard codes by name, any other number as `ServerError`.
enum class ErrorCodeKind { ParseError, InvalidRequest, MethodNotFound, InvalidParams, InternalError, ServerError };

struct ErrorCode {
  int64_t code = 0;

  ErrorCodeKind kind() const;
  // "InvalidParams", "ServerError(-32000)".
  std::string debug_string() const;
  friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
};

// The error object of a reply.
struct RpcError {
  ErrorCode code;
  std::string message;
  std::optional<Json> data;

  // RpcError { code: InvalidParams, message: "bad params", data: None }
  std::string debug_string() const;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// A result type without members: "result" may be null or {}.
struct EmptyResult {
  friend bool operator==(const EmptyResult&, const EmptyResult&) = default;
};

// `ResponseResult` over T: exactly one of "result" and "error".
template <class T>
using ResponseResult = std::variant<T, RpcError>;

template <class T>
struct RpcResponse {
  Version jsonrpc;
  std::optional<Id> id;
  ResponseResult<T> result;

  bool is_result() const { return result.index() == 0; }
};

// The envelope: "jsonrpc", "method", "params" (absent for the methods without
// parameters), "id". `P` is `RequestParams`, `RequestParamsV2` or one parameter record.
template <class P>
struct RpcRequest {
  Version jsonrpc;
  P params;
  Id id;
};

// The JSON text of an id ("1", "\"abc\"", "null").
std::string id_json_text(const Id& id);

namespace detail {
std::string envelope_text(std::string_view method, const std::optional<std::string>& params_text, const Id& id);
// The "params" text of a record: its JSON object, "[]" for an empty-array method, none
// for a method without parameters.
template <class P>
std::optional<std::string> params_text(const P& p) {
  if constexpr (params_form_v<P> == ParamsForm::Absent) {
    return std::nullopt;
  } else if constexpr (params_form_v<P> == ParamsForm::EmptyArray) {
    return std::string("[]");
  } else {
    return vyn_core::to_json_string(p);
  }
}
ProviderResult<void> parse_reply_object(std::string_view body, const vyn_rollup_utils::rpc::JsonBounds& bounds,
                                        std::optional<Id>& id, Json& payload, bool& is_error);
ProviderError result_decode_error(const vyn_core::record::ReadError& e);
ProviderResult<RpcError> read_rpc_error(const Json& j);
}  // namespace detail

// Compact JSON text of a request, members in envelope order.
template <class P>
std::string write_request(const RpcRequest<P>& r) {
  if constexpr (requires { std::visit([](const auto&) {}, r.params); }) {
    return std::visit([&](const auto& p) { return detail::envelope_text(p.method, detail::params_text(p), r.id); }, r.params);
  } else {
    return detail::envelope_text(P::method, detail::params_text(r.params), r.id);
  }
}

// The request of one record with the id 1, as the client sends it.
template <class P>
std::string write_request(const P& params) {
  return detail::envelope_text(P::method, detail::params_text(params), Id{});
}

// The method name of a value of either table.
template <class V>
std::string_view method_name(const V& v) {
  return std::visit([](const auto& p) { return p.method; }, v);
}

// What the reply of a method whose result is a T may hold: one small record, but for a
// contract's code, which may be as large as the reply's bytes.
template <class T>
vyn_rollup_utils::rpc::JsonBounds reply_bounds_for(size_t max_reply_bytes) {
  if constexpr (std::same_as<T, ContractCodeDefinition>) return vyn_rollup_utils::rpc::reply_bounds(max_reply_bytes);
  else return vyn_rollup_utils::rpc::RECORD_REPLY_BOUNDS;
}

// Reads a reply body: an object with "jsonrpc" "2.0", an optional "id" and exactly one
// of "result" (a T) and "error"; any other member is refused. The text is admitted under
// `bounds` and parsed once (nesting bound, repeated members refused); the result is
// decoded from that tree.
template <class T>
ProviderResult<RpcResponse<T>> read_response(std::string_view body, const vyn_rollup_utils::rpc::JsonBounds& bounds) {
  RpcResponse<T> out{Version{}, std::nullopt, ResponseResult<T>{std::in_place_index<1>}};
  Json payload;
  bool is_error = false;
  auto parsed = detail::parse_reply_object(body, bounds, out.id, payload, is_error);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (is_error) {
    auto e = detail::read_rpc_error(payload);
    if (!e) return std::unexpected(std::move(e.error()));
    out.result.template emplace<1>(std::move(*e));
    return out;
  }
  if constexpr (std::same_as<T, EmptyResult>) {
    if (!payload.is_null() && !(payload.is_object() && payload.empty()))
      return std::unexpected(ProviderError::json("invalid type: " + vyn_core::record::json_type_text(payload) +
                                                 ", expected null or an empty object at result"));
    out.result.template emplace<0>(EmptyResult{});
  } else {
    auto v = vyn_core::record::Codec<T>::from_json(payload);
    if (!v) return std::unexpected(detail::result_decode_error(v.error()));
    out.result.template emplace<0>(std::move(*v));
  }
  return out;
}

// Under the bounds of a T's reply within the default byte cap.
template <class T>
ProviderResult<RpcResponse<T>> read_response(std::string_view body) {
  return read_response<T>(body, reply_bounds_for<T>(vyn_rollup_utils::rpc::DEFAULT_REPLY_LIMIT));
}

}  // namespace vyn_prover::local
