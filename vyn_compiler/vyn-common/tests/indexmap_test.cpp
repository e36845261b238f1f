/*
 * Checks a map and a set that iterate in first-insertion order and give each key's position.
 * Lookups, positions and iteration must agree as the containers grow, are copied or are cleared.
 */
#include "vyn_common/indexmap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn_common {
namespace {

TEST(IndexMap, KeepsFirstInsertionOrderAcrossGrowth) {
  IndexMap<std::string, int> map;
  // Keys go in from 999 down to 0, so key i sits at position 999 - i: "0" is last, at 999.
  for (int i = 999; i >= 0; --i) map.try_emplace(std::to_string(i), i);
  EXPECT_EQ(map.size(), 1000u);
  int expected = 999;
  for (const auto& [key, value] : map) {
    EXPECT_EQ(key, std::to_string(expected));
    EXPECT_EQ(value, expected--);
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(map.find(std::to_string(i)), nullptr);
    EXPECT_EQ(*map.find(std::to_string(i)), i);
    EXPECT_EQ(map.index_of(std::to_string(i)), 999u - i);
  }
  EXPECT_EQ(map.find("1000"), nullptr);
}

TEST(IndexMap, ExistingKeyKeepsItsPlace) {
  IndexMap<std::string, std::string> map;
  map.try_emplace("a", "1");
  map.try_emplace("b", "2");
  auto [v, inserted] = map.try_emplace("a", "ignored");
  EXPECT_FALSE(inserted);
  EXPECT_EQ(v, "1");
  std::string replacement = "3";
  EXPECT_FALSE(map.insert_or_assign("a", replacement).second);
  EXPECT_EQ(map.at_index(0).key, "a");
  EXPECT_EQ(map.at_index(0).value, "3");
  // Indexing a missing key adds an empty string at the end, and the append then makes it "x".
  map["c"] += "x";
  EXPECT_EQ(map.at_index(2).value, "x");
  EXPECT_EQ(map.size(), 3u);
}

TEST(IndexMap, ReserveThenInsertAndCopy) {
  IndexMap<int, int> map;
  map.try_emplace(7, 70);
  map.reserve(100);
  // The loop meets 7 again and leaves its value and position 0 alone; the other 99 keys bring the
  // size to 100.
  for (int i = 0; i < 100; ++i) map.try_emplace(i, i * 10);
  EXPECT_EQ(map.size(), 100u);  // 7 was already present
  EXPECT_EQ(map.at_index(0).key, 7);
  IndexMap<int, int> copy = map;
  copy[7] = 0;
  EXPECT_EQ(*map.find(7), 70);
  EXPECT_FALSE(copy == map);
  copy[7] = 70;
  EXPECT_TRUE(copy == map);
}

TEST(IndexSet, InsertionOrderAndDuplicates) {
  IndexSet<int> set;
  EXPECT_EQ(set.insert(5), (std::pair<std::size_t, bool>{0, true}));
  EXPECT_EQ(set.insert(3), (std::pair<std::size_t, bool>{1, true}));
  EXPECT_EQ(set.insert(5), (std::pair<std::size_t, bool>{0, false}));
  EXPECT_EQ(std::vector<int>(set.begin(), set.end()), (std::vector{5, 3}));
  EXPECT_TRUE(set.contains(3));
  EXPECT_FALSE(set.contains(4));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(5));
  // Clearing also restarts the positions, so the next value gets 0.
  set.insert(9);
  EXPECT_EQ(set.index_of(9), 0u);
}

}  // namespace
}  // namespace vyn_common
