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
#include <memory>
#include <utility>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {

// The leaves of a tree in one block, leaf after leaf: a commitment's million rows cost
// one allocation, not one each. Leaves of one length (the prover's) are found by their
// index alone; leaves of mixed lengths keep their start offsets.
class MerkleLeaves {
 public:
  using F = field::GoldilocksField;

  MerkleLeaves() = default;
  // `count` leaves of `len` elements each, left unwritten: the caller fills every row,
  // on the pool, so that no serial pass touches the block first.
  static MerkleLeaves uninitialized(size_t count, size_t len);
  static MerkleLeaves from_rows(const std::vector<std::vector<F>>& rows);

  MerkleLeaves(const MerkleLeaves& other);
  MerkleLeaves& operator=(const MerkleLeaves& other);
  // A moved-from block is empty.
  MerkleLeaves(MerkleLeaves&& other) noexcept;
  MerkleLeaves& operator=(MerkleLeaves&& other) noexcept;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Every leaf has this length (always so for `uninitialized`).
  bool uniform() const { return offsets_.empty(); }

  std::span<const F> operator[](size_t i) const { return {data_.get() + start(i), length(i)}; }
  std::span<F> row(size_t i) { return {data_.get() + start(i), length(i)}; }

  std::vector<std::vector<F>> to_rows() const;
  // Same leaves, element by element (field equality).
  friend bool operator==(const MerkleLeaves& a, const MerkleLeaves& b);

 private:
  struct Free {
    size_t n;
    void operator()(F* p) const { std::allocator<F>().deallocate(p, n); }
  };
  static std::unique_ptr<F[], Free> allocate(size_t n);

  size_t start(size_t i) const { return offsets_.empty() ? i * len_ : offsets_[i]; }
  size_t length(size_t i) const { return offsets_.empty() ? len_ : offsets_[i + 1] - offsets_[i]; }
  size_t total() const { return offsets_.empty() ? count_ * len_ : offsets_.back(); }

  std::unique_ptr<F[], Free> data_;
  size_t count_ = 0;
  size_t len_ = 0;
  std::vector<size_t> offsets_;  // count + 1 entries for mixed lengths, else none
};

class MerkleTree {
 public:
  // Hashes every leaf (hash_or_noop) and every inner node (two_to_one) on the worker
  // pool. The leaf count must be a power of two and cap_height at most its log2; both
  // are fatal otherwise.
  MerkleTree(MerkleLeaves leaves, size_t cap_height);
  MerkleTree(const std::vector<std::vector<field::GoldilocksField>>& leaves, size_t cap_height)
      : MerkleTree(MerkleLeaves::from_rows(leaves), cap_height) {}

  // The tree over leaves held as columns of `num_leaves` elements in natural order and
  // committed in bit-reversed order: leaf i is element rev(i) of every column, rev over
  // log2(num_leaves) bits. That is how a batch's extension lies, and the leaves are
  // hashed there; the tree keeps no copy of them (as after `release_leaves`). Same
  // digests, word for word, as the tree over the rows.
  static MerkleTree from_bit_reversed_columns(std::span<const field::GoldilocksField* const> columns,
                                              size_t num_leaves, size_t cap_height);

  // The authentication path of one leaf, its own sibling first. The index must be
  // below the leaf count (callers draw it so; fatal otherwise).
  MerkleProof prove(size_t leaf_index) const;

  size_t cap_height() const { return cap.height(); }
  size_t num_leaves() const { return leaves.empty() ? released_leaves_ : leaves.size(); }

  // Frees the leaves and keeps the digests: paths can still be proven, the leaf values
  // must come from elsewhere.
  void release_leaves() {
    released_leaves_ = leaves.size();
    leaves = MerkleLeaves();
  }

  MerkleLeaves leaves;
  std::vector<HashOut> digests;
  MerkleCap cap;

 private:
  MerkleTree() = default;

  size_t released_leaves_ = 0;
};

}  // namespace varnak2
