/*
 * Writes one value of each kind and reads them back in the same order, then feeds the reader
 * malformed input and checks which error kind comes back.
 */
#include <gtest/gtest.h>

#include "util/codec.hpp"

using namespace util;

TEST(Codec, RoundTripLittleEndian) {
  ByteWriter w;
  w.put_u8(0xAB);
  w.put_u32(0x01020304);
  w.put_u64(0x1122334455667788ULL);
  w.put_string("hi");
  w.put_bool(true);
  const auto& b = w.bytes();
  // The string takes an 8-byte length before its two characters, 24 bytes in all.
  ASSERT_EQ(b.size(), 1u + 4 + 8 + 8 + 2 + 1);
  // Offsets 1 and 5 are the lowest bytes of the 32-bit and 64-bit values.
  EXPECT_EQ(b[1], 0x04);
  EXPECT_EQ(b[5], 0x88);
  ByteReader r(b);
  EXPECT_EQ(*r.get_u8(), 0xAB);
  EXPECT_EQ(*r.get_u32(), 0x01020304u);
  EXPECT_EQ(*r.get_u64(), 0x1122334455667788ULL);
  EXPECT_EQ(*r.get_string(), "hi");
  EXPECT_EQ(*r.get_bool(), true);
  EXPECT_TRUE(r.finish().has_value());
}

TEST(Codec, ShortOrForgedInputIsAnError) {
  std::vector<uint8_t> three{1, 2, 3};
  ByteReader r(three);
  EXPECT_EQ(r.get_u64().error().kind, DecodeErrorKind::UnexpectedEnd);
  // A count far larger than the bytes left is refused before any allocation.
  ByteWriter w;
  w.put_u64(1ULL << 60);
  ByteReader r2(w.bytes());
  EXPECT_EQ(r2.get_len(8).error().kind, DecodeErrorKind::LengthTooLarge);
  std::vector<uint8_t> two{7};
  ByteReader r3(two);
  EXPECT_EQ(r3.get_bool().error().kind, DecodeErrorKind::InvalidValue);
  std::vector<uint8_t> extra{1, 0};
  ByteReader r4(extra);
  (void)r4.get_u8();
  // One of the two bytes is still unread.
  EXPECT_EQ(r4.finish().error().kind, DecodeErrorKind::TrailingBytes);
}
