/*
 * Issues and checks HS256 JSON Web Tokens with OpenSSL's HMAC and a strict unpadded base64url
 * codec. Issuing builds header and claims JSON, encodes both, and appends a MAC over the encoded
 * text; checking splits the token, reads the algorithm from the header, recomputes the MAC over
 * the received text, and only then decodes the claims and weighs the expiry. Failures travel back
 * as a `JwtError` with a kind, and no state is kept between calls.
 */
#include "vyn_rollup_utils/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_rollup_utils::jwt {

namespace {

using Json = rpc::Json;

// The position of a character is its 6-bit value, so this table and `b64_value` must stay exact
// inverses.
constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::unexpected<JwtError> fail(JwtErrorKind kind, std::string message) { return std::unexpected(JwtError{kind, std::move(message)}); }

// Gives -1 for anything outside the alphabet, which includes '=', '+' and '/': padded or standard
// base64 text is therefore refused by the decoder.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Returns the raw 32 bytes, not hex. Both signing and checking go through here, so the two sides
// cannot drift apart.
JwtResult<std::array<unsigned char, 32>> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  // An empty key still needs a valid pointer.
  static const unsigned char empty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            out.data(), &len) ||
      len != out.size())
    return fail(JwtErrorKind::Crypto, "HMAC-SHA-256 failed");
  return out;
}

// The header is read before the signature is checked: a stranger's text, admitted as a
// body is, then parsed by a reader that stays linear in its members.
JwtResult<Json> decode_json_section(std::string_view section) {
  auto raw = base64url_decode(section);
  if (!raw) return std::unexpected(raw.error());
  if (auto admitted = rpc::admit_json(*raw, rpc::JsonBounds{}); !admitted)
    return fail(JwtErrorKind::InvalidToken, "InvalidToken: section refused: " + admitted.error().what());
  auto j = rpc::parse_json(*raw);
  if (!j || !j->is_object()) return fail(JwtErrorKind::InvalidToken, "InvalidToken: section is not a JSON object");
  return std::move(*j);
}

// Requires that `exp` is present and an integer, which `decrypt_jwt_token` checks first: the
// iterator found for it below is dereferenced without a test against end().
JwtResult<Claims> decode_claims(const Json& j) {
  Claims c;
  auto str = [&](const char* key, std::string& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!str("company", c.company)) return fail(JwtErrorKind::InvalidClaims, "missing or invalid field `company`");
  if (!str("sub", c.sub)) return fail(JwtErrorKind::InvalidClaims, "missing or invalid field `sub`");
  auto rid = j.find("realm_id");
  // An integer held as signed is taken too as long as it is not negative; -1, 7.0 and "7" are all
  // refused.
  if (rid == j.end() || !rid->is_number_unsigned()) {
    if (rid == j.end() || !rid->is_number_integer() || rid->get<int64_t>() < 0)
      return fail(JwtErrorKind::InvalidClaims, "missing or invalid field `realm_id`");
  }
  c.realm_id = rid->is_number_unsigned() ? rid->get<uint64_t>() : static_cast<uint64_t>(rid->get<int64_t>());
  auto exp = j.find("exp");
  // An unsigned value above the int64_t maximum would turn negative in the conversion below and
  // read as a long-expired token, so it is refused as malformed instead.
  if (exp->is_number_unsigned() && exp->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return fail(JwtErrorKind::InvalidClaims, "invalid field `exp`");
  c.exp = exp->get<int64_t>();
  return c;
}

}  // namespace

int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4, and a 32-byte MAC gives
  // 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts through uint8_t matter where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended over its neighbours. "Man" packs to the indices 19, 22, 5, 46,
    // hence "TWFu".
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += B64URL[v >> 18];
    out += B64URL[(v >> 12) & 63];
    out += B64URL[(v >> 6) & 63];
    out += B64URL[v & 63];
  }
  // One or two left-over bytes are placed at the top of the 24-bit group, so the last character's
  // unused low bits (4 or 2 of them) are zero, as the decoder demands. No '=' is added.
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += B64URL[v >> 18];
    out += B64URL[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += B64URL[v >> 18];
    out += B64URL[(v >> 12) & 63];
    out += B64URL[(v >> 6) & 63];
  }
  return out;
}

std::expected<std::string, JwtError> base64url_decode(std::string_view text) {
  // Four characters carry three bytes; a single one left over holds only 6 bits and can never
  // complete a byte.
  if (text.size() % 4 == 1) return fail(JwtErrorKind::InvalidToken, "InvalidToken: bad base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return fail(JwtErrorKind::InvalidToken, "InvalidToken: bad base64url character");
    // Old bits shift out of the top of `acc` harmlessly, since at most the low 12 are ever needed.
    // For "QQ", 16 << 6 | 16 is 1040: the upper 8 bits give 65 ('A') and the 4 left over are zero.
    // "QR" gives 1041, whose left-over 1 makes it refused rather than a second spelling of 'A'.
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits of the last character must be zero (one canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail(JwtErrorKind::InvalidToken, "InvalidToken: bad base64url padding bits");
  return out;
}

JwtResult<std::string> generate_jwt_token(std::string_view secret, uint64_t realm_id, const UnixClock& now) {
  const int64_t t = now();
  // Tested by subtraction before the sum is formed, because signed overflow in `t +
  // TOKEN_LIFETIME_SECONDS` would be undefined.
  if (t > std::numeric_limits<int64_t>::max() - TOKEN_LIFETIME_SECONDS)
    return fail(JwtErrorKind::InvalidClaims, "token expiry overflows");
  // Written in this member order, as tokens always were.
  using Ordered = nlohmann::ordered_json;
  Ordered header = Ordered::object();
  header["typ"] = "JWT";
  header["alg"] = "HS256";
  Ordered claims = Ordered::object();
  claims["company"] = COMPANY;
  claims["sub"] = SUBJECT;
  claims["realm_id"] = realm_id;
  claims["exp"] = t + TOKEN_LIFETIME_SECONDS;
  return encode_hs256_token(secret, header.dump(), claims.dump());
}

// Signs the two texts exactly as given, without parsing them or checking that the header names
// HS256; that agreement is the caller's to keep.
JwtResult<std::string> encode_hs256_token(std::string_view secret, std::string_view header_json, std::string_view claims_json) {
  std::string signing_input = base64url_encode(header_json) + "." + base64url_encode(claims_json);
  auto mac = hmac_sha256(secret, signing_input);
  if (!mac) return std::unexpected(mac.error());
  return signing_input + "." + base64url_encode(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
}

// The order of the checks decides which error a bad token reports: shape, header, algorithm,
// signature, claims, then expiry. A token that is both forged and expired thus answers
// InvalidSignature.
JwtResult<TokenData> decrypt_jwt_token(std::string_view secret, std::string_view token, const UnixClock& now) {
  const size_t d1 = token.find('.');
  // Passes npos along when there is no first dot, since npos + 1 would wrap to 0 and restart the
  // search at the beginning.
  const size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return fail(JwtErrorKind::InvalidToken, "InvalidToken: expected three sections");
  const std::string_view header_part = token.substr(0, d1);
  const std::string_view claims_part = token.substr(d1 + 1, d2 - d1 - 1);
  const std::string_view sig_part = token.substr(d2 + 1);

  auto header = decode_json_section(header_part);
  if (!header) return std::unexpected(header.error());
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return fail(JwtErrorKind::InvalidToken, "InvalidToken: header without alg");
  // The match is exact and case-sensitive, and the header never selects the algorithm: "none" or
  // "HS512" ends here, before any MAC is computed.
  if (alg->get<std::string>() != "HS256") return fail(JwtErrorKind::InvalidAlgorithm, "InvalidAlgorithm");

  auto sig = base64url_decode(sig_part);
  if (!sig) return std::unexpected(sig.error());
  // Covers the received text up to the second dot, not a re-encoding, so member order and spacing
  // in the sender's JSON do not affect the result.
  auto mac = hmac_sha256(secret, token.substr(0, d2));
  if (!mac) return std::unexpected(mac.error());
  // The length test must come first, as CRYPTO_memcmp reads `mac->size()` bytes from both sides.
  // Its running time does not depend on where the bytes differ, so timing does not reveal how much
  // of a guessed signature was right.
  if (sig->size() != mac->size() || CRYPTO_memcmp(sig->data(), mac->data(), mac->size()) != 0)
    return fail(JwtErrorKind::InvalidSignature, "InvalidSignature");

  auto claims_json = decode_json_section(claims_part);
  if (!claims_json) return std::unexpected(claims_json.error());
  auto exp = claims_json->find("exp");
  // A missing `exp` has an error kind of its own, and this check with the next one establishes
  // what `decode_claims` relies on.
  if (exp == claims_json->end()) return fail(JwtErrorKind::MissingExp, "Missing required claim: exp");
  if (!exp->is_number_integer()) return fail(JwtErrorKind::InvalidClaims, "invalid type for claim `exp`");
  auto claims = decode_claims(*claims_json);
  if (!claims) return std::unexpected(claims.error());
  const int64_t t = now();
  // A token stays valid through `exp + EXP_LEEWAY_SECONDS` inclusive: with a leeway of 60, an
  // `exp` of 1000 passes at 1060 and fails at 1061. An `exp` within the leeway of the int64_t
  // minimum counts as expired whatever the clock says.
  if (claims->exp < std::numeric_limits<int64_t>::min() + EXP_LEEWAY_SECONDS || claims->exp < t - EXP_LEEWAY_SECONDS)
    return fail(JwtErrorKind::ExpiredSignature, "ExpiredSignature");

  TokenData out;
  out.header.alg = "HS256";
  // `typ` is optional: when absent or not a string it is reported as empty, and the token is still
  // accepted.
  auto typ = header->find("typ");
  out.header.typ = typ != header->end() && typ->is_string() ? typ->get<std::string>() : "";
  out.claims = std::move(*claims);
  return out;
}

}  // namespace vyn_rollup_utils::jwt
