/*
 * Reads nodes and Merkle proofs from the versioned store and converts node values to and from
 * bytes. Lookups go through get_node or get_nodes, which replace an absent node with the zero hash
 * of its height, so an unwritten tree still yields full proofs. The proof functions ask for node,
 * siblings and root in one list and cut the answer by position.
 */
#include "hashing.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::kvv_merkle {

namespace {

// Levels count down from the root while zero hashes count up from the leaves: height 32, level 30
// takes zero_hash(2). The check keeps the unsigned subtraction from wrapping.
KVVResult<VHashOut> zero_hash_for(uint64_t height, uint8_t level) {
  if (level > height)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Invalid, "node level " + std::to_string(level) +
                                                                          " is below the tree height " +
                                                                          std::to_string(height)});
  return zero_hash(height - level);
}

// Decodes found values, absent ones reading as the zero hash of their key's height.
KVVResult<std::vector<VHashOut>> decode_nodes(uint64_t height, std::span<const KVVMerkleNodeKey> keys,
                                              std::vector<std::optional<kvv::Bytes>>& found) {
  std::vector<VHashOut> out;
  out.reserve(keys.size());
  // Slot i of found belongs to key i, and the output keeps that order, which callers rely on to
  // pick results by position.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (found[i]) {
      auto h = VHashOut::from_bytes(*found[i]);
      if (!h) return std::unexpected(std::move(h.error()));
      out.push_back(*h);
    } else {
      auto z = zero_hash_for(height, keys[i].level);
      if (!z) return std::unexpected(std::move(z.error()));
      out.push_back(*z);
    }
  }
  return out;
}

}  // namespace

// Little-endian bytes; a change here must be matched by VHashOut::from_bytes, which reads these
// values back.
kvv::Bytes node_value_bytes(const VHashOut& v) {
  auto a = v.to_le_bytes();
  return kvv::Bytes(a.begin(), a.end());
}

std::vector<kvv::KVVPairBytes> to_store_pairs(const UpdateList& updates) {
  std::vector<kvv::KVVPairBytes> pairs;
  pairs.reserve(updates.size());
  for (const auto& [k, v] : updates) pairs.push_back({k.to_bytes(), node_value_bytes(v)});
  return pairs;
}

KVVResult<VHashOut> KVVMerkleTreeModelReaderCore::get_node(const KVVBinaryStore& store, uint64_t height,
                                                           const KVVMerkleNodeKey& key) {
  auto found = store.get_leq(key.to_bytes(), KVVMerkleNodeKey::VERSION_BYTES);
  if (!found) return std::unexpected(std::move(found.error()));
  // An absent node is no error. Height matters only in this case, so a level deeper than the tree
  // is refused here and not for a value that was found.
  if (!*found) return zero_hash_for(height, key.level);
  return VHashOut::from_bytes(**found);
}

KVVResult<std::vector<VHashOut>> KVVMerkleTreeModelReaderCore::get_nodes(const KVVBinaryStore& store, uint64_t height,
                                                                         std::span<const KVVMerkleNodeKey> keys) {
  std::vector<kvv::Bytes> raw;
  raw.reserve(keys.size());
  for (const auto& k : keys) raw.push_back(k.to_bytes());
  auto found = store.get_many_leq(raw, KVVMerkleNodeKey::VERSION_BYTES);
  if (!found) return std::unexpected(std::move(found.error()));
  return decode_nodes(height, keys, *found);
}

KVVResult<MerkleProofCore> KVVMerkleTreeModelReaderCore::get_leaf(const KVVBinaryStore& store,
                                                                  const KVVMerkleNodeKey& key) {
  // The key's own level serves as the tree height, so the key counts as a leaf and reads as
  // zero_hash(0) when absent.
  const uint8_t height = key.level;
  std::vector<KVVMerkleNodeKey> keys;
  keys.reserve(size_t(height) + 2);
  keys.push_back(key);
  auto sib = key.siblings();
  keys.insert(keys.end(), sib.begin(), sib.end());
  keys.push_back(key.parent_at_level(0));
  auto nodes = get_nodes(store, height, keys);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  MerkleProofCore proof;
  proof.value = nodes->front();
  // The list holds the leaf, its siblings from the bottom up, then the root. For height 3 the leaf
  // is at 0, siblings at 1 to 3 and the root at 4.
  proof.siblings.assign(nodes->begin() + 1, nodes->begin() + 1 + height);
  proof.root = nodes->back();
  proof.index = key.index;
  return proof;
}

KVVResult<MerkleProofCore> KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(
    const KVVBinaryStore& store, uint64_t checkpoint_id, uint8_t root_level, uint8_t leaf_level, uint64_t leaf_index) {
  if (root_level > leaf_level)
    return std::unexpected(
        kvv::KVVError{kvv::KVVErrorKind::Invalid, "cannot get a subtree proof for a root below the leaf"});
  const auto& cfg = USER_TREE_CONFIG;
  auto leaf = cfg.key(leaf_level, leaf_index, checkpoint_id);
  if (root_level == leaf_level) {
    auto v = KVVMerkleTreeModelReaderCore::get_node(store, cfg.height, leaf);
    if (!v) return std::unexpected(std::move(v.error()));
    return MerkleProofCore{*v, *v, leaf_index, {}};
  }
  // The siblings needed are those strictly below the subtree root. Leaf level 5, root level 2 and
  // index 22 give d = 3 and root index 22 >> 3 = 2. The proof keeps the full index 22, whose low
  // three bits describe the path.
  const uint8_t d = leaf_level - root_level;
  std::vector<KVVMerkleNodeKey> keys;
  keys.reserve(size_t(d) + 2);
  keys.push_back(leaf);
  auto sib = leaf.siblings_above(d);
  keys.insert(keys.end(), sib.begin(), sib.end());
  keys.push_back(leaf.at(root_level, kvv::shr_or_zero(leaf_index, d)));
  // Uses the full tree height, not leaf_level, since the subtree's leaf may be an inner node whose
  // zero hash is not that of a leaf.
  auto nodes = KVVMerkleTreeModelReaderCore::get_nodes(store, cfg.height, keys);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  MerkleProofCore proof;
  proof.value = nodes->front();
  proof.siblings.assign(nodes->begin() + 1, nodes->begin() + 1 + d);
  proof.root = nodes->back();
  proof.index = leaf_index;
  return proof;
}

}  // namespace vyn_data::kvv_merkle
