#pragma once
// Request readers shared by the handlers: query strings, path parameters and JSON bodies,
// with the rejections that clients see.

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyn_api_services/handlers.hpp"
#include "vyn_api_services/models/models.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_api_services::http {

using Reply = vyn_rollup_utils::rpc::RouteReply;
using vyn_rollup_utils::rpc::HttpRequest;
using models::Json;

Reply json_reply(const Json& j, unsigned status = 200);
Reply empty_reply(unsigned status);
Reply text_reply(unsigned status, std::string text);

// Percent escapes decoded; with `plus_is_space`, '+' is a blank (query strings).
std::string percent_decode(std::string_view s, bool plus_is_space);

// The members of one query string that a handler reads; other keys are ignored.
class Query {
 public:
  // A member given twice: "duplicate field `name`".
  static std::expected<Query, std::string> parse(std::string_view raw, std::vector<std::string_view> members);
  const std::optional<std::string>& get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};

// Readers of one member's text; the error is the value reader's message. A text value
// may not hold a NUL character, which no statement parameter can carry.
std::expected<std::string, std::string> parse_text(std::string_view s);
std::expected<int64_t, std::string> parse_i64(std::string_view s);
std::expected<uint64_t, std::string> parse_u64(std::string_view s);
std::expected<uint8_t, std::string> parse_u8(std::string_view s);

// "Failed to deserialize query string: <reason>", status 400.
Reply query_rejection(const std::string& reason);

// Reads one optional member with `read`; on failure the reason is "<name>: <message>".
template <class T, class F>
std::expected<std::optional<T>, Reply> optional_member(const Query& q, std::string_view name, F&& read) {
  const auto& v = q.get(name);
  if (!v) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return std::unexpected(query_rejection(std::string(name) + ": " + r.error()));
  return std::optional<T>(std::move(*r));
}

template <class T, class F>
std::expected<T, Reply> required_member(const Query& q, std::string_view name, F&& read) {
  auto r = optional_member<T>(q, name, std::forward<F>(read));
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return std::unexpected(query_rejection(fmt::format("missing field `{}`", name)));
  return std::move(**r);
}

// The JSON body of a request: 415 without a JSON content type, 400 for a text that does
// not parse, each with its reason as plain text.
std::expected<Json, Reply> json_body(const HttpRequest& req);
// 422 with the shape error's reason.
Reply shape_rejection(const models::JsonError& e);

// The segment after `prefix` (percent-decoded), or none when the path has more segments.
std::optional<std::string> path_tail(const HttpRequest& req, std::string_view prefix);
// 400 for a path parameter that holds a NUL character.
std::optional<Reply> nul_in_path(const std::string& segment);

// Whether the request carries "Authorization: Bearer <want>", compared in constant time
// (over digests, so that not even the length shows); false when `want` is empty.
bool bearer_matches(const HttpRequest& req, std::string_view want);

// Request tracing (debug lines, server errors at error level) and the exposed-headers
// part of the cross-origin layer around a handler. The handler gets its own copy of the
// request, so it may outlive the server's.
vyn_rollup_utils::rpc::RouteHandler traced(std::function<boost::asio::awaitable<Reply>(const HttpRequest&)> handler);

}  // namespace vyn_api_services::http
