/*
 * Checks that an arena hands out typed ids equal to append positions and keeps each item reachable
 * under its id. The cases go from single and batch appends through move-only items and copies to a
 * run of ten thousand items whose addresses must hold. Each test builds its own arena, so expected
 * ids count from 0. An id past the end must raise an exception.
 */
#include "vyn_common/arena.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "vyn_common/internal_error.hpp"

namespace vyn_common {
namespace {

using NodeId = TypedId<struct NodeTag>;
using Arena_ = Arena<NodeId, std::string>;

static_assert(ArenaId<NodeId>);
// Ids with different tags must not convert, so an id of another kind is rejected at compile time.
static_assert(!std::is_convertible_v<TypedId<struct OtherTag>, NodeId>);

TEST(Arena, IdsArePositionsInAppendOrder) {
  Arena_ arena;
  EXPECT_EQ(arena.alloc_item("a"), NodeId{0});
  EXPECT_EQ(arena.alloc_item("b"), NodeId{1});
  EXPECT_EQ(arena[NodeId{0}], "a");
  EXPECT_EQ(arena.get(NodeId{1}), "b");
  arena.get_mut(NodeId{0}) = "replaced";
  EXPECT_EQ(arena[NodeId{0}], "replaced");
  EXPECT_EQ(arena.size(), 2u);
}

TEST(Arena, AllocItemsReturnsConsecutiveIds) {
  Arena_ arena;
  // An empty batch gives no ids and uses none up, so the loop below still starts at 0.
  EXPECT_TRUE(arena.alloc_items({}).empty());
  EXPECT_EQ(arena.size(), 0u);
  for (int i = 0; i < 5; ++i) arena.alloc_item(std::to_string(i));
  const auto ids = arena.alloc_items({"x", "y", "z"});
  EXPECT_EQ(ids, (std::vector{NodeId{5}, NodeId{6}, NodeId{7}}));
  EXPECT_EQ(arena.size(), 8u);
  EXPECT_EQ(arena[ids[2]], "z");
  std::vector<std::string> walked(arena.begin(), arena.end());
  EXPECT_EQ(walked.back(), "z");
}

TEST(Arena, ItemsAreMovedInNotCopied) {
  // A unique_ptr cannot be copied, so this test compiles only while the batch path moves its
  // elements.
  Arena<NodeId, std::unique_ptr<int>> arena;
  std::vector<std::unique_ptr<int>> items;
  items.push_back(std::make_unique<int>(4));
  const auto ids = arena.alloc_items(std::move(items));
  EXPECT_EQ(*arena[ids[0]], 4);
}

TEST(Arena, CopyIsDeepAndIndependent) {
  Arena_ arena;
  arena.alloc_items({"a", "b"});
  Arena_ copy = arena;
  EXPECT_EQ(copy[NodeId{1}], "b");
  // Both arenas hold two items, so each append yields id 2, which then names "c" in one and "d" in
  // the other.
  EXPECT_EQ(copy.alloc_item("c"), arena.alloc_item("d"));
  EXPECT_EQ(copy[NodeId{2}], "c");
  EXPECT_EQ(arena[NodeId{2}], "d");
  copy.get_mut(NodeId{0}) = "changed";
  EXPECT_EQ(arena[NodeId{0}], "a");
}

// Past the first chunk, ids stay positions and items stay where they were put: a large
// arena never moves what it holds to a larger block.
TEST(Arena, ItemsStayInPlaceAcrossChunks) {
  Arena<NodeId, std::size_t> arena;
  const std::size_t* later = nullptr;
  for (std::size_t i = 0; i < 10'000; ++i) {
    EXPECT_EQ(arena.alloc_item(i), NodeId{i});
    // The address is taken with 4,097 items stored; the 5,903 appends that follow must not move
    // the item.
    if (i == 4'096) later = &arena[NodeId{i}];
  }
  EXPECT_EQ(later, &arena[NodeId{4'096}]);
  EXPECT_EQ(arena.size(), 10'000u);
  EXPECT_EQ(arena.back(), 9'999u);
  std::size_t expected = 0;
  for (std::size_t v : arena) EXPECT_EQ(v, expected++);
  EXPECT_EQ(expected, 10'000u);
  const Arena<NodeId, std::size_t> copy = arena;
  EXPECT_EQ(copy[NodeId{4'097}], 4'097u);
}

TEST(Arena, IdsHashAndCompare) {
  std::unordered_set<NodeId> set{NodeId{1}, NodeId{1}, NodeId{2}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_LT(NodeId{1}, NodeId{2});
  EXPECT_EQ(NodeId::from_index(3).index(), 3u);
}

TEST(ArenaMisuse, ForeignIdIsAnInternalError) {
  Arena_ arena;
  arena.alloc_items({"a", "b", "c"});
  EXPECT_THAT([&] { (void)arena[NodeId{5}]; },
              ::testing::ThrowsMessage<vyn_common::InternalError>(
                  ::testing::ContainsRegex("arena index 5 out of bounds \\(count 3\\)")));
}

}  // namespace
}  // namespace vyn_common
