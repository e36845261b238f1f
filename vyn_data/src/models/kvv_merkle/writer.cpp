/*
 * Writes leaves, proofs and rehashed paths, returning delta proofs that hold the root and value
 * before and after. Most methods read old nodes first, compute the new path in memory and store it
 * as one batch. The exceptions matter: the rehash to a target level leaves its path in the
 * caller's list, and the append stores leaves first so that the subtree rehash can read them back.
 */
#include <bit>

#include "errors.hpp"
#include "hashing.hpp"
#include "util/math.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::kvv_merkle {

namespace {

using Reader = KVVMerkleTreeModelReaderCore;

template <class T>
std::unexpected<kvv::KVVError> fail(KVVResult<T>& r) {
  return std::unexpected(std::move(r.error()));
}

KVVResult<void> write(KVVBinaryStore& store, const UpdateList& updates) {
  return store.set_many_vec(to_store_pairs(updates));
}

// A node's index must fit its level, or its path would name nodes of other trees.
std::optional<kvv::KVVError> check_index_fits(const KVVMerkleNodeKey& key) {
  // Level 3 takes indices 0 to 7, as 8 >> 3 is 1. From level 64 on, every 64-bit index fits and
  // the shift would be undefined.
  if (key.level < 64 && (key.index >> key.level) != 0)
    return invalid("index " + std::to_string(key.index) + " is outside a tree of height " +
                   std::to_string(key.level));
  return std::nullopt;
}

}  // namespace

// Hashes a tree filled from index 0, row by row from the leaves, with everything after them empty.
// Visit sees the leaves, then each higher row, the root last; wholly empty nodes are not visited.
// With no leaves there are no visits at all.
VHashOut packed_tree_root(uint8_t height, std::span<const VHashOut> leaves, const PackedNodeVisit& visit) {
  if (leaves.empty()) return zero_hash(height);
  std::vector<VHashOut> row(leaves.begin(), leaves.end());
  if (visit)
    for (size_t i = 0; i < row.size(); ++i) visit(height, i, row[i]);
  for (uint8_t level = height; level > 0; --level) {
    // Stands in for a missing right child at this row's height. Five leaves at height 3 make rows
    // of 5, 3, 2 and 1, padded by zero_hash(0) and then zero_hash(1).
    const VHashOut& empty = zero_hash(height - level);
    const size_t half = (row.size() + 1) / 2;
    for (size_t k = 0; k < half; ++k) {
      const VHashOut& right = 2 * k + 1 < row.size() ? row[2 * k + 1] : empty;
      // Rewriting the row in place works because slot k is never past 2k, so no pair still to be
      // read is overwritten.
      row[k] = node_hash(row[2 * k], right);
      if (visit) visit(level - 1, k, row[k]);
    }
    row.resize(half);
  }
  return row.front();
}

KVVResult<VHashOut> KVVMerkleTreeModelCore::set_packed_leaves(KVVBinaryStore& store, uint8_t height,
                                                             const KVVMerkleNodeKey& tree, std::span<const VHashOut> leaves) {
  // Nothing is written for an empty span, and the result is a default VHashOut, not the zero hash
  // of this height.
  if (leaves.empty()) return VHashOut{};
  if (height < 64 && leaves.size() > (uint64_t{1} << height))
    return std::unexpected(invalid(std::to_string(leaves.size()) + " leaves do not fit a tree of height " +
                                   std::to_string(height)));
  UpdateList updates;
  // Upper bound on visited nodes, since each row rounds its half up: 5 leaves at height 3 visit 11
  // nodes, and 13 are reserved.
  updates.reserve(2 * leaves.size() + height);
  const VHashOut root =
      packed_tree_root(height, leaves, [&](uint8_t level, uint64_t index, const VHashOut& v) { updates.emplace_back(tree.at(level, index), v); });
  if (auto w = write(store, updates); !w) return fail(w);
  return root;
}

KVVResult<DeltaMerkleProofCore> KVVMerkleTreeModelCore::set_leaf(KVVBinaryStore& store, const KVVMerkleNodeKey& key,
                                                                 const VHashOut& value) {
  if (auto bad = check_index_fits(key)) return std::unexpected(std::move(*bad));
  // The key's level is the tree height here. This read must precede the write, as it supplies the
  // old root and value; the siblings do not change and serve both roots.
  auto proof = Reader::get_leaf(store, key);
  if (!proof) return fail(proof);
  UpdateList updates;
  updates.reserve(size_t(key.level) + 1);
  VHashOut current = value;
  KVVMerkleNodeKey k = key;
  for (size_t s = 0; s < key.level; ++s) {
    updates.emplace_back(k, current);
    current = hash_with_sibling(k.index, current, proof->siblings[s]);
    k = k.parent();
  }
  // The loop records each node before climbing, so the root is left for this line. Level 3, index
  // 5 records indices 5, 2, 1 and then 0.
  updates.emplace_back(k, current);
  if (auto w = write(store, updates); !w) return fail(w);
  return DeltaMerkleProofCore{proof->root, proof->value, current, value, key.index, std::move(proof->siblings)};
}

// Stores a proof's leaf, all its siblings and the path computed from them, so later reads find
// them in the store. The tree key gives identity and version, the sibling count gives the leaf
// level. Three siblings with index 5 store 5 and 4, 2 and 3, 1 and 0, then the root: 2 * 3 + 1
// nodes.
KVVResult<void> KVVMerkleTreeModelCore::injest_merkle_proof_in(KVVBinaryStore& store, const KVVMerkleNodeKey& tree,
                                                               const MerkleProofCore& proof) {
  const size_t n = proof.siblings.size();
  // Levels are held in a uint8_t, so a longer path would wrap in the cast below.
  if (n > 255) return std::unexpected(invalid("a Merkle proof of " + std::to_string(n) + " siblings is too deep"));
  uint8_t level = static_cast<uint8_t>(n);
  uint64_t index = proof.index;
  VHashOut current = proof.value;
  UpdateList updates;
  updates.reserve(2 * n + 1);
  for (const auto& sibling : proof.siblings) {
    updates.emplace_back(tree.at(level, index), current);
    updates.emplace_back(tree.at(level, index ^ 1), sibling);
    current = hash_with_sibling(index, current, sibling);
    if (level > 0) {
      index >>= 1;
      --level;
    }
  }
  updates.emplace_back(tree.at(level, index), current);
  return write(store, updates);
}

// Recomputes all inner nodes under the key from the stored leaves, then the path to the root, and
// returns the change seen at the key. When the key is itself a leaf, only the path above it is
// redone.
KVVResult<DeltaMerkleProofCore> KVVMerkleTreeModelCore::rehash_sub_tree_dmp(KVVBinaryStore& store, uint64_t height,
                                                                            const KVVMerkleNodeKey& key) {
  if (key.level > height) return std::unexpected(invalid("sub-tree root below the leaf level"));
  if (auto bad = check_index_fits(key)) return std::unexpected(std::move(*bad));
  // Old value and old root are read before this method writes, or they would already be the new
  // ones.
  auto old_value = Reader::get_node(store, height, key);
  if (!old_value) return fail(old_value);
  const KVVMerkleNodeKey root_key = key.at(0, 0);
  auto old_root = Reader::get_node(store, height, root_key);
  if (!old_root) return fail(old_root);

  const uint64_t l = key.level;
  const uint64_t d = height - l;
  if (d > 32)
    return std::unexpected(invalid("sub-tree of height " + std::to_string(d) + " is too large to rehash"));
  if (d == 1) {
    const auto h = static_cast<uint8_t>(height);
    std::array<KVVMerkleNodeKey, 2> children{key.at(h, 2 * key.index), key.at(h, 2 * key.index + 1)};
    auto c = Reader::get_nodes(store, height, children);
    if (!c) return fail(c);
    if (auto w = store.set(key.to_bytes(), node_value_bytes(node_hash((*c)[0], (*c)[1]))); !w) return fail(w);
  } else if (d >= 2) {
    // For key index 3 and d = 2 the leaves are 12 to 15; base then goes to 6 and to 3, the key
    // itself. That makes width - 1 inner nodes, all stored under the key's version.
    const uint64_t width = uint64_t{1} << d;
    const uint64_t first = key.index << d;
    std::vector<KVVMerkleNodeKey> leaf_keys;
    leaf_keys.reserve(width);
    for (uint64_t j = 0; j < width; ++j) leaf_keys.push_back(key.at(static_cast<uint8_t>(height), first + j));
    auto leaves = Reader::get_nodes(store, height, leaf_keys);
    if (!leaves) return fail(leaves);
    UpdateList updates;
    updates.reserve(width - 1);
    std::vector<VHashOut> row = std::move(*leaves);
    uint64_t level = height;
    uint64_t base = first;
    while (row.size() > 1) {
      --level;
      base >>= 1;
      const size_t half = row.size() / 2;
      for (size_t k = 0; k < half; ++k) {
        row[k] = node_hash(row[2 * k], row[2 * k + 1]);
        updates.emplace_back(key.at(static_cast<uint8_t>(level), base + k), row[k]);
      }
      row.resize(half);
    }
    if (auto w = write(store, updates); !w) return fail(w);
  }

  // Read back because the batch above may have replaced it. The key is stored already, so path
  // starts at its parent.
  auto current = Reader::get_node(store, height, key);
  if (!current) return fail(current);
  VHashOut cur = *current;
  UpdateList path;
  path.reserve(l);
  KVVMerkleNodeKey k = key;
  for (uint64_t level = l; level >= 1; --level) {
    auto sibling = Reader::get_node(store, height, k.sibling());
    if (!sibling) return fail(sibling);
    cur = hash_with_sibling(k.index, cur, *sibling);
    k = k.parent();
    path.emplace_back(k, cur);
  }
  if (auto w = write(store, path); !w) return fail(w);

  // Read after both writes so that the root and value are the new ones. Siblings fill slots 0 to l
  // - 1, the root is at l and the key at l + 1.
  std::vector<KVVMerkleNodeKey> proof_keys = key.siblings();
  proof_keys.push_back(root_key);
  proof_keys.push_back(key);
  auto nodes = Reader::get_nodes(store, height, proof_keys);
  if (!nodes) return fail(nodes);
  DeltaMerkleProofCore proof;
  proof.old_root = *old_root;
  proof.old_value = *old_value;
  proof.new_root = (*nodes)[l];
  proof.new_value = (*nodes)[l + 1];
  proof.index = key.index;
  proof.siblings.assign(nodes->begin(), nodes->begin() + l);
  return proof;
}

// Sets a node and rehashes up to target_level; the proof's roots are the ancestor at that level,
// not the tree root. Siblings come from the store and pending entries in updates are not seen, so
// no sibling on this path may be waiting there.
KVVResult<DeltaMerkleProofCore> KVVMerkleTreeModelCore::set_rehash_from_node_to_level_dmp_with_updates(
    KVVBinaryStore& store, uint64_t height, const KVVMerkleNodeKey& key, const VHashOut& value,
    uint8_t target_level, UpdateList& updates) {
  if (auto bad = check_index_fits(key)) return std::unexpected(std::move(*bad));
  // Nothing to climb: the node is stored at once and updates stays as it was, so the caller's
  // batch will not contain it.
  if (target_level >= key.level) {
    auto old = Reader::get_node(store, height, key);
    if (!old) return fail(old);
    if (auto w = store.set(key.to_bytes(), node_value_bytes(value)); !w) return fail(w);
    return DeltaMerkleProofCore{*old, *old, value, value, key.index, {}};
  }
  // For level 5 and target 2, diff is 3: slots 0 to 2 are siblings, 3 is the node and 4 the
  // ancestor. Four nodes, levels 5 to 2, join updates and are stored only when the caller writes
  // them.
  const size_t diff = key.level - target_level;
  std::vector<KVVMerkleNodeKey> keys = key.siblings_to_level(target_level);
  keys.push_back(key);
  keys.push_back(key.parent_at_level(target_level));
  auto nodes = Reader::get_nodes(store, height, keys);
  if (!nodes) return fail(nodes);
  DeltaMerkleProofCore proof;
  proof.old_value = (*nodes)[diff];
  proof.old_root = (*nodes)[diff + 1];
  proof.siblings.assign(nodes->begin(), nodes->begin() + diff);
  updates.emplace_back(key, value);
  VHashOut current = value;
  KVVMerkleNodeKey k = key;
  for (const auto& sibling : proof.siblings) {
    current = hash_with_sibling(k.index, current, sibling);
    k = k.parent();
    updates.emplace_back(k, current);
  }
  proof.new_root = current;
  proof.new_value = value;
  proof.index = key.index;
  return proof;
}

// Adds leaves from start_key's index on, one aligned subtree at a time, with a proof and the full
// leaf rows before and after for each. Start 6, five leaves and height 2 touch subtree 1 with
// leaves 6 and 7, then subtree 2 with 8 to 10 and one empty slot.
KVVResult<std::vector<SubtreeAppendProof>> KVVMerkleTreeModelCore::append_leaves_by_subtree(
    KVVBinaryStore& store, uint64_t height, const KVVMerkleNodeKey& start_key, uint8_t sub_tree_height,
    std::span<const VHashOut> leaves) {
  const uint64_t n = leaves.size();
  const uint64_t s = start_key.index;
  const uint64_t h = sub_tree_height;
  // 2^H < s + n, computed without overflow.
  using u128 = unsigned __int128;
  const bool fits = height >= 127 || (u128{1} << height) >= u128{s} + n;
  if (!fits) return std::unexpected(invalid("tree cannot fit an additional " + std::to_string(n) + " leaves"));
  // Each sub-tree's rows are held whole.
  if (h > 32) return std::unexpected(invalid("sub-tree height " + std::to_string(h) + " is too large"));
  const uint64_t S = uint64_t{1} << h;
  const uint64_t first = s >> h;
  const uint64_t end = util::ceil_div_usize(s + n, S);
  std::vector<SubtreeAppendProof> out;
  // Happens when there are no leaves and the start is on a subtree boundary. With no leaves but a
  // start inside a subtree, that subtree is still rehashed and gets one proof.
  if (end == first) return out;
  out.reserve(end - first);
  const uint8_t leaf_level = start_key.level;
  const VHashOut empty = zero_hash(0);

  auto root_key = [&](uint64_t j) {
    // A subtree as tall as the tree, or taller, has the tree root as its top.
    if (h < leaf_level) return start_key.at(static_cast<uint8_t>(leaf_level - h), j);
    return leaf_level == 0 ? start_key : start_key.at(0, 0);
  };
  auto write_leaves = [&](uint64_t from, std::span<const VHashOut> values) -> KVVResult<void> {
    UpdateList updates;
    updates.reserve(values.size());
    for (size_t k = 0; k < values.size(); ++k) updates.emplace_back(start_key.at(leaf_level, from + k), values[k]);
    return write(store, updates);
  };
  // Call after write_leaves, as the rehash reads the leaves from the store. It also writes up to
  // the tree root, so the next subtree's old root is this one's new root.
  auto finish = [&](uint64_t j, std::vector<VHashOut> old_row, std::vector<VHashOut> new_row) -> KVVResult<void> {
    auto top = rehash_sub_tree_dmp(store, height, root_key(j));
    if (!top) return fail(top);
    out.push_back(SubtreeAppendProof{std::move(*top), std::move(old_row), std::move(new_row)});
    return {};
  };

  // First sub-tree: the leaves already present before the start stand in both rows.
  const uint64_t off = s - first * S;
  std::vector<KVVMerkleNodeKey> existing_keys;
  existing_keys.reserve(off);
  for (uint64_t k = 0; k < off; ++k) existing_keys.push_back(start_key.at(leaf_level, first * S + k));
  auto existing = Reader::get_nodes(store, height, existing_keys);
  if (!existing) return fail(existing);
  const uint64_t m = std::min(n, S - off);
  // Copied before the move below empties the source. Both rows are padded to S with the empty
  // leaf.
  std::vector<VHashOut> old_row = *existing;
  old_row.resize(S, empty);
  std::vector<VHashOut> new_row = std::move(*existing);
  new_row.insert(new_row.end(), leaves.begin(), leaves.begin() + m);
  new_row.resize(S, empty);
  if (auto w = write_leaves(s, leaves.subspan(0, m)); !w) return fail(w);
  if (auto f = finish(first, std::move(old_row), std::move(new_row)); !f) return fail(f);

  uint64_t taken = m;
  for (uint64_t j = first + 1; j < end; ++j) {
    const uint64_t count = std::min(S, n - taken);
    auto part = leaves.subspan(taken, count);
    std::vector<VHashOut> row(part.begin(), part.end());
    row.resize(S, empty);
    if (auto w = write_leaves(j * S, part); !w) return fail(w);
    // Subtrees after the first start on a boundary past the existing leaves, so their old row is
    // all empty.
    if (auto f = finish(j, std::vector<VHashOut>(S, empty), std::move(row)); !f) return fail(f);
    taken += count;
  }
  return out;
}

}  // namespace vyn_data::kvv_merkle
