/*
 * Keeps the changed nodes of a fixed-height tree in a hash map and answers for the others from a
 * table of zero hashes. Setting a leaf rehashes its path up to the root and returns a delta proof,
 * while reading a leaf collects the siblings along the same path. Levels count from the root at 0
 * down to the leaves at the tree's height. A node written directly does not update its ancestors,
 * so root() reflects leaf writes only through set_leaf.
 */
#pragma once
// A sparse Merkle tree of fixed height held in memory. Only nodes that differ from the
// zero hash of their depth are stored.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/assert.hpp"
#include "vyn_crypto/error.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/common.hpp"

namespace vyn_crypto::hash {

template <class Hasher = PoseidonHash, HashValue Hash = VHashOut>
class SimpleMerkleTree {
 public:
  explicit SimpleMerkleTree(uint8_t height) : height_(height) {
    zero_by_depth_.reserve(size_t{height} + 1);
    // Depth d is the root of an empty subtree of height - d levels: for height 3, depth 0 gets
    // zero hash 3 and depth 3 gets zero hash 0. The counter is a size_t because a uint8_t could
    // never pass a height of 255.
    for (size_t d = 0; d <= height; ++d) zero_by_depth_.push_back(Hasher::template get_zero_hash<Hash>(height - d));
  }
  static SimpleMerkleTree create(uint8_t height) { return SimpleMerkleTree(height); }

  uint8_t height() const { return height_; }
  size_t stored_nodes() const { return nodes_.size(); }
  Hash root() const { return get_node_value({0, 0}); }

  Hash get_node_value(const SimpleMerkleNodeKey& key) const {
    if (auto it = nodes_.find(key); it != nodes_.end()) return it->second;
    VYN_ASSERT(key.level <= height_, "requested node value of invalid key level for this tree");
    return zero_by_depth_[key.level];
  }

  void set_node_value(uint64_t index, uint8_t level, const Hash& value) {
    VYN_ASSERT(level <= height_, "index out of bounds: node level " + std::to_string(level) +
                                     " is below the leaves of a tree of height " + std::to_string(height_));
    // Storing a zero hash removes the entry, so a cleared node reads the same as one never set and
    // stored_nodes() does not count it.
    if (value == zero_by_depth_[level]) nodes_.erase(SimpleMerkleNodeKey{index, level});
    else nodes_.insert_or_assign(SimpleMerkleNodeKey{index, level}, value);
  }

  MerkleProofCore<Hash> get_leaf(uint64_t index) const {
    check_index(index);
    MerkleProofCore<Hash> p;
    p.value = get_node_value({index, height_});
    p.siblings.reserve(height_);
    uint64_t i = index;
    // Siblings run from the leaf level upwards. At height 3, leaf 5 takes node 4 on level 3, node
    // 3 on level 2 and node 0 on level 1.
    for (size_t l = height_; l >= 1; --l, i >>= 1) p.siblings.push_back(get_node_value({i ^ 1, static_cast<uint8_t>(l)}));
    p.root = get_node_value({0, 0});
    p.index = index;
    return p;
  }

  DeltaMerkleProofCore<Hash> set_leaf(uint64_t index, const Hash& value) {
    // The old proof must be read before the path is overwritten. Its siblings lie off that path,
    // so they serve both the old and the new root.
    MerkleProofCore<Hash> old = get_leaf(index);
    Hash cur = value;
    uint64_t i = index;
    for (size_t l = height_, k = 0; l >= 1; --l, ++k) {
      set_node_value(i, static_cast<uint8_t>(l), cur);
      const Hash& s = old.siblings[k];
      // An odd position is a right child, so its sibling is hashed first. Leaf 5 goes right, left,
      // right as i runs through 5, 2 and 1.
      cur = (i & 1) ? Hasher::two_to_one(s, cur) : Hasher::two_to_one(cur, s);
      i >>= 1;
    }
    // The loop stops at level 1, so the root is stored here; at height 0 the leaf value itself
    // becomes the root.
    set_node_value(0, 0, cur);
    return DeltaMerkleProofCore<Hash>{old.root, old.value, cur, value, index, std::move(old.siblings)};
  }

  // A tree holding `leaves` at positions 0, 1, ...; one proof per leaf against the final root.
  static CryptoResult<std::vector<MerkleProofCore<Hash>>> gen_fast_tree_inclusion_proofs(uint8_t height,
                                                                                       const std::vector<Hash>& leaves) {
    // The height test comes first because shifting a 64-bit one by 64 is undefined.
    if (height < 64 && leaves.size() > (uint64_t{1} << height)) {
      return crypto_error(CryptoErrorKind::Message,
                          "too many leaves for a tree of height " + std::to_string(height) + " (tried to add " +
                              std::to_string(leaves.size()) + " leaves, but max is " +
                              std::to_string(uint64_t{1} << height) + " leaves for this height)");
    }
    SimpleMerkleTree tree(height);
    // All leaves are set before any proof is read, otherwise earlier proofs would carry an
    // intermediate root.
    for (size_t i = 0; i < leaves.size(); ++i) tree.set_leaf(i, leaves[i]);
    std::vector<MerkleProofCore<Hash>> out;
    out.reserve(leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i) out.push_back(tree.get_leaf(i));
    return out;
  }

 private:
  // A position outside the tree would rewrite the root from zero siblings.
  void check_index(uint64_t index) const {
    VYN_ASSERT(height_ >= 64 || index < (uint64_t{1} << height_),
               "leaf index " + std::to_string(index) + " out of range for a tree of height " + std::to_string(height_));
  }

  uint8_t height_;
  std::vector<Hash> zero_by_depth_;
  std::unordered_map<SimpleMerkleNodeKey, Hash> nodes_;
};

}  // namespace vyn_crypto::hash
