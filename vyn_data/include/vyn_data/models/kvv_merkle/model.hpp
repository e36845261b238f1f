#pragma once
// Versioned sparse Merkle trees kept one record per node and version in an ordered
// store: the node key's last 8 bytes are the checkpoint, a read as of checkpoint c is a
// less-or-equal read over them, and a node never written reads as the zero hash of its
// height. Reader and writers are stateless; callers serialise the writers of one tree.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvv/base_types.hpp"
#include "kvv/traits.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/merkle/subtree_append.hpp"
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"

namespace vyn_data::kvv_merkle {

using kvv::KVVBinaryStore;
using kvv::KVVMerkleNodeKey;
using kvv::KVVResult;
using vyn_core::VHashOut;
using DeltaMerkleProofCore = vyn_core::DeltaMerkleProofCore<VHashOut>;
using MerkleProofCore = vyn_core::MerkleProofCore<VHashOut>;
using SubtreeAppendProof = vyn_crypto::hash::SubtreeAppendProof<VHashOut>;
using UpdateNCAProofsWithDependencies = vyn_crypto::hash::UpdateNCAProofsWithDependencies<VHashOut>;
using UpdateNearestCommonAncestorProof = vyn_crypto::hash::UpdateNearestCommonAncestorProof<VHashOut>;

using NodeUpdate = std::pair<KVVMerkleNodeKey, VHashOut>;
using UpdateList = std::vector<NodeUpdate>;

// Position of a node within one tree version.
struct NodePos {
  uint8_t level = 0;
  uint64_t index = 0;
  friend bool operator==(const NodePos&, const NodePos&) = default;
};
struct NodePosHash {
  size_t operator()(const NodePos& p) const noexcept { return std::hash<uint64_t>{}(p.index * 131 + p.level); }
};
template <class V>
using NodePosMap = std::unordered_map<NodePos, V, NodePosHash>;

// The 32-byte store value of a node: canonical elements, 8 bytes little-endian each.
kvv::Bytes node_value_bytes(const VHashOut& v);
// Store pairs of an update list, in list order.
std::vector<kvv::KVVPairBytes> to_store_pairs(const UpdateList& updates);

// The root of a tree of `height` whose leaves 0, 1, ... are `leaves` and whose other leaves
// are empty, hashed level by level (one hash per node, not one path per leaf). `visit`, when
// given, sees each node above or at the leaves that covers at least one of `leaves`.
// `leaves` must fit the tree.
using PackedNodeVisit = std::function<void(uint8_t level, uint64_t index, const VHashOut& value)>;
VHashOut packed_tree_root(uint8_t height, std::span<const VHashOut> leaves, const PackedNodeVisit& visit = {});

struct KVVMerkleTreeModelReaderCore {
  // The node as of the key's checkpoint, or the zero hash of its height above the leaves.
  static KVVResult<VHashOut> get_node(const KVVBinaryStore& store, uint64_t height, const KVVMerkleNodeKey& key);
  // Many nodes in one batch read, in key order.
  static KVVResult<std::vector<VHashOut>> get_nodes(const KVVBinaryStore& store, uint64_t height,
                                                    std::span<const KVVMerkleNodeKey> keys);
  // The leaf's proof: the leaf, its siblings upwards and the stored root, as of the key's
  // checkpoint, in one batch read of level + 2 keys. The root is not recomputed.
  static KVVResult<MerkleProofCore> get_leaf(const KVVBinaryStore& store, const KVVMerkleNodeKey& key);
};

// One planned join of two children at their nearest common ancestor; each child's
// dependency number says where its value comes from.
struct NCAMergeStep {
  KVVMerkleNodeKey nca;
  KVVMerkleNodeKey left;
  KVVMerkleNodeKey right;
  uint64_t left_dependency = 0;
  uint64_t right_dependency = 0;
};

struct NCAMergeResult {
  KVVMerkleNodeKey nca_key;
  VHashOut new_nca_value;
  UpdateNearestCommonAncestorProof proof;
};

struct KVVMerkleTreeModelCore {
  // Sets one node and rehashes its path to the root in one batch write.
  static KVVResult<DeltaMerkleProofCore> set_leaf(KVVBinaryStore& store, const KVVMerkleNodeKey& key,
                                                  const VHashOut& value);
  // Writes `leaves` at indices 0, 1, ... of the tree version of `tree` (a tree whose other
  // leaves are empty, as a new one is) with every node above them, in one batch write;
  // the new root. No leaves write nothing and give the all-zero hash.
  static KVVResult<VHashOut> set_packed_leaves(KVVBinaryStore& store, uint8_t height, const KVVMerkleNodeKey& tree,
                                               std::span<const VHashOut> leaves);
  // Stores a proof's leaf, siblings and recomputed path (the proof's root is not read)
  // in the tree of table `Table`.
  template <uint16_t Table>
  static KVVResult<void> injest_merkle_proof(KVVBinaryStore& store, uint8_t tree_id, uint64_t primary_id,
                                             uint32_t secondary_id, uint64_t checkpoint_id,
                                             const MerkleProofCore& proof) {
    return injest_merkle_proof_in(store, KVVMerkleNodeKey{Table, tree_id, primary_id, secondary_id, 0, 0, checkpoint_id},
                                  proof);
  }
  // The same with the tree version given by a key's table, ids and checkpoint.
  static KVVResult<void> injest_merkle_proof_in(KVVBinaryStore& store, const KVVMerkleNodeKey& tree,
                                                const MerkleProofCore& proof);

  // Recomputes the sub-tree under `key` from its stored leaves and the path above it.
  static KVVResult<DeltaMerkleProofCore> rehash_sub_tree_dmp(KVVBinaryStore& store, uint64_t height,
                                                             const KVVMerkleNodeKey& key);
  // Gives a node a new value and computes its ancestors up to `target_level` into
  // `updates` (not written); at or above the target the node is written at once.
  static KVVResult<DeltaMerkleProofCore> set_rehash_from_node_to_level_dmp_with_updates(
      KVVBinaryStore& store, uint64_t height, const KVVMerkleNodeKey& key, const VHashOut& value,
      uint8_t target_level, UpdateList& updates);

  // Appends leaves at consecutive indices from `start_key`, sub-tree by sub-tree of
  // height `sub_tree_height`.
  static KVVResult<std::vector<SubtreeAppendProof>> append_leaves_by_subtree(KVVBinaryStore& store, uint64_t height,
                                                                            const KVVMerkleNodeKey& start_key,
                                                                            uint8_t sub_tree_height,
                                                                            std::span<const VHashOut> leaves);

  // Plans the joins of `nodes` (ascending leaf indices at level `height`) under `root`.
  static KVVResult<std::optional<KVVMerkleNodeKey>> build_recursive_helper(
      uint64_t height, std::span<const NodeUpdate> nodes, const KVVMerkleNodeKey& root,
      std::vector<NCAMergeStep>& steps, NodePosMap<uint64_t>& nca_positions,
      const NodePosMap<uint64_t>& node_dependencies);
  // Joins two updated nodes at their nearest common ancestor.
  static KVVResult<NCAMergeResult> smart_injest_nca_split_kv(KVVBinaryStore& store, uint64_t height,
                                                             const NodeUpdate& a, const NodeUpdate& b,
                                                             UpdateList& updates);
};

// The nearest common ancestor of two keys of one tree version.
NodePos nearest_common_ancestor(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b);
// Position order: tree, owners, then indices at the shallower level, then checkpoint.
bool node_position_less(const KVVMerkleNodeKey& a, const KVVMerkleNodeKey& b);

// A node change of a fixed-configuration tree.
struct NodeChange {
  VHashOut value;
  uint64_t index = 0;
  uint8_t level = 0;
};

// The trees whose key fields all but level, index and checkpoint are fixed.
struct FixedTreeConfig {
  uint16_t table;
  uint8_t tree_id;
  uint64_t primary_id;
  uint32_t secondary_id;
  uint8_t height;

  KVVMerkleNodeKey key(uint8_t level, uint64_t index, uint64_t checkpoint_id) const {
    return {table, tree_id, primary_id, secondary_id, level, index, checkpoint_id};
  }
};
inline constexpr FixedTreeConfig USER_TREE_CONFIG{kvv::tables::USER_TREES, 2, 0, 0, 24};
inline constexpr FixedTreeConfig CHECKPOINT_TREE_CONFIG{kvv::tables::CHECKPOINT_TREES, 1, 0, 0, 32};

// Many node changes of one tree proven as a tree of nearest-common-ancestor joins and
// written in one batch; the user-tree writer below is this over its configuration.
KVVResult<UpdateNCAProofsWithDependencies> smart_injest_nca(KVVBinaryStore& store, const FixedTreeConfig& cfg,
                                                            uint8_t target_level, uint64_t checkpoint_id,
                                                            std::span<const NodeChange> changes);

struct KVVFixedConfigMerkleTreeModelCore {
  // User tree: many changes proven as a tree of nearest-common-ancestor joins.
  static KVVResult<UpdateNCAProofsWithDependencies> smart_injest_nca_fc(KVVBinaryStore& store, uint8_t target_level,
                                                                        uint64_t checkpoint_id,
                                                                        std::span<const NodeChange> changes);
  // User tree: each change with its own delta proof, written one after another.
  static KVVResult<std::vector<DeltaMerkleProofCore>> smart_injest_nca_at_height_dmp_fc(
      KVVBinaryStore& store, uint8_t target_level, uint64_t checkpoint_id, std::span<const NodeChange> changes);
  // Checkpoint tree: ingest a leaf's proof, then change the leaf on it.
  static KVVResult<DeltaMerkleProofCore> injest_merkle_proof_set_leaf_fc(KVVBinaryStore& store,
                                                                         uint64_t proof_checkpoint_id,
                                                                         const MerkleProofCore& proof,
                                                                         uint64_t checkpoint_id,
                                                                         const VHashOut& new_value);
};

struct KVVFixedConfigMerkleTreeModelReaderCore {
  // User tree: a leaf's proof up to the root of the sub-tree at `root_level`.
  static KVVResult<MerkleProofCore> get_sub_tree_proof_fc(const KVVBinaryStore& store, uint64_t checkpoint_id,
                                                          uint8_t root_level, uint8_t leaf_level,
                                                          uint64_t leaf_index);
};

}  // namespace vyn_data::kvv_merkle
