/*
 * Tests the Merkle node key and the in-memory backing store that is searched with such keys. The
 * key tests cover its byte form, its ordering and the walks from a node towards the root. The
 * store tests cover reads of the nearest key at or below a given one. The two belong together: the
 * checkpoint id is the last 8 bytes of the key, so a fuzzy length of 8 finds the latest version of
 * a node up to a checkpoint.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "kvv/base_types.hpp"
#include "kvv/shared_store.hpp"

namespace kvv {
namespace {

// Builds a key with primary_id and secondary_id set to 0, which most walks here do not depend on.
KVVMerkleNodeKey key(uint16_t table, uint8_t tree, uint8_t level, uint64_t index, uint64_t cp) {
  return {table, tree, 0, 0, level, index, cp};
}

TEST(MerkleNodeKey, StoreFormIsBigEndianWithTheTableFirst) {
  auto b = key(2, 2, 24, 5, 7).to_bytes();
  Bytes expected = {0x00, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(b, expected);
  auto debt = key(0xFE01, 1, 16, 0, 0).to_bytes();
  EXPECT_EQ(debt[0], 0xFE);
  EXPECT_EQ(debt[1], 0x01);
  // The text forms leave out the table, although it is part of the stored bytes.
  EXPECT_EQ(key(2, 2, 24, 5, 7).debug_string(),
            "KVVMerkleNodeKey { tree_id: 2, primary_id: 0, secondary_id: 0, level: 24, index: 5, checkpoint_id: 7 }");
  EXPECT_EQ(key(2, 2, 24, 5, 7).to_json_text(),
            R"({"tree_id":2,"primary_id":0,"secondary_id":0,"level":24,"index":5,"checkpoint_id":7})");
}

TEST(MerkleNodeKey, ByteOrderIsTupleOrder) {
  EXPECT_LT(key(1, 1, 3, 0, 1).to_bytes(), key(1, 1, 3, 0, 256).to_bytes());
  // The table outranks everything after it, so the largest index and checkpoint in table 1 still
  // sort before table 2.
  EXPECT_LT(key(1, 9, 32, ~0ull, ~0ull).to_bytes(), key(2, 0, 0, 0, 0).to_bytes());
  std::mt19937_64 rng(7);
  auto small = [&](uint64_t mod) { return rng() % mod; };
  for (int i = 0; i < 2000; ++i) {
    // Tiny ranges make ties in the leading fields common, so later fields often decide the
    // comparison. The optional shifts by 40 and 50 bits also put values in the high bytes, where a
    // wrong byte order would show.
    KVVMerkleNodeKey a{uint16_t(small(3)), uint8_t(small(3)), small(3), uint32_t(small(3)), uint8_t(small(3)), small(4) << (small(2) * 40), small(3) << (small(2) * 50)};
    KVVMerkleNodeKey b{uint16_t(small(3)), uint8_t(small(3)), small(3), uint32_t(small(3)), uint8_t(small(3)), small(4) << (small(2) * 40), small(3) << (small(2) * 50)};
    auto t = [](const KVVMerkleNodeKey& k) {
      return std::tuple(k.table, k.tree_id, k.primary_id, k.secondary_id, k.level, k.index, k.checkpoint_id);
    };
    EXPECT_EQ(t(a) < t(b), a.to_bytes() < b.to_bytes());
  }
}

// A sibling differs in the lowest index bit, and each step up halves the index. From index 5 at
// level 3 this gives 5 ^ 1 = 4, then 2 ^ 1 = 3, then 1 ^ 1 = 0. The walk ends at level 1 because
// the root has no sibling.
TEST(MerkleNodeKey, SiblingWalks) {
  auto k = key(1, 1, 3, 5, 9);
  auto s = k.siblings();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(std::tuple(s[0].level, s[0].index), std::tuple(uint8_t(3), uint64_t(4)));
  EXPECT_EQ(std::tuple(s[1].level, s[1].index), std::tuple(uint8_t(2), uint64_t(3)));
  EXPECT_EQ(std::tuple(s[2].level, s[2].index), std::tuple(uint8_t(1), uint64_t(0)));
  for (const auto& x : s) EXPECT_EQ(x.checkpoint_id, 9u);
  EXPECT_TRUE(key(1, 1, 0, 0, 0).siblings().empty());
  // The target level is excluded, so a target at or below the node's own level gives nothing,
  // while level 1 leaves levels 3 and 2.
  EXPECT_TRUE(k.siblings_to_level(3).empty());
  EXPECT_TRUE(k.siblings_to_level(4).empty());
  EXPECT_EQ(k.siblings_to_level(1).size(), 2u);
  auto above = k.siblings_above(5);
  ASSERT_EQ(above.size(), 5u);
  // Asking for more siblings than there are levels still returns the full count. The extra entries
  // stay at level 0 with index (5 >> 3) ^ 1 = 1.
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(above[i].level, 0);
    EXPECT_EQ(above[i].index, (5u >> 3) ^ 1);
  }
}

TEST(MerkleNodeKey, ParentAtLevel) {
  auto k = key(1, 1, 24, 0xABCDEF, 3);
  EXPECT_EQ(k.parent_at_level(0), k.at(0, 0));
  EXPECT_EQ(k.parent_at_level(24), k);
  // Going up 4 levels drops 4 index bits: 0xABCDEF becomes 0xABCDE.
  EXPECT_EQ(k.parent_at_level(20).index, 0xABCDEFu >> 4);
  auto root = key(1, 1, 0, 0, 3);
  EXPECT_EQ(root.parent_at_level(0), root);
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(key(1, 1, 3, 5, 0).parent_at_level(4),
               "Invalid level request: trying to get ancestor at level 4 for node at level 3 \\(index: 5\\). Level 4 "
               "is further from root than current level 3.");
  // A level difference of 64 or more gives index 0.
  EXPECT_EQ(key(1, 1, 200, ~0ull, 0).parent_at_level(100).index, 0u);
}

Bytes b(std::initializer_list<uint8_t> v) { return Bytes(v); }

TEST(SimpleMemoryBackingStore, LessOrEqualReadsAndMisses) {
  KVVSimpleMemoryBackingStore store;
  ASSERT_TRUE(store.set(b({0x00, 0x01}), b({1})));
  ASSERT_TRUE(store.set(b({0x00, 0x03}), b({3})));
  EXPECT_EQ(*store.get_leq(b({0x00, 0x02}), 1), std::optional<Bytes>(b({1})));
  // The searched range is 01 00 to 01 02. The stored 00 03 is smaller than the key but has another
  // prefix, so it does not count.
  EXPECT_EQ(*store.get_leq(b({0x01, 0x02}), 1), std::nullopt);
  // A fuzzy length of 0 is an exact read.
  EXPECT_EQ(*store.get_leq(b({0x00, 0x02}), 0), std::nullopt);
  EXPECT_EQ(*store.get_leq(b({0x00, 0x03}), 0), std::optional<Bytes>(b({3})));
  EXPECT_EQ(store.get_leq(b({0x00, 0x02}), 3).error().message, FUZZY_TOO_LONG_TEXT);
  // With both bytes zeroed the range starts at 00 00 and still ends at the key, so 00 01 is found
  // and 00 03 is not.
  EXPECT_EQ(*store.get_leq(b({0x00, 0x02}), 2), std::optional<Bytes>(b({1})));
  EXPECT_EQ(store.get_exact(b({0x0a, 0xff})).error().message, "Key 0aff not found");

  // The same key twice in one batch: the later value stays.
  ASSERT_TRUE(store.set_many_vec({{b({9}), b({1})}, {b({9}), b({2})}}));
  EXPECT_EQ(*store.get_exact(b({9})), b({2}));
  std::vector<Bytes> keys{b({0x00, 0x01}), b({0x00, 0x02}), b({0x00, 0x03})};
  auto many = store.get_many_leq(keys, 0);
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::vector<std::optional<Bytes>>{b({1}), std::nullopt, b({3})}));

  // Handles share one map.
  KVVSimpleMemoryBackingStore copy = store;
  ASSERT_TRUE(copy.set(b({7}), b({7})));
  EXPECT_EQ(*store.get_exact(b({7})), b({7}));
}

TEST(SimpleMemoryBackingStore, VersionsOfANode) {
  KVVSimpleMemoryBackingStore store;
  // Only the checkpoint varies, so the keys are versions of one node.
  auto k = [](uint64_t cp) { return KVVMerkleNodeKey{1, 1, 0, 0, 3, 2, cp}.to_bytes(); };
  ASSERT_TRUE(store.set(k(3), b({3})));
  ASSERT_TRUE(store.set(k(9), b({9})));
  // Versions 3 and 9 exist. Checkpoint 5 sees 3, checkpoints 9 and 100 see 9, and checkpoint 2
  // comes before the first version.
  EXPECT_EQ(*store.get_leq(k(5), 8), std::optional<Bytes>(b({3})));
  EXPECT_EQ(*store.get_leq(k(9), 8), std::optional<Bytes>(b({9})));
  EXPECT_EQ(*store.get_leq(k(100), 8), std::optional<Bytes>(b({9})));
  EXPECT_EQ(*store.get_leq(k(2), 8), std::nullopt);
}

}  // namespace
}  // namespace kvv
