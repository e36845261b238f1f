/*
 * Tests Merkle proofs from the single path fold up to batches of joined sub-tree updates. Trees
 * produce proofs through get_leaf and set_leaf, and the verifiers must accept them, then reject
 * copies with one part altered. Expected roots come from an independent route, such as a second
 * tree, a hand-written fold or zero hashes. The remaining tests fix the byte and JSON forms of the
 * records, the limits on positions and path lengths, and the order in which dependent proofs can
 * be processed.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/subtree_append.hpp"
#include "vyn_crypto/hash/merkle/utils/append_only_merkle_tree.hpp"
#include "vyn_crypto/hash/merkle/utils/common.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"

using namespace vyn_crypto::hash;
using vyn_core::decode_record;
using vyn_core::encode_record;
using vyn_core::to_json_string;

namespace {

VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 0, 0); }
using Tree = SimpleMerkleTree<>;

// Leaf i is (seed + i, i, 0, 0). The position in the second element keeps leaves distinct within a
// list, and between lists whose seeds overlap.
std::vector<VHashOut> leaves(size_t n, uint64_t seed = 100) {
  std::vector<VHashOut> v;
  for (size_t i = 0; i < n; ++i) v.push_back(h(seed + i, i));
  return v;
}

}  // namespace

TEST(MerkleCore, SiblingLimitAndIndexBits) {
  for (size_t n : {0, 1, 5, 64, 65}) {
    std::vector<VHashOut> sib = leaves(n);
    // The root is folded from the very same siblings, so it matches at all five lengths; at 65
    // only the length limit can cause the rejection.
    MerkleProofCore<> p{fold_merkle_path(h(1), 0x5555, sib), h(1), 0x5555, sib};
    EXPECT_EQ(verify_merkle_proof_core(p), n <= 64) << n;
    auto d = delta_merkle_proof_from_params(0x5555, h(1), h(2), sib);
    EXPECT_EQ(verify_delta_merkle_proof_core(d), n <= 64) << n;
  }
  // Bits above the number of siblings do not count.
  std::vector<VHashOut> sib = leaves(3);
  // Three siblings consume bits 0 to 2, and both indices end in 101.
  EXPECT_EQ(fold_merkle_path(h(1), 0b101, sib), fold_merkle_path(h(1), 0xF0F0'0000'0000'0005ULL, sib));
  // Without siblings the fold returns the value itself, so verification comes down to root ==
  // value and index 7 plays no part.
  MerkleProofCore<> empty{h(9), h(9), 7, {}};
  EXPECT_TRUE(verify_merkle_proof_core(empty));
  // No change is a valid delta proof.
  auto same = delta_merkle_proof_from_params(3, h(4), h(4), sib);
  EXPECT_EQ(same.old_root, same.new_root);
  EXPECT_TRUE(verify_delta_merkle_proof_core(same));
  // Only the new half is altered; the old root still matches, so the verifier has to check both
  // halves.
  same.new_root = h(0);
  EXPECT_FALSE(verify_delta_merkle_proof_core(same));
}

TEST(MerkleCore, BatchCheckAgreesWithSingleChecks) {
  std::mt19937_64 rng(21);
  std::vector<MerkleProofCore<>> proofs;
  for (size_t i = 0; i < 70; ++i) {
    // Proof 3 is hit by neither of the alterations below (3 % 5 and 3 % 7 are both 3), so its root
    // is right and only its 65 siblings make it fail.
    const size_t n = i == 3 ? 65 : rng() % 40;
    std::vector<VHashOut> sib = leaves(n, rng() % 1000);
    MerkleProofCore<> p{VHashOut{}, h(rng() % 50), rng(), sib};
    p.root = fold_merkle_path(p.value, p.index, p.siblings);
    if (i % 5 == 1) p.root = h(1);
    // Done after the root was folded, so the path no longer fits. A proof without siblings stays
    // valid, which is why the results are compared with the single check and not with a fixed
    // pattern.
    if (i % 7 == 2) p.index ^= 1;
    proofs.push_back(p);
  }
  std::vector<uint8_t> ok(proofs.size());
  verify_merkle_proofs_core_many(proofs, ok);
  size_t good = 0;
  for (size_t i = 0; i < proofs.size(); ++i) {
    ASSERT_EQ(ok[i] != 0, verify_merkle_proof_core(proofs[i])) << i;
    good += ok[i];
  }
  // The two alterations touch 14 and 10 proofs with 2 in common, and proof 3 is too long, so at
  // least 47 of 70 stay valid. The bound catches a batch check that rejects everything.
  EXPECT_GT(good, 30u);
  EXPECT_FALSE(ok[3]);
}

TEST(MerkleCore, HistoricalRoots) {
  Tree t(4);
  for (uint64_t i = 0; i < 16; ++i) t.set_leaf(i, h(i + 1));
  // The last leaf of a full tree: historical = current.
  auto last = t.get_leaf(15);
  // Index 15 is a right child at every level, so all its siblings lie to the left and were already
  // filled when it was appended; nothing is replaced by a zero hash.
  auto [hist15, cur15] = compute_historical_and_current_merkle_roots_core_gt(last);
  EXPECT_EQ(hist15, cur15);
  EXPECT_EQ(cur15, t.root());
  // Leaf 0: the value folded with zero hashes, whatever the siblings.
  auto first = t.get_leaf(0);
  VHashOut want = first.value;
  // Index 0 is a left child at every level, so each sibling lies to the right and gives way to the
  // zero hash of its height.
  for (size_t i = 0; i < 4; ++i) want = v_two_to_one(want, get_zero_hash(i));
  EXPECT_EQ(compute_historical_and_current_merkle_roots_core_gt(first).first, want);
  // Leaf 5: the root of the tree holding leaves 0..5 only.
  Tree partial(4);
  for (uint64_t i = 0; i <= 5; ++i) partial.set_leaf(i, h(i + 1));
  // 5 is 0101: the siblings at heights 0 and 2 lie to the left and are kept, while those at
  // heights 1 and 3 lie to the right and become zero hashes. That is what the tree looked like
  // just after leaf 5 was written.
  EXPECT_EQ(compute_historical_and_current_merkle_roots_core_gt(t.get_leaf(5)).first, partial.root());
  // No siblings: both are the value; the HashOut flavour agrees.
  MerkleProofCore<> none{h(0), h(3), 0, {}};
  EXPECT_EQ(compute_historical_and_current_merkle_roots_core_gt(none), std::pair(h(3), h(3)));
  MerkleProofCore<HashOut> vho{t.get_leaf(5).root.hash, t.get_leaf(5).value.hash, 5, {}};
  for (auto& s : t.get_leaf(5).siblings) vho.siblings.push_back(s.hash);
  auto [hv, cv] = compute_historical_and_current_merkle_roots_core_gt_vho(vho);
  // Beyond the zero-hash table: left children take z(i) at every height.
  MerkleProofCore<> tall{VHashOut{}, h(1), 0, std::vector<VHashOut>(131, h(2))};
  VHashOut want_tall = h(1);
  for (size_t i = 0; i < 131; ++i) want_tall = v_two_to_one(want_tall, get_zero_hash(i));
  EXPECT_EQ(compute_historical_and_current_merkle_roots_core_gt(tall).first, want_tall);
  EXPECT_EQ(hv, partial.root().hash);
  EXPECT_EQ(cv, t.root().hash);
}

TEST(MerkleCore, KeyOrder) {
  struct Case {
    SimpleMerkleNodeKey a, b;
    bool right;
  };
  // Keys are {index, level}. The results fit shifting the deeper index up to the shallower level
  // and comparing: {6, 3} becomes 3 at level 2, which is right of 2, while {5, 3} becomes 2, so
  // {2, 2} is its ancestor and counts as neither side. The gap of 68 levels needs its own
  // handling, because shifting a 64-bit value by 64 or more is undefined in C++.
  for (const Case& c : std::vector<Case>{
           {{5, 3}, {2, 2}, false}, {{6, 3}, {2, 2}, true},  {{2, 2}, {3, 3}, true},   {{2, 2}, {4, 3}, false},
           {{3, 2}, {1, 2}, true},  {{1, 2}, {3, 2}, false}, {{0, 0}, {5, 3}, false},  {{1, 0}, {5, 3}, true},
           {{7, 3}, {0, 0}, false}, {{1, 0}, {0, 0}, true},  {{0, 0}, {0, 0}, false},
           // Depth gaps of 64 and more shift to zero.
           {{1, 70}, {0, 2}, false}, {{0, 2}, {~0ULL, 70}, false}, {{1, 2}, {~0ULL, 70}, true}}) {
    EXPECT_EQ(c.a.is_on_the_right_of(c.b), c.right) << c.a.index << "," << int(c.a.level) << " vs " << c.b.index << ","
                                                    << int(c.b.level);
  }
}

TEST(MerkleRecords, FormsAndShortRecords) {
  MerkleProofCore<> p{h(1), h(2), 3, {h(4), h(5)}};
  auto bytes = encode_record(p);
  // A hash takes 72 bytes. Root and value come first, then 8 bytes of index, 8 for the sibling
  // count and the siblings: 144 + 16 + 144 = 304.
  EXPECT_EQ(bytes.size(), 72u * 2 + 8 + 8 + 72u * 2);
  EXPECT_EQ(*decode_record<MerkleProofCore<>>(bytes), p);
  // Cut right after the index, so the sibling count is the first thing missing. The error must
  // name the record and its number of fields.
  auto short_err = decode_record<MerkleProofCore<>>(std::span(bytes).first(72 * 2 + 8));
  ASSERT_FALSE(short_err);
  EXPECT_NE(short_err.error().what().find("struct MerkleProofCore with 4 elements"), std::string::npos)
      << short_err.error().what();

  DeltaMerkleProofCore<> d = delta_merkle_proof_from_params(1, h(1), h(2), {h(3)});
  auto db = encode_record(d);
  EXPECT_EQ(*decode_record<DeltaMerkleProofCore<>>(db), d);
  // Four hashes and the index remain, 296 bytes, and the sibling list is gone.
  auto derr = decode_record<DeltaMerkleProofCore<>>(std::span(db).first(72 * 4 + 8));
  ASSERT_FALSE(derr);
  EXPECT_NE(derr.error().what().find("struct DeltaMerkleProofCore with 6 elements"), std::string::npos);

  MerkleProofCore<> bare{h(1), h(2), 0, {}};
  std::string js = to_json_string(bare);
  EXPECT_EQ(js, "{\"root\":\"" + h(1).to_string() + "\",\"value\":\"" + h(2).to_string() + "\",\"index\":0,\"siblings\":[]}");
  EXPECT_EQ(*vyn_core::from_json_value<MerkleProofCore<>>(vyn_core::record::Json::parse(js)), bare);
  EXPECT_FALSE(vyn_core::from_json_value<MerkleProofCore<>>(vyn_core::record::Json::parse(R"({"root":"zz"})")));
  EXPECT_EQ(vyn_core::debug_string(MerkleProofCore<>{h(1), h(2), 3, {}}),
            "MerkleProofCore { root: VHashOut(HashOut { elements: [1, 0, 0, 0] }), value: VHashOut(HashOut { elements: "
            "[2, 0, 0, 0] }), index: 3, siblings: [] }");
  // The HashOut flavour writes the same bytes.
  MerkleProofCore<HashOut> ph{h(1).hash, h(2).hash, 3, {h(4).hash, h(5).hash}};
  EXPECT_EQ(encode_record(ph), bytes);

  SubtreeAppendProof<> sap{d, {h(7)}, {h(8), h(9)}};
  auto sb = encode_record(sap);
  EXPECT_EQ(*decode_record<SubtreeAppendProof<>>(sb), sap);
  // The delta proof is encoded first, so this prefix holds it whole. The error therefore has to
  // name the outer record, not the nested one.
  auto serr = decode_record<SubtreeAppendProof<>>(std::span(sb).first(db.size()));
  ASSERT_FALSE(serr);
  EXPECT_NE(serr.error().what().find("struct SubtreeAppendProof with 3 elements"), std::string::npos);
}

TEST(SimpleMerkleTree, EmptyTreesAndWrites) {
  for (uint8_t height : {0, 1, 5, 32}) {
    Tree t(height);
    EXPECT_EQ(t.root(), get_zero_hash(height));
    auto p = t.get_leaf(0);
    EXPECT_EQ(p.value, VHashOut{});
    ASSERT_EQ(p.siblings.size(), height);
    // Siblings of an empty tree are the zero hashes from the leaf upwards, so sibling i has height
    // i.
    for (size_t i = 0; i < height; ++i) EXPECT_EQ(p.siblings[i], get_zero_hash(i));
  }
  Tree zero(0);
  // A tree of height 0 is a single node: its one leaf is also the root.
  auto d0 = zero.set_leaf(0, h(5));
  EXPECT_EQ(zero.root(), h(5));
  EXPECT_TRUE(d0.siblings.empty());

  Tree t(8);
  auto first = t.set_leaf(77, h(1));
  EXPECT_TRUE(verify_delta_merkle_proof_core(first));
  auto second = t.set_leaf(77, h(2));
  EXPECT_EQ(second.old_value, first.new_value);
  // Successive updates chain: the old side of each proof is the new side of the one before.
  EXPECT_EQ(second.old_root, first.new_root);
  auto cleared = t.set_leaf(77, VHashOut{});
  EXPECT_EQ(cleared.new_root, get_zero_hash(8));
  // Writing the zero value back also drops the stored entries along the path, so storage reflects
  // the non-empty nodes and not the number of writes.
  EXPECT_EQ(t.stored_nodes(), 0u);

  // Proofs of a filled tree verify; flipping bit 0 breaks them.
  Tree f(6);
  std::mt19937_64 rng(3);
  // The + 1 keeps values non-zero. Positions may repeat, in which case the later write wins, and
  // some leaves stay empty.
  for (int k = 0; k < 40; ++k) f.set_leaf(rng() % 64, h(rng() % 1000 + 1));
  for (uint64_t i = 0; i < 64; ++i) {
    auto p = f.get_leaf(i);
    ASSERT_TRUE(verify_merkle_proof_core(p));
    p.index ^= 1;
    // Flipping bit 0 swaps the two lowest operands. When they are equal, as in a pair of empty
    // leaves, the hash stays the same and the proof remains valid, so such pairs are skipped.
    if (!(p.value == p.siblings[0])) {
      EXPECT_FALSE(verify_merkle_proof_core(p));
    }
  }
}

TEST(SimpleMerkleTree, FastInclusionProofsAndCompactProofs) {
  auto err = Tree::gen_fast_tree_inclusion_proofs(2, leaves(5));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message,
            "too many leaves for a tree of height 2 (tried to add 5 leaves, but max is 4 leaves for this height)");
  auto ok = Tree::gen_fast_tree_inclusion_proofs(2, leaves(4));
  ASSERT_TRUE(ok);
  for (auto& p : *ok) {
    EXPECT_TRUE(verify_merkle_proof_core(p));
    EXPECT_EQ(p.root, (*ok)[0].root);
  }
  EXPECT_TRUE(Tree::gen_fast_tree_inclusion_proofs(3, {})->empty());

  std::vector<VHashOut> zeros;
  for (size_t i = 0; i < 5; ++i) zeros.push_back(get_zero_hash(i));
  // Position 0 with only zero hashes as its path describes an empty tree of height 5, so appending
  // there must give the same proofs as building the tree from scratch.
  EXPECT_EQ(*get_merkle_proofs_for_compact(0, zeros, leaves(7)), *Tree::gen_fast_tree_inclusion_proofs(5, leaves(7)));

  // Appending at the next free position of a larger tree from its path there.
  Tree big(10);
  auto all = leaves(300, 5);
  for (size_t i = 0; i < 200; ++i) big.set_leaf(i, all[i]);
  // Taken while position 200 is still empty: left siblings cover existing leaves and right ones
  // are zero hashes. Reading it after the later writes would give a path that already contains the
  // new leaves.
  auto path = big.get_leaf(200).siblings;
  std::vector<VHashOut> rest(all.begin() + 200, all.end());
  auto proofs = get_merkle_proofs_for_compact(200, path, rest);
  ASSERT_TRUE(proofs);
  for (size_t i = 200; i < 300; ++i) big.set_leaf(i, all[i]);
  // Each proof is against the final tree with all 100 leaves in place, not against the state just
  // after its own leaf, so big is filled completely before comparing.
  for (size_t j = 0; j < rest.size(); ++j) ASSERT_EQ((*proofs)[j], big.get_leaf(200 + j));

  // Peers' records that do not fit are errors, not corrupted roots.
  EXPECT_FALSE(get_merkle_proofs_for_compact(3, std::vector<VHashOut>(2), leaves(2)));
  EXPECT_FALSE(get_merkle_proofs_for_compact(4, std::vector<VHashOut>(2), leaves(1)));
  // Position 4 is just past the end, which is an error for one leaf but accepted when there is
  // nothing to append.
  EXPECT_TRUE(get_merkle_proofs_for_compact(4, std::vector<VHashOut>(2), {}));
  EXPECT_FALSE(get_merkle_proofs_for_compact(0, std::vector<VHashOut>(65), leaves(1)));
  // This is the last position of a tree of height 64. Here start + count wraps to 0, and in the
  // next check to 1, so a bounds test built on that plain sum cannot tell the fitting case from
  // the one that does not fit.
  EXPECT_TRUE(get_merkle_proofs_for_compact(~0ULL, std::vector<VHashOut>(64), leaves(1)));
  EXPECT_FALSE(get_merkle_proofs_for_compact(~0ULL, std::vector<VHashOut>(64), leaves(2)));
}

TEST(SimpleMerkleTreeDeathTest, OutOfRangePositionsAreFatal) {
  Tree t(3);
  EXPECT_DEATH(t.set_leaf(8, h(1)), "out of range");
  EXPECT_DEATH(t.get_leaf(8), "out of range");
  // The key is {index, level}; level 4 lies below the leaves of a tree of height 3.
  EXPECT_DEATH(t.get_node_value({0, 4}), "requested node value of invalid key level for this tree");
  EXPECT_DEATH(t.set_node_value(0, 4, h(1)), "index out of bounds");
}

namespace {

// Two changed sub-trees below the node (nca_index, nca_level) of tree t, the second
// applied after the first.
UpdateNearestCommonAncestorProof<VHashOut> make_join(Tree& t, uint64_t ia, uint64_t ib, uint8_t nca_level,
                                                     VHashOut va, VHashOut vb) {
  const uint8_t H = t.height();
  UpdateNearestCommonAncestorProof<VHashOut> j;
  j.nearest_common_ancestor_level = nca_level;
  // Dropping the low H - nca_level bits of a leaf index gives its ancestor's index; for H = 5,
  // level 1 and leaf 4 that is 4 >> 4 = 0. Both leaves must share this ancestor and part ways
  // directly below it.
  j.nearest_common_ancestor_index = ia >> (H - nca_level);
  // Has to be read before the two writes below, which change this node.
  j.old_nearest_common_ancestor_value = t.get_node_value({j.nearest_common_ancestor_index, nca_level});
  auto cut = [&](const DeltaMerkleProofCore<>& d) {
    // The part of the leaf's delta proof below the NCA's child.
    const size_t keep = H - nca_level - 1;
    std::vector<VHashOut> sib(d.siblings.begin(), d.siblings.begin() + keep);
    // The proof is rebuilt so that its roots are those of the child sub-tree and not of the whole
    // tree. The index can stay uncut, since the fold ignores bits above the sibling count.
    return delta_merkle_proof_from_params(d.index, d.old_value, d.new_value, sib);
  };
  j.child_a = cut(t.set_leaf(ia, va));
  j.child_b = cut(t.set_leaf(ib, vb));
  // child_a's new root is unchanged by b (b sits on the other side).
  j.new_nearest_common_ancestor_value = t.get_node_value({j.nearest_common_ancestor_index, nca_level});
  // These are the levels at which the paths start. Level minus sibling count must give the child's
  // level: 5 - 3 = 2, one below the ancestor at level 1.
  j.level_a = j.level_b = H;
  return j;
}

}  // namespace

TEST(NcaProofs, VerifyAndPartialForm) {
  Tree t(5);
  for (uint64_t i = 0; i < 32; i += 3) t.set_leaf(i, h(i + 1));
  // Leaves 4 (00100) and 13 (01101) share only the top bit, so they meet at level 1, index 0, and
  // reach it through children 0 and 1 of level 2.
  auto j = make_join(t, 4, 13, 1, h(50), h(60));
  EXPECT_TRUE(j.verify());

  // Swapping the children (with their levels): order comes from the indices.
  auto sw = j;
  std::swap(sw.child_a, sw.child_b);
  std::swap(sw.level_a, sw.level_b);
  EXPECT_TRUE(sw.verify());

  // A stored NCA value of the reversed concatenation fails.
  auto rev = j;
  rev.new_nearest_common_ancestor_value = v_two_to_one(j.child_b.new_root, j.child_a.new_root);
  EXPECT_FALSE(rev.verify());
  auto lvl = j;
  // 4 - 3 = 1 puts the child's root on the ancestor's own level, so the levels no longer fit
  // although the hashes do.
  lvl.level_a = 4;
  EXPECT_FALSE(lvl.verify());
  auto idx = j;
  // The children lead to index 0 (4 >> 4), so the stored index contradicts them.
  idx.nearest_common_ancestor_index = 1;
  EXPECT_FALSE(idx.verify());

  // The NCA's two direct children, no siblings.
  Tree s(1);
  UpdateNearestCommonAncestorProof<VHashOut> direct;
  direct.old_nearest_common_ancestor_value = s.root();
  direct.child_a = delta_merkle_proof_from_params(0, VHashOut{}, h(1), {});
  direct.child_b = delta_merkle_proof_from_params(1, VHashOut{}, h(2), {});
  s.set_leaf(0, h(1));
  s.set_leaf(1, h(2));
  direct.new_nearest_common_ancestor_value = s.root();
  // The ancestor is the root, and its level and index are left at their defaults. With no
  // siblings, a path that starts at level 1 also ends there.
  direct.level_a = direct.level_b = 1;
  EXPECT_TRUE(direct.verify());

  // A child with 65 siblings fails even when everything else matches.
  UpdateNearestCommonAncestorProof<VHashOut> deep;
  deep.child_a = delta_merkle_proof_from_params(0, VHashOut{}, h(1), std::vector<VHashOut>(65));
  deep.child_b = delta_merkle_proof_from_params(~0ULL, VHashOut{}, h(2), std::vector<VHashOut>(65));
  // 66 - 65 = 1 keeps the children directly below the root, so the level rule holds and only the
  // sibling limit is left to reject the proof.
  deep.level_a = deep.level_b = 66;
  deep.old_nearest_common_ancestor_value = v_two_to_one(deep.child_a.old_root, deep.child_b.old_root);
  deep.new_nearest_common_ancestor_value = v_two_to_one(deep.child_a.new_root, deep.child_b.new_root);
  EXPECT_FALSE(deep.verify());

  auto part = j.to_partial();
  EXPECT_EQ(part.child_a, j.child_a);
  EXPECT_EQ(part.child_b, j.child_b);
  EXPECT_EQ(part.nearest_common_ancestor_level, 1);
  auto pb = encode_record(part);
  auto ab = encode_record(j.child_a), bb = encode_record(j.child_b);
  // The partial form is both children back to back plus one byte for the level. The ancestor's
  // index and its old and new values are left out.
  ASSERT_EQ(pb.size(), ab.size() + bb.size() + 1);
  EXPECT_TRUE(std::equal(ab.begin(), ab.end(), pb.begin()));
  EXPECT_EQ(pb.back(), 1);
  EXPECT_EQ(*decode_record<PartialUpdateNearestCommonAncestorProof<VHashOut>>(pb), part);
}

TEST(NcaProofs, IndexLevels) {
  using Deps = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    Deps deps;
    size_t n;
    std::vector<std::vector<size_t>> want;
  };
  // Each pair names the proofs that entry i waits for, and a negative number such as -1 or -5
  // means none. A proof goes one level after its latest dependency: in the first case 1 waits for
  // 0, and 3 waits for 1 and 2, giving {0, 2}, {1}, {3}. In the last case n is 2, so the third
  // entry is ignored even though 7 is out of range.
  for (const Case& c : std::vector<Case>{{{{-1, -1}, {0, -1}, {-1, -1}, {1, 2}}, 4, {{0, 2}, {1}, {3}}},
                                         {{}, 0, {}},
                                         {{{-1, -1}, {-5, 0}}, 2, {{0}, {1}}},
                                         {{{-1, -1}, {-1, -1}, {7, 7}}, 2, {{0, 1}}}}) {
    auto got = get_index_levels(c.deps, c.n);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  // Only proofs that can never be scheduled are named in a cycle, so 0 is absent from the first
  // message. A proof that waits for itself counts as a cycle of one.
  for (const auto& [deps, n, text] : std::vector<std::tuple<Deps, size_t, std::string>>{
           {{{-1, -1}, {2, -1}, {1, -1}}, 3, "dependency cycle among proofs 1, 2"},
           {{{0, -1}}, 1, "dependency cycle among proofs 0"},
           {{{-1, 3}}, 1, "proof 0 depends on position 3, outside 1 proofs"},
           {{{-1, -1}}, 2, "missing dependency entry: 1 entries for 2 proofs"}}) {
    auto got = get_index_levels(deps, n);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, text);
  }
  UpdateNCAProofsWithDependencies<VHashOut> batch;
  // The proofs stay default-built, since the levels depend only on the dependency list and the
  // number of proofs.
  batch.nca_proofs.resize(2);
  batch.dependencies = {{-1, -1}, {0, -1}};
  batch.link_proof = delta_merkle_proof_from_params(0, h(1), h(2), {});
  EXPECT_EQ(*batch.get_index_levels(), (std::vector<std::vector<size_t>>{{0}, {1}}));
  auto js = vyn_core::to_json_value(batch);
  EXPECT_EQ(js["dependencies"].dump(), "[[-1,-1],[0,-1]]");
  // "dependencies" sorts before "nca_proofs", so this fails if keys come out alphabetically
  // instead of in field order.
  EXPECT_EQ(js.begin().key(), "nca_proofs");
  EXPECT_EQ(*vyn_core::from_json_value<UpdateNCAProofsWithDependencies<VHashOut>>(js), batch);
  EXPECT_EQ(*decode_record<UpdateNCAProofsWithDependencies<VHashOut>>(encode_record(batch)), batch);
}
