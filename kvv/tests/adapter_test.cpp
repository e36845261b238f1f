/*
 * Tests the byte layout of the key types, typed access to a memory store through the standard
 * adapter, and the binary and JSON forms of a key-value pair. Keys are checked against literal hex
 * strings because stored data and range reads depend on that exact layout.
 */
#include <gtest/gtest.h>

#include "kvv/adapters/standard.hpp"
#include "kvv/base_types.hpp"
#include "kvv/memory_store.hpp"

using namespace kvv;

namespace {

// A record with a compact binary form: two u64 fields.
struct Leaf {
  uint64_t a = 0;
  uint64_t b = 0;
  void encode(util::ByteWriter& w) const {
    w.put_u64(a);
    w.put_u64(b);
  }
  static util::DecodeResult<Leaf> decode(util::ByteReader& r) {
    auto a = r.get_u64();
    // The second field is read only if the first succeeded; otherwise its error is carried over,
    // so one check covers both.
    auto b = a ? r.get_u64() : util::DecodeResult<uint64_t>(std::unexpected(a.error()));
    // Keeps the error kind but replaces the detail with the record's shape.
    if (!b) return std::unexpected(util::DecodeError{b.error().kind, "struct Leaf with 2 elements"});
    return Leaf{*a, *b};
  }
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

using LeafTable = KVVStandardAdapter<KVVMemoryStore, KVVKeyIdPair, Leaf>;

}  // namespace

TEST(KeyLayout, BigEndianForms) {
  EXPECT_EQ(to_hex(KVVKeyOneId{tables::CHECKPOINT_LEAVES, 1}.to_bytes()), "000b0000000000000001");
  EXPECT_EQ(to_hex(KVVKeyIdPair{10, 0x0102, 0xA0B0}.to_bytes()), "000a" "0000000000000102" "000000000000a0b0");
  auto h = KVVKeyHashAndId{17, {1, 2, 3, 0xFFFFFFFF00000000}, 0xFFFFFF}.to_bytes();
  // 2 bytes of table, 32 of hash and 8 of id.
  EXPECT_EQ(h.size(), 42u);
  EXPECT_EQ(to_hex(h), "0011" "0000000000000001" "0000000000000002" "0000000000000003" "ffffffff00000000" "0000000000ffffff");
  auto m = KVVMerkleNodeKey{2, 7, 0x11, 0x22, 5, 0x33, 0x44}.to_bytes();
  EXPECT_EQ(to_hex(m), "0002" "07" "0000000000000011" "00000022" "05" "0000000000000033" "0000000000000044");
  EXPECT_EQ(*tables::table_of_key(m), 2);
  EXPECT_EQ(tables::table_name(17), "user_public_key_helpers");
  EXPECT_EQ(tables::table_name(16), "");
  // Byte order is numeric order.
  EXPECT_TRUE(key_less(KVVKeyOneId{11, 255}.to_bytes(), KVVKeyOneId{11, 256}.to_bytes()));
}

TEST(Adapter, VersionedReadsAndBatches) {
  KVVMemoryStore store;
  const uint64_t c = 100;
  ASSERT_TRUE(LeafTable::set(store, {10, 7, c - 3}, {1, 1}));
  ASSERT_TRUE(LeafTable::set_ref(store, {10, 7, c + 1}, {2, 2}));
  // Zeroing the last 8 bytes searches versions 0 to 100 of id 7. Version 97 matches and 101 lies
  // above the range.
  EXPECT_EQ(*LeafTable::get_leq(store, {10, 7, c}, 8), Leaf({1, 1}));
  // Version 96 is below the oldest one written, so the read finds nothing.
  EXPECT_EQ(*LeafTable::get_leq(store, {10, 7, c - 4}, 8), std::nullopt);

  std::vector<KVVPair<KVVKeyIdPair, Leaf>> pairs{{{10, 9, 5}, {9, 9}}};
  ASSERT_TRUE(LeafTable::set_many(store, pairs));
  std::vector<KVVKeyIdPair> keys{{10, 7, c}, {10, 8, c}, {10, 9, c}};
  auto many = LeafTable::get_many_leq(store, keys, 8);
  ASSERT_TRUE(many);
  // Id 8 was never written; its empty slot keeps the results aligned with the keys.
  EXPECT_EQ(*many, (std::vector<std::optional<Leaf>>{Leaf{1, 1}, std::nullopt, Leaf{9, 9}}));

  std::vector<KVVKeyIdPair> two{{10, 1, 1}, {10, 2, 1}};
  std::vector<Leaf> one{{3, 3}};
  auto before = store.entries();
  EXPECT_EQ(LeafTable::set_many_split_ref(store, two, one).error().message, "Keys and values must have the same length");
  // The rejected batch must not have written even its first pair.
  EXPECT_EQ(store.entries(), before);

  // An exact read does not fall back to version 97.
  EXPECT_EQ(LeafTable::get_exact(store, {10, 7, c}).error().message, "Key not found");
  EXPECT_EQ(*LeafTable::get_exact(store, {10, 7, c + 1}), Leaf({2, 2}));
  // The key is 2 + 8 + 8 = 18 bytes long, so 19 is the first length that is too long.
  EXPECT_EQ(LeafTable::get_leq(store, {10, 7, c}, 19).error().message, FUZZY_TOO_LONG_TEXT);
}

TEST(Adapter, RecordDecoding) {
  KVVMemoryStore store;
  Bytes key = KVVKeyOneId{11, 1}.to_bytes();
  // A Leaf needs 16 bytes, so 15 leave only 7 for the second field.
  ASSERT_TRUE(store.set(key, Bytes(15, 1)));  // ends inside the last field
  using T = KVVStandardAdapter<KVVMemoryStore, KVVKeyOneId, Leaf>;
  auto bad = T::get_exact(store, {11, 1});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("struct Leaf with 2 elements"), std::string::npos);
  ASSERT_TRUE(store.set(key, Bytes(17, 0)));  // one byte too many: ignored
  EXPECT_EQ(*T::get_exact(store, {11, 1}), Leaf({0, 0}));
}

TEST(KVVPairSerializable, BinaryAndJson) {
  KVVPairBytes p{{1, 2}, {3}};
  util::ByteWriter w;
  encode_pair(w, p);
  // Lengths in the pair encoding are 8 bytes, least significant byte first, unlike the big-endian
  // numbers in keys.
  EXPECT_EQ(to_hex(w.bytes()), "0200000000000000" "0102" "0100000000000000" "03");
  util::ByteReader r(w.bytes());
  EXPECT_EQ(*(decode_pair<Bytes, Bytes>(r)), p);
  auto cut = w.bytes();
  // 10 bytes hold the key's length and its 2 bytes, so decoding fails at the value's length.
  cut.resize(10);
  util::ByteReader rc(cut);
  EXPECT_EQ((decode_pair<Bytes, Bytes>(rc).error().what()), "unexpected end of input: struct KVVPairSerializable with 2 elements");
  nlohmann::json j = p;
  EXPECT_EQ(j.dump(), R"({"key":[1,2],"value":[3]})");
  EXPECT_EQ(j.get<KVVPairBytes>(), p);
}
