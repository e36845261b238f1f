/*
 * Plans and carries out the merging of changed nodes at their nearest common ancestors. The
 * planner halves the tree recursively over a sorted span and records a step wherever both halves
 * hold a node. The split function then runs one step: it rehashes each side up to just below the
 * ancestor and hashes the two results together. Both rely on the same position arithmetic, which
 * shifts the deeper index up to the shallower level.
 */
#include <algorithm>

#include "errors.hpp"
#include "hashing.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::kvv_merkle {

namespace {

bool same_tree(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b) { return a.same_tree_version(b); }

kvv::KVVError other_tree_versions(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b) {
  return invalid("cannot join keys of different tree versions: " + a.debug_string() + " and " + b.debug_string());
}

// Both indices taken at the shallower of the two levels.
std::pair<uint64_t, uint64_t> indices_at_shallower(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b) {
  // Equal results mean one node lies on the other's path: level 2 index 3 and level 4 index 13
  // give 3 and 13 >> 2 = 3. Levels can differ by more than 63, where a plain shift is undefined.
  if (a.level <= b.level) return {a.index, kvv::shr_or_zero(b.index, b.level - a.level)};
  return {kvv::shr_or_zero(a.index, a.level - b.level), b.index};
}

std::optional<uint64_t> dependency_of(const KVVMerkleNodeKey& k, const NodePosMap<uint64_t>& ncas,
                                      const NodePosMap<uint64_t>& nodes) {
  const NodePos p{k.level, k.index};
  // Merged nodes are looked up first, so a node made by an earlier step resolves to that step's
  // number and not to an input.
  if (auto it = ncas.find(p); it != ncas.end()) return it->second;
  if (auto it = nodes.find(p); it != nodes.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// Positions alone are compared, so callers check first that both keys belong to one tree version.
// Level 3 indices 5 and 6 go to 2 and 3, then 1 and 1: the answer is level 1, index 1. If one node
// is the other's ancestor, it is the answer itself.
NodePos nearest_common_ancestor(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b) {
  uint8_t m = std::min(a.level, b.level);
  // At level 0 every node's ancestor is the root, index 0.
  uint64_t ia = m == 0 ? 0 : kvv::shr_or_zero(a.index, a.level - m);
  uint64_t ib = m == 0 ? 0 : kvv::shr_or_zero(b.index, b.level - m);
  while (ia != ib) {
    ia >>= 1;
    ib >>= 1;
    --m;
  }
  return {m, ia};
}

bool node_position_less(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b) {
  if (a.tree_id != b.tree_id) return a.tree_id < b.tree_id;
  if (a.primary_id != b.primary_id) return a.primary_id < b.primary_id;
  if (a.secondary_id != b.secondary_id) return a.secondary_id < b.secondary_id;
  auto [ia, ib] = indices_at_shallower(a, b);
  if (ia != ib) return ia < ib;
  // Reached when both keys share a position or lie on one path. Within one checkpoint, a node and
  // its descendant therefore compare as equivalent.
  return a.checkpoint_id < b.checkpoint_id;
}

// Returns the one node that stands for the whole span: none if it is empty, the node itself if
// alone, else the ancestor of the last merge. The span must be in position order. Root only steers
// the halving; a step's ancestor is computed from the two nodes being joined.
KVVResult<std::optional<KVVMerkleNodeKey>> KVVMerkleTreeModelCore::build_recursive_helper(
    uint64_t height, std::span<const NodeUpdate> nodes, const KVVMerkleNodeKey& root, std::vector<NCAMergeStep>& steps,
    NodePosMap<uint64_t>& nca_positions, const NodePosMap<uint64_t>& node_dependencies) {
  if (nodes.empty()) return std::optional<KVVMerkleNodeKey>{};
  if (nodes.size() == 1) return std::optional<KVVMerkleNodeKey>{nodes.front().first};
  if (root.level > height)
    return std::unexpected(invalid("Recursive depth exceeded tree height - possible ancestor relationship"));

  const uint64_t l = root.level;
  const uint64_t w = root.index;
  // First leaf-level index under the right child. For height 4, l = 1 and w = 1 it is 3 << 2 = 12,
  // the middle of leaves 8 to 15. At the leaf level there is no half left, so w itself is used.
  const uint64_t boundary = l < height ? (2 * w + 1) << (height - l - 1) : w;
  auto split = std::find_if(nodes.begin(), nodes.end(), [&](const NodeUpdate& n) { return n.first.index >= boundary; });
  const size_t left_count = static_cast<size_t>(split - nodes.begin());
  const auto child_level = static_cast<uint8_t>(l + 1);

  auto left = build_recursive_helper(height, nodes.first(left_count), root.at(child_level, 2 * w), steps, nca_positions,
                                     node_dependencies);
  if (!left) return left;
  auto right = build_recursive_helper(height, nodes.subspan(left_count), root.at(child_level, 2 * w + 1), steps,
                                      nca_positions, node_dependencies);
  if (!right) return right;
  // With one side empty the other's node passes up unchanged, so levels without a real fork add no
  // step.
  if (!*left || !*right) return *left ? *left : *right;

  const KVVMerkleNodeKey& L = **left;
  const KVVMerkleNodeKey& R = **right;
  if (!same_tree(L, R)) return std::unexpected(other_tree_versions(L, R));
  const NodePos nca = nearest_common_ancestor(L, R);
  auto ld = dependency_of(L, nca_positions, node_dependencies);
  if (!ld)
    return std::unexpected(invalid("Left dependency not found for node (level=" + std::to_string(L.level) +
                                   ", index=" + std::to_string(L.index) + ")"));
  auto rd = dependency_of(R, nca_positions, node_dependencies);
  if (!rd)
    return std::unexpected(invalid("Right dependency not found for node (level=" + std::to_string(R.level) +
                                   ", index=" + std::to_string(R.index) + ")"));
  const KVVMerkleNodeKey nca_key = L.at(nca.level, nca.index);
  // Must run before the push: the size is then the index the new step will get.
  nca_positions[nca] = steps.size();
  steps.push_back(NCAMergeStep{nca_key, L, R, *ld, *rd});
  return std::optional<KVVMerkleNodeKey>{nca_key};
}

KVVResult<NCAMergeResult> KVVMerkleTreeModelCore::smart_injest_nca_split_kv(KVVBinaryStore& store, uint64_t height,
                                                                           const NodeUpdate& a, const NodeUpdate& b,
                                                                           UpdateList& updates) {
  if (a.first == b.first)
    return std::unexpected(invalid("cannot process identical left and right nodes: " + a.first.debug_string()));
  if (!same_tree(a.first, b.first)) return std::unexpected(other_tree_versions(a.first, b.first));
  {
    auto [ia, ib] = indices_at_shallower(a.first, b.first);
    // The root is an ancestor of every node whatever the index, so the other index is forced to 0,
    // as in nearest_common_ancestor. Two keys on one path are refused because the upper value
    // would have to be the hash of the lower.
    if (std::min(a.first.level, b.first.level) == 0) (a.first.level == 0 ? ib : ia) = 0;
    if (ia == ib)
      return std::unexpected(invalid("cannot update two keys on the same path"));
  }
  // Arguments may come in either order, but hashing does not commute, so the node further left
  // must become child_a.
  const bool swap = node_position_less(b.first, a.first);
  const NodeUpdate& left = swap ? b : a;
  const NodeUpdate& right = swap ? a : b;
  const auto& lk = left.first;
  const auto& rk = right.first;

  // Siblings differ in the lowest bit alone: 6 ^ 7 is 1, while 7 ^ 8 is 15. No path needs
  // rehashing here, so the old values are read together and the children go to updates. The parent
  // is only returned; whoever uses it next records it.
  if (lk.level == rk.level && (lk.index ^ rk.index) == 1) {
    const KVVMerkleNodeKey parent = lk.parent();
    std::array<KVVMerkleNodeKey, 3> keys{lk, rk, parent};
    auto read = KVVMerkleTreeModelReaderCore::get_nodes(store, height, keys);
    if (!read) return std::unexpected(std::move(read.error()));
    const VHashOut new_parent = node_hash(left.second, right.second);
    updates.push_back(left);
    updates.push_back(right);
    UpdateNearestCommonAncestorProof proof;
    proof.old_nearest_common_ancestor_value = (*read)[2];
    proof.new_nearest_common_ancestor_value = new_parent;
    proof.child_a = DeltaMerkleProofCore{(*read)[0], (*read)[0], left.second, left.second, lk.index, {}};
    proof.child_b = DeltaMerkleProofCore{(*read)[1], (*read)[1], right.second, right.second, rk.index, {}};
    proof.nearest_common_ancestor_level = lk.level == 0 ? 0 : lk.level - 1;
    proof.nearest_common_ancestor_index = parent.index;
    proof.level_a = lk.level;
    proof.level_b = rk.level;
    return NCAMergeResult{parent, new_parent, std::move(proof)};
  }

  const NodePos nca = nearest_common_ancestor(lk, rk);
  // Stopping one level below the ancestor makes the two path roots its direct children. The check
  // above puts the ancestor strictly over both nodes, so this level is never deeper than either of
  // them.
  const auto below = static_cast<uint8_t>(nca.level + 1);
  auto child_a = set_rehash_from_node_to_level_dmp_with_updates(store, height, lk, left.second, below, updates);
  if (!child_a) return std::unexpected(std::move(child_a.error()));
  auto child_b = set_rehash_from_node_to_level_dmp_with_updates(store, height, rk, right.second, below, updates);
  if (!child_b) return std::unexpected(std::move(child_b.error()));
  UpdateNearestCommonAncestorProof proof;
  // The old ancestor value is derived from the children's old roots, not read from the store.
  proof.old_nearest_common_ancestor_value = node_hash(child_a->old_root, child_b->old_root);
  proof.new_nearest_common_ancestor_value = node_hash(child_a->new_root, child_b->new_root);
  proof.nearest_common_ancestor_level = nca.level;
  proof.nearest_common_ancestor_index = nca.index;
  proof.level_a = lk.level;
  proof.level_b = rk.level;
  proof.child_a = std::move(*child_a);
  proof.child_b = std::move(*child_b);
  const VHashOut value = proof.new_nearest_common_ancestor_value;
  return NCAMergeResult{lk.at(nca.level, nca.index), value, std::move(proof)};
}

}  // namespace vyn_data::kvv_merkle
