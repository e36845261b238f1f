/*
 * Plans a binary aggregation tree bottom-up: each job names its own position and those of its two
 * children, and zero or one leaf gives no levels.
 */
#include "vyn_crypto/hash/merkle/treeprover/planner.hpp"

namespace vyn_crypto::hash {

std::vector<BinaryTreeJob> gen_leaves_binary_tree_planner(uint64_t n) {
  std::vector<BinaryTreeJob> leaves;
  leaves.reserve(n);
  for (uint64_t i = 0; i < n; ++i) leaves.push_back({{0, i}, TreePosition::absent(), TreePosition::absent()});
  return leaves;
}

BinaryTreePlanner BinaryTreePlanner::create(uint64_t n) {
  BinaryTreePlanner plan;
  plan.leaf_count = n;
  std::vector<BinaryTreeJob> current = gen_leaves_binary_tree_planner(n);
  // With n = 5, leaf 4 is carried past levels 1 and 2 and joins job (2, 0) at level 3.
  for (uint64_t level = 1; current.size() > 1; ++level) {
    const size_t k = current.size() / 2;
    std::vector<BinaryTreeJob> jobs;
    jobs.reserve(k + 1);
    for (size_t g = 0; g < k; ++g) jobs.push_back({{level, g}, current[2 * g].position, current[2 * g + 1].position});
    // Stored before the carried job is added, which would otherwise be planned again.
    plan.levels.push_back(jobs);
    if (current.size() % 2 == 1) jobs.push_back(current.back());
    current = std::move(jobs);
  }
  return plan;
}

}  // namespace vyn_crypto::hash
