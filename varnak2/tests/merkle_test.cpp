/*
 * Checks the native Merkle tree, its proofs and their JSON and binary forms. The expected digests
 * come from a plain recursive construction in this test code, compared word by word with the row
 * constructor over many shapes and thread counts. The row constructor then serves as the reference
 * for trees hashed from bit-reversed columns. Proof tests open leaves, verify them against the cap
 * and alter one part at a time to see it rejected. Random leaves come from fixed seeds, so a
 * failure can be repeated.
 */
#include "varnak2/hash/merkle_tree.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "parallel/parallel.hpp"
#include "util/bits.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Leaf = std::vector<F>;
using Leaves = std::vector<Leaf>;

constexpr uint64_t P = F::ORDER;

// The count and length can also be read as columns and points, which is how the column test uses
// it.
Leaves random_leaves(size_t count, size_t len, uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  Leaves leaves(count, Leaf(len));
  for (auto& leaf : leaves)
    for (auto& x : leaf) x = F{rng()};  // any word, non-canonical ones included
  return leaves;
}

// The recursive construction written out plainly: sequential, one sponge at a time.
HashOut fill_subtree_reference(std::span<HashOut> region, std::span<const Leaf> group) {
  // A region for m leaves has 2 * (m - 1) slots, so an empty one means a single leaf, whose digest
  // goes back to the caller instead of being stored.
  if (region.empty()) return PoseidonHash::hash_or_noop(group[0]);
  // h is m - 1. For four leaves the region has 6 slots and h = 3: the left pair fills slots 0 and
  // 1, the two child digests slots 2 and 3, the right pair slots 4 and 5.
  const size_t h = region.size() / 2;
  HashOut left = fill_subtree_reference(region.subspan(0, h - 1), group.subspan(0, group.size() / 2));
  HashOut right = fill_subtree_reference(region.subspan(h + 1), group.subspan(group.size() / 2));
  region[h - 1] = left;
  region[h] = right;
  // The subtree's own root is never written to its region; the caller places it in the parent's
  // middle slots or in the cap.
  return PoseidonHash::two_to_one(left, right);
}

struct Reference {
  std::vector<HashOut> digests;
  std::vector<HashOut> cap;
};

Reference reference_tree(const Leaves& leaves, size_t cap_height) {
  const size_t cap_len = size_t{1} << cap_height;
  // A binary tree over m leaves has 2 * m - 2 nodes besides its root, and there are cap_len such
  // trees: 8 leaves with cap height 1 give 2 * (8 - 2) = 12 digests, 6 per subtree. With one leaf
  // per cap entry there are none.
  Reference r{std::vector<HashOut>(2 * (leaves.size() - cap_len)), std::vector<HashOut>(cap_len)};
  const size_t region = r.digests.size() / cap_len;
  const size_t group = leaves.size() / cap_len;
  for (size_t i = 0; i < cap_len; ++i)
    r.cap[i] = fill_subtree_reference(std::span(r.digests).subspan(i * region, region),
                                      std::span(leaves).subspan(i * group, group));
  return r;
}

// Equality of the stored words, stricter than field equality: construction must be
// reproducible bit for bit.
void expect_same_words(const std::vector<HashOut>& a, const std::vector<HashOut>& b) {
  // Ends the helper on a length mismatch, before the loop could index past the shorter vector.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t e = 0; e < 4; ++e) ASSERT_EQ(a[i].elements[e].value, b[i].elements[e].value) << "digest " << i;
}

void expect_matches_reference(const Leaves& leaves, size_t cap_height) {
  Reference ref = reference_tree(leaves, cap_height);
  MerkleTree tree(leaves, cap_height);
  expect_same_words(tree.digests, ref.digests);
  expect_same_words(tree.cap.hashes, ref.cap);
  EXPECT_EQ(tree.leaves.to_rows(), leaves);
}

TEST(MerkleTree, MatchesReferenceForEveryCapHeight) {
  // Leaf lengths: empty, up to a digest (no permutation), a partial chunk, whole chunks,
  // and the standard trace width.
  for (size_t log_n = 0; log_n <= 7; ++log_n)
    for (size_t len : {0u, 3u, 4u, 5u, 8u, 13u, 135u})
      for (size_t cap_height = 0; cap_height <= log_n; ++cap_height) {
        SCOPED_TRACE("log_n=" + std::to_string(log_n) + " len=" + std::to_string(len) + " cap=" + std::to_string(cap_height));
        expect_matches_reference(random_leaves(size_t{1} << log_n, len, log_n * 100 + len), cap_height);
      }
}

TEST(MerkleTree, MixedLeafLengthsMatchReference) {
  // Uneven lengths in the first batch of sixteen only; the rest hash in lockstep.
  Leaves leaves = random_leaves(64, 9);
  // Leaves 0, 3, 6, 9, 12 and 15 get lengths 0, 3, 6, 2, 5 and 1, so empty leaves, leaves that are
  // their own digest and hashed ones meet in one batch. Leaf 1 then grows past two chunks.
  for (size_t i = 0; i < 16; i += 3) leaves[i].resize(i % 7);
  leaves[1].resize(20);
  for (size_t cap_height : {0u, 2u, 6u}) expect_matches_reference(leaves, cap_height);
}

TEST(MerkleTree, IndependentOfThreadCount) {
  const Leaves leaves = random_leaves(1024, 21, 5);
  // Cap height 10 makes each of the 1024 leaves its own subtree, so only cap entries are left to
  // compute.
  for (size_t cap_height : {0u, 3u, 10u}) {
    Reference ref = reference_tree(leaves, cap_height);
    for (size_t threads : {1u, 3u, 16u}) {
      MerkleTree tree = parallel::with_threads(threads, [&] { return MerkleTree(leaves, cap_height); });
      expect_same_words(tree.digests, ref.digests);
      expect_same_words(tree.cap.hashes, ref.cap);
    }
  }
}

TEST(MerkleTree, LayoutOfFourLeavesPerSubtree) {
  const Leaves leaves = random_leaves(8, 6);
  MerkleTree tree(leaves, 1);
  ASSERT_EQ(tree.digests.size(), 12u);
  ASSERT_EQ(tree.cap.len(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    HashOut d[4];
    for (size_t i = 0; i < 4; ++i) d[i] = PoseidonHash::hash_or_noop(leaves[4 * t + i]);
    const HashOut n01 = PoseidonHash::two_to_one(d[0], d[1]);
    const HashOut n23 = PoseidonHash::two_to_one(d[2], d[3]);
    const std::vector<HashOut> region(tree.digests.begin() + 6 * t, tree.digests.begin() + 6 * (t + 1));
    // An inner pair lies between the regions of its two children, so a leaf's digest is not at its
    // index: leaf 2 of a subtree is in slot 4.
    EXPECT_EQ(region, (std::vector<HashOut>{d[0], d[1], n01, n23, d[2], d[3]}));
    EXPECT_EQ(tree.cap[t], PoseidonHash::two_to_one(n01, n23));
  }
}

// A tree hashed where a batch's extension lies, columns in natural order with leaf i at
// point rev(i), against the tree over the same leaves as rows: the same words, for
// leaves short enough to be their own digests, partial and whole chunks, and sizes
// below one batch, at one block and over many blocks.
TEST(MerkleTree, FromBitReversedColumnsMatchesRows) {
  struct Case {
    size_t log_n, len;
  };
  const std::vector<Case> cases = {{0, 5},   {1, 1},  {2, 9},   {3, 0},  {3, 4},    {4, 8},   {5, 13},
                                   {6, 135}, {7, 5},  {7, 16},  {8, 3},  {10, 135}, {12, 13}};
  for (const auto [log_n, len] : cases)
    for (size_t cap_height : {size_t{0}, log_n / 2, log_n}) {
      SCOPED_TRACE("log_n=" + std::to_string(log_n) + " len=" + std::to_string(len) + " cap=" + std::to_string(cap_height));
      const size_t n = size_t{1} << log_n;
      // Here the first argument counts polynomials and the second their points: columns[j] holds n
      // values.
      const Leaves columns = random_leaves(len, n, log_n * 1000 + len);
      Leaves rows(n, Leaf(len));
      // Leaf i reads point rev(i). With log_n = 3, leaf 1 (001) takes point 4 (100) of each
      // column.
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < len; ++j) rows[i][j] = columns[j][util::reverse_bits(i, log_n)];
      std::vector<const F*> data;
      for (const Leaf& c : columns) data.push_back(c.data());

      const MerkleTree expected(rows, cap_height);
      for (size_t threads : {size_t{1}, size_t{3}}) {
        // n is passed on its own because it can't be read off the columns when there are none, as
        // in the case {3, 0}.
        const MerkleTree tree = parallel::with_threads(
            threads, [&] { return MerkleTree::from_bit_reversed_columns(data, n, cap_height); });
        expect_same_words(tree.digests, expected.digests);
        expect_same_words(tree.cap.hashes, expected.cap.hashes);
        // This tree holds digests but no leaves. The leaf count and the proofs must still work,
        // since siblings come from digests alone.
        EXPECT_TRUE(tree.leaves.empty());
        ASSERT_EQ(tree.num_leaves(), n);
        for (size_t i : {size_t{0}, n / 3, n - 1}) EXPECT_EQ(tree.prove(i).siblings, expected.prove(i).siblings);
      }
    }
  EXPECT_DEATH(MerkleTree::from_bit_reversed_columns({}, 8, 4), "cap_height=4 should be at most");
}

// One block for all leaves: rows of one length by index, mixed lengths by offset; copies
// are deep and a moved-from block is empty.
TEST(MerkleLeaves, RowsCopiesAndMoves) {
  // Row 3 becomes empty and row 6 grows from 5 to 9 elements, so neighbouring rows start at
  // offsets that index * length would get wrong.
  Leaves mixed = random_leaves(8, 5);
  mixed[3].resize(0);
  mixed[6].resize(9, F{7});
  for (const Leaves& rows : {random_leaves(8, 5), mixed}) {
    MerkleLeaves leaves = MerkleLeaves::from_rows(rows);
    // Row 3 has the length of row 0 only in the first, equal-length set, so this asks for true
    // there and false for the mixed one.
    EXPECT_EQ(leaves.uniform(), rows[3].size() == rows[0].size());
    ASSERT_EQ(leaves.size(), 8u);
    EXPECT_EQ(leaves.to_rows(), rows);
    MerkleLeaves copy = leaves;
    // Changing the copy must leave the source as it was; a shared block would alter both.
    copy.row(2)[0] = copy.row(2)[0] + F{1};
    EXPECT_EQ(leaves.to_rows(), rows);
    EXPECT_FALSE(copy == leaves);
    MerkleLeaves moved = std::move(leaves);
    EXPECT_TRUE(leaves.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.to_rows(), rows);
  }
}

TEST(MerkleTree, SmallShapes) {
  // Short leaves are their own digests, canonicalised and zero-padded.
  const Leaves two = {{F{P + 5}, F{2}}, {F{3}}};
  MerkleTree t2(two, 0);
  const HashOut d0{{F{5}, F{2}, F{0}, F{0}}}, d1{{F{3}, F{0}, F{0}, F{0}}};
  EXPECT_EQ(t2.digests, (std::vector<HashOut>{d0, d1}));
  EXPECT_EQ(t2.digests[0].elements[0].value, 5u);
  EXPECT_EQ(t2.cap.hashes, std::vector<HashOut>{PoseidonHash::two_to_one(d0, d1)});
  EXPECT_EQ(t2.prove(1).siblings, std::vector<HashOut>{d0});

  // A tree of one leaf has no siblings, and its hash is the cap itself. Five elements are one more
  // than a digest holds, so this leaf does go through the sponge.
  MerkleTree single({{F{1}, F{2}, F{3}, F{4}, F{5}}}, 0);
  EXPECT_TRUE(single.digests.empty());
  EXPECT_EQ(single.cap.hashes, std::vector<HashOut>{PoseidonHash::hash_no_pad(single.leaves[0])});
  EXPECT_TRUE(single.prove(0).siblings.empty());

  const Leaves eight = random_leaves(8, 10);
  MerkleTree full_cap(eight, 3);
  EXPECT_TRUE(full_cap.digests.empty());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(full_cap.cap[i], PoseidonHash::hash_or_noop(eight[i]));
  EXPECT_EQ(full_cap.cap_height(), 3u);
}

TEST(MerkleTreeDeathTest, BadShapesAreFatal) {
  EXPECT_DEATH(MerkleTree(random_leaves(8, 2), 4), "cap_height=4 should be at most log2\\(leaves.len\\(\\)\\)=3");
  EXPECT_DEATH(MerkleTree(random_leaves(3, 2), 0), "Not a power of two: 3");
  EXPECT_DEATH(MerkleTree(Leaves{}, 0), "Not a power of two: 0");
  MerkleTree tree(random_leaves(4, 2), 1);
  // Valid indices are 0 to 3. The tree is built before the death check, so the exit can only come
  // from prove.
  EXPECT_DEATH(tree.prove(4), "out of range");
}

TEST(MerkleProof, EveryLeafVerifiesAtEveryCapHeight) {
  const Leaves leaves = random_leaves(32, 11, 9);
  for (size_t cap_height = 0; cap_height <= 5; ++cap_height) {
    MerkleTree tree(leaves, cap_height);
    for (size_t i = 0; i < leaves.size(); ++i) {
      MerkleProof proof = tree.prove(i);
      // One sibling for each level between the leaves and the cap: 5 at cap height 0, none at 5,
      // where the leaf's hash is compared directly with its cap entry.
      EXPECT_EQ(proof.len(), 5 - cap_height);
      EXPECT_TRUE(verify_merkle_proof_to_cap(leaves[i], i, tree.cap, proof).has_value()) << cap_height << " " << i;
    }
  }
}

// Starts from one valid opening and changes it in each test. Members are initialised in the order
// they are declared, so leaves must stay before tree and tree before proof. With 16 leaves and cap
// height 1, leaf 6 has three siblings and ends at cap entry 6 >> 3 = 0.
class MerkleProofTamper : public ::testing::Test {
 protected:
  Leaves leaves = random_leaves(16, 7, 3);
  MerkleTree tree{leaves, 1};
  static constexpr size_t kIndex = 6;
  MerkleProof proof = tree.prove(kIndex);

  void expect_rejected(const Leaf& leaf, size_t index, const MerkleCap& cap, const MerkleProof& p) {
    auto r = verify_merkle_proof_to_cap(leaf, index, cap, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "Invalid Merkle proof.");
  }
};

TEST_F(MerkleProofTamper, AltersAnyPartAndIsRejected) {
  Leaf leaf = leaves[kIndex];
  leaf[3] = leaf[3] + F::ONE;
  expect_rejected(leaf, kIndex, tree.cap, proof);
  // Covers the three levels, altering a different element at each so that more than the first word
  // of a sibling is shown to count.
  for (size_t k = 0; k < proof.len(); ++k) {
    MerkleProof p = proof;
    p.siblings[k].elements[k % 4] = p.siblings[k].elements[k % 4] + F::ONE;
    expect_rejected(leaves[kIndex], kIndex, tree.cap, p);
  }
  // Index 7 keeps the siblings but swaps the two sides of the first hash, so the path comes out
  // different.
  expect_rejected(leaves[kIndex], kIndex ^ 1, tree.cap, proof);
  expect_rejected(leaves[kIndex], kIndex ^ 8, tree.cap, proof);  // the other cap entry
  MerkleCap cap = tree.cap;
  // Entry 0 is the one that leaf 6 leads to; a change to entry 1 would not affect this proof.
  cap.hashes[0].elements[2] = cap.hashes[0].elements[2] + F::ONE;
  expect_rejected(leaves[kIndex], kIndex, cap, proof);
}

TEST_F(MerkleProofTamper, BadShapesAreRejectedWithoutReadingPastTheCap) {
  MerkleProof shorter = proof;
  shorter.siblings.pop_back();
  expect_rejected(leaves[kIndex], kIndex, tree.cap, shorter);
  // With no siblings the index 6 is never shifted down, and it lies beyond a cap of two entries.
  MerkleProof empty;
  expect_rejected(leaves[kIndex], kIndex, tree.cap, empty);
  MerkleProof longer = proof;
  longer.siblings.push_back(proof.siblings[0]);
  expect_rejected(leaves[kIndex], kIndex, tree.cap, longer);
  // After three levels, 16 >> 3 = 2 is the first position past the two cap entries. The larger
  // indices test the same bound much further out, and the rejection must be an ordinary error.
  for (size_t index : {size_t{16}, size_t{31}, size_t{1} << 40, std::numeric_limits<size_t>::max()})
    expect_rejected(leaves[kIndex], index, tree.cap, proof);
  expect_rejected(leaves[kIndex], kIndex, MerkleCap{}, proof);
}

TEST(MerkleProof, NonCanonicalCapWordsCompareByValue) {
  // Leaves of small values are their own digests, so the cap can be rewritten word by
  // word as value + p.
  Leaves leaves(4);
  // Two elements per leaf, zero-padded to a digest. The cap height equals the tree height, so
  // these digests are the cap. The values are at most 23, which keeps value + P below 2^64.
  for (size_t i = 0; i < 4; ++i) leaves[i] = {F{10 + i}, F{20 + i}};
  MerkleTree tree(leaves, 2);
  MerkleCap cap = tree.cap;
  for (auto& h : cap.hashes)
    for (auto& e : h.elements) e = F{e.value + P};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(verify_merkle_proof_to_cap(leaves[i], i, cap, tree.prove(i)).has_value());
}

TEST(MerkleForms, JsonAndBinaryRoundTrip) {
  MerkleTree tree(random_leaves(8, 6), 1);
  MerkleProof proof = tree.prove(5);
  // Puts a non-canonical word into the proof to show that both written forms reduce it. The
  // comparisons with proof still hold because hashes compare by value.
  proof.siblings[0].elements[0] = F{P + 1};  // written as its canonical word 1

  nlohmann::json cap_json = tree.cap;
  ASSERT_TRUE(cap_json.is_array());
  ASSERT_EQ(cap_json.size(), 2u);
  EXPECT_TRUE(cap_json[0].contains("elements"));
  EXPECT_EQ(cap_json.get<MerkleCap>(), tree.cap);

  nlohmann::json proof_json = proof;
  ASSERT_TRUE(proof_json.is_object());
  ASSERT_EQ(proof_json.size(), 1u);
  ASSERT_EQ(proof_json["siblings"].size(), 2u);
  EXPECT_EQ(proof_json["siblings"][0]["elements"][0].get<uint64_t>(), 1u);
  EXPECT_EQ(proof_json.get<MerkleProof>().siblings[0].elements[0].value, 1u);
  // The proof is also accepted as an array of its fields in order, here the siblings alone.
  EXPECT_EQ(nlohmann::json::array({proof_json["siblings"]}).get<MerkleProof>(), proof);

  util::ByteWriter w;
  proof.encode(w);
  // An 8-byte count, then 32 bytes per hash. The proof has two siblings (8 leaves, cap height 1)
  // and the cap two entries, so both come to 72 bytes.
  ASSERT_EQ(w.size(), 8u + 2 * 32);
  EXPECT_EQ(w.bytes()[0], 2u);
  util::ByteReader r(w.bytes());
  auto decoded = MerkleProof::decode(r);
  ASSERT_TRUE(decoded.has_value());
  // Reading must also end exactly at the last byte, with nothing left over.
  EXPECT_TRUE(r.finish().has_value());
  EXPECT_EQ(decoded->siblings[0].elements[0].value, 1u);
  EXPECT_EQ(*decoded, proof);

  util::ByteWriter wc;
  tree.cap.encode(wc);
  ASSERT_EQ(wc.size(), 8u + 2 * 32);
  util::ByteReader rc(wc.bytes());
  EXPECT_EQ(MerkleCap::decode(rc).value(), tree.cap);
}

TEST(MerkleForms, MalformedInputIsAnError) {
  // Binary: truncated, and a count larger than the bytes behind it.
  MerkleTree tree(random_leaves(4, 6), 0);
  util::ByteWriter w;
  tree.prove(1).encode(w);
  std::vector<uint8_t> bytes = w.bytes();
  bytes.pop_back();
  util::ByteReader short_reader(bytes);
  EXPECT_FALSE(MerkleProof::decode(short_reader).has_value());
  util::ByteWriter forged;
  // A count of 2^60 with no hashes behind it. At 32 bytes each the total is 2^65, which wraps to 0
  // in 64 bits, so a bound on that product would let it through; the decoder must refuse the
  // count.
  forged.put_len(uint64_t{1} << 60);
  util::ByteReader forged_reader(forged.bytes());
  EXPECT_EQ(MerkleCap::decode(forged_reader).error().kind, util::DecodeErrorKind::LengthTooLarge);

  // JSON.
  const auto expect_throw = [](const char* text, const char* message, bool proof) {
    auto j = nlohmann::json::parse(text);
    try {
      if (proof) {
        (void)j.get<MerkleProof>();
      } else {
        (void)j.get<MerkleCap>();
      }
      // Reached only when the conversion did not throw; without it, accepted input would pass
      // unnoticed.
      ADD_FAILURE() << "accepted " << text;
    } catch (const nlohmann::json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  expect_throw(R"({"siblings": [{"elements": [1,2,3]}]})", "invalid length", true);
  expect_throw(R"({"sibling": []})", "missing field `siblings`", true);
  expect_throw(R"([[], []])", "invalid length 2, expected struct MerkleProof with 1 element", true);
  expect_throw(R"(7)", "invalid type: integer `7`, expected struct MerkleProof", true);
  expect_throw(R"({"siblings": 1})", "expected a sequence", true);
  // A cap is a bare array of hashes, so an object is refused even when it looks like one hash.
  expect_throw(R"({"elements": [1,2,3,4]})", "invalid type: map, expected a sequence", false);
  expect_throw(R"([{"elements": [1,2,3,-4]}])", "expected u64", false);
}

}  // namespace
}  // namespace varnak2
