/*
 * Checks the JWT helpers by making tokens, altering them and reading the result or error kind that
 * comes back. Each test passes the clock in as a callable returning a fixed second, so expiry does
 * not depend on when the suite runs. Tokens come from the generator where its own claims matter,
 * and from the lower-level encoder where a test needs chosen header or claims text under a good
 * signature. Together the error kinds pin the order of checks: shape and header first, then
 * algorithm, then signature.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vyn_rollup_utils/jwt.hpp"

using namespace vyn_rollup_utils::jwt;

namespace {

// The literal claims below expire at 1900000000, which is 100,000,000 seconds after this, so
// expiry never decides those cases.
constexpr int64_t T0 = 1'800'000'000;

TEST(Jwt, MakeAndCheckWithinLifetimeAndLeeway) {
  auto token = generate_jwt_token("secret", 42, [] { return T0; });
  ASSERT_TRUE(token);
  // Reads the one token at different times; only the verifier's clock moves.
  auto at = [&](int64_t t) { return decrypt_jwt_token("secret", *token, [t] { return t; }); };
  auto ok = at(T0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->claims.realm_id, 42u);
  EXPECT_EQ(ok->claims.exp, T0 + 604800);
  // Only the lengths are pinned here, so another text of the same length would pass.
  EXPECT_EQ(ok->claims.company.size(), 11u);
  EXPECT_EQ(ok->claims.sub.size(), 12u);
  EXPECT_EQ(ok->header.alg, "HS256");
  // The lifetime is 604800 seconds (seven days) and the leeway 60: the last accepted second is T0
  // + 604860, and T0 + 604861 is expired.
  EXPECT_TRUE(at(T0 + 604800 + 60));
  auto late = at(T0 + 604800 + 61);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, JwtErrorKind::ExpiredSignature);

  auto other = decrypt_jwt_token("secreT", *token, [] { return T0; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, JwtErrorKind::InvalidSignature);

  // Same realm, same second: the same token.
  EXPECT_EQ(*generate_jwt_token("secret", 42, [] { return T0; }), *token);
  // One second later moves exp to T0 + 604801, which changes the signed text.
  EXPECT_NE(*generate_jwt_token("secret", 42, [] { return T0 + 1; }), *token);
}

TEST(Jwt, RefusesMalformedOtherAlgorithmsAndBadClaims) {
  auto token = *generate_jwt_token("k", 1, [] { return T0; });
  // In turn: one segment, two segments, four segments, and three whose characters lie outside the
  // base64url alphabet.
  for (std::string bad : {std::string("abc"), std::string("a.b"), token + ".x", std::string("!!.??.**")}) {
    auto r = decrypt_jwt_token("k", bad, [] { return T0; });
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, JwtErrorKind::InvalidToken) << bad;
  }
  // A header naming another algorithm (even "none") is refused before the signature.
  const std::string claims_part = token.substr(token.find('.') + 1);
  // The signature kept in claims_part was made over the original header, so it would not match
  // either; getting InvalidAlgorithm shows which check comes first.
  const std::string none = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + claims_part;
  EXPECT_EQ(decrypt_jwt_token("k", none, [] { return T0; }).error().kind, JwtErrorKind::InvalidAlgorithm);
  const std::string hs512 = base64url_encode(R"({"alg":"HS512","typ":"JWT"})") + "." + claims_part;
  EXPECT_EQ(decrypt_jwt_token("k", hs512, [] { return T0; }).error().kind, JwtErrorKind::InvalidAlgorithm);
  // Tampered claims break the signature.
  const std::string tampered = token.substr(0, token.find('.') + 1) +
                               base64url_encode(R"({"company":"x","sub":"y","realm_id":2,"exp":1900000000})") +
                               token.substr(token.rfind('.'));
  EXPECT_EQ(decrypt_jwt_token("k", tampered, [] { return T0; }).error().kind, JwtErrorKind::InvalidSignature);

  // Good signatures over claims that do not decode.
  const std::string hdr = R"({"typ":"JWT","alg":"HS256"})";
  auto no_company = *encode_hs256_token("k", hdr, R"({"sub":"realm-access","realm_id":2,"exp":1900000000})");
  EXPECT_EQ(decrypt_jwt_token("k", no_company, [] { return T0; }).error().kind, JwtErrorKind::InvalidClaims);
  // A missing exp has its own error kind, unlike a missing company.
  auto no_exp = *encode_hs256_token("k", hdr, R"({"company":"vyn-network","sub":"realm-access","realm_id":2})");
  EXPECT_EQ(decrypt_jwt_token("k", no_exp, [] { return T0; }).error().kind, JwtErrorKind::MissingExp);
  auto bad_id = *encode_hs256_token("k", hdr, R"({"company":"a","sub":"b","realm_id":"2","exp":1900000000})");
  EXPECT_EQ(decrypt_jwt_token("k", bad_id, [] { return T0; }).error().kind, JwtErrorKind::InvalidClaims);
  // Member order does not matter, and an unknown member is ignored.
  auto fine = *encode_hs256_token("k", hdr, R"({"exp":1900000000,"realm_id":2,"sub":"b","company":"a","extra":true})");
  EXPECT_TRUE(decrypt_jwt_token("k", fine, [] { return T0; }));
}

// The header is read before the signature is checked, so it is held to what any body is:
// past a bound or with a repeated name it is refused as a bad token, whatever it is signed
// with, and within the bounds it is read as a whole.
TEST(Jwt, TheHeaderIsAdmittedLikeABodyBeforeTheSignature) {
  const auto header_of = [](size_t members, std::string_view extra) {
    // The object is left open so that members and extra can follow; header_of(1, "") ends as
    // {"alg":"HS256","typ":"JWT","m0":0}.
    std::string h = R"({"alg":"HS256","typ":"JWT")";
    for (size_t i = 0; i < members; ++i) h += ",\"m" + std::to_string(i) + "\":0";
    return h + std::string(extra) + "}";
  };
  const std::string claims = R"({"company":"a","sub":"b","realm_id":2,"exp":1900000000})";
  const auto unsigned_token = [&](const std::string& header) {
    // The signature segment is well-formed base64url of 32 bytes, the length of an HMAC-SHA256, so
    // it is wrong only in value.
    return base64url_encode(header) + "." + base64url_encode(claims) + "." + base64url_encode(std::string(32, 'x'));
  };
  struct Case {
    std::string name, header;
  };
  const Case refused[] = {
      {"members past the bound", header_of(300, "")},
      {"a repeated algorithm", header_of(0, R"(,"alg":"none")")},
      {"a NUL after the object", header_of(0, "") + std::string(1, '\0')},
      {"nesting past the bound", R"({"alg":"HS256","x":)" + std::string(600, '[') + std::string(600, ']') + "}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto r = decrypt_jwt_token("k", unsigned_token(c.header), [] { return T0; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, JwtErrorKind::InvalidToken) << r.error().message;
  }
  // Within the bounds: read, and then the signature decides.
  EXPECT_EQ(decrypt_jwt_token("k", unsigned_token(header_of(250, "")), [] { return T0; }).error().kind,
            JwtErrorKind::InvalidSignature);
  // The same 252-member header passes once properly signed, so its size was not what failed above.
  const auto signed_token = encode_hs256_token("k", header_of(250, ""), claims);
  ASSERT_TRUE(signed_token);
  EXPECT_TRUE(decrypt_jwt_token("k", *signed_token, [] { return T0; }));
}

TEST(Jwt, Base64UrlRoundTrip) {
  // Lengths 0 to 3 cover each remainder of the three-byte groups; the explicit length keeps the
  // trailing NUL in the last string.
  for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"), std::string("\xff\xfe\x00", 3)}) {
    auto back = base64url_decode(base64url_encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // The bits split into 62, 63 and 60, giving '-', '_' and '8' with no padding; the standard
  // alphabet would give "+/8=".
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_FALSE(base64url_decode("Zm9=" ));
}

}  // namespace
