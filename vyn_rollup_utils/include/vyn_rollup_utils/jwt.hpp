#pragma once
// The realm bearer token: a JSON Web Token signed with HMAC-SHA-256 under a secret both
// edges share. Only HS256 is accepted; signatures compare in constant time; `exp` has a
// leeway of 60 seconds.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vyn_rollup_utils::jwt {

inline constexpr std::string_view COMPANY = "vyn-network";   // 11 characters
inline constexpr std::string_view SUBJECT = "realm-access";  // 12 characters
inline constexpr int64_t TOKEN_LIFETIME_SECONDS = 604800;    // 7 days
inline constexpr int64_t EXP_LEEWAY_SECONDS = 60;

struct Claims {
  std::string company;
  std::string sub;
  uint64_t realm_id = 0;
  int64_t exp = 0;
  friend bool operator==(const Claims&, const Claims&) = default;
};

struct Header {
  std::string typ = "JWT";
  std::string alg = "HS256";
  friend bool operator==(const Header&, const Header&) = default;
};

struct TokenData {
  Header header;
  Claims claims;
};

enum class JwtErrorKind {
  InvalidToken,      // not three base64url sections of JSON
  InvalidAlgorithm,  // a header naming anything but HS256
  InvalidSignature,
  ExpiredSignature,
  MissingExp,
  InvalidClaims,  // claims that do not decode into Claims
  Crypto,         // the HMAC primitive failed
};

struct JwtError {
  JwtErrorKind kind;
  std::string message;
  const std::string& what() const { return message; }
};

template <class T>
using JwtResult = std::expected<T, JwtError>;

// Unix time in whole seconds; tests pass their own.
using UnixClock = std::function<int64_t()>;
int64_t system_unix_seconds();

JwtResult<std::string> generate_jwt_token(std::string_view secret, uint64_t realm_id,
                                          const UnixClock& now = system_unix_seconds);
// Verifies and decodes; despite the name nothing is decrypted.
JwtResult<TokenData> decrypt_jwt_token(std::string_view secret, std::string_view token,
                                       const UnixClock& now = system_unix_seconds);

// The compact token of any header and claims texts, signed with HS256.
JwtResult<std::string> encode_hs256_token(std::string_view secret, std::string_view header_json, std::string_view claims_json);

// Unpadded base64url, as the token sections use.
std::string base64url_encode(std::string_view bytes);
std::expected<std::string, JwtError> base64url_decode(std::string_view text);

}  // namespace vyn_rollup_utils::jwt
