/*
 * Pins the text, byte, record and JSON forms of the hash types, and the range of random elements.
 * Word order is what most easily goes wrong: text puts the last element first, each word
 * big-endian, while stored bytes start with element 0, little-endian. The other recurring edge is
 * a word of p or more, which text parsing refuses but from_elements accepts as its reduced value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kvv/adapters/standard.hpp"
#include "vyn_core/data/vhashout.hpp"

using namespace vyn_core;
using field::GoldilocksField;
constexpr uint64_t P = GoldilocksField::ORDER;

TEST(VHashOut, TextForms) {
  auto h = VHashOut::from_elements(1, 0, 0, 0);
  // Element 0 fills the last 16 of the 64 digits, so 1 is the final digit; the little-endian text
  // starts with its low byte, 01.
  EXPECT_EQ(h.to_string(), std::string(63, '0') + "1");
  EXPECT_EQ(h.to_string_le(), "01" + std::string(62, '0'));
  auto g = VHashOut::from_elements(0x0102030405060708, 0, 0, 0x1112131415161718);
  EXPECT_EQ(g.to_string(), "1112131415161718" + std::string(32, '0') + "0102030405060708");
  EXPECT_EQ(g.debug_string(), "VHashOut(HashOut { elements: [72623859790382856, 0, 0, 1230066625199609624] })");
}

TEST(VHashOut, Parse) {
  struct Case {
    std::string text;
    std::optional<VHashOut> expect;
    std::string error;
  };
  // Short text is padded on the left, so "ABcd" is 0xabcd in element 0. 66 digits make 33 bytes,
  // one too many, and p - 1 is the largest word accepted.
  const Case cases[] = {
      {"1", std::nullopt, "Odd number of digits"},
      {"01", VHashOut::from_elements(1, 0, 0, 0), ""},
      {"", VHashOut::from_elements(0, 0, 0, 0), ""},
      {std::string(66, '0'), std::nullopt, "too long hexadecimal sequence"},
      {"0x12", std::nullopt, "Invalid character 'x' at position 1"},
      {"ABcd", VHashOut::from_elements(0xabcd, 0, 0, 0), ""},
      // p is a second spelling of 0: refused.
      {std::string(48, '0') + "FFFFFFFF00000001", std::nullopt,
       "non-canonical field element 18446744069414584321 in hash text"},
      {std::string(48, '0') + "FFFFFFFF00000000", VHashOut::from_elements(P - 1, 0, 0, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = VHashOut::parse(c.text);
    if (c.expect) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.expect);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_EQ(VHashOut::parse("ABcd")->to_string(), std::string(60, '0') + "abcd");
  // A non-canonical word compares equal to its value and is written canonical.
  auto noncanonical = VHashOut::from_elements(P, 0, 0, 0);
  EXPECT_EQ(noncanonical, VHashOut::from_elements(0, 0, 0, 0));
  EXPECT_EQ(noncanonical.to_string(), std::string(64, '0'));
  EXPECT_EQ(VHashOut::from_string_or_panic("02"), VHashOut::from_elements(2, 0, 0, 0));
  EXPECT_DEATH(VHashOut::from_string_or_panic("xyz"), "invalid built-in VHashOut text");
}

TEST(VHashOut, StoreAndRecordForms) {
  // P + 5 still fits in 64 bits and stands for 5, the value expected in the bytes and after
  // reading back.
  auto h = VHashOut::from_elements(P + 5, 7, 0, 1);
  auto bytes = *h.to_bytes();
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[0], 5);
  // Each element takes 8 bytes, so elements 1 and 3 start at offsets 8 and 24.
  EXPECT_EQ(bytes[8], 7);
  EXPECT_EQ(bytes[24], 1);
  auto back = VHashOut::from_bytes(bytes);
  EXPECT_EQ(back->hash.elements[0].value, 5u);
  bytes.push_back(0xEE);  // bytes after the 32nd are ignored
  EXPECT_EQ(*VHashOut::from_bytes(bytes), h);
  EXPECT_FALSE(VHashOut::from_bytes(kvv::Bytes(31)));
  // bytes has 33 entries by now, so only the first 32 are compared.
  EXPECT_EQ(*h.encode_for_signing(), kvv::Bytes(bytes.begin(), bytes.begin() + 32));

  util::ByteWriter w;
  h.encode(w);
  // 72 bytes are the 64 text digits plus 8 more, and the first byte holds the digit count.
  ASSERT_EQ(w.size(), 72u);
  EXPECT_EQ(w.bytes()[0], 64);
  util::ByteReader r(w.bytes());
  EXPECT_EQ(*VHashOut::decode(r), h);

  nlohmann::json j = h;
  EXPECT_EQ(j, h.to_string());
  EXPECT_EQ(j.get<VHashOut>(), h);
  EXPECT_THROW(nlohmann::json(5).get<VHashOut>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json("0x").get<VHashOut>(), nlohmann::json::exception);
}

TEST(VHashOut, RandomElementsAreUniformBelowTheOrder) {
  // x = 1 gives low word p (rejected); x = 2^63 gives (p - 1) / 2.
  std::vector<uint64_t> draws{1, uint64_t{1} << 63, 0, 0, 0};
  size_t i = 0;
  auto h = VHashOut::rand_from([&] { return draws[i++]; });
  // p is odd, so 2^63 * p = (p - 1) / 2 * 2^64 + 2^63, and the high word is the element.
  EXPECT_EQ(h.hash.elements[0].value, (P - 1) / 2);
  // One rejected draw and four accepted ones.
  EXPECT_EQ(i, 5u);
  for (int k = 0; k < 100; ++k)
    for (auto e : VHashOut::rand().hash.elements) ASSERT_LT(e.value, P);
  EXPECT_NE(VHashOut::rand(), VHashOut::rand());
}

TEST(Hash256, BytesAndConversion) {
  Hash256 h;
  for (size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(h.to_vhashout().to_string(), kvv::to_hex(h.bytes));
  // The 32 bytes read as one big-endian number, so the last eight, 0x18 to 0x1f, become element 0.
  EXPECT_EQ(h.to_vhashout().hash.elements[0].value, 0x18191a1b1c1d1e1fULL);
  EXPECT_EQ(Hash256::from_bytes(kvv::Bytes(31)).error().message, "expected 32 bytes for deserializing Hash256, got 31 bytes");
  // Unlike VHashOut::from_bytes, which ignores extra bytes, this one wants exactly 32.
  EXPECT_EQ(Hash256::from_bytes(kvv::Bytes(33)).error().message, "expected 32 bytes for deserializing Hash256, got 33 bytes");
  EXPECT_EQ(*Hash256::from_bytes(*h.to_bytes()), h);
}

TEST(SmallUtilities, WordsKeysAndHex) {
  EXPECT_TRUE(bytes_to_u32_vec_le(std::vector<uint8_t>{1, 2, 3}).empty());
  // Bytes 0, 0, 0, 1 give 0x01000000, and the ninth byte is dropped because it does not fill a
  // word.
  EXPECT_EQ(bytes_to_u32_vec_le(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 9}), (std::vector<uint32_t>{1, 0x01000000}));
  CompressedPublicKey k;
  k.bytes[0] = 2;
  k.bytes[32] = 255;
  std::string expected = "CompressedPublicKey([2";
  for (int i = 1; i < 32; ++i) expected += ", 0";
  EXPECT_EQ(k.debug_string(), expected + ", 255])");
  nlohmann::json j = SerializableHashOut{{0xAB, 0x01}};
  EXPECT_EQ(j, "ab01");
}
