#pragma once
// The shape of a binary proving tree over n leaves, level by level; an odd node out is
// carried up unchanged and is only ever a right child.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn_crypto::hash {

struct TreePosition {
  uint64_t level = 0;
  uint64_t index = 0;

  static constexpr TreePosition absent() { return {0xFFFF, 0}; }
  friend constexpr bool operator==(const TreePosition&, const TreePosition&) = default;
};

struct BinaryTreeJob {
  TreePosition position;
  TreePosition left = TreePosition::absent();
  TreePosition right = TreePosition::absent();
  friend constexpr bool operator==(const BinaryTreeJob&, const BinaryTreeJob&) = default;
};

// Leaf i = ((0, i), absent, absent).
std::vector<BinaryTreeJob> gen_leaves_binary_tree_planner(uint64_t n);

struct BinaryTreePlanner {
  std::vector<std::vector<BinaryTreeJob>> levels;  // level 1 first; leaves not included
  uint64_t leaf_count = 0;

  static BinaryTreePlanner create(uint64_t n);
};

}  // namespace vyn_crypto::hash
