/*
 * Checks that verifier data converts to its alternative form and back, that this form reads back
 * from JSON text, that a public key info gives one hash by every route tested, and that the strict
 * JSON parser refuses repeated keys. Error messages are compared as whole strings, so rewording
 * one in a parser fails these tests.
 */
#include <gtest/gtest.h>

#include "vyn_core/data/verifier_data.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"

using namespace vyn_core;

namespace {
VHashOut h(uint64_t e0) { return VHashOut::from_elements(e0, 0, 0, 0); }
}  // namespace

TEST(AltVerifierOnlyCircuitData, ConversionAndJsonForms) {
  varnak2::VerifierOnlyCircuitData v;
  // Entry i holds i + 1, so index 3 must come out as h(4) below; a reordered cap would show.
  for (uint64_t i = 0; i < 16; ++i) v.constants_sigmas_cap.hashes.push_back(h(i + 1).hash);
  v.circuit_digest = h(99).hash;
  auto alt = AltVerifierOnlyCircuitData::from(v);
  ASSERT_EQ(alt.constants_sigmas_cap.size(), 16u);
  EXPECT_EQ(alt.constants_sigmas_cap[3], h(4));
  EXPECT_EQ(alt.to_verifier_data(), v);

  // One cap hash is enough here: the JSON forms do not insist on 16.
  AltVerifierOnlyCircuitData small{{h(1)}, h(2)};
  const std::string js = to_json_string(small);
  EXPECT_EQ(js, "{\"constants_sigmas_cap\":[\"" + h(1).to_string() + "\"],\"circuit_digest\":\"" + h(2).to_string() + "\"}");
  EXPECT_EQ(*alt_verifier_data_from_json_text(js), small);
  // Key order free, unknown keys ignored, the array form accepted.
  const std::string d = "\"" + h(2).to_string() + "\"", c = "[\"" + h(1).to_string() + "\"]";
  EXPECT_EQ(*alt_verifier_data_from_json_text("{\"x\":1,\"circuit_digest\":" + d + ",\"constants_sigmas_cap\":" + c + "}"), small);
  EXPECT_EQ(*alt_verifier_data_from_json_text("[" + c + "," + d + "]"), small);

  struct Bad {
    std::string text, want;
  };
  // The array form is strict about length in both directions, while the object form above ignores
  // an unknown key.
  for (const Bad& b : std::vector<Bad>{
           {"[" + c + "]", "invalid length 1, expected struct AltVerifierOnlyCircuitData with 2 elements"},
           {"[" + c + "," + d + "," + d + "]", "invalid length 3, expected struct AltVerifierOnlyCircuitData with 2 elements"},
           {"{\"constants_sigmas_cap\":" + c + "}", "missing field `circuit_digest`"},
           {"{\"constants_sigmas_cap\":" + c + ",\"circuit_digest\":" + d + ",\"circuit_digest\":" + d + "}",
            "duplicate field `circuit_digest`"},
           {"{", "invalid JSON text"}}) {
    auto r = alt_verifier_data_from_json_text(b.text);
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message, b.want) << b.text;
  }
}

TEST(ZKPublicKeyInfo, PublicKeyIsTheCompressionOfBothParts) {
  ZKPublicKeyInfo info{h(1), h(2)};
  // The first part goes in on the left and the second on the right; the two checks after this hold
  // the other routes to the same value.
  EXPECT_EQ(info.to_hash(), two_to_one(h(1), h(2)));
  EXPECT_EQ(info.vfhash(), info.to_hash());
  EXPECT_EQ(info.to_hash(), VBCRegisterUser::from_info(info).get_public_key());
}

TEST(ParseJsonNoDuplicateKeys, KeepsKeyOrderAndRefusesARepeatedKeyAtAnyDepth) {
  // Many keys of one object: read in text order (objects this large go through the
  // hashed key index).
  std::string many = "{";
  // Keys run down from k999 to k0, so an object that sorted its keys would start with k0 and fail
  // the check on begin().
  for (int i = 999; i >= 0; --i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "");
  many += "}";
  auto j = parse_json_no_duplicate_keys(many);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 1000u);
  EXPECT_EQ(j->begin().key(), "k999");
  EXPECT_EQ(j->back(), 0);
  EXPECT_EQ(j->dump(), record::Json::parse(many).dump());

  struct Case {
    std::string text, error;  // empty error: accepted
  };
  // Cuts off the closing brace and adds a second k500 as entry 1001, far from the first one.
  const std::string big_dup = many.substr(0, many.size() - 1) + ",\"k500\":1}";
  const Case cases[] = {
      {R"({"a":{"b":[{"c":1,"d":2}],"e":null},"f":[1,{"a":3}]})", ""},  // the same key in other objects
      {R"({"a":1,"b":{"x":1,"x":2}})", "duplicate field `x`"},
      {R"([{"a":1},{"b":[{"c":1,"c":1}]}])", "duplicate field `c`"},
      {big_dup, "duplicate field `k500`"},
      {R"({"a":1,"a":{"a":1,"a":2},"b":2,"b":3})", "duplicate field `a`"},  // the first one is named
      {R"({"a":1,"a":2,)", "invalid JSON text"},                             // a syntax error still wins
      {R"({"a":[1,2})", "invalid JSON text"},
      {"", "invalid JSON text"},
  };
  for (const auto& k : cases) {
    auto r = parse_json_no_duplicate_keys(k.text);
    if (k.error.empty()) {
      ASSERT_TRUE(r) << k.text;
      EXPECT_EQ(r->dump(), record::Json::parse(k.text).dump());
    } else {
      // Only 60 characters are printed because the large case holds a thousand keys.
      ASSERT_FALSE(r) << k.text.substr(0, 60);
      EXPECT_EQ(r.error().message, k.error) << k.text.substr(0, 60);
    }
  }
}
