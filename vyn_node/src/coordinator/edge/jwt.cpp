#include "vyn_node/coordinator/edge/jwt.hpp"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include "vyn_rollup_utils/rpc/log_gate.hpp"

namespace vyn_node::coordinator::edge::jwt {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::expected<JwtSecret, Error> JwtSecret::from_hex(std::string_view text) {
  const auto hex_error = [](std::string source) {
    return std::unexpected(Error{ErrorKind::DecodeJwtHex, "Decoding JWT from hex failed ", std::move(source)});
  };
  if (text.size() % 2 != 0) return hex_error("Odd number of digits");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      const size_t at = hi < 0 ? i : i + 1;
      return hex_error(fmt::format("Invalid character {:?} at position {}", text[at], at));
    }
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  if (bytes.size() != 32)
    return std::unexpected(
        Error{ErrorKind::DecodeJwtLength, fmt::format("Decoding JWT failed expected length 32, but got {}", bytes.size()), {}});
  JwtSecret s;
  for (size_t i = 0; i < 32; ++i) s.bytes_[i] = static_cast<uint8_t>(bytes[i]);
  return s;
}

std::optional<JwtAuthMetadata> token_of_header(std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char c : *authorization)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return std::nullopt;
  const std::string_view v = *authorization;
  if (v.size() >= 7 && (v.starts_with("Bearer ") || v.starts_with("bearer "))) {
    std::string_view t = v.substr(7);
    while (!t.empty() && is_space(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && is_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    vyn_rollup_utils::rpc::info_gated("🔐 Passing raw token to extensions");
    return JwtAuthMetadata{std::string(t)};
  }
  vyn_rollup_utils::rpc::log_gated(spdlog::level::warn, {}, "⚠️ Authorization header not Bearer format");
  return std::nullopt;
}

std::expected<vyn_rollup_utils::jwt::Claims, Error> check_realm_token(const std::optional<JwtAuthMetadata>& auth,
                                                                      uint64_t realm_id, std::string_view secret_text,
                                                                      const vyn_rollup_utils::jwt::UnixClock& now) {
  if (!auth) return std::unexpected(Error{ErrorKind::DecodeClaim, MISSING_TOKEN, {}});
  auto decoded = vyn_rollup_utils::jwt::decrypt_jwt_token(secret_text, auth->token, now);
  if (!decoded) return std::unexpected(Error{ErrorKind::DecodeClaim, "Decoding claim failed", decoded.error().message});
  if (decoded->claims.realm_id != realm_id)
    return std::unexpected(Error{ErrorKind::DecodeClaim,
                                 fmt::format("token of realm {} used for realm {}", decoded->claims.realm_id, realm_id), {}});
  return decoded->claims;
}

}  // namespace vyn_node::coordinator::edge::jwt
