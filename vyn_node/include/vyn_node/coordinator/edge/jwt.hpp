#pragma once
// The realm edges' bearer tokens at the coordinator edge: the shared secret, the token
// taken out of the request (the header never goes further) and the check that
// `vyn_submit_guta` makes first.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_rollup_utils/jwt.hpp"

namespace vyn_node::coordinator::edge::jwt {

enum class ErrorKind { DecodeJwtHex, DecodeJwtLength, DecodeClaim, EncodeClaim };

struct Error {
  ErrorKind kind;
  std::string message;
  // The decoder's or token library's text; not part of the display text.
  std::string source;
  const std::string& what() const { return message; }
};

// The 32 bytes of JWT_SECRET (64 hexadecimal digits); the HMAC key is the text itself.
class JwtSecret {
 public:
  static std::expected<JwtSecret, Error> from_hex(std::string_view text);
  const std::array<uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 32> bytes_{};
};

// What the token layer hands the methods: the token of a "Bearer " (or "bearer ")
// header, trimmed; none without one, for another scheme, or for a value that is not
// plain text.
struct JwtAuthMetadata {
  std::string token;
};
std::optional<JwtAuthMetadata> token_of_header(std::optional<std::string_view> authorization);

inline constexpr const char* MISSING_TOKEN = "missing bearer token";

// The claims of a token signed with `secret_text` for `realm_id`; every failure of the
// token itself is "Decoding claim failed".
std::expected<vyn_rollup_utils::jwt::Claims, Error> check_realm_token(
    const std::optional<JwtAuthMetadata>& auth, uint64_t realm_id, std::string_view secret_text,
    const vyn_rollup_utils::jwt::UnixClock& now = vyn_rollup_utils::jwt::system_unix_seconds);

}  // namespace vyn_node::coordinator::edge::jwt
