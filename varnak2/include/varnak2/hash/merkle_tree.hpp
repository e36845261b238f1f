#pragma once
// Merkle trees over rows of field elements, committed by their cap.
//
// Layout of `digests`: one region of 2 * (leaves per subtree - 1) digests per cap entry,
// in cap order. Within a region every pair of siblings is stored side by side, left
// first, and the pairs follow an in-order walk of the subtree: pair p of layer k (the
// nodes 2p and 2p + 1 of that layer, layer 0 being the leaf digests) sits at positions
// 2q and 2q + 1 with q = p * 2^(k+1) + 2^k - 1. So every subtree, at every level, is one
// contiguous stretch, and an opening reads only its own region. The cap entries (the
// subtree roots) are not stored in `digests`.

#include <cstddef>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {

class MerkleTree {
 public:
  // Hashes every leaf (hash_or_noop) and every inner node (two_to_one) on the worker
  // pool. The leaf count must be a power of two and cap_height at most its log2; both
  // are fatal otherwise.
  MerkleTree(std::vector<std::vector<field::GoldilocksField>> leaves, size_t cap_height);

  // The authentication path of one leaf, its own sibling first. The index must be
  // below the leaf count (callers draw it so; fatal otherwise).
  MerkleProof prove(size_t leaf_index) const;

  size_t cap_height() const { return cap.height(); }
  size_t num_leaves() const { return leaves.size(); }

  std::vector<std::vector<field::GoldilocksField>> leaves;
  std::vector<HashOut> digests;
  MerkleCap cap;
};

}  // namespace varnak2
