#pragma once
// Proofs for leaves appended to a large append-only tree, rebuilt from the one known
// path at the first free position.

#include <cstdint>
#include <vector>

#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace vyn_crypto::hash {

// The tree's height is the number of siblings. Sibling lists and leaves come from
// peers' sync records, so leaves that do not fit the tree are an error.
template <class Hasher = PoseidonHash, HashValue Hash = VHashOut>
CryptoResult<std::vector<MerkleProofCore<Hash>>> get_merkle_proofs_for_compact(uint64_t start_index,
                                                                               const std::vector<Hash>& siblings,
                                                                               const std::vector<Hash>& leaves) {
  if (siblings.size() > MAX_MERKLE_PROOF_SIBLINGS)
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "too many siblings for an append-only tree: " + std::to_string(siblings.size()) + " (max 64)");
  const size_t height = siblings.size();
  bool fits = true;
  if (!leaves.empty()) {
    if (height == 64) {
      fits = leaves.size() - 1 <= ~start_index;  // the last position does not wrap
    } else {
      const uint64_t cap = uint64_t{1} << height;
      fits = start_index < cap && leaves.size() <= cap - start_index;
    }
  }
  if (!fits)
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "leaves do not fit the tree: " + std::to_string(leaves.size()) + " leaves from index " +
                            std::to_string(start_index) + " in a tree of height " + std::to_string(height));
  SimpleMerkleTree<Hasher, Hash> tree(static_cast<uint8_t>(height));
  for (size_t k = 0; k < height; ++k)
    tree.set_node_value(shr(start_index, k) ^ 1, static_cast<uint8_t>(height - k), siblings[k]);
  for (size_t j = 0; j < leaves.size(); ++j) tree.set_leaf(start_index + j, leaves[j]);
  std::vector<MerkleProofCore<Hash>> out;
  out.reserve(leaves.size());
  for (size_t j = 0; j < leaves.size(); ++j) out.push_back(tree.get_leaf(start_index + j));
  return out;
}

}  // namespace vyn_crypto::hash
