/*
 * Applies batches of node changes to the user tree and seeds checkpoint trees from proofs, using
 * the core's single-path and two-node operations. A batch is sorted and deduplicated, planned as a
 * list of pairwise merges, then run step by step, each result feeding a later step. The last
 * merged node is then linked up to the target level. Path nodes gather in one update list that
 * goes to the store after the link.
 */
#include <algorithm>

#include "errors.hpp"
#include "hashing.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::kvv_merkle {

namespace {

using Core = KVVMerkleTreeModelCore;

// Gives the ancestor's index at the target level, or top's own when the target is at or below it.
// For top at level 5, index 22, target 3 gives 5 and target 7 gives 22.
uint64_t link_index_of(const KVVMerkleNodeKey& top, uint8_t target_level) {
  if (target_level < top.level) return top.parent_at_level(target_level).index;
  return top.index;
}

}  // namespace

KVVResult<UpdateNCAProofsWithDependencies> KVVFixedConfigMerkleTreeModelCore::smart_injest_nca_fc(
    KVVBinaryStore& store, uint8_t target_level, uint64_t checkpoint_id, std::span<const NodeChange> changes) {
  return smart_injest_nca(store, USER_TREE_CONFIG, target_level, checkpoint_id, changes);
}

KVVResult<UpdateNCAProofsWithDependencies> smart_injest_nca(KVVBinaryStore& store, const FixedTreeConfig& cfg,
                                                            uint8_t target_level, uint64_t checkpoint_id,
                                                            std::span<const NodeChange> changes) {
  std::vector<NodeUpdate> nodes;
  nodes.reserve(changes.size());
  for (const auto& c : changes) nodes.emplace_back(cfg.key(c.level, c.index, checkpoint_id), c.value);
  // The planner cuts this span at index boundaries, so it needs position order. The sort is stable
  // and unique keeps the first of equal neighbours, so of two values given for one node the
  // earlier wins.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const NodeUpdate& a, const NodeUpdate& b) { return node_position_less(a.first, b.first); });
  nodes.erase(std::unique(nodes.begin(), nodes.end(),
                          [](const NodeUpdate& a, const NodeUpdate& b) { return a.first == b.first; }),
              nodes.end());
  if (nodes.empty()) return std::unexpected(invalid("can only call smart injest nca with multiple nodes"));

  UpdateList updates;
  UpdateNCAProofsWithDependencies result;
  // Negative dependencies name input nodes, the others name merge steps. Input p is -1 - p in
  // sorted, deduplicated order: node 0 is -1, node 2 is -3.
  constexpr int64_t FIRST_INPUT = -1;  // input node 0

  // A lone node has no partner, so it stands as both children and as its own common ancestor, with
  // a zero-length path whose root equals its value.
  if (nodes.size() == 1) {
    const auto& [key, value] = nodes.front();
    const uint8_t link_level = std::min(key.level, target_level);
    // With the target at or below the node, this call stores the node itself and leaves updates
    // empty. Otherwise updates holds the path that the batch below writes.
    auto link = Core::set_rehash_from_node_to_level_dmp_with_updates(store, cfg.height, key, value, link_level, updates);
    if (!link) return std::unexpected(std::move(link.error()));
    const DeltaMerkleProofCore self{link->old_value, link->old_value, value, value, key.index, {}};
    UpdateNearestCommonAncestorProof proof;
    proof.old_nearest_common_ancestor_value = link->old_value;
    proof.new_nearest_common_ancestor_value = value;
    proof.child_a = self;
    proof.child_b = self;
    proof.nearest_common_ancestor_level = key.level;
    proof.nearest_common_ancestor_index = key.index;
    proof.level_a = key.level;
    proof.level_b = key.level;
    if (auto w = store.set_many_vec(to_store_pairs(updates)); !w) return std::unexpected(std::move(w.error()));
    result.nca_proofs.push_back(std::move(proof));
    result.dependencies.push_back({FIRST_INPUT, FIRST_INPUT});
    result.root_proof_index = 0;
    result.nearest_common_ancestor_level = key.level;
    result.nearest_common_ancestor_index = key.index;
    result.link_level = link_level;
    result.link_index = link_index_of(key, target_level);
    result.link_proof = std::move(*link);
    return result;
  }

  NodePosMap<uint64_t> node_dependencies;
  NodePosMap<VHashOut> values;
  for (size_t p = 0; p < nodes.size(); ++p) {
    const NodePos pos{nodes[p].first.level, nodes[p].first.index};
    node_dependencies.emplace(pos, UINT64_MAX - p);
    values.emplace(pos, nodes[p].second);
  }
  std::vector<NCAMergeStep> steps;
  NodePosMap<uint64_t> nca_positions;
  // Steps come out children first, so each refers to inputs or earlier steps. Level 2 nodes 0 to 3
  // give (0,1) with -1 and -2, (2,3) with -3 and -4, then their two parents with 0 and 1.
  auto planned = Core::build_recursive_helper(cfg.height, nodes, nodes.front().first.parent_at_level(0), steps,
                                              nca_positions, node_dependencies);
  if (!planned) return std::unexpected(std::move(planned.error()));
  // The code below takes steps.back() and steps.size() - 1, which need at least one step.
  if (steps.empty()) return std::unexpected(invalid("No aggregations generated"));

  result.nca_proofs.reserve(steps.size());
  result.dependencies.reserve(steps.size());
  VHashOut top_value;
  for (const auto& step : steps) {
    auto lv = values.find({step.left.level, step.left.index});
    if (lv == values.end()) return std::unexpected(invalid("Left node value not found: " + step.left.debug_string()));
    auto rv = values.find({step.right.level, step.right.index});
    if (rv == values.end())
      return std::unexpected(invalid("Right node value not found: " + step.right.debug_string()));
    auto merged = Core::smart_injest_nca_split_kv(store, cfg.height, {step.left, lv->second},
                                                  {step.right, rv->second}, updates);
    if (!merged) return std::unexpected(std::move(merged.error()));
    // A later step looks this ancestor up as its own left or right node, so the value must be in
    // the map before the loop goes on.
    values[{step.nca.level, step.nca.index}] = merged->new_nca_value;
    top_value = merged->new_nca_value;
    result.nca_proofs.push_back(std::move(merged->proof));
    result.dependencies.push_back(
        {static_cast<int64_t>(step.left_dependency), static_cast<int64_t>(step.right_dependency)});
  }

  const KVVMerkleNodeKey top = steps.back().nca;
  const uint8_t link_level = std::min(top.level, target_level);
  // All inputs lie under top, so no sibling on the way up is a changed node and the stored ones
  // are still right. Top is not stored yet either, so the link reads its old value.
  auto link = Core::set_rehash_from_node_to_level_dmp_with_updates(store, cfg.height, top, top_value, link_level, updates);
  if (!link) return std::unexpected(std::move(link.error()));
  updates.emplace_back(top, top_value);
  if (auto w = store.set_many_vec(to_store_pairs(updates)); !w) return std::unexpected(std::move(w.error()));

  result.root_proof_index = steps.size() - 1;
  result.nearest_common_ancestor_level = top.level;
  result.nearest_common_ancestor_index = top.index;
  result.link_level = link_level;
  result.link_index = link_index_of(top, target_level);
  result.link_proof = std::move(*link);
  return result;
}

KVVResult<std::vector<DeltaMerkleProofCore>> KVVFixedConfigMerkleTreeModelCore::smart_injest_nca_at_height_dmp_fc(
    KVVBinaryStore& store, uint8_t target_level, uint64_t checkpoint_id, std::span<const NodeChange> changes) {
  const auto& cfg = USER_TREE_CONFIG;
  std::vector<DeltaMerkleProofCore> out;
  out.reserve(changes.size());
  for (const auto& c : changes) {
    UpdateList updates;
    auto proof = Core::set_rehash_from_node_to_level_dmp_with_updates(
        store, cfg.height, cfg.key(c.level, c.index, checkpoint_id), c.value, target_level, updates);
    if (!proof) return std::unexpected(std::move(proof.error()));
    // Stored before the next change is read, so a later proof starts from the tree the earlier
    // ones left. On a failure the earlier changes stay written.
    if (auto w = store.set_many_vec(to_store_pairs(updates)); !w) return std::unexpected(std::move(w.error()));
    out.push_back(std::move(*proof));
  }
  return out;
}

KVVResult<DeltaMerkleProofCore> KVVFixedConfigMerkleTreeModelCore::injest_merkle_proof_set_leaf_fc(
    KVVBinaryStore& store, uint64_t proof_checkpoint_id, const MerkleProofCore& proof, uint64_t checkpoint_id,
    const VHashOut& new_value) {
  const auto& cfg = CHECKPOINT_TREE_CONFIG;
  // The proof comes from a peer: a path of another length would seed the wrong nodes.
  if (proof.siblings.size() != cfg.height)
    return std::unexpected(invalid("a checkpoint tree proof needs " + std::to_string(cfg.height) + " siblings, got " +
                                   std::to_string(proof.siblings.size())));
  // Seeding comes first because set_leaf reads its siblings from the store, where a missing node
  // counts as a zero hash. The level 0 key lends only tree identity and checkpoint; levels follow
  // from the sibling count.
  if (auto r = Core::injest_merkle_proof_in(store, cfg.key(0, 0, proof_checkpoint_id), proof); !r)
    return std::unexpected(std::move(r.error()));
  auto current = Core::set_leaf(store, cfg.key(cfg.height, proof.index, checkpoint_id), new_value);
  return current;
}

}  // namespace vyn_data::kvv_merkle
