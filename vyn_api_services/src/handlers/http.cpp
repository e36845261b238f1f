#include "http.hpp"

#include <charconv>
#include <chrono>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"

namespace vyn_api_services::http {

namespace rpc = vyn_rollup_utils::rpc;

Reply json_reply(const Json& j, unsigned status) {
  return Reply{status, {{"Content-Type", "application/json"}}, j.dump()};
}

Reply empty_reply(unsigned status) { return Reply{status, {}, {}}; }

Reply text_reply(unsigned status, std::string text) {
  return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) << 4 | hex(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<Query, std::string> Query::parse(std::string_view raw, std::vector<std::string_view> members) {
  Query q;
  for (auto m : members) q.values_.emplace_back(std::string(m), std::nullopt);
  size_t pos = 0;
  while (pos <= raw.size() && !raw.empty()) {
    size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    const std::string_view pair = raw.substr(pos, amp - pos);
    pos = amp + 1;
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string key = percent_decode(pair.substr(0, eq), true);
      const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
      for (auto& [name, v] : q.values_) {
        if (name != key) continue;
        if (v) return std::unexpected(fmt::format("duplicate field `{}`", key));
        v = value;
      }
    }
    if (amp == raw.size()) break;
  }
  return q;
}

const std::optional<std::string>& Query::get(std::string_view name) const {
  static const std::optional<std::string> none;
  for (const auto& [n, v] : values_)
    if (n == name) return v;
  return none;
}

namespace {

template <class T>
std::expected<T, std::string> parse_int(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = s;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  if constexpr (std::is_unsigned_v<T>) {
    if (negative) return std::unexpected(std::string("invalid digit found in string"));
  }
  T v{};
  const std::string text = (negative ? "-" : "") + std::string(digits);
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                : "number too large to fit in target type"));
  if (ec != std::errc{} || p != text.data() + text.size())
    return std::unexpected(std::string("invalid digit found in string"));
  return v;
}

}  // namespace

std::expected<std::string, std::string> parse_text(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::unexpected(std::string("text holds a NUL character"));
  return std::string(s);
}

std::expected<int64_t, std::string> parse_i64(std::string_view s) { return parse_int<int64_t>(s); }
std::expected<uint64_t, std::string> parse_u64(std::string_view s) { return parse_int<uint64_t>(s); }
std::expected<uint8_t, std::string> parse_u8(std::string_view s) { return parse_int<uint8_t>(s); }

Reply query_rejection(const std::string& reason) {
  return text_reply(400, "Failed to deserialize query string: " + reason);
}

namespace {

// "application/json", or another type whose subtype ends in "+json".
bool json_content_type(std::string_view ct) {
  const auto semi = ct.find(';');
  std::string type(ct.substr(0, semi));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (auto& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/json") return true;
  const auto slash = type.find('/');
  return slash != std::string::npos && type.size() > 5 && type.ends_with("+json");
}

}  // namespace

std::expected<Json, Reply> json_body(const HttpRequest& req) {
  const auto it = req.find(boost::beast::http::field::content_type);
  if (it == req.end() || !json_content_type(std::string_view(it->value().data(), it->value().size())))
    return std::unexpected(text_reply(415, "Expected request with `Content-Type: application/json`"));
  auto j = models::parse_json_text(req.body());
  if (!j) {
    if (j.error().kind == models::JsonTextErrorKind::Data) return std::unexpected(shape_rejection(j.error().error));
    return std::unexpected(text_reply(400, "Failed to parse the request body as JSON: " + j.error().error.text()));
  }
  return std::move(*j);
}

Reply shape_rejection(const models::JsonError& e) {
  return text_reply(422, "Failed to deserialize the JSON body into the target type: " + e.text());
}

std::optional<std::string> path_tail(const HttpRequest& req, std::string_view prefix) {
  const std::string_view path = rpc::request_path(req);
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view tail = path.substr(prefix.size());
  if (tail.empty() || tail.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decode(tail, false);
}

std::optional<Reply> nul_in_path(const std::string& segment) {
  if (segment.find('\0') == std::string::npos) return std::nullopt;
  return text_reply(400, "Invalid URL: a path parameter holds a NUL character");
}

bool bearer_matches(const HttpRequest& req, std::string_view want) {
  if (want.empty()) return false;
  const auto token = rpc::bearer_token(req);
  if (!token) return false;
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token->data()), token->size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(want.data()), want.size(), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

rpc::RouteHandler traced(std::function<boost::asio::awaitable<Reply>(const HttpRequest&)> handler) {
  return [handler = std::move(handler)](const HttpRequest& req) -> boost::asio::awaitable<Reply> {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string method(boost::beast::http::to_string(req.method()));
    const std::string target(req.target());
    spdlog::debug("started processing request method={} uri={}", method, target);
    // The server's request, alive while the handler runs: a copy of it was held uncounted.
    Reply reply = co_await handler(req);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (reply.status >= 500)
      rpc::log_gated(spdlog::level::err, {}, "response failed method={} uri={} status={} latency={:.3f} ms", method,
                     util::log_text(target), reply.status, ms);
    else spdlog::debug("finished processing request status={} latency={:.3f} ms", reply.status, ms);
    reply.headers.emplace_back("Access-Control-Expose-Headers", "*");
    co_return reply;
  };
}

}  // namespace vyn_api_services::http
