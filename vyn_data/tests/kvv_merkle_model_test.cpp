/*
 * Checks the Merkle tree model that keeps its nodes as versioned key-value pairs, comparing most
 * results with a plain in-memory reference tree or with known hashes of empty subtrees. Writes go
 * through the model, or straight into the store where a test needs a stale or damaged node, and
 * are then read back as proofs. Keys carry table, tree ids, level, index and checkpoint, so
 * several trees and several versions of one tree can share a store. The parameterized tests run on
 * both the memory and the LMDB backend, the others on the one backend they depend on.
 */
#include <gtest/gtest.h>

#include "merkle_model_testing.hpp"

namespace vyn_data::kvv_merkle {
namespace {

using namespace testing;
using Reader = KVVMerkleTreeModelReaderCore;
using Core = KVVMerkleTreeModelCore;
using Fixed = KVVFixedConfigMerkleTreeModelCore;
// Fixes the hash type so that callers pass just a height: 0 gives the empty leaf, 32 the root of
// an empty tree of height 32.
inline VHashOut get_zero_hash(size_t h) { return vyn_crypto::hash::get_zero_hash<VHashOut>(h); }
using vyn_crypto::hash::two_to_one;

// The height argument is really the level of the node, with the root at level 0, so the same
// helper also builds keys of inner nodes and roots. A different table keeps a test's tree apart
// from others in the same store.
KVVMerkleNodeKey leaf_key(uint8_t height, uint64_t index, uint64_t cp, uint16_t table = 1) {
  return {table, 1, 0, 0, height, index, cp};
}

// Each test gets its own holder and so starts from its own store. The generator is seeded with a
// constant, so both backends see the same sequence of values.
class TreeModel : public ::testing::TestWithParam<StoreKind> {
 protected:
  StoreHolder holder{GetParam()};
  // Refers into holder, which must stay declared first: members are initialized in declaration
  // order.
  kvv::KVVBinaryStore& store = holder.store();
  std::mt19937_64 rng{42};
};

TEST_P(TreeModel, EmptyTreeReadsAsZeroHashes) {
  auto proof = Reader::get_leaf(store, leaf_key(32, 12345, 1));
  ASSERT_TRUE(proof) << proof.error().message;
  EXPECT_EQ(proof->value, get_zero_hash(0));
  ASSERT_EQ(proof->siblings.size(), 32u);
  // Siblings run from the leaf upwards, so sibling i is the root of an empty subtree of height i.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(proof->siblings[i], get_zero_hash(i));
  EXPECT_EQ(proof->root, get_zero_hash(32));
  // The empty value depends on tree height minus level: level 0 of a tree of height 24 gives the
  // zero hash of height 24, level 24 that of height 0.
  EXPECT_EQ(*Reader::get_node(store, 24, leaf_key(0, 0, 1, 2)), get_zero_hash(24));
  EXPECT_EQ(*Reader::get_node(store, 24, leaf_key(24, 9, 1, 2)), get_zero_hash(0));
  EXPECT_TRUE(Reader::get_nodes(store, 24, {})->empty());
  auto root_only = Reader::get_leaf(store, leaf_key(0, 0, 1));
  ASSERT_TRUE(root_only);
  EXPECT_TRUE(root_only->siblings.empty());
  EXPECT_EQ(root_only->root, root_only->value);
}

TEST_P(TreeModel, VersionsAreReadAsOfACheckpoint) {
  auto v5 = rand_hash(rng), v9 = rand_hash(rng);
  ASSERT_TRUE(store.set(leaf_key(3, 2, 5).to_bytes(), node_value_bytes(v5)));
  ASSERT_TRUE(store.set(leaf_key(3, 2, 9).to_bytes(), node_value_bytes(v9)));
  // A read takes the newest version whose checkpoint is not above the one asked for: 8 finds the
  // write of 5, while 4 precedes both writes and finds the empty leaf.
  auto at = [&](uint64_t cp) { return *Reader::get_node(store, 3, leaf_key(3, 2, cp)); };
  EXPECT_EQ(at(4), get_zero_hash(0));
  EXPECT_EQ(at(5), v5);
  EXPECT_EQ(at(8), v5);
  EXPECT_EQ(at(9), v9);
  EXPECT_EQ(at(1000), v9);
}

TEST_P(TreeModel, StoredRootIsReturnedUncheckedAndShortValuesAreErrors) {
  auto bogus = rand_hash(rng);
  ASSERT_TRUE(store.set(leaf_key(0, 0, 1).to_bytes(), node_value_bytes(bogus)));
  // Leaf 1 was never written, so a root computed from the path would be the empty one. Getting the
  // bogus hash shows that the root node is read as stored.
  EXPECT_EQ(Reader::get_leaf(store, leaf_key(3, 1, 1))->root, bogus);
  // A damaged value is reported, never a crash.
  ASSERT_TRUE(store.set(leaf_key(3, 4, 1).to_bytes(), kvv::Bytes(31, 0)));
  auto r = Reader::get_leaf(store, leaf_key(3, 4, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, kvv::KVVErrorKind::Decode);
}

// Random writes over several checkpoints against a plain tree per checkpoint.
TEST_P(TreeModel, SetLeafAgreesWithAReferenceTreeAtEveryCheckpoint) {
  for (uint8_t height : {uint8_t(3), uint8_t(16), uint8_t(32)}) {
    std::vector<ReferenceTree> snapshots;
    ReferenceTree ref(height);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. At height 3 the span is
    // 8, so the 24 writes are bound to hit some leaves again, within or across checkpoints.
    const uint64_t span = height >= 64 ? ~0ull : (uint64_t{1} << height);
    for (uint64_t cp = 1; cp <= 4; ++cp) {
      for (int n = 0; n < 6; ++n) {
        const uint64_t index = rng() % span;
        const auto value = rand_hash(rng);
        const auto old_root = ref.root();
        auto key = leaf_key(height, index, cp, 9);
        // Keys hold the level but not the tree height, so without distinct ids the three trees
        // would share their root key and overwrite each other's upper nodes.
        key.primary_id = height;  // one tree per height
        auto proof = Core::set_leaf(store, key, value);
        ASSERT_TRUE(proof) << proof.error().message;
        EXPECT_EQ(proof->old_root, old_root);
        EXPECT_EQ(proof->old_value, ref.leaf(index));
        ref.set(index, value);
        EXPECT_EQ(proof->new_root, ref.root());
        // One list of siblings serves both roots, because changing a leaf alters the nodes on its
        // own path and none of the siblings beside it.
        EXPECT_EQ(root_from(proof->old_value, index, proof->siblings), proof->old_root);
        EXPECT_EQ(root_from(proof->new_value, index, proof->siblings), proof->new_root);
      }
      snapshots.push_back(ref);
    }
    for (uint64_t cp = 1; cp <= 4; ++cp) {
      const auto& snap = snapshots[cp - 1];
      // These reads start after all four checkpoints are written, so they also show that later
      // writes leave the earlier versions intact.
      for (auto [index, value] : snap.leaves) {
        auto key = leaf_key(height, index, cp, 9);
        key.primary_id = height;
        auto proof = Reader::get_leaf(store, key);
        ASSERT_TRUE(proof);
        EXPECT_EQ(proof->value, value);
        EXPECT_EQ(proof->root, snap.root());
        EXPECT_EQ(proof->siblings, snap.siblings(index));
      }
    }
  }
}

TEST_P(TreeModel, SetLeafEdgeCases) {
  auto v = rand_hash(rng);
  auto root = Core::set_leaf(store, leaf_key(0, 0, 1), v);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->siblings.empty());
  EXPECT_EQ(root->new_root, v);
  // The same value again leaves the root as it was.
  ASSERT_TRUE(Core::set_leaf(store, leaf_key(8, 3, 2), v));
  // The height 0 tree above used the same root key at checkpoint 1, so the old root is compared
  // for this second write, when the root of the height 8 tree is already in place.
  auto again = Core::set_leaf(store, leaf_key(8, 3, 2), v);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->old_root, again->new_root);
  // An index outside the tree writes nothing.
  auto before = Reader::get_leaf(store, leaf_key(8, 3, 2))->root;
  // A tree of height 8 has leaves 0 to 255, so 256 is the first index past the end.
  auto outside = Core::set_leaf(store, leaf_key(8, 256, 2), v);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "index 256 is outside a tree of height 8");
  EXPECT_EQ(Reader::get_leaf(store, leaf_key(8, 3, 2))->root, before);
}

TEST_P(TreeModel, RehashFromANodeRefusesAnIndexOutsideItsLevel) {
  auto v = rand_hash(rng);
  ASSERT_TRUE(Core::set_leaf(store, leaf_key(8, 3, 2), v));
  const auto before = Reader::get_leaf(store, leaf_key(8, 3, 2))->root;
  // Level 4 holds 16 nodes: index 16 would walk into another tree's nodes.
  auto sub = Core::rehash_sub_tree_dmp(store, 8, leaf_key(4, 16, 2));
  ASSERT_FALSE(sub);
  // The height in the message is the level of the given node, 4, not the height 8 of the whole
  // tree.
  EXPECT_EQ(sub.error().message, "index 16 is outside a tree of height 4");
  UpdateList updates;
  auto set = Core::set_rehash_from_node_to_level_dmp_with_updates(store, 8, leaf_key(4, 16, 2), v, 0, updates);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "index 16 is outside a tree of height 4");
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(Reader::get_leaf(store, leaf_key(8, 3, 2))->root, before);
  // The last node of the level is still accepted.
  EXPECT_TRUE(Core::rehash_sub_tree_dmp(store, 8, leaf_key(4, 15, 2)));
}

TEST_P(TreeModel, InjestedProofsAreReadBackWithTheRecomputedRoot) {
  ReferenceTree ref(16);
  for (int i = 0; i < 10; ++i) ref.set(rng() % (1 << 16), rand_hash(rng));
  const uint64_t index = ref.leaves.begin()->first;
  MerkleProofCore proof{rand_hash(rng), ref.leaf(index), index, ref.siblings(index)};  // a wrong root field
  ASSERT_TRUE((Core::injest_merkle_proof<8>(store, 1, 77, 0, 5, proof)));
  // The ingest call takes no height: the 16 siblings in the proof place the leaf at level 16.
  auto back = Reader::get_leaf(store, KVVMerkleNodeKey{8, 1, 77, 0, 16, index, 5});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, proof.value);
  EXPECT_EQ(back->siblings, proof.siblings);
  EXPECT_EQ(back->root, ref.root());
}

// Counts entries through a second pointer to the memory store behind the wrapper. With index 5 and
// three siblings the pairs are nodes 5 and 4 at level 3, 2 and 3 at level 2, 1 and 0 at level 1,
// then the root: 7 in all. With no siblings the value itself is stored at level 0, under the index
// given in the proof.
TEST(TreeModelMemory, InjestWritesTwoPairsPerSiblingAndTheRoot) {
  auto inner = std::make_shared<kvv::KVVMemoryStore>();
  kvv::KVVSharedStore store(inner);
  std::mt19937_64 rng(1);
  MerkleProofCore proof{{}, rand_hash(rng), 5, {rand_hash(rng), rand_hash(rng), rand_hash(rng)}};
  ASSERT_TRUE(Core::injest_merkle_proof<8>(store, 1, 0, 0, 1, proof));
  EXPECT_EQ(inner->size(), 7u);
  auto fresh = std::make_shared<kvv::KVVMemoryStore>();
  kvv::KVVSharedStore empty(fresh);
  MerkleProofCore lone{{}, rand_hash(rng), 3, {}};
  ASSERT_TRUE(Core::injest_merkle_proof<8>(empty, 1, 0, 0, 1, lone));
  auto e = fresh->entries();
  ASSERT_EQ(e.size(), 1u);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(e[0].key, (KVVMerkleNodeKey{8, 1, 0, 0, 0, 3, 1}.to_bytes()));
}

TEST_P(TreeModel, RehashSubTreeMatchesATreeBuiltFromScratch) {
  const uint8_t H = 10;
  ReferenceTree ref(H);
  for (int i = 0; i < 40; ++i) {
    const uint64_t idx = rng() % (1 << H);
    const auto v = rand_hash(rng);
    ref.set(idx, v);
    ASSERT_TRUE(Core::set_leaf(store, leaf_key(H, idx, 1), v));
  }
  // Write leaves straight under sub-trees of each depth, then rehash them.
  for (uint8_t l : {uint8_t(H), uint8_t(H - 1), uint8_t(H - 4), uint8_t(0)}) {
    const uint64_t sub = l == 0 ? 0 : rng() % (uint64_t{1} << l);
    const uint8_t d = H - l;
    const auto old_root = ref.root();
    const auto old_value = ref.node(l, sub);
    for (uint64_t j = 0; j < (uint64_t{1} << d); j += 3) {
      // The leaves below node sub at level l start at sub shifted left by d: for l = 6, d is 4, so
      // node 5 covers leaves 80 to 95.
      const uint64_t idx = (sub << d) + j;
      const auto v = rand_hash(rng);
      ref.set(idx, v);
      // Bypasses the model on purpose: the parents stay stale until the rehash, which is why the
      // proof can still report the old root.
      ASSERT_TRUE(store.set(leaf_key(H, idx, 1).to_bytes(), node_value_bytes(v)));
    }
    auto proof = Core::rehash_sub_tree_dmp(store, H, leaf_key(l, sub, 1));
    ASSERT_TRUE(proof) << proof.error().message;
    EXPECT_EQ(proof->old_root, old_root);
    // At depth 0 the node is the leaf just overwritten at the same checkpoint, so its former value
    // can no longer be read.
    if (d >= 1) EXPECT_EQ(proof->old_value, old_value);
    EXPECT_EQ(proof->new_value, ref.node(l, sub));
    EXPECT_EQ(proof->new_root, ref.root());
    EXPECT_EQ(proof->siblings.size(), l);
    EXPECT_EQ(root_from(proof->new_value, sub, proof->siblings), proof->new_root);
    EXPECT_EQ(Reader::get_node(store, H, leaf_key(0, 0, 1))->hash.elements, ref.root().hash.elements);
  }
}

TEST_P(TreeModel, SetRehashToALevel) {
  const uint8_t H = 24;
  const auto k = leaf_key(H, 0x5A5A5, 1, 2);
  const auto v = rand_hash(rng);
  UpdateList updates;
  // Stopping one level above the leaf yields two updates, the leaf and its parent, and the proof's
  // root is the parent's hash rather than that of the tree.
  auto p1 = Core::set_rehash_from_node_to_level_dmp_with_updates(store, H, k, v, H - 1, updates);
  ASSERT_TRUE(p1);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].first, k.parent());
  EXPECT_EQ(updates[1].second, p1->new_root);

  UpdateList to_root;
  auto p0 = Core::set_rehash_from_node_to_level_dmp_with_updates(store, H, k, v, 0, to_root);
  ASSERT_TRUE(p0);
  // One update for each level from 24 down to 0, which makes 25, with the root last.
  EXPECT_EQ(to_root.size(), size_t(H) + 1);
  EXPECT_EQ(to_root.back().first, k.at(0, 0));
  EXPECT_EQ(p0->old_root, get_zero_hash(H));
  EXPECT_EQ(p0->new_root, root_from(v, k.index, p0->siblings));

  UpdateList none;
  // When the target level is the node's own level there is nothing to hash: the node acts as its
  // own root, and the value goes to the store instead of the update list.
  auto same = Core::set_rehash_from_node_to_level_dmp_with_updates(store, H, k, v, H, none);
  ASSERT_TRUE(same);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(same->siblings.empty());
  EXPECT_EQ(same->old_root, same->old_value);
  EXPECT_EQ(*Reader::get_node(store, H, k), v);  // written at once
}

TEST_P(TreeModel, AppendBySubTree) {
  const uint8_t H = 24;
  ReferenceTree ref(H);
  for (uint64_t i = 0; i < 250; ++i) {
    ref.set(i, rand_hash(rng));
    ASSERT_TRUE(Core::set_leaf(store, leaf_key(H, i, 3, 7), ref.leaves[i]));
  }
  std::vector<VHashOut> fresh;
  for (int i = 0; i < 300; ++i) fresh.push_back(rand_hash(rng));
  const auto root_before = ref.root();
  // Subtrees of height 8 hold 256 leaves, and the new leaves take indices 250 to 549. They split
  // into 6 that fill subtree 0, 256 that fill subtree 1 and 38 in subtree 2, hence three proofs.
  auto proofs = Core::append_leaves_by_subtree(store, H, leaf_key(H, 250, 3, 7), 8, fresh);
  ASSERT_TRUE(proofs) << proofs.error().message;
  ASSERT_EQ(proofs->size(), 3u);
  for (size_t i = 0; i < fresh.size(); ++i) ref.set(250 + i, fresh[i]);
  const auto empty = get_zero_hash(0);
  const auto& p = *proofs;
  EXPECT_EQ(p[0].web_proof_old_leaves[249], ref.leaves[249]);
  EXPECT_EQ(p[0].web_proof_old_leaves[250], empty);
  EXPECT_EQ(p[0].web_proof_new_leaves[250], fresh[0]);
  EXPECT_EQ(p[0].web_proof_new_leaves[255], fresh[5]);
  EXPECT_EQ(p[1].web_proof_new_leaves[0], fresh[6]);
  EXPECT_EQ(p[1].web_proof_old_leaves, std::vector<VHashOut>(256, empty));
  EXPECT_EQ(p[2].web_proof_new_leaves[37], fresh[299]);
  EXPECT_EQ(p[2].web_proof_new_leaves[38], empty);
  EXPECT_EQ(p[0].top_line_proof.old_root, root_before);
  // The proofs form a chain and must be applied in order, each starting from the root that the one
  // before it produced.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i].top_line_proof.old_root, p[i - 1].top_line_proof.new_root);
  EXPECT_EQ(p.back().top_line_proof.new_root, ref.root());
  EXPECT_EQ(Reader::get_leaf(store, leaf_key(H, 549, 3, 7))->root, ref.root());
}

TEST_P(TreeModel, AppendCapacityAndEmptyRuns) {
  const uint8_t H = 4;
  auto v = rand_hash(rng);
  std::vector<VHashOut> one{v}, two{v, v};
  // Height 4 gives 16 leaves: one leaf at index 15 just fits, while two would need index 16.
  EXPECT_TRUE(Core::append_leaves_by_subtree(store, H, leaf_key(H, 15, 1), 1, one));
  auto full = Core::append_leaves_by_subtree(store, H, leaf_key(H, 15, 1), 1, two);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "tree cannot fit an additional 2 leaves");
  EXPECT_TRUE(Core::append_leaves_by_subtree(store, H, leaf_key(H, 4, 2), 2, {})->empty());
  // Index 4 above starts a subtree of 4 leaves, so an empty run there gives no proof. Index 5 lies
  // inside that subtree, so the same empty run gives one proof that changes nothing.
  auto inside = Core::append_leaves_by_subtree(store, H, leaf_key(H, 5, 2), 2, {});
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].web_proof_old_leaves, (*inside)[0].web_proof_new_leaves);
  // Huge start indices are refused without overflow.
  auto huge = Core::append_leaves_by_subtree(store, 64, leaf_key(64, ~0ull, 2), 2, two);
  EXPECT_FALSE(huge);
}

INSTANTIATE_TEST_SUITE_P(Stores, TreeModel, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb), store_kind_name);

// Fills a deliberately small map until a write fails, then checks that the failed call left both
// leaf and root as they were. A path of height 32 spans many nodes, so a partly applied write
// could leave a new leaf under an old root. The state before each write is read first because it
// is not known which write will fail.
TEST(TreeModelLmdb, AFailedWriteChangesNoRead) {
  TempDir dir;
  auto s = kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size_bytes(dir.path(), 256 * 1024);
  ASSERT_TRUE(s);
  std::mt19937_64 rng(3);
  std::optional<kvv::KVVError> failure;
  uint64_t index = 0;
  // The bound merely keeps the loop finite; reaching it without a failure fails the test below.
  for (; index < 100000 && !failure; ++index) {
    auto before = Reader::get_leaf(*s, leaf_key(32, index, 1));
    ASSERT_TRUE(before);
    auto r = Core::set_leaf(*s, leaf_key(32, index, 1), rand_hash(rng));
    if (!r) {
      failure = r.error();
      auto after = Reader::get_leaf(*s, leaf_key(32, index, 1));
      ASSERT_TRUE(after);
      EXPECT_EQ(after->root, before->root);
      EXPECT_EQ(after->value, before->value);
    }
  }
  ASSERT_TRUE(failure) << "the small map never filled";
  EXPECT_EQ(failure->kind, kvv::KVVErrorKind::Backend);
}

}  // namespace
}  // namespace vyn_data::kvv_merkle
