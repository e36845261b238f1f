#include "varnak2/hash/merkle_tree.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {

// Sponges run side by side in groups of this many states, the width of the vector
// permutation (four groups of eight lanes with AVX-512).
constexpr size_t BATCH_LOG = 5;
constexpr size_t BATCH = size_t{1} << BATCH_LOG;

// Leaves per pool task: the task hashes them and builds the layers above them that
// still fill whole batches, while the leaf digests are in cache. Higher layers run as
// whole-tree passes, so that they too permute full batches.
constexpr size_t BLOCK_LOG = 7;

// Where node n (counted over the whole tree) of layer k lives: in the digest vector
// below the cap level, in the cap at it.
struct Slots {
  HashOut* digests;
  HashOut* cap;
  size_t num_layers;
  size_t region_len;

  HashOut* at(size_t k, size_t n) const {
    if (k == num_layers) return cap + n;
    const size_t width_log = num_layers - k;  // log2 of the nodes of layer k per subtree
    const size_t t = n >> width_log;
    const size_t i = n & ((size_t{1} << width_log) - 1);
    const size_t q = ((i >> 1) << (k + 1)) + (size_t{1} << k) - 1;
    return digests + t * region_len + 2 * q + (i & 1);
  }
};

void store_digest(const PoseidonState& s, HashOut& out) {
  std::copy_n(s.begin(), NUM_HASH_OUT_ELTS, out.elements.begin());
}

// hash_or_noop of leaves [first, first + count) into layer 0. Equal-length leaves longer
// than a digest absorb chunk by chunk in lockstep, one vector permutation per chunk.
void hash_leaves(const Slots& slots, const MerkleLeaves& leaves, size_t first, size_t count) {
  std::array<PoseidonState, BATCH> states;
  for (size_t start = first; start < first + count; start += BATCH) {
    const size_t group = std::min(BATCH, first + count - start);
    const size_t len = leaves[start].size();
    bool lockstep = len > NUM_HASH_OUT_ELTS;
    for (size_t i = 1; i < group && lockstep && !leaves.uniform(); ++i) lockstep = leaves[start + i].size() == len;
    if (!lockstep) {
      for (size_t i = 0; i < group; ++i) *slots.at(0, start + i) = PoseidonHash::hash_or_noop(leaves[start + i]);
      continue;
    }
    const std::span<PoseidonState> live(states.data(), group);
    for (auto& s : live) s.fill(GoldilocksField{0});
    for (size_t off = 0; off < len; off += SPONGE_RATE) {
      const size_t n = std::min(SPONGE_RATE, len - off);
      for (size_t i = 0; i < group; ++i) std::copy_n(leaves[start + i].data() + off, n, live[i].begin());
      // Leaf data is read once: fetch the chunk after next without keeping it in the
      // outer caches, so that it does not push out the permutation's tables.
      if (off + 2 * SPONGE_RATE < len)
        for (size_t i = 0; i < group; ++i) __builtin_prefetch(leaves[start + i].data() + off + 2 * SPONGE_RATE, 0, 0);
      poseidon_permute_many(live);
    }
    for (size_t i = 0; i < group; ++i) store_digest(live[i], *slots.at(0, start + i));
  }
}

// The nodes node(0) .. node(count - 1) of layer k >= 1, at most one batch, from their
// children, which sit side by side in layer k - 1.
template <class NodeAt>
void compress_batch(const Slots& slots, size_t k, size_t count, NodeAt node) {
  std::array<PoseidonState, BATCH> states;
  for (size_t i = 0; i < count; ++i) {
    const HashOut* children = slots.at(k - 1, 2 * node(i));
    auto& s = states[i];
    std::copy(children[0].elements.begin(), children[0].elements.end(), s.begin());
    std::copy(children[1].elements.begin(), children[1].elements.end(), s.begin() + NUM_HASH_OUT_ELTS);
    std::fill(s.begin() + 2 * NUM_HASH_OUT_ELTS, s.end(), GoldilocksField{0});
  }
  poseidon_permute_many(std::span<PoseidonState>(states.data(), count));
  for (size_t i = 0; i < count; ++i) store_digest(states[i], *slots.at(k, node(i)));
}

// Nodes [first, first + count) of layer k >= 1.
void compress_nodes(const Slots& slots, size_t k, size_t first, size_t count) {
  for (size_t start = first; start < first + count; start += BATCH)
    compress_batch(slots, k, std::min(BATCH, first + count - start), [&](size_t i) { return start + i; });
}

// Layers k > first_layer, each as one pass over the whole tree in full batches.
void compress_layers_above(const Slots& slots, size_t num_leaves, size_t first_layer) {
  for (size_t k = first_layer + 1; k <= slots.num_layers; ++k) {
    const size_t nodes = num_leaves >> k;
    parallel::for_each_index(0, (nodes + BATCH - 1) / BATCH, [&](size_t g) {
      compress_nodes(slots, k, g * BATCH, std::min(BATCH, nodes - g * BATCH));
    });
  }
}

// Allocates the digests and the cap of a tree over `num_leaves` leaves; fatal on a cap
// higher than the tree.
Slots prepare(MerkleTree& tree, size_t num_leaves, size_t cap_height) {
  const size_t log_leaves = util::log2_strict(num_leaves);
  if (log_leaves < cap_height)
    util::fatal("cap_height=" + std::to_string(cap_height) +
                " should be at most log2(leaves.len())=" + std::to_string(log_leaves));
  const size_t cap_len = size_t{1} << cap_height;
  tree.digests.resize(2 * (num_leaves - cap_len));
  tree.cap.hashes.resize(cap_len);
  return Slots{tree.digests.data(), tree.cap.hashes.data(), log_leaves - cap_height, tree.digests.size() >> cap_height};
}

}  // namespace

std::unique_ptr<GoldilocksField[], MerkleLeaves::Free> MerkleLeaves::allocate(size_t n) {
  // Field elements are implicit-lifetime aggregates: the allocation holds them unwritten.
  return {n == 0 ? nullptr : std::allocator<F>().allocate(n), Free{n}};
}

MerkleLeaves MerkleLeaves::uninitialized(size_t count, size_t len) {
  MerkleLeaves m;
  m.count_ = count;
  m.len_ = len;
  m.data_ = allocate(count * len);
  return m;
}

MerkleLeaves MerkleLeaves::from_rows(const std::vector<std::vector<F>>& rows) {
  MerkleLeaves m;
  m.count_ = rows.size();
  m.len_ = rows.empty() ? 0 : rows[0].size();
  const bool uniform = std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == m.len_; });
  if (!uniform) {
    m.offsets_.reserve(rows.size() + 1);
    m.offsets_.push_back(0);
    for (const auto& r : rows) m.offsets_.push_back(m.offsets_.back() + r.size());
  }
  m.data_ = allocate(m.total());
  parallel::for_each_range(
      rows.size(), [&](size_t b, size_t e) { for (size_t i = b; i < e; ++i) std::ranges::copy(rows[i], m.row(i).begin()); },
      1024);
  return m;
}

MerkleLeaves::MerkleLeaves(const MerkleLeaves& other)
    : data_(allocate(other.total())), count_(other.count_), len_(other.len_), offsets_(other.offsets_) {
  std::copy_n(other.data_.get(), total(), data_.get());
}

MerkleLeaves::MerkleLeaves(MerkleLeaves&& other) noexcept
    : data_(std::move(other.data_)),
      count_(std::exchange(other.count_, 0)),
      len_(std::exchange(other.len_, 0)),
      offsets_(std::exchange(other.offsets_, {})) {}

MerkleLeaves& MerkleLeaves::operator=(MerkleLeaves&& other) noexcept {
  data_ = std::move(other.data_);
  count_ = std::exchange(other.count_, 0);
  len_ = std::exchange(other.len_, 0);
  offsets_ = std::exchange(other.offsets_, {});
  return *this;
}

MerkleLeaves& MerkleLeaves::operator=(const MerkleLeaves& other) {
  if (this != &other) *this = MerkleLeaves(other);
  return *this;
}

std::vector<std::vector<GoldilocksField>> MerkleLeaves::to_rows() const {
  std::vector<std::vector<F>> rows;
  rows.reserve(count_);
  for (size_t i = 0; i < count_; ++i) rows.emplace_back((*this)[i].begin(), (*this)[i].end());
  return rows;
}

bool operator==(const MerkleLeaves& a, const MerkleLeaves& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!std::ranges::equal(a[i], b[i])) return false;
  return true;
}

MerkleTree::MerkleTree(MerkleLeaves leaves_in, size_t cap_height) : leaves(std::move(leaves_in)) {
  const size_t num_leaves = leaves.size();
  const Slots slots = prepare(*this, num_leaves, cap_height);
  const size_t log_leaves = util::log2_strict(num_leaves);

  const size_t block_log = std::min(BLOCK_LOG, log_leaves);
  const size_t block = size_t{1} << block_log;
  const size_t local_layers = std::min(slots.num_layers, block_log > BATCH_LOG ? block_log - BATCH_LOG : 0);
  parallel::for_each_index(0, num_leaves >> block_log, [&](size_t b) {
    hash_leaves(slots, leaves, b * block, block);
    for (size_t k = 1; k <= local_layers; ++k) compress_nodes(slots, k, b * (block >> k), block >> k);
  });
  compress_layers_above(slots, num_leaves, local_layers);
}

// Leaf i is point rev(i) of the columns. With x < N / 2^m, the points x + t N / 2^m
// (t < 2^m) are the leaves of the subtree rev(x) of layer m, leaf rev(t) within it. So a
// run of BATCH consecutive points x, taken at each of the 2^m offsets t N / 2^m, holds
// the leaves of BATCH whole subtrees: one pool task hashes them from contiguous column
// reads and builds the m layers above them while the digests are in cache.
MerkleTree MerkleTree::from_bit_reversed_columns(std::span<const GoldilocksField* const> columns, size_t num_leaves,
                                                 size_t cap_height) {
  MerkleTree tree;
  const Slots slots = prepare(tree, num_leaves, cap_height);
  tree.released_leaves_ = num_leaves;
  const size_t log_leaves = util::log2_strict(num_leaves);

  constexpr size_t LOCAL_LAYERS = BLOCK_LOG - BATCH_LOG;
  const size_t m = std::min({slots.num_layers, LOCAL_LAYERS, log_leaves > BATCH_LOG ? log_leaves - BATCH_LOG : 0});
  const size_t stride = num_leaves >> m;  // between the runs of one block
  const size_t run = std::min(BATCH, stride);
  parallel::for_each_index(0, stride / run, [&](size_t b) {
    const size_t x0 = b * run;
    std::array<HashOut, BATCH> digests;
    for (size_t t = 0; t < (size_t{1} << m); ++t) {
      const size_t first = x0 + t * stride;
      hash_or_noop_columns(columns, first, run, digests.data());
      for (size_t i = 0; i < run; ++i) *slots.at(0, util::reverse_bits(first + i, log_leaves)) = digests[i];
    }
    // Layer k of the block: nodes rev(x) 2^(m-k) + u of the subtrees rev(x), one batch
    // of runs for each u.
    for (size_t k = 1; k <= m; ++k)
      for (size_t u = 0; u < (size_t{1} << (m - k)); ++u)
        compress_batch(slots, k, run, [&](size_t i) {
          return (util::reverse_bits(x0 + i, log_leaves - m) << (m - k)) | u;
        });
  });
  compress_layers_above(slots, num_leaves, m);
  return tree;
}

MerkleProof MerkleTree::prove(size_t leaf_index) const {
  const size_t cap_h = cap.height();
  const size_t count = num_leaves();
  const size_t num_layers = util::log2_strict(count) - cap_h;
  VYN_ASSERT(digests.size() == 2 * (count - cap.len()), "digest count does not match the tree shape");
  VYN_ASSERT(leaf_index < count, "leaf index " + std::to_string(leaf_index) + " out of range for " +
                                     std::to_string(count) + " leaves");

  const size_t region_len = digests.size() >> cap_h;
  const HashOut* region = digests.data() + (leaf_index >> num_layers) * region_len;
  const size_t j = leaf_index & ((size_t{1} << num_layers) - 1);

  MerkleProof proof;
  proof.siblings.reserve(num_layers);
  for (size_t k = 0; k < num_layers; ++k) {
    const size_t parity = (j >> k) & 1;
    const size_t q = ((j >> (k + 1)) << (k + 1)) + (size_t{1} << k) - 1;
    proof.siblings.push_back(region[2 * q + (1 - parity)]);
  }
  return proof;
}

}  // namespace varnak2
